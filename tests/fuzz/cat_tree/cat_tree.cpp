// A damaged catalog of a saved scan: whatever its keys say about parents,
// children, links, kinds and extents, node records, child listings, paths,
// fork positions, tree totals and selection stay inside the files, stay
// bounded in depth and width, and never loop.
//
// Input: as the catalog readers' target: four little-endian u16 lengths,
// "keys", "extra", "names" and "extents" of those lengths, then 16-byte
// samples used as the key index.
#include "engine/control/catalog/cat_tree.h"
#include "engine/control/catalog/cat_sort.h"
#include "engine/control/catalog/catalog.h"
#include "engine/control/fs/file_system.h"
#include "engine/foundation/filecache/filecache.h"
#include "engine/foundation/sort/sort.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "tests/fuzz/support/catalog_files.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8) return 0;
    size_t len[4];
    for (int i = 0; i < 4; i++) len[i] = size_t(data[2 * i]) | size_t(data[2 * i + 1]) << 8;
    size_t pos = 8;
    const char *names[4] = {"keys", "extra", "names", "extents"};
    for (int i = 0; i < 4; i++) {
        const size_t n = len[i] < size - pos ? len[i] : size - pos;
        put(names[i], data + pos, n);
        pos += n;
    }
    const size_t n_samples = (size - pos) / sizeof(SortSample);

    FileSystem *fs = static_cast<FileSystem *>(calloc(1, sizeof(FileSystem)));
    fs->folder = folder();
    fs->n_keys_total = int64_t(len[0] / sizeof(CatKey));
    fs->id_root = 1;
    fs->id_catalog = 2;
    fs->kn_catalog = fs->n_keys_total ? 0 : -1;
    fs->kn_orphans = fs->kn_cbr = -1;
    fs->sort = CAT_ORDER_PID_NAME;
    fs->pid_keynums = 1;
    fs->recurse_limit = 4;
    fs->max_valence_sanity = 64;
    fs->ops.update_root_selection = [](FileSystem *) { return 0; };
    if (n_samples) {
        SortSample *a = static_cast<SortSample *>(calloc(n_samples, sizeof(SortSample)));
        memcpy(a, data + pos, n_samples * sizeof(SortSample));
        fs->key_index = reinterpret_cast<FsIndexElement *>(a);
        fs->n_key_index = uint32_t(n_samples);
    }
    if (cat_open(fs, CAT_READ_CACHED) == 0) {
        const int64_t n = cat_key_count(fs);
        for (int64_t kn = 0; kn < n && kn < 16; kn++) {
            NodeInfo ni;
            if (cat_node_info(fs, kn, &ni) == 0 &&
                strnlen(ni.name, sizeof ni.name) == sizeof ni.name)
                abort();
            int64_t *kids = nullptr;
            const int c = cat_get_node_children(fs, kn, &kids);
            if (c > fs->max_valence_sanity) abort();
            free(kids);
            const CatKey *k = cat_get_key_by_num(fs, kn, 0);
            if (!k) abort();
            char path[1024];
            cat_key_path(fs, k, path, sizeof path);
            if (strnlen(path, sizeof path) == sizeof path) abort();
            int64_t up[32];
            cat_get_parent_keynums(fs, k, up, 32);
            cat_fork_start(fs, kn, int32_t(kn & 1));
            TreeInfo t{};
            cat_tree_info(fs, kn, &t, int32_t(kn & 3));
            cat_select_keynum(fs, kn, int32_t(kn & 1));
        }
        TreeInfo t{};
        cat_tree_info(fs, kCatKnCatalog, &t, 0);
        cat_selected_bytes(fs);
    }
    cat_close(fs);
    cat_free_indexes(fs);
    if (fs->key_cache) fc_free(&fs->key_cache);
    free(fs);
    return 0;
}
