// The user's marks: a value applied to a subtree downward, the states of
// the ancestors recomputed upward, and the running selected totals.
#include "engine/control/catalog/cat_tree.h"

#include "engine/control/catalog/cat_tree_internal.h"
#include "engine/control/catalog/catalog.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/keyref/keyref.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/misc/arith.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/trace/trace.h"

#include <vector>

namespace {

struct Select {
    FileSystem *fs;
    int32_t value;
    std::vector<std::vector<int64_t>> levels;
};

// Past the limit: logged; past it by 16: the code and false.
bool within_limit(FileSystem *fs, const char *where, int64_t keynum, int32_t depth, int code) {
    const int32_t limit = cat_recurse_limit(fs);
    if (depth <= limit) return true;
    log_printf("%s: recursion limit: %s. keynum=%llx", where, fs_folder_name(fs),
               (unsigned long long)keynum);
    if (depth > limit + 16) {
        add_error(code);
        return false;
    }
    return true;
}

int down(Select &s, int64_t keynum, int32_t depth) {
    FileSystem *fs = s.fs;
    if (!within_limit(fs, "select_downward_recurse", keynum, depth, 513)) return -1;
    CatKey *key = cat_get_key_by_num(fs, keynum, 1);
    if (!key) {
        add_error(271);
        return -1;
    }
    const uint32_t old = ck_select_state(key->flags), now = uint32_t(s.value);
    if (old == now) return 0;
    if (key->flags & CK_FOLDER) {
        if (old == 0) fs->selected.folders++;
        if (now == 0) fs->selected.folders--;
    } else if (old == 0) {
        fs->selected.files++;
        fs->selected.bytes = wrap_add64(fs->selected.bytes, key->total_size);
    } else if (now == 0) {
        fs->selected.files--;
        fs->selected.bytes = wrap_sub64(fs->selected.bytes, key->total_size);
    }
    cat_set_select_state(key, now);
    cat_key_dirty(fs, key);
    if (!(key->flags & CK_FOLDER)) return 0;
    if (s.levels.size() <= size_t(depth)) s.levels.resize(size_t(depth) + 1);
    if (cat_list_folder_children(fs, keynum, key, CAT_CHILDREN_ALL, s.levels[size_t(depth)]) < 0) {
        add_error(272);
        return -1;
    }
    int r = 0;
    for (size_t i = 0; i < s.levels[size_t(depth)].size(); i++)
        r |= down(s, s.levels[size_t(depth)][i], depth + 1);
    return r;
}

// The state the visible children give their parent.
uint32_t combined(const SelInfo &c) {
    uint32_t state = 0;
    int kinds = 0;
    for (uint32_t i = 0; i < 4; i++)
        if (c.by_state[i] > 0) {
            state = i;
            kinds++;
        }
    return kinds > 1 ? 3 : state;
}

// Recomputes the state of the folder parent_kn from its visible children.
// 0, or -1 after the codes.
int recompute_parent(FileSystem *fs, int64_t parent_kn, std::vector<int64_t> &buf) {
    CatKey *parent = cat_get_key_by_num(fs, parent_kn, 2);
    if (!parent) {
        add_error(244);
        return -1;
    }
    if (cat_list_folder_children(fs, parent_kn, parent, CAT_CHILDREN_VISIBLE, buf) <= 0) {
        add_error(245);
        return -1;
    }
    const uint32_t now = combined(fs->sel_info);
    parent = cat_get_key_by_num(fs, parent_kn, 2);
    if (!parent) {
        add_error(244);
        return -1;
    }
    const uint32_t old = ck_select_state(parent->flags);
    if (now != old) {
        cat_set_select_state(parent, now);
        cat_key_dirty(fs, parent);
        if (old == 0) fs->selected.folders++;
        if (now == 0) fs->selected.folders--;
    }
    return 0;
}

bool at_top(FileSystem *fs, const CatKey *key) {
    return key == &fs->fskey || key->pid == fs->id_root;
}

// From keynum's parent up to the file system's root.
int up(FileSystem *fs, int64_t keynum, int32_t depth, std::vector<int64_t> &buf) {
    for (;; depth++) {
        if (!within_limit(fs, "select_upward_recurse", keynum, depth, 647)) return -1;
        const CatKey *key = cat_get_key_by_num(fs, keynum, 1);
        if (!key) {
            add_error(243);
            return -1;
        }
        const int64_t parent = key->parent_keynum & kCatKnNone;
        if (at_top(fs, key) || parent >= kCatKnCbr) return fs_update_root_selection(fs);
        if (recompute_parent(fs, parent, buf) != 0) return -1;
        keynum = parent;
    }
}

}  // namespace

