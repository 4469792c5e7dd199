#include "engine/control/fsreq/fs_requests.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/keyref/keyref.h"
#include "engine/control/scan/scan_context.h"
#include "engine/foundation/misc/arith.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/media/ablcal/abl_table.h"
#include "engine/media/media/media.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int32_t keyref_count(const MemBuf *mb) {
    if (!mb || !mb->data || mb->count <= 0) return 0;
    return int32_t(int64_t(mb->count) * (mb->element_size > 0 ? mb->element_size : 1) / 8);
}
const int64_t *keyrefs_of(const MemBuf *mb) {
    return reinterpret_cast<const int64_t *>(mb->data);
}

MemBuf *new_pointer_list() {
    MemBuf *out = membuf_new();
    out->element_size = 8;
    return out;
}

void push_once(MemBuf *out, FileSystem *fs) {
    FileSystem **p = reinterpret_cast<FileSystem **>(out->data);
    for (int32_t i = 0; i < out->count; i++)
        if (p[i] == fs) return;
    membuf_append(out, &fs, 1);
}

// A snapshot of the global list under its mutex, in list order.
std::vector<FileSystem *> all_file_systems() {
    std::vector<FileSystem *> v;
    fs_list_locked([](FileSystem *fs,
                      void *arg) { static_cast<std::vector<FileSystem *> *>(arg)->push_back(fs); },
                   &v);
    return v;
}

bool recoverable(FileSystem *fs) {
    return fs && fs_is_completed(fs) && fs_is_ready(fs);
}

const char *scan_name(const FileSystem *fs) {
    return fs->scan && fs->scan->name ? fs->scan->name : "";
}

void log_recovering(FileSystem *fs) {
    log_printf("Recovering from scan %s fs %s", scan_name(fs), fs_display_name(fs));
}

void reset_log_recovered(FileSystem *fs) {
    const FsModuleHooks *h = fs_module_hooks();
    fs->log_recovered = fs->module && h && h->log_recovered ? h->log_recovered(fs->module) : 0;
}

void add_recovered(const FileSystem *fs, TreeInfo *info) {
    if (!info) return;
    info->files += fs->recovered.files;
    info->folders += fs->recovered.folders;
    // What was written, not the measured plan (the scan keeps tree_size).
    info->bytes = wrap_add64(info->bytes, fs->recovered.bytes);
}

int32_t medium_id(const FileSystem *fs) {
    const Media *m = fs->scan && fs->scan->media ? fs->scan->media : fs->media;
    return m ? media_get_id(m) : 0;
}

struct Extent {
    int64_t offset, length;
};

}  // namespace

// ---- Finding file systems ----

MemBuf *fs_list_for_keyrefs(MemBuf *keyrefs) {
    MemBuf *out = new_pointer_list();
    const int32_t n = keyref_count(keyrefs);
    for (int32_t i = 0; i < n; i++)
        if (keyrefs_of(keyrefs)[i] == kKeyrefAllScans) {
            out->count = 0;
            for (FileSystem *fs : all_file_systems()) push_once(out, fs);
            return out;
        }
    for (int32_t i = 0; i < n; i++) {
        const int64_t kr = keyrefs_of(keyrefs)[i];
        if (keyref_is_scan(kr)) {
            const ScanContext *c = scx_from_keyref(kr);
            for (int32_t j = 0; c && j < scx_fs_count(c); j++) push_once(out, scx_fs_at(c, j));
        } else if (FileSystem *fs = fs_find_by_keyref(kr)) {
            push_once(out, fs);
        }
    }
    return out;
}

MemBuf *fs_list_selected() {
    MemBuf *out = new_pointer_list();
    for (FileSystem *fs = fs_list_head(); fs; fs = fs->next)
        if (fs->fskey.flags & CK_SELECT_MASK) membuf_append(out, &fs, 1);
    return out;
}

int fs_root_keyref_list(MemBuf *out) {
    if (!out) return -1;
    out->count = 0;
    out->element_size = 8;
    for (FileSystem *fs = fs_list_head(); fs; fs = fs->next) {
        const int64_t kn = fs_root_keynum(fs);
        if (kn < 0) continue;
        const int64_t kr = kn | fs_keyref_prefix(fs);
        membuf_append(out, &kr, 1);
    }
    return 0;
}

