// Node records, child listings, parent chains, paths and fork positions.
#include "engine/control/catalog/cat_tree.h"

#include "engine/control/catalog/cat_sort.h"
#include "engine/control/catalog/cat_internal.h"
#include "engine/control/catalog/cat_tree_internal.h"
#include "engine/control/catalog/catalog.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/keyref/keyref.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/filecache/filecache.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/status/bestatus.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int32_t kDefaultValence = 300000;
constexpr int32_t kDefaultRecurseLimit = 50;

int32_t valence_limit(const FileSystem *fs) {
    return fs->max_valence_sanity > 0 ? fs->max_valence_sanity : kDefaultValence;
}

bool taken(uint32_t flags, int32_t mode) {
    const bool hidden = flags & CK_HIDDEN, empty = flags & CK_EMPTY;
    if (!(mode & CAT_CHILDREN_VISIBLE)) return !((mode & CAT_CHILDREN_NONEMPTY) && empty);
    if (mode & CAT_CHILDREN_NONEMPTY) return !hidden && !empty;
    return !hidden;
}

// NodeInfo bits from CatKey flags.
struct FlagMap {
    uint32_t key_flag, node_flag;
};
constexpr FlagMap kFlagMap[] = {
    {CK_FOLDER, NI_FOLDER},
    {CK_ENGINE_MADE, NI_SYNTHETIC},
    {CK_GOOD, NI_GOOD},
    {CK_BAD, NI_BAD},
    {CK_MARK, NI_MARK},
    {CK_LINKED_FOLDER, NI_LINKED_FOLDER},
    {CK_LINKED_FILE, NI_LINKED_FILE},
    {CK_SCANNER16, NI_SCANNER_BIT16},
    {CK_SCANNER18, NI_SCANNER_BIT18},
    {CK_IN_QS_CAT, NI_IN_QS_CAT},
    {CK_FROM_JOURNAL, NI_FROM_JOURNAL},
    {CK_FILE_LINK, NI_FILE_LINK},
    {CK_INVISIBLE, NI_INVISIBLE},
    {CK_COMPRESSED, NI_COMPRESSED},
};

// The special root a keynum stands for, or 0.
int64_t special_root_of(const FileSystem *fs, int64_t kn) {
    if (kn == kCatKnFsRoot || kn == kCatKnCatalog || kn == kCatKnOrphans || kn == kCatKnCbr)
        return kn;
    if (kn < 0) return 0;
    if (kn == fs->kn_catalog) return kCatKnCatalog;
    if (kn == fs->kn_orphans) return kCatKnOrphans;
    if (kn == fs->kn_cbr) return kCatKnCbr;
    return 0;
}

int64_t *copy_out(const std::vector<int64_t> &v) {
    int64_t *a = static_cast<int64_t *>(malloc((v.empty() ? 1 : v.size()) * sizeof(int64_t)));
    if (a && !v.empty()) memcpy(a, v.data(), v.size() * sizeof(int64_t));
    return a;
}

}  // namespace

// ---- Shared helpers ----

void cat_key_dirty(FileSystem *fs, CatKey *key) {
    if (key && !(key->flags & CK_CACHE_ONLY) && fs->key_cache &&
        fc_record_index(fs->key_cache, key) >= 0)
        fc_mark_dirty(fs->key_cache, key);
}

void cat_set_select_state(CatKey *key, uint32_t state) {
    key->flags =
        (key->flags & ~uint32_t(CK_SELECT_MASK)) | ((state << CK_SELECT_SHIFT) & CK_SELECT_MASK);
}

int32_t cat_recurse_limit(const FileSystem *fs) {
    return fs->recurse_limit > 0 ? fs->recurse_limit : kDefaultRecurseLimit;
}

bool cat_abort_requested() {
    return __atomic_load_n(&bestatus()->abort_flag, __ATOMIC_ACQUIRE) != 0;
}

