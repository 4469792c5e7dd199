// The "hfs" block of a saved scan: the archive and every count, size and
// file state in it are untrusted; a malformed block is refused (-1) and
// leaves the file system's arrays in bounds.
#include "tests/fuzz/support/hfs_medium.h"
#include "tests/support/fuzz_input.h"

#include "engine/filesystems/hfs/hfs_ops.h"
#include "engine/foundation/archive/archive.h"

#include <unistd.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1 << 20)) return 0;
    static const uint8_t kEmpty[512] = {};
    skfuzz::HfsImage img(kEmpty, sizeof kEmpty);
    FileSystemHfs *fs = img.hfs();
    if (!fs) return 0;
    char path[64];
    const int fd = skfuzz::input_path(data, size, path, sizeof path);
    if (fd < 0) return 0;
    if (Archive *a = archive_new(path, 1, 0)) {
        if (hfs_archive_load(&fs->fs, a) == 0) {
            if (fs->ncc_n_volumes < 0 || fs->ncc_n_volumes > 8 || fs->n_hfs_bs_histogram < 0 ||
                fs->n_hfs_bs_histogram > 32 || fs->nodesize < 0 || fs->nodesize > kHfsMaxNode)
                std::abort();
        }
        archive_free(&a);
    }
    close(fd);
    return 0;
}