// ---- Ordering keyrefs ----

int scx_compare_keyrefs(int64_t a, int64_t b, int32_t mode) {
    // -1 and -2 name no scan.
    if (b == kKeyrefAllScans || a < 0 || b < 0 || keyref_slot(b) == 0 || keyref_slot(a) == 0)
        return 0;
    const ScanContext *ca = scx_get_slot(keyref_slot(a)), *cb = scx_get_slot(keyref_slot(b));
    if (!ca || !cb) return 0;
    if (ca->serial != cb->serial) return ca->serial < cb->serial ? -1 : 1;
    return fs_compare_keyrefs(a, b, mode);
}

int fs_compare_keyrefs(int64_t a, int64_t b, int32_t mode) {
    FileSystem *fa = fs_find_by_keyref(a), *fb = fs_find_by_keyref(b);
    if (!fa || !fb) return 0;
    if (fa->index != fb->index) return fa->index < fb->index ? -1 : 1;
    return fs_compare_nodes(fa, keyref_keynum(a), keyref_keynum(b), mode);
}

// ---- Tree totals ----

int fs_tree_info_selected_all(TreeInfo *info) {
    if (!info) return -1;
    *info = TreeInfo{};
    int r = 0;
    for (FileSystem *fs = fs_list_head(); fs; fs = fs->next) {
        const int x = fs_tree_info_selected(fs, info);
        if (x != 0 && r == 0) r = x;
    }
    return r;
}

int fs_tree_info_keyrefs(const int64_t *keyrefs, int32_t count, TreeInfo *info) {
    if (!info || (count > 0 && !keyrefs)) return -1;
    *info = TreeInfo{};
    int r = 0;
    for (int32_t i = 0; i < count; i++) {
        FileSystem *fs = fs_find_by_keyref(keyrefs[i]);
        const int x = fs ? fs_tree_info(fs, keyref_keynum(keyrefs[i]), info, 0) : -1;
        if (x != 0 && r == 0) r = x;
    }
    return r;
}

// ---- Selection ----

int fs_select_keyrefs(FileSystem *fs, MemBuf *keyrefs, int32_t value) {
    const int32_t n = keyref_count(keyrefs);
    if (n == 0) return 0;
    if (n > 1 && fs && fs->ops.select_siblings)
        return fs->ops.select_siblings(fs, keyrefs, value, n);
    return fs_select_node(fs, keyref_keynum(keyrefs_of(keyrefs)[0]), value);
}

int fs_select_groups(FileSystem *fs, MemBuf *keyrefs, int32_t value, int64_t w1, int64_t w2,
                     int64_t w3) {
    if (!fs) return -1;
    if (fs->ops.select_list_direct)
        return fs->ops.select_list_direct(fs, keyrefs, value, w1, w2, w3);
    const int32_t n = keyref_count(keyrefs);
    const int64_t *kr = n ? keyrefs_of(keyrefs) : nullptr;
    std::vector<int64_t> firsts;
    int r = 0;
    for (int32_t i = 0; i < n;) {
        int32_t end = i;
        while (end < n && kr[end] != 0) end++;
        if (end == i) {
            // A group that begins with 0 names nothing.
            if (!fs->ops.select_siblings && r == 0) r = -15;
        } else if (fs->ops.select_siblings) {
            MemBuf *group = membuf_new();
            group->element_size = 8;
            membuf_append(group, kr + i, end - i);
            const int x = fs->ops.select_siblings(fs, group, value, end - i);
            membuf_free(group);
            if (x != 0 && r == 0) r = x;
        } else {
            firsts.push_back(keyref_keynum(kr[i]));
        }
        i = end + 1;
    }
    if (fs->ops.select_siblings) return r;
    if (r != 0) return r;
    return fs_select_list(fs, firsts.data(), int32_t(firsts.size()), value);
}

void fs_unselect_all_completed() {
    fs_list_locked(
        [](FileSystem *fs, void *) {
            if (fs_is_completed(fs)) fs_unselect_all(fs);
        },
        nullptr);
}

int fs_select_request(MemBuf *keyrefs, int32_t value) {
    const int32_t n = keyref_count(keyrefs);
    if (n == 0) return -15;
    const int64_t first = keyrefs_of(keyrefs)[0];
    if (keyref_is_scan(first)) return scx_select_scan_by_keyref(first, value);
    FileSystem *fs = fs_find_by_keyref(first);
    if (!fs) return -15;
    return fs_select_keyrefs(fs, keyrefs, value);
}

