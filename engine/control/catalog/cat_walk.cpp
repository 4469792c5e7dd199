// The subtree walk under the callbacks and flags the caller set, and the
// tree totals built on it.
#include "engine/control/catalog/cat_tree.h"

#include "engine/control/catalog/cat_sort.h"
#include "engine/control/catalog/cat_tree_internal.h"
#include "engine/control/catalog/catalog.h"
#include "engine/control/fs/file_system.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/misc/arith.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/status/bestatus.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// One child buffer per depth, reused by every folder at that depth, and the
// ids of the folders whose children are being walked (a linked folder's
// those of the folder it links to).
struct Walk {
    FileSystem *fs;
    std::vector<std::vector<int64_t>> levels;
    std::vector<int64_t> open_folders;
};

// The id whose children a folder shows: its own, or its link target's.
int64_t shown_folder_id(FileSystem *fs, const CatKey *key) {
    if (!(key->flags & CK_LINKED_FOLDER)) return key->id;
    const CatKey *t = cat_folder_link_target(fs, key, 3);
    return t ? t->id : key->id;
}

void log_limit_key(const FileSystem *fs, const char *where, const CatKey *k) {
    log_printf("%s: recursion limit: key id=%llx, pid=%llx, pid_keynum=%llx, nam=%.4s", where,
               (unsigned long long)k->id, (unsigned long long)k->pid,
               (unsigned long long)k->parent_keynum, k->name_prefix);
    (void)fs;
}

// The state a folder's children give it.
uint32_t combined_state(const SelInfo &s, bool had_children) {
    if (!had_children) return 0;
    const int32_t none = s.by_state[0], all = s.by_state[1], part = s.by_state[2] + s.by_state[3];
    if (part > 0) return 3;
    if (all > 0) return none > 0 ? 3 : 1;
    return 0;
}

void move_counter(FileSystem *fs, uint32_t from, uint32_t to) {
    fs->sel_info.by_state[from & 3]--;
    fs->sel_info.by_state[to & 3]++;
}

int step(Walk &w, int64_t keynum, int32_t depth) {
    FileSystem *fs = w.fs;
    const int32_t limit = cat_recurse_limit(fs);
    const bool past = depth > limit;
    if (past) {
        log_printf("%s: recursion limit: %s. keynum=%llx", "apply_downward_recurse",
                   fs_folder_name(fs), (unsigned long long)keynum);
        if (depth > limit + 16) {
            add_error(512);
            return -1;
        }
    }
    if (cat_abort_requested()) return -1;
    CatKey *key = cat_get_key_by_num(fs, keynum, 1);
    if (!key) {
        add_error(247);
        return -1;
    }
    if (past) log_limit_key(fs, "apply_downward_recurse", key);
    if ((key->flags & CK_HIDDEN) && !(fs->walk_mode & CAT_WALK_HIDDEN)) return 0;
    if ((fs->walk_mode & CAT_WALK_SELECTED) && ck_select_state(key->flags) == 0) return 0;
    int r = fs->recover_file ? fs->recover_file(fs, key) : 0;
    if (fs->recover_file) {
        // The callback may have used the cache.
        key = cat_get_key_by_num(fs, keynum, 1);
        if (!key) {
            add_error(247);
            return -1;
        }
    }
    if (!(key->flags & CK_FOLDER)) {
        if (r != 0) return r;
        if ((fs->cat_flags & CAT_FLAG_CLEAR_SELECTION) && ck_select_state(key->flags) == 1) {
            fs->selected.files--;
            fs->selected.bytes = wrap_sub64(fs->selected.bytes, key->total_size);
            move_counter(fs, 1, 0);
            cat_set_select_state(key, 0);
            cat_key_dirty(fs, key);
        }
        return 0;
    }
    if (r != 0) return r;
    const SelInfo saved = fs->sel_info;
    if (w.levels.size() <= size_t(depth)) w.levels.resize(size_t(depth) + 1);
    std::vector<int64_t> &kids = w.levels[size_t(depth)];
    // Hidden children are listed only when the walk enters them: they then
    // neither count in the folder's new state, as in the upward selection
    // pass, nor are passed over after being counted.
    const int32_t list_mode =
        (fs->walk_mode & CAT_WALK_HIDDEN) ? CAT_CHILDREN_ALL : CAT_CHILDREN_VISIBLE;
    // A folder link to a folder whose children are being walked already
    // (itself or one around it) is a loop: its own children are not walked.
    const int64_t folder_id = shown_folder_id(fs, key);
    key = cat_get_key_by_num(fs, keynum, 1);
    if (!key) {
        add_error(247);
        return -1;
    }
    const bool loop =
        std::find(w.open_folders.begin(), w.open_folders.end(), folder_id) != w.open_folders.end();
    if (loop) {
        log_printf("%s: folder link loop at keynum=%llx", "apply_downward_recurse",
                   (unsigned long long)keynum);
        kids.clear();
    } else if (cat_list_folder_children(fs, keynum, key, list_mode, kids) < 0) {
        add_error(246);
        fs->sel_info = saved;
        return -1;
    }
    // The folder a selected link stands for is taken whole: its children
    // lie in the hidden folder of linked folders, where nothing is selected.
    const int32_t walk_mode = fs->walk_mode;
    if ((walk_mode & CAT_WALK_SELECTED) && (key->flags & CK_LINKED_FOLDER) &&
        ck_select_state(key->flags) == 1)
        fs->walk_mode &= ~int32_t(CAT_WALK_SELECTED);
    w.open_folders.push_back(folder_id);
    const bool had_children = !kids.empty();
    int answer = 0;
    if (had_children) {
        int32_t cut = fs->path_length;
        if (cut < 0 || cut > 1023) cut = int32_t(strnlen(fs->path, 1023));
        if (cut + 1 < 1024) {
            fs->path[cut] = '/';
            fs->path[cut + 1] = 0;
            fs->path_length = cut + 1;
        }
        // Indexing, not iterators: deeper steps use other levels only, but
        // resize may move this level's vector object.
        for (size_t i = 0; i < w.levels[size_t(depth)].size(); i++) {
            const int c = step(w, w.levels[size_t(depth)][i], depth + 1);
            if (c == -5) {
                answer = c;
                break;
            }
            if (c != 0 && answer == 0) answer = c;
        }
        // Back to the "/" before this folder's part of the path.
        int32_t end = fs->path_length;
        if (end > 0 && fs->path[end - 1] == '/') end--;
        while (end > 0 && fs->path[end - 1] != '/') end--;
        fs->path[end] = 0;
        fs->path_length = end;
    }
    w.open_folders.pop_back();
    fs->walk_mode = walk_mode;
    key = cat_get_key_by_num(fs, keynum, 1);
    if (!key) {
        add_error(354);
        fs->sel_info = saved;
        return -1;
    }
    if (fs->file_callback) {
        const int c = fs->file_callback(fs, key);
        if (c != 0 && answer == 0) answer = c;
        key = cat_get_key_by_num(fs, keynum, 1);
        if (!key) {
            add_error(354);
            fs->sel_info = saved;
            return -1;
        }
    }
    const uint32_t now = combined_state(fs->sel_info, had_children);
    const uint32_t old = ck_select_state(key->flags);
    fs->sel_info = saved;
    if ((fs->cat_flags & CAT_FLAG_CLEAR_SELECTION) && now != old) {
        move_counter(fs, old, now);
        if (old == 0) fs->selected.folders++;
        if (now == 0) fs->selected.folders--;
        cat_set_select_state(key, now);
        cat_key_dirty(fs, key);
    }
    return answer;
}

