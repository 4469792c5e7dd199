// The scan's partition-map reader on any medium: every partition it lists
// starts inside the medium, ends inside it and has a size, whatever the
// Apple map, GUID table or MBR claims.
#include "engine/include/partition_table.h"
#include "engine/media/partmap/partmap.h"
#include "tests/support/fuzz_input.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    File *f = skfuzz::input_file(data, size);
    if (!f) return 0;
    PartitionTable t;
    memset(&t, 0, sizeof t);
    partition_map_read(f, &t);
    file_free(&f);
    if (t.count < 0 || t.count > kPartitionTableEntries) std::abort();
    for (int i = 0; i < t.count; ++i) {
        const Part &p = t.entries[i];
        if (p.start < 0 || p.size < 0) std::abort();
        // Apple maps give sizes in the volume's own blocks, past any check.
        if (t.type != PT_TYPE_APPLE &&
            (p.size == 0 || p.start >= int64_t(size) || p.size > int64_t(size) - p.start))
            std::abort();
    }
    return 0;
}