int fs_select_request_groups(MemBuf *keyrefs, int32_t value) {
    const int32_t n = keyref_count(keyrefs);
    const int64_t *kr = n ? keyrefs_of(keyrefs) : nullptr;
    int r = 0;
    for (int32_t i = 0; i < n;) {
        int32_t end = i;
        while (end < n && kr[end] != 0) end++;
        if (end > i) {
            MemBuf *group = membuf_new();
            group->element_size = 8;
            membuf_append(group, kr + i, end - i);
            const int x = fs_select_request(group, value);
            membuf_free(group);
            if (x != 0 && r == 0) r = x;
        }
        i = end + 1;
    }
    return r;
}

// ---- Recovery ----

int fs_recover_scan(FileSystem *fs, const char *dest) {
    if (!recoverable(fs) || !fs->ops.recover_scan) return -1;
    reset_log_recovered(fs);
    log_recovering(fs);
    const bool held = fs->media && media_retain_fp(fs->media);
    fs->sel_info = SelInfo{};
    // A file system with nothing selected returns at once: no earlier
    // recovery's totals may be counted again.
    fs->recovered = TreeInfo{};
    const int r = fs->ops.recover_scan(fs, dest);
    if (held) media_release_fp(fs->media);
    return r;
}

int fs_recover_list(FileSystem *fs, const int64_t *keynums, int32_t count, const char *dest) {
    if (!recoverable(fs) || !fs->ops.recover_list) return -1;
    reset_log_recovered(fs);
    log_recovering(fs);
    const bool held = fs->media && media_retain_fp(fs->media);
    fs->recovered = TreeInfo{};
    const int r = fs->ops.recover_list(fs, keynums, count, dest);
    if (held) media_release_fp(fs->media);
    return r;
}

int fs_recover_for_preview(FileSystem *fs, int64_t keynum, const char *dest) {
    if (!recoverable(fs) || !fs->ops.recover_for_preview) return -1;
    log_recovering(fs);
    // As for the other recoveries: the copy reads through the medium's handle.
    const bool held = fs->media && media_retain_fp(fs->media);
    const int r = fs->ops.recover_for_preview(fs, keynum, dest);
    if (held) media_release_fp(fs->media);
    return r;
}

int scx_recover(ScanContext *c, const char *dest, TreeInfo *info) {
    if (!c || !scx_is_completed(c) || !scx_is_ready(c)) return -1;
    int r = 0;
    int64_t omitted = 0;
    for (int32_t i = 0; i < scx_fs_count(c); i++) {
        FileSystem *fs = scx_fs_at(c, i);
        if (fs) omitted += fs->n_bad_omitted;
        if (!recoverable(fs) || fs_root_count(fs) <= 0) continue;
        const int x = fs_recover_scan(fs, dest);
        add_recovered(fs, info);
        if (x == -5) {
            r = -5;
            break;
        }
        if (x != 0 && r == 0) r = x;
    }
    // Damaged files are left out of the results unless kept: say how many
    // this recovery could not give back.
    if (omitted > 0) {
        log_printf("Recovery complete; %lld files found damaged were not kept", (long long)omitted);
        fe_status(0, loc_str_format("%lld damaged files were not kept (Keep bad files is off)"),
                  (long long)omitted);
    }
    scx_update_select_state(c);
    return r;
}

int scx_recover_by_keyref(int64_t keyref, const char *dest, TreeInfo *info) {
    if (keyref == kKeyrefAllScans || keyref_slot(keyref) == 0) return -1;
    ScanContext *c = scx_get_slot(keyref_slot(keyref));
    return c ? scx_recover(c, dest, info) : -1;
}

int fs_recover_keyrefs(const int64_t *keyrefs, int32_t count, const char *dest, TreeInfo *info) {
    if (count > 0 && !keyrefs) return -1;
    int r = 0;
    for (int32_t i = 0; i < count; i++) {
        FileSystem *fs = fs_find_by_keyref(keyrefs[i]);
        int x = -1;
        if (recoverable(fs) && fs->ops.recover_list) {
            const int64_t kn = keyref_keynum(keyrefs[i]);
            x = fs_recover_list(fs, &kn, 1, dest);
            add_recovered(fs, info);
        }
        if (x == -30 || x == -5) return x;
        if (x != 0 && r == 0) r = x;
    }
    return r;
}

