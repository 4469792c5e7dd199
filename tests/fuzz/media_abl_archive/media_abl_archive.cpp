// Calibration tables from a saved scan: the archive, its name list and the
// table's counts are untrusted; a malformed one is refused, never read past.
#include "engine/foundation/archive/archive.h"
#include "engine/media/ablcal/abl_table.h"
#include "tests/support/fuzz_input.h"

#include <unistd.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char path[64];
    const int fd = skfuzz::input_path(data, size, path, sizeof path);
    if (fd < 0) return 0;
    Archive *a = archive_new(path, 1, 0);
    if (a) {
        AblTable *t = nullptr;
        if (abl_unarchive(a, "abl", &t) == 0 && t) {
            if (t->count < 0 || t->count > kAblEntries) std::abort();
            abl_free(&t);
        } else if (t) {
            std::abort();
        }
        archive_free(&a);
    }
    close(fd);
    abl_sources_forget();
    return 0;
}
