// A journal at the start of the medium: the header checks, the copy
// unrolled from its start (and the copy limited to fewer bytes) and the
// replay of the records it holds into a catalog.
#include "tests/fuzz/support/hfs_medium.h"

#include "engine/filesystems/hfs/hfs_fs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 44 || size > (2 << 20)) return 0;
    skfuzz::HfsImage img(data, size);
    FileSystemHfs *fs = img.hfs();
    HfsModule *m = hfs_module();
    if (!fs || !m || !media_retain_fp(img.media)) return 0;
    for (int64_t limit : {int64_t(0x20000000), int64_t(4096)}) {
        m->max_journal_size = limit;
        if (hfs_copy_journal(fs, 0, "j0") != 0) continue;
        if (hfs_cat_mode(fs, 1) != 0) break;
        hfs_parse_journal(fs, "j0");
        hfs_cat_mode(fs, 0);
    }
    m->max_journal_size = 0x20000000;
    media_release_fp(img.media);
    return 0;
}