int fs_recover_all(const char *dest, TreeInfo *info) {
    int r = 0;
    for (FileSystem *fs = fs_list_head(); fs; fs = fs->next) {
        if (!recoverable(fs) || fs_root_count(fs) <= 0) continue;
        const int x = fs_recover_scan(fs, dest);
        add_recovered(fs, info);
        if (x == -5) return -5;
        if (x != 0 && r == 0) r = x;
    }
    return r;
}

int fs_recover_preview_by_keyref(int64_t keyref, const char *dest, int32_t options) {
    if (keyref == kKeyrefAllScans || keyref_slot(keyref) == 0 || !scx_get_slot(keyref_slot(keyref)))
        return -1;
    FileSystem *fs = fs_find_by_keyref(keyref);
    if (!recoverable(fs)) return -1;
    fs->options = options;
    return fs_recover_for_preview(fs, keyref_keynum(keyref), dest);
}

// ---- File data and preview names ----

int fs_node_info(FileSystem *fs, int64_t keynum, NodeInfo *out) {
    if (!fs) {
        log_printf("%s: null fs", "fs_node_info");
        return -1;
    }
    if (!out) {
        log_printf("%s: null ni", "fs_node_info");
        return -1;
    }
    if (!fs->ops.node_info) return -1;
    const int r = fs->ops.node_info(fs, keynum, out);
    if (r == 0) out->media_id = medium_id(fs);
    return r;
}

int64_t fs_fork_size(FileSystem *fs, int64_t keynum, int32_t fork) {
    if (!fs) {
        log_printf("%s: null fs", "fs_node_info");
        return 0;
    }
    NodeInfo ni;
    if (fs_node_info(fs, keynum, &ni) != 0) return 0;
    return fork == 0 ? ni.dsize : fork == 1 ? int64_t(ni.rsize) : 0;
}

MemBuf *fs_file_data(FileSystem *fs, int64_t keynum, int64_t offset, int64_t length, int32_t fork) {
    if (!fs || !fs->media || !media_is_attached(fs->media)) return nullptr;
    MemBuf *extents = fs_file_extents(fs, keynum, fork);
    if (!extents || extents->count <= 0 || !extents->data) {
        if (extents) membuf_free(extents);
        return nullptr;
    }
    const int64_t fork_size = fs_fork_size(fs, keynum, fork);
    const int64_t n_ext = int64_t(extents->count) *
                          (extents->element_size > 0 ? extents->element_size : 1) /
                          int64_t(sizeof(Extent));
    const Extent *ext = reinterpret_cast<const Extent *>(extents->data);
    File *fp = media_retain_fp(fs->media);
    MemBuf *out = nullptr;
    int status = -1;
    if (fp && length >= 1 && offset >= 0 && offset < fork_size) {
        const int64_t stop = media_get_stop(fs->media);
        int64_t want = length, fork_left = fork_size - offset, logical = 0;
        for (int64_t i = 0; i < n_ext && fork_left > 0 && want > 0; i++) {
            const Extent &e = ext[i];
            if (e.length <= 0 || offset >= logical + e.length) {
                logical += e.length > 0 ? e.length : 0;
                continue;
            }
            const int64_t into = offset - logical;
            int64_t n = e.length - into;
            if (n > want) n = want;
            if (n > fork_left) n = fork_left;
            if (!out) {
                // Never more than the fork holds, whatever length was asked.
                const int64_t cap = length < fork_size - offset ? length : fork_size - offset;
                out = cap <= INT32_MAX - 1024 ? membuf_alloc(int32_t(cap), 1) : nullptr;
                if (!out) {
                    add_error(596);
                    status = -10;
                    break;
                }
            }
            const int64_t pos = e.offset + into;
            if (e.offset < 0 || (stop > 0 && pos + n > stop)) {
                add_error(653);
                // The bytes before the medium's end still count.
                const int64_t before = stop > pos ? stop - pos : 0;
                if (before > 0 && file_seek_to(fp, pos) == 0) {
                    char *dst = static_cast<char *>(membuf_append(out, nullptr, int32_t(before)));
                    if (dst && file_read_full(fp, dst, int32_t(before)) != 0)
                        out->count -= int32_t(before);
                }
                status = -18;
                break;
            }
            if (file_seek_to(fp, pos) != 0) {
                add_error(597);
                status = errno ? -errno : -1;
                break;
            }
            char *dst = static_cast<char *>(membuf_append(out, nullptr, int32_t(n)));
            if (!dst || file_read_full(fp, dst, int32_t(n)) != 0) {
                if (dst) out->count -= int32_t(n);
                add_error(598);
                status = errno ? -errno : -1;
                break;
            }
            status = 0;
            want -= n;
            fork_left -= n;
            offset += n;
            logical += e.length;
        }
    }
    membuf_free(extents);
    if (fp) media_release_fp(fs->media);
    if (out) out->error = status;
    return out;
}