int cat_list_children(FileSystem *fs, int64_t pid, int32_t mode, std::vector<int64_t> &out) {
    out.clear();
    if (!fs) return -1;
    if (fs->sort != CAT_ORDER_PID && fs->sort != CAT_ORDER_PID_NAME) {
        log_printf("%s: keys not sorted properly: %d", "cat_get_children_keynums", fs->sort);
        add_error(145);
        return -1;
    }
    fs->sel_info = SelInfo{};
    if (pid == fs->id_root && fs->ops.get_children_keynums) {
        int64_t *a = nullptr;
        const int n = fs->ops.get_children_keynums(fs, pid, &a, mode);
        if (n > 0 && a) out.assign(a, a + n);
        free(a);
        return n < 0 ? -1 : int(out.size());
    }
    if (cat_open(fs, CAT_READ_CACHED) != 0) return -1;
    CatKey *k = cat_get_key_by_pid(fs, pid, 2);
    if (!k) return 0;
    const int64_t limit = valence_limit(fs);
    const int64_t n = fs->key_cache ? fs->key_cache->count : 0;
    for (int64_t kn = cat_keynum(fs, k); k && kn < n; k = cat_get_key_by_num(fs, ++kn, 2)) {
        if (k->pid != pid) break;
        if ((k->flags & CK_SYNTHETIC) || !taken(k->flags, mode)) continue;
        if (int64_t(out.size()) >= limit) {
            add_error(426);
            log_printf("cat_get_children_keynums: too many children in pid %llx",
                       (unsigned long long)pid);
            out.clear();
            return -1;
        }
        out.push_back(kn);
        fs->sel_info.by_state[ck_select_state(k->flags) & 3]++;
    }
    return int(out.size());
}

CatKey *cat_folder_link_target(FileSystem *fs, const CatKey *link, int hint) {
    const int64_t self = cat_keynum(fs, link);
    const int64_t to = link->link_keynum;
    CatKey *t =
        (to >= 0 && to != self && to < kCatKnCbr) ? cat_get_key_by_num(fs, to, hint) : nullptr;
    if (!t || (t->flags & CK_LINKED_FOLDER) || !(t->flags & CK_FOLDER)) {
        add_error(675);
        return nullptr;
    }
    return t;
}

int cat_list_folder_children(FileSystem *fs, int64_t keynum, const CatKey *key, int32_t mode,
                             std::vector<int64_t> &out) {
    out.clear();
    if ((keynum & kCatKnNone) == kCatKnFsRoot || key == &fs->fskey) {
        int64_t *a = nullptr;
        const int n =
            fs->ops.get_root_children ? fs->ops.get_root_children(fs, kCatKnFsRoot, &a) : -1;
        if (n >= 0) {
            if (n > 0 && a) out.assign(a, a + n);
            free(a);
            return int(out.size());
        }
        free(a);
        return cat_list_children(fs, fs->id_root, mode, out);
    }
    int64_t id = key->id;
    if (key->flags & CK_LINKED_FOLDER) {
        const CatKey *t = cat_folder_link_target(fs, key, 3);
        if (!t) return -1;
        id = t->id;
    }
    return cat_list_children(fs, id, mode, out);
}

// ---- Node records ----

