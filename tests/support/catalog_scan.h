// Completed, ready scans whose file systems are catalog types: a fake
// module whose slots are the catalog's own operations, and a builder that
// writes a catalog of folders and files through the catalog writer, sorts
// and links it, and opens it for reading. For the command tests of the
// browser, the searches and the comparison.
#pragma once

#include "engine/control/catalog/cat_sort.h"
#include "engine/control/catalog/cat_tree.h"
#include "engine/control/catalog/catalog.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/keyref/keyref.h"
#include "engine/control/scan/scan_context.h"
#include "engine/foundation/membuf/membuf.h"
#include "tests/support/fake_fs_modules.h"
#include "tests/support/synthetic_catalog.h"

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace sktest {

// The module's extents of a catalog file: its single run in 512-byte blocks.
inline MemBuf *catalog_run_extents(FileSystem *fs, int64_t keynum, int32_t fork) {
    const CatKey *k = cat_get_key_by_num(fs, keynum, 0);
    const CatExtra *e = k ? cat_get_extra(fs, k, 0) : nullptr;
    if (!e || fork != 0 || !(e->extent_form & CE_EXTENT_RUN)) return nullptr;
    MemBuf *mb = membuf_new();
    mb->element_size = 16;
    const int64_t pair[2] = {e->file.run.start * 512, e->file.run.length * 512};
    membuf_append(mb, pair, 1);
    return mb;
}

inline int catalog_module_init(FilModule *m, FileSystem *fs) {
    FakeModule *fm = reinterpret_cast<FakeModule *>(m);
    snprintf(fs->name, sizeof fs->name, "%s", fm->name.c_str());
    snprintf(fs->long_name, sizeof fs->long_name, "%s", fm->long_name.c_str());
    fs->id_root = 1;
    fs->id_catalog = 2;
    fs->ops.select_node = cat_select_keynum;
    fs->ops.select_list = cat_select_list;
    fs->ops.update_root_selection = [](FileSystem *) { return 0; };
    fs->ops.unselect_all = cat_unselect_all;
    fs->ops.root_count = [](FileSystem *) { return 1; };
    fs->ops.node_info = cat_node_info;
    fs->ops.children_info = cat_node_children_info;
    fs->ops.tree_info = cat_tree_info;
    fs->ops.tree_info_selected = cat_tree_info_selected;
    fs->ops.tree_info_list = cat_tree_info_list;
    fs->ops.fork_start = cat_fork_start;
    fs->ops.file_extents = catalog_run_extents;
    fs->ops.root_keyrefs = [](FileSystem *) { return int64_t(kKnCatalog); };
    fs->ops.node_parent = cat_node_parent;
    return fs_attach(fs) == 0 ? fs_open_key_cache(fs) : -1;
}

inline void install_catalog_module_hooks() {
    FsModuleHooks h{};
    h.create_fs = fake_create;
    h.init_fs = catalog_module_init;
    h.current_fs = fake_current;
    h.set_current_fs = fake_set_current;
    fs_set_module_hooks(&h);
}

// One node of a catalog below the catalog root (id 2).
struct CatalogNode {
    int64_t id;
    int64_t pid;
    std::string name;
    bool folder = false;
    uint64_t data_size = 0;
    uint32_t rsrc_size = 0;
    uint32_t modified = 0;
    uint32_t created = 0;
    int64_t start = -1;  // first 512-byte block of the data; -1: none
};

// Writes the nodes into fs's catalog (root "root", id 2), sorts, links and
// opens it for reading. false on the first failure.
inline bool write_catalog(FileSystem *fs, const std::vector<CatalogNode> &nodes) {
    {
        SyntheticCatalog cat(fs);
        if (cat.begin() != 0 || cat.folder(2, 1, "root") != 0) return false;
        for (const CatalogNode &n : nodes) {
            int r;
            if (n.folder) {
                r = cat.folder(n.id, n.pid, n.name.c_str(), n.modified);
            } else {
                SynthFile f;
                f.id = n.id, f.pid = n.pid, f.name = n.name.c_str(), f.data_size = n.data_size,
                f.rsrc_size = n.rsrc_size, f.modified = n.modified, f.created = n.created,
                f.start = n.start;
                r = cat.file(f);
            }
            if (r != 0) return false;
        }
        if (cat.end() != 0) return false;
        if (cat_sort_with_options(fs, CAT_ORDER_PID_NAME, CAT_SORT_RENUMBER) <= 0) return false;
        if (cat_add_parent_indices(fs) != 0) return false;
    }
    return cat_open(fs, CAT_READ_CACHED) == 0;
}

// A completed, ready scan in root with one file system of type_key holding
// the nodes; null on a failure.
inline FileSystem *catalog_scan(Media *media, TempFiles *root, int32_t type_key,
                                const std::vector<CatalogNode> &nodes, ScanContext **out = nullptr) {
    ScanContext *c = scx_new_scan(SCAN_QUICK, media, root);
    if (!c) return nullptr;
    FileSystem *fs = fs_create_by_type(c, type_key);
    if (!fs || !write_catalog(fs, nodes)) return nullptr;
    c->state = SCX_COMPLETED;
    c->readiness = SCX_READY;
    if (out) *out = c;
    return fs;
}

// The keyref of the node with id in fs (parent pid), or -1.
inline int64_t catalog_keyref(FileSystem *fs, int64_t pid, int64_t id) {
    CatKey *k = cat_find_entry(fs, pid, id, 0);
    return k ? fs_keyref(fs, cat_keynum(fs, k)) : -1;
}

inline MemBuf *keyref_membuf(const std::vector<int64_t> &krs) {
    MemBuf *mb = membuf_new();
    mb->element_size = 8;
    for (int64_t kr : krs) membuf_append(mb, &kr, 1);
    return mb;
}

}  // namespace sktest