int fs_preview_name(FileSystem *fs, char *buf, int32_t size, int64_t keynum) {
    if (!buf || size <= 0) return -1;
    buf[0] = 0;
    NodeInfo ni;
    if (fs_node_info(fs, keynum, &ni) != 0) return -1;
    const unsigned long long untyped =
        (unsigned long long)fs_keyref_untyped(fs, keynum & kKeynumMask);
    const char *dot = strrchr(ni.name, '.');
    if (dot)
        snprintf(buf, size_t(size), "%020llu.%s", untyped, dot + 1);
    else
        snprintf(buf, size_t(size), "%020llu", untyped);
    return 0;
}

const char *previews_folder_path() {
    static char path[1024];
    snprintf(path, sizeof path, "%s/Recovered Files/.Previews", tf_root_path(tf_workspace()));
    return path;
}

int fs_preview_path(int64_t keyref, char *buf, int32_t size) {
    if (!buf || size <= 0) return -1;
    buf[0] = 0;
    FileSystem *fs = fs_find_by_keyref(keyref);
    if (!fs) return -1;
    char name[256];
    const int r = fs_preview_name(fs, name, int32_t(sizeof name), keyref_keynum(keyref));
    if (r != 0) return r;
    snprintf(buf, size_t(size), "%s/%s", previews_folder_path(), name);
    return 0;
}

// ---- Allocation-block settings ----

int fs_set_user_abl(FileSystem *fs, int32_t size, int64_t offset) {
    const int a = fs_set_abl_block_size(fs, size);
    const int b = fs_set_abl_offset(fs, offset);
    return b != 0 ? b : a;
}

int fs_get_abl_choice(FileSystem *fs, int32_t n, int32_t *size, int64_t *offset) {
    if (!fs) return -1;
    if (n == 99) {
        if (size) *size = fs->user_abl.block_size;
        if (offset) *offset = fs->user_abl.offset;
        return 0;
    }
    uint32_t s = 0;
    int64_t o = 0;
    const int r = abl_get_choice(fs->abl_table, &s, &o, n);
    if (r == 0) {
        if (size) *size = int32_t(s);
        if (offset) *offset = o;
    }
    return r;
}

// ---- Totals over completed scans ----

namespace {

struct Sum {
    int64_t FileSystem::*field;
    int32_t serial;  // 0: every completed scan
    int64_t total;
};

int64_t sum_completed(int64_t FileSystem::*field, int32_t serial) {
    Sum s{field, serial, 0};
    fs_list_locked(
        [](FileSystem *fs, void *arg) {
            Sum *s = static_cast<Sum *>(arg);
            if (!fs_is_completed(fs)) return;
            if (s->serial && (!fs->scan || fs->scan->serial != s->serial)) return;
            s->total += fs->*(s->field);
        },
        &s);
    return s.total;
}

}  // namespace

int64_t fs_total_files_completed() {
    return sum_completed(&FileSystem::n_files_total, 0);
}
int64_t fs_total_dirs_completed() {
    return sum_completed(&FileSystem::n_dirs_total, 0);
}
int64_t fs_total_keys_completed() {
    return sum_completed(&FileSystem::n_keys_total, 0);
}
int64_t fs_total_files_of_serial(int32_t serial) {
    return sum_completed(&FileSystem::n_files_total, serial);
}
int64_t fs_total_dirs_of_serial(int32_t serial) {
    return sum_completed(&FileSystem::n_dirs_total, serial);
}
