// A volume header at 1024 and its extents-overflow tree: the further
// extents of the catalog and allocation files, mapped back through the
// list.
#include "tests/fuzz/support/hfs_medium.h"

#include "engine/foundation/membuf/membuf.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1536 || size > (2 << 20)) return 0;
    skfuzz::HfsImage img(data, size);
    FileSystemHfs *fs = img.hfs();
    if (!fs || !media_retain_fp(img.media)) return 0;
    fs->hfsp_start = 0;
    for (uint32_t id : {4u, 6u}) {
        MemBuf *list = membuf_new();
        if (!list) break;
        list->element_size = 8;
        get_hfsp_ovf_extents(fs, data + 1024, list, id);
        for (int64_t off : {int64_t(0), int64_t(4096), int64_t(1) << 30})
            hfs_extent_offset(off, 4096, list->data, list->count, 0);
        membuf_destroy(&list);
    }
    MemBuf *ext = membuf_new();
    HfsBtreeInfo bti{};
    if (ext) hfsp_read_btree_info(fs, 1024, ext, &bti, 0);
    membuf_destroy(&ext);
    media_release_fp(img.media);
    return 0;
}