int count_node(FileSystem *fs, void *arg) {
    const CatKey *key = static_cast<const CatKey *>(arg);
    if (key->flags & CK_FOLDER) {
        fs->tree_info.folders++;
    } else if (!(fs->omit_empty_files && (key->flags & CK_EMPTY))) {
        fs->tree_info.files++;
        fs->tree_info.bytes = wrap_add64(fs->tree_info.bytes, key->total_size);
    }
    bestatus()->progress = fs->tree_info.files + fs->tree_info.folders;
    return 0;
}

}  // namespace

int cat_apply_downward(FileSystem *fs, int64_t keynum) {
    if (!fs) return -1;
    if (fs->sort != CAT_ORDER_PID_NAME) {
        log_printf("%s: keys not sorted properly", "cat_apply_downward");
        add_error(222);
        return -1;
    }
    const int r = cat_open(fs, CAT_READ_CACHED);
    if (r != 0) return r;
    fs->recurse_depth = 0;
    Walk w{fs, {}, {}};
    w.levels.reserve(size_t(cat_recurse_limit(fs)) + 18);
    const int a = step(w, keynum, 0);
    if (a != 0 && cat_abort_requested()) return -5;
    return a;
}

int cat_tree_info(FileSystem *fs, int64_t keynum, TreeInfo *out, int32_t walk_mode) {
    if (!fs || !out || (keynum & kCatKnNone) == kCatKnNone) return -1;
    fs->tree_info = TreeInfo{};
    const int32_t mode = fs->walk_mode;
    const fs_recover_file_fn per_node = fs->recover_file;
    const fs_file_callback_fn after = fs->file_callback;
    const uint32_t flags = fs->cat_flags;
    fs->walk_mode = walk_mode;
    fs->recover_file = count_node;
    fs->file_callback = nullptr;
    fs->cat_flags &= ~uint32_t(CAT_FLAG_CLEAR_SELECTION);
    BeStatus *st = bestatus();
    st->max_progress = fs->n_keys_total;
    st->progress = 0;
    bestatus_set_progress_fmt(loc_str("Processed %p of %P keys"));
    const int r = cat_apply_downward(fs, keynum);
    fs->walk_mode = mode;
    fs->recover_file = per_node;
    fs->file_callback = after;
    fs->cat_flags = flags;
    __atomic_store_n(&st->abort_flag, 0, __ATOMIC_RELEASE);
    out->files += fs->tree_info.files;
    out->folders += fs->tree_info.folders;
    out->bytes = wrap_add64(out->bytes, fs->tree_info.bytes);
    fs->tree_info_fetched = 1;
    return r;
}

int cat_tree_info_list(FileSystem *fs, const int64_t *keynums, int32_t count, TreeInfo *out) {
    if (!fs || !out || (count > 0 && !keynums)) return -1;
    int r = 0;
    for (int32_t i = 0; i < count; i++) r |= cat_tree_info(fs, keynums[i], out, CAT_WALK_SELECTED);
    return r;
}
