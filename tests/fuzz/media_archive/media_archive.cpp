// Media records from a saved scan: counts, lengths and the saved path are
// untrusted; a malformed record is refused and a path naming something
// other than a file or device is not opened.
#include "engine/foundation/archive/archive.h"
#include "engine/media/media/media.h"
#include "tests/support/fuzz_input.h"

#include <unistd.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char path[64];
    const int fd = skfuzz::input_path(data, size, path, sizeof path);
    if (fd < 0) return 0;
    Archive *a = archive_new(path, 1, 0);
    if (a) {
        Media *m = nullptr;
        if (media_unarchive(a, &m) == 0 && m) {
            if (m->partition_table.count < 0 || m->partition_table.count > kPartitionTableEntries)
                std::abort();
        }
        media_free(&m);
        archive_free(&a);
    }
    close(fd);
    return 0;
}