int cat_select_keynum(FileSystem *fs, int64_t keynum, int32_t value) {
    if (!fs) return -1;
    const int r = cat_open(fs, CAT_READ_CACHED);
    if (r != 0) return r;
    fs->recurse_depth = 0;
    Select s{fs, value, {}};
    const int d = down(s, keynum, 0);
    if (d != 0) return d;
    std::vector<int64_t> buf;
    return up(fs, keynum, 0, buf);
}

int cat_select_list(FileSystem *fs, const int64_t *keynums, int32_t count, int32_t value) {
    if (!fs || (count > 0 && !keynums)) return -1;
    int r = 0;
    for (int32_t i = 0; i < count; i++) r |= cat_select_keynum(fs, keynums[i], value);
    return r;
}

int cat_select_keynum_list(FileSystem *fs, MemBuf *path, int32_t value) {
    if (!fs) return -1;
    const int32_t n =
        path && path->data
            ? int32_t(int64_t(path->count) * (path->element_size > 0 ? path->element_size : 1) / 8)
            : 0;
    if (n <= 0) {
        add_error(627);
        return -15;
    }
    const int r = cat_open(fs, CAT_READ_CACHED);
    if (r != 0) return r;
    const int64_t *kr = reinterpret_cast<const int64_t *>(path->data);
    Select s{fs, value, {}};
    const int d = down(s, keyref_keynum(kr[0]), 0);
    if (d != 0) return d;
    std::vector<int64_t> buf;
    for (int32_t i = 0; i + 1 < n; i++) {
        if (!within_limit(fs, "select_upward_recurse", keyref_keynum(kr[i]), i, 647)) return -1;
        const CatKey *key = cat_get_key_by_num(fs, keyref_keynum(kr[i]), 1);
        if (!key) {
            add_error(243);
            return -1;
        }
        if (at_top(fs, key)) return fs_update_root_selection(fs);
        const int64_t given = keyref_keynum(kr[i + 1]);
        if (given != (key->parent_keynum & kCatKnNone)) {
            // Nodes shown under a parent other than their own: only those
            // the scanner flagged so are expected.
            if (!(key->flags & CK_FOLDER) && !(key->flags & CK_SCANNER16)) add_error(628);
            if ((key->flags & CK_FOLDER) && !(key->flags & CK_SCANNER18)) add_error(676);
        }
        if (given >= kCatKnCbr) return fs_update_root_selection(fs);
        if (recompute_parent(fs, given, buf) != 0) return -1;
    }
    return up(fs, keyref_keynum(kr[n - 1]), n - 1, buf);
}

int cat_tree_info_selected(FileSystem *fs, TreeInfo *out) {
    if (!fs || !out) return -1;
    out->files += fs->selected.files;
    out->folders += fs->selected.folders;
    out->bytes = wrap_add64(out->bytes, fs->selected.bytes);
    return 0;
}

int cat_unselect_all(FileSystem *fs) {
    (void)fs;
    log_printf("fix cat_unselect_all!");
    return 0;
}

int64_t cat_selected_bytes(FileSystem *fs) {
    if (!fs || cat_open(fs, CAT_READ_CACHED) != 0) return 0;
    int64_t sum = 0;
    const int64_t n = cat_key_count(fs);
    for (int64_t kn = 0; kn < n; kn++) {
        const CatKey *k = cat_get_key_by_num(fs, kn, 1);
        if (!k) break;
        if (ck_select_state(k->flags) == 1 && !(k->flags & (CK_FOLDER | CK_HIDDEN | CK_MARK)))
            sum = wrap_add64(sum, k->total_size);
    }
    trace_record(156, "q", (long long)sum);
    return sum;
}