int cat_node_info(FileSystem *fs, int64_t keynum, NodeInfo *out) {
    if (!fs || !out) return -1;
    memset(out, 0, sizeof *out);
    CatKey *key = cat_get_key_by_num(fs, keynum, 0);
    if (!key) {
        add_error(258);
        return -1;
    }
    if (fs->omit_empty_files && (key->flags & CK_EMPTY)) return -1;
    const CatExtra *extra = key == &fs->fskey ? &fs->fsextra : cat_get_extra(fs, key, 0);
    if (!extra) {
        add_error(259);
        return -1;
    }
    if (cat_get_name(fs, key, out->name, int(sizeof out->name)) < 0) {
        add_error(260);
        return -1;
    }
    const int64_t prefix = fs_keyref_prefix(fs);
    out->flags = ck_select_state(key->flags);
    out->keyref = prefix | (keynum & kCatKnNone);
    out->parent_keyref = prefix | (key->parent_keynum & kCatKnNone);
    out->id = key->id;
    out->pid = key->pid;
    out->cat_start = key->cat_start;
    out->start_block = key->start_block;
    out->cat_grp = key->cat_grp;
    out->inode_ref = uint32_t(uint64_t(key->link_keynum));
    if (key->flags & CK_FOLDER) {
        out->n_children = key->n_children;
        out->child_keyref = prefix | (key->child_keynum & kCatKnNone);
    } else {
        out->type_code = extra->file.type_code;
        out->creator_code = extra->file.creator_code;
        out->n_dextents = extra->file.data_extents;
        out->n_rextents = extra->file.rsrc_extents;
        if (key->kind == 4) {
            out->dsize = int64_t(extra->short_b.size);
        } else if (key->kind != 5) {
            out->dsize = int64_t(extra->file.data_size);
            out->rsize = int32_t(extra->file.rsrc_size);
        }
    }
    for (const FlagMap &m : kFlagMap)
        if (key->flags & m.key_flag) out->flags |= m.node_flag;
    out->modified_date = key->modified_date;
    out->created_date = extra->created_date;
    out->access_date = key->kind == 4 ? extra->short_b.access_date : extra->access_date;
    return 0;
}

int cat_get_children_keynums(FileSystem *fs, int64_t pid, int64_t **out, int32_t mode) {
    if (out) *out = nullptr;
    std::vector<int64_t> v;
    if (cat_list_children(fs, pid, mode, v) < 0) return -1;
    if (out) {
        *out = copy_out(v);
        if (!*out) {
            add_error(146);
            return -1;
        }
    }
    return int(v.size());
}

int cat_get_node_children(FileSystem *fs, int64_t keynum, int64_t **out) {
    if (out) *out = nullptr;
    if (!fs || !out) return 0;
    const int64_t kn = keynum & kCatKnNone;
    std::vector<int64_t> v;
    int n = 0;
    if (kn == kCatKnCbr || kn == kCatKnOrphans || kn == kCatKnCatalog) {
        const int64_t id = kn == kCatKnCbr       ? fs->id_cbr
                           : kn == kCatKnOrphans ? fs->id_orphans
                                                 : fs->id_catalog;
        n = cat_list_children(fs, id, CAT_CHILDREN_VISIBLE, v);
    } else if (kn == kCatKnFsRoot) {
        const int r = fs_get_root_children(fs, kn, out);
        if (r > 0) return r;
        free(*out);
        *out = nullptr;
        return 0;
    } else {
        const CatKey *key = cat_get_key_by_num(fs, kn, 3);
        if (!key || !(key->flags & CK_FOLDER)) return 0;
        n = cat_list_folder_children(fs, kn, key, CAT_CHILDREN_VISIBLE, v);
    }
    if (n <= 0) return 0;
    *out = copy_out(v);
    if (!*out) {
        add_error(147);
        return 0;
    }
    return n;
}

int cat_node_children_info(FileSystem *fs, int64_t keynum, MemBuf *out) {
    if (!fs || !out) return -1;
    const int r = cat_open(fs, CAT_READ_CACHED);
    if (r != 0) return r;
    out->element_size = int32_t(sizeof(NodeInfo));
    int64_t *kids = nullptr;
    const int n = cat_get_node_children(fs, keynum, &kids);
    NodeInfo ni;
    for (int i = 0; i < n; i++)
        if (cat_node_info(fs, kids[i], &ni) == 0) membuf_append(out, &ni, 1);
    free(kids);
    return 0;
}

int cat_get_parent_keynums(FileSystem *fs, const CatKey *key, int64_t *out, int32_t capacity) {
    if (!fs || !key) return -1;
    if (!fs->pid_keynums) {
        log_printf("%s: no PID keynums", "cat_get_parent_keynums");
        add_error(148);
        return -1;
    }
    int32_t n = 0;
    for (int64_t p = key->parent_keynum & kCatKnNone; p != kCatKnNone;) {
        if (n >= capacity) return -1;
        out[n++] = p;
        // A special root has no stored parent above it.
        if (p >= kCatKnCbr) break;
        const CatKey *k = cat_get_key_by_num(fs, p, 0);
        if (!k) break;
        p = k->parent_keynum & kCatKnNone;
    }
    return n;
}

