// A whole small medium: the volume search, the quick scan with its catalog,
// extents and journal passes, and the volume name.
#include "tests/fuzz/support/hfs_medium.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1536 || size > (4 << 20)) return 0;
    skfuzz::HfsImage img(data, size);
    if (!img.fs) return 0;
    HfsModule *m = hfs_module();
    if (m) m->enable_hfsp_attrs = 1;
    hfs_quick_scan(img.fs);
    char name[128];
    memset(name, 'x', sizeof name);
    hfs_name_from_volume(img.fs, name, sizeof name);
    if (!memchr(name, 0, sizeof name)) abort();
    int32_t bs;
    int64_t a, b;
    hfsp_make_alloc_file(img.hfs(), &bs, &a, &b);
    hfss_make_alloc_file(img.hfs(), &bs, &a, &b);
    return 0;
}