int cat_key_path(FileSystem *fs, const CatKey *key, char *out, int32_t size) {
    if (!out || size <= 0) return -1;
    out[0] = 0;
    if (!fs || !key) return -1;
    char name[256];
    if (cat_get_name(fs, key, name, int(sizeof name)) < 0) name[0] = 0;
    std::string path = name;
    // Bounded: a damaged chain could loop.
    const int32_t steps = cat_recurse_limit(fs) + 16;
    int64_t p = key->parent_keynum & kCatKnNone;
    for (int32_t i = 0; i < steps && p != kCatKnNone; i++) {
        const int64_t root = special_root_of(fs, p);
        if (root) {
            const char *label = root == kCatKnFsRoot    ? fs_display_name(fs)
                                : root == kCatKnCatalog ? loc_str("Catalog")
                                : root == kCatKnOrphans ? loc_str("Orphans")
                                                        : nullptr;
            if (label) path = std::string(label) + "/" + path;
            break;
        }
        const CatKey *k = cat_get_key_by_num(fs, p, 0);
        if (!k) break;
        if (cat_get_name(fs, k, name, int(sizeof name)) < 0) name[0] = 0;
        path = std::string(name) + "/" + path;
        p = k->parent_keynum & kCatKnNone;
    }
    snprintf(out, size_t(size), "%s", path.c_str());
    return 0;
}

int64_t cat_root_keynum(FileSystem *fs, int64_t special) {
    if (!fs) return kCatKnNone;
    const int64_t id = special == kCatKnCbr       ? fs->id_cbr
                       : special == kCatKnOrphans ? fs->id_orphans
                       : special == kCatKnCatalog ? fs->id_catalog
                                                  : -1;
    if (id < 0) return kCatKnNone;
    std::vector<int64_t> v;
    if (cat_list_children(fs, fs->id_root, CAT_CHILDREN_ALL, v) <= 0) return -1;
    for (int64_t kn : v) {
        const CatKey *k = cat_get_key_by_num(fs, kn, 0);
        if (k && k->id == id) return kn;
    }
    return kCatKnNone;
}

CatKey *cat_link_target(FileSystem *fs, const CatKey *key) {
    if (!fs || !key || key->link_keynum < 0 || key->link_keynum >= kCatKnCbr) return nullptr;
    CatKey *t = cat_get_key_by_num(fs, key->link_keynum, 0);
    return t && !(t->flags & CK_FOLDER) ? t : nullptr;
}

int64_t cat_fork_start(FileSystem *fs, int64_t keynum, int32_t fork) {
    if (!fs) return -1;
    const CatKey *key = cat_get_key_by_num(fs, keynum, 0);
    if (!key) {
        add_error(262);
        return -1;
    }
    if (key->flags & CK_FOLDER) {
        add_error(263);
        return -1;
    }
    int64_t start = -1;
    if (fork == 0) {
        start = key->start_block;
    } else if (fork == 1) {
        const CatExtra *e = cat_get_extra(fs, key, 0);
        if (!e) {
            add_error(266);
            return -1;
        }
        start = cat_rsrc_start(key, e);
    } else {
        return -1;
    }
    if (start < 0) return -1;
    int32_t block = 512;
    int64_t offset = 0;
    if (fs_get_current_abl(fs, &block, &offset) != 0 || block <= 0) {
        block = 512;
        offset = 0;
    }
    // Block numbers come from the medium: a position past 2^63 is none.
    int64_t pos = 0;
    if (__builtin_mul_overflow(start, int64_t(block), &pos) ||
        __builtin_add_overflow(pos, offset, &pos) || pos < 0)
        return -1;
    return pos;
}
