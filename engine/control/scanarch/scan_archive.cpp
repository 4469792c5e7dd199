/*
 * Keeps a scan on disk as the keyed archive "context" with its key files, and rebuilds it from
 * them. Saving runs from scx_write_context through write_scan_block to fs_archive_save for each
 * file system; the key files are written before the finished temporary archive is renamed into
 * place. Loading runs the other way, from scx_load_archive through fs_archive_load to
 * read_key_files, whose keys replace the archived ones. The table kFsItems drives both directions
 * of block "fs", so names, order and sizes stay in step. Scan-file export adds "context" as it
 * stands on disk, so scx_write_context must have run before it.
 */
#include "engine/control/scanarch/scan_archive.h"

#include "engine/control/fs/file_system.h"
#include "engine/control/fshelp/fs_helpers.h"
#include "engine/control/scan/scan_context.h"
#include "engine/control/scanlist/scan_list.h"
#include "engine/foundation/archive/archive.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/filearch/filearch.h"
#include "engine/foundation/filecache/filecache.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/include/scan_info.h"
#include "engine/media/ablcal/abl_table.h"
#include "engine/media/media/media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

// A folder of the scan (its own or a file system's), walked to from the
// folder the scan lives in without following links. -1 when it is not
// strictly below it.
int open_scan_dir(const ScanContext *c, const char *path) {
    if (!c || !c->folder || !c->folder->path || !path) return -1;
    // The walk starts at the parent of the scan's folder: for a folder "/w/scans/3" that is
    // "/w/scans", and path has to lie below it. A folder whose last slash is missing or is the
    // leading one gives no usable parent and is refused.
    std::string root = c->folder->path;
    size_t slash = root.rfind('/');
    if (slash == std::string::npos || slash == 0) return -1;
    root.resize(slash);
    return ws_open_dir_below(root.c_str(), path);
}

// Opens the folder anew for each file and closes it before returning, so callers never hold a
// descriptor. Returns -1 when the folder cannot be reached, otherwise the result of the write.
int write_in(const ScanContext *c, const char *dir, const char *name, const void *data,
             size_t size) {
    int dfd = open_scan_dir(c, dir);
    if (dfd < 0) return -1;
    int rc = ws_write_file_at(dfd, name, data, size);
    close(dfd);
    return rc;
}

// Counterpart of write_in for a file of known length; buf must have room for size bytes. Callers
// compare the result with 0 and use the buffer only then.
int read_in(const ScanContext *c, const char *dir, const char *name, void *buf, size_t size) {
    int dfd = open_scan_dir(c, dir);
    if (dfd < 0) return -1;
    int rc = ws_read_file_at(dfd, name, buf, size);
    close(dfd);
    return rc;
}

// ---- The items of block "fs", in archive order ----

enum class Kind : uint8_t { I32, I64, Char, Bytes, Text, UserAbl, Path, End };

// One row of the stored layout, tying an archive name to a byte position in FileSystem. size is
// consulted only for Bytes and Text, because the other kinds use fixed widths in the code.
// optional lets fs_archive_load carry on when read_item fails for the row.
struct FsItem {
    const char *name;
    Kind kind;
    size_t offset;
    int32_t size;
    bool optional;
};

// The member's name is turned into the item's name in the archive, so renaming a member listed
// below changes the stored format. The forms for bytes and text also take their length from the
// member: if it grows, archives written before fail the exact length check in read_item.
#define FS_L(f) \
    { #f, Kind::I32, offsetof(FileSystem, f), 4, false }
#define FS_Q(f) \
    { #f, Kind::I64, offsetof(FileSystem, f), 8, false }
#define FS_B(f) \
    { #f, Kind::Bytes, offsetof(FileSystem, f), int32_t(sizeof(FileSystem::f)), false }
#define FS_T(f) \
    { #f, Kind::Text, offsetof(FileSystem, f), int32_t(sizeof(FileSystem::f)), false }

// Archived lengths of the two items that may be longer than the members they carry. The writer
// fills the remainder with zeros.
constexpr int32_t kUserAblItem = 24;
constexpr int32_t kPathItem = 1032;

// Rows are written and read in this order. fs_type has to keep its own row for the writer, while
// fs_archive_load reads it ahead of the loop and skips it there. The end marker stays last, so
// that reaching it with the right value shows the whole table was read.
const FsItem kFsItems[] = {
    FS_L(fs_type),
    FS_L(index),
    FS_L(per_type_instance),
    FS_L(subtype),
    FS_Q(n_orphans),
    FS_Q(id_root),
    FS_Q(id_catalog),
    FS_Q(id_orphans),
    FS_Q(id_cbr),
    FS_Q(kn_catalog),
    FS_Q(kn_orphans),
    FS_Q(kn_cbr),
    FS_Q(n_keys_total),
    FS_Q(n_files_total),
    FS_Q(n_dirs_total),
    FS_L(sort),
    FS_L(n_key_index),
    FS_L(n_ext_index),
    FS_L(n_cal),
    {"user_abl", Kind::UserAbl, offsetof(FileSystem, user_abl), kUserAblItem, false},
    FS_L(current_abl_set),
    FS_L(ab_size),
    FS_Q(catpos),
    FS_B(fskey),
    FS_B(fsextra),
    FS_L(verbose),
    FS_L(debug),
    FS_L(clone_strategy),
    FS_L(clone_segments),
    FS_Q(max_dir_entries),
    {"trx", Kind::Char, offsetof(FileSystem, trx), 1, false},
    FS_Q(trx_id),
    FS_Q(trx_pid),
    FS_L(trx_date),
    FS_L(mode),
    FS_L(scan_file_version),
    FS_L(cat_mode),
    FS_B(selected),
    FS_B(recovered),
    FS_L(tree_info_fetched),
    FS_Q(biggest_id),
    FS_Q(mean_id_conflict_block),
    FS_L(n_id_conflicts),
    FS_L(recurse_depth),
    FS_L(recurse_limit),
    {"max_valence_sanity", Kind::I32, offsetof(FileSystem, max_valence_sanity), 4, true},
    FS_L(n_read_errors),
    FS_L(n_write_errors),
    FS_L(n_slow_reads),
    FS_L(filter),
    FS_L(options),
    FS_B(tree_info),
    FS_Q(tree_size),
    FS_Q(total_size),
    FS_L(pid_keynums),
    FS_T(target_dir),
    {"path", Kind::Path, offsetof(FileSystem, path_length), kPathItem, false},
    FS_T(orphans_name),
    FS_L(postprocess_step),
    FS_L(in_postprocess),
    FS_L(cat_grp),
    FS_Q(cat_loc),
    FS_L(log_recovered),
    {"prev_cat_loc", Kind::I64, offsetof(FileSystem, prev_cat_loc), 8, true},
    {"_archive_end", Kind::End, offsetof(FileSystem, _archive_end), 4, false},
};

#undef FS_L
#undef FS_Q
#undef FS_B
#undef FS_T

// The path row copies path_length and path as one run of 4 + sizeof path bytes starting at
// path_length. This check keeps the run inside the item, and the next one makes sure the text
// follows the count directly, with no padding between them.
static_assert(sizeof(FileSystem::path_length) + sizeof(FileSystem::path) <= size_t(kPathItem));
static_assert(offsetof(FileSystem, path) == offsetof(FileSystem, path_length) + 4);

uint8_t *field(FileSystem *fs, const FsItem &it) {
    return reinterpret_cast<uint8_t *>(fs) + it.offset;
}

// Encodes one row from the live object without changing it; where a terminator must be forced,
// that happens in a copy. Returns the archive call's result, or -1 for a kind that no case
// handles.
int write_item(Archive *a, FileSystem *fs, const FsItem &it) {
    uint8_t *p = field(fs, it);
    switch (it.kind) {
        case Kind::I32: {
            int32_t v;
            memcpy(&v, p, 4);
            return archive_int(a, it.name, v);
        }
        case Kind::I64: {
            int64_t v;
            memcpy(&v, p, 8);
            return archive_long(a, it.name, v);
        }
        case Kind::Char:
            return archive_char(a, it.name, int8_t(*p));
        case Kind::Bytes:
            return archive_bytes(a, it.name, p, it.size);
        case Kind::Text: {
            // Always terminated: the reader refuses a text that is not.
            std::unique_ptr<uint8_t[]> copy(new uint8_t[size_t(it.size)]);
            memcpy(copy.get(), p, size_t(it.size));
            copy[size_t(it.size) - 1] = 0;
            return archive_bytes(a, it.name, copy.get(), it.size);
        }
        case Kind::UserAbl: {
            // Starts zeroed, so the spare bytes behind the UserAbl are written as zeros and not as
            // leftover stack contents.
            uint8_t b[kUserAblItem] = {};
            memcpy(b, p, sizeof(UserAbl));
            return archive_bytes(a, it.name, b, kUserAblItem);
        }
        case Kind::Path: {
            // p points at path_length here, so one copy takes the count and the text. The last
            // text byte is then forced to 0, because read_item refuses a path with no terminator
            // inside the text.
            uint8_t b[kPathItem] = {};
            memcpy(b, p, 4 + sizeof fs->path);
            b[4 + sizeof fs->path - 1] = 0;
            return archive_bytes(a, it.name, b, kPathItem);
        }
        // Writes the constant, not the member's value: read_item compares the marker with the same
        // constant and stores nothing.
        case Kind::End:
            return archive_int(a, it.name, kFsArchiveEnd);
    }
    return -1;
}

// 0, or -1 for a missing, mis-typed, mis-sized or unterminated item.
int read_item(Archive *a, FileSystem *fs, const FsItem &it) {
    uint8_t *p = field(fs, it);
    switch (it.kind) {
        case Kind::I32: {
            int32_t v;
            if (unarchive_int(a, it.name, &v) != 0) return -1;
            memcpy(p, &v, 4);
            return 0;
        }
        case Kind::I64: {
            int64_t v;
            if (unarchive_long(a, it.name, &v) != 0) return -1;
            memcpy(p, &v, 8);
            return 0;
        }
        case Kind::Char: {
            int8_t v;
            if (unarchive_char(a, it.name, &v) != 0) return -1;
            *p = uint8_t(v);
            return 0;
        }
        case Kind::End: {
            int32_t v;
            return unarchive_int(a, it.name, &v) == 0 && v == kFsArchiveEnd ? 0 : -1;
        }
        // The remaining kinds are all stored as byte items, so they share the one lookup below.
        // The second switch then applies each kind's length rule before a byte reaches the object.
        default:
            break;
    }
    const void *data = nullptr;
    int32_t n = 0;
    if (unarchive_bytes_ref(a, it.name, &data, &n) != 0) return -1;
    const uint8_t *d = static_cast<const uint8_t *>(data);
    switch (it.kind) {
        case Kind::Bytes:
            if (n != it.size) return -1;
            memcpy(p, d, size_t(n));
            return 0;
        case Kind::Text:
            // The search is limited to the item's length, which equals the member's. A text that
            // filled the member without a zero would let later string calls run past its end.
            if (n != it.size || !memchr(d, 0, size_t(n))) return -1;
            memcpy(p, d, size_t(n));
            return 0;
        case Kind::UserAbl:
            // The field's 16 bytes, alone or followed by 8 spare ones.
            if (n != kUserAblItem && n != int32_t(sizeof(UserAbl))) return -1;
            memcpy(p, d, sizeof(UserAbl));
            return 0;
        case Kind::Path:
            // The search skips the 4-byte count and stops where path ends, so a zero that occurs
            // only in the spare tail of the item does not pass for a terminator.
            if (n != kPathItem || !memchr(d + 4, 0, sizeof fs->path)) return -1;
            memcpy(p, d, 4 + sizeof fs->path);
            return 0;
        default:
            return -1;
    }
}

void free_files(File **files, int n) {
    for (int i = 0; i < n; ++i) file_free(&files[i]);
}

// Fixes the order of the four catalog files. Their states all go into the archive under the name
// "fp", so position alone tells them apart, and save and load both walk i from 0 to 3. Returns the
// address of the member, so that a caller can replace the handle.
File **catalog_file(FileSystem *fs, int i) {
    File **slots[4] = {&fs->extra_file, &fs->names_file, &fs->extents_file, &fs->keys_file};
    return slots[i];
}

// The records the "keys" file holds, read without following a link; -1
// when it cannot be examined.
int64_t keys_file_records(FileSystem *fs) {
    if (!fs->folder || !fs->folder->path) return -1;
    int dfd = open_scan_dir(fs->scan, fs->folder->path);
    if (dfd < 0) return -1;
    struct stat sb;
    int rc = fstatat(dfd, "keys", &sb, AT_SYMLINK_NOFOLLOW);
    close(dfd);
    // With links not followed, a link named "keys" is examined as a link and fails the
    // regular-file test.
    if (rc != 0 || !S_ISREG(sb.st_mode)) return -1;
    // The division counts whole records only: a file ending in half a record reports the number of
    // complete ones before it.
    return int64_t(sb.st_size) / int64_t(sizeof(CatKey));
}

int reopen_key_cache(FileSystem *fs) {
    // The count comes from the archive, so it is held against the file before a cache is opened
    // with it. The separate test for negatives is needed because keys_file_records reports failure
    // as -1, and -1 > -1 is false. A count of 0 still needs a file that can be examined, since 0 >
    // -1 refuses it.
    if (fs->n_keys_total < 0 || fs->n_keys_total > keys_file_records(fs)) {
        log_printf("%s: %lld keys but the keys file holds fewer", fs_full_name(fs),
                   (long long)fs->n_keys_total);
        return -1;
    }
    char path[1024];
    if (tf_path_into(fs->folder, "keys", path, sizeof path) != 0) return -1;
    if (fs->key_cache) fc_free(&fs->key_cache);
    fs->key_cache = fc_new(path, int32_t(sizeof(CatKey)));
    // A cache that cannot be opened with the stored count is released again, so no half-opened one
    // stays behind in fs.
    if (!fs->key_cache || fc_open_count(fs->key_cache, fs->n_keys_total) != 0) {
        if (fs->key_cache) fc_free(&fs->key_cache);
        return -1;
    }
    return 0;
}

// An index item of count x 16 bytes; false (quietly no index) on any
// other length.
bool read_index(Archive *a, const char *name, uint32_t count, FsIndexElement **out) {
    const void *data = nullptr;
    int32_t n = 0;
    // Both sides are compared in 64 bits. In 32 bits a count of 268435456 times 16 would wrap to 0
    // and match an empty item. The callers ask only for non-zero counts, so a match also means n
    // is positive.
    if (unarchive_bytes_ref(a, name, &data, &n) != 0 || int64_t(n) != int64_t(count) * 16)
        return false;
    *out = static_cast<FsIndexElement *>(malloc(size_t(n)));
    if (!*out) return false;
    memcpy(*out, data, size_t(n));
    return true;
}

}  // namespace

// ---- Block "fs" ----

int fs_archive_save(FileSystem *fs, Archive *a) {
    if (!fs || !a) return -1;
    int rc = archive_start_block(a, "fs", 1);
    for (const FsItem &it : kFsItems)
        if (rc == 0) rc = write_item(a, fs, it);
    if (rc == 0) rc = abl_archive(a, "abl_table", fs->abl_table);
    if (rc == 0 && fs->n_key_index != 0 && fs->key_index)
        rc = archive_bytes(a, "key_index", fs->key_index, int32_t(fs->n_key_index * 16));
    if (rc == 0 && fs->n_ext_index != 0 && fs->ext_index)
        rc = archive_bytes(a, "ext_index", fs->ext_index, int32_t(fs->n_ext_index * 16));
    for (int i = 0; i < 4 && rc == 0; ++i)
        rc = archive_file_state_in_dir(a, "fp", *catalog_file(fs, i), fs->folder);
    if (rc == 0) rc = fs_module_archive_save(fs, a);
    // The block is closed after a failure too, and the earlier error takes precedence over the
    // result of closing.
    int end = archive_end_block(a, "fs");
    return rc != 0 ? rc : end;
}

// fs must already have the type and index it is to keep. Items, tables and file handles are
// gathered in locals first, then moved into fs in one go; the file system module's part and the
// key cache come last and work on fs itself. Unusable indexes are not a failure: the values are
// taken, but no catalog file is reopened.
int fs_archive_load(FileSystem *fs, Archive *a) {
    if (!fs || !a) return -1;
    if (archive_start_block(a, "fs", 1) != 0) {
        archive_end_block(a, "fs");
        return -1;
    }
    // Everything is read into a copy first: the object takes the values
    // only once they all checked out.
    std::unique_ptr<FileSystem> tmp(new FileSystem(*fs));
    int rc = 0;
    int32_t type = 0;
    // The stored type must be a known one and the one fs was created as, so a block of another
    // kind of file system is never poured into this object.
    if (unarchive_int(a, "fs_type", &type) != 0 || !fs_type_entry(type) || type != fs->fs_type)
        rc = -1;
    for (const FsItem &it : kFsItems) {
        if (rc != 0) break;
        if (it.kind == Kind::I32 && strcmp(it.name, "fs_type") == 0) continue;
        if (read_item(a, tmp.get(), it) == 0) continue;
        // Optional rows do not fail the load. prev_cat_loc becomes -1, while max_valence_sanity
        // keeps the value fs had, because tmp began as a copy of it.
        if (!it.optional)
            rc = -1;
        else if (strcmp(it.name, "prev_cat_loc") == 0)
            tmp->prev_cat_loc = -1;
    }
    // The object's index was settled when it was created, so the live one is put back. The stored
    // one is kept aside only to decide whether the catalog files may be reopened.
    const int32_t stored_index = tmp->index;
    tmp->index = fs->index;
    tmp->fs_type = fs->fs_type;
    AblTable *abl = nullptr;
    if (rc == 0) rc = abl_unarchive(a, "abl_table", &abl);
    FsIndexElement *key_index = nullptr, *ext_index = nullptr;
    bool indexes = rc == 0;
    if (indexes && tmp->n_key_index != 0)
        indexes = read_index(a, "key_index", tmp->n_key_index, &key_index);
    if (indexes && tmp->n_ext_index != 0)
        indexes = read_index(a, "ext_index", tmp->n_ext_index, &ext_index);
    File *files[4] = {};
    // The index inside the block is a separate item from the "fs_index" that precedes it, so the
    // two can differ. In that case the values are still taken, but the catalog files stay as they
    // were.
    const bool reopen = rc == 0 && indexes && stored_index == fs->index;
    for (int i = 0; i < 4 && reopen && rc == 0; ++i)
        if (unarchive_file_state_in_dir(a, "fp", &files[i], fs->folder) != 0) rc = -1;
    // Up to here everything read is held in locals, so giving up means releasing those and leaving
    // fs as it was.
    if (rc != 0) {
        free_files(files, 4);
        free(key_index);
        free(ext_index);
        abl_free(&abl);
        archive_end_block(a, "fs");
        return -1;
    }
    // A length that does not fit its count drops the indexes and ends the
    // reading there (the catalog files are not reopened).
    if (!indexes) {
        // key_index may have been read before ext_index failed. Both are dropped together with
        // their counts, so that no count stands without its array.
        free(key_index);
        key_index = ext_index = nullptr;
        tmp->n_key_index = tmp->n_ext_index = 0;
    }
    // What fs owns is released before the assignment below replaces its members; the table and
    // index pointers that come over with tmp are then overwritten by the new ones.
    if (fs->abl_table) abl_free(&fs->abl_table);
    free(fs->key_index);
    free(fs->ext_index);
    for (int i = 0; i < 4; ++i) {
        File **slot = catalog_file(fs, i);
        // The old handles go only when new ones are ready to take their place. Otherwise fs keeps
        // those it had, which the assignment carries back through tmp.
        if (reopen) file_free(slot);
    }
    *fs = *tmp;
    fs->abl_table = abl;
    fs->key_index = key_index;
    fs->ext_index = ext_index;
    if (reopen) {
        for (int i = 0; i < 4; ++i) *catalog_file(fs, i) = files[i];
        rc = fs_module_archive_load(fs, a);
        // Needs n_keys_total and the folder in place in fs, so it runs after the assignment, and
        // only for cat_mode 3 once the module's part has loaded.
        if (rc == 0 && fs->cat_mode == 3) rc = reopen_key_cache(fs);
        // Stored counts may be negative; they are raised to 0 rather than failing the load.
        if (fs->selected.files < 0) fs->selected.files = 0;
        if (fs->selected.folders < 0) fs->selected.folders = 0;
    }
    archive_end_block(a, "fs");
    return rc;
}

// ---- Key files ----

int scx_save_keys(ScanContext *c) {
    if (!c || !c->folder || !c->folder->path) return -1;
    int rc = write_in(c, c->folder->path, "key", &c->key, sizeof c->key);
    // Each file system gets "key" and "treeinfo" in its own folder, the latter holding
    // fs->selected. The first failure ends the loop, so files written before it stay written.
    for (int32_t i = 0; i < scx_fs_count(c) && rc == 0; ++i) {
        FileSystem *fs = scx_fs_at(c, i);
        if (!fs->folder || !fs->folder->path) return -1;
        rc = write_in(c, fs->folder->path, "key", &fs->fskey, sizeof fs->fskey);
        if (rc == 0)
            rc = write_in(c, fs->folder->path, "treeinfo", &fs->selected, sizeof fs->selected);
    }
    return rc;
}

namespace {

// Repairs a key in place and never fails. A key without CK_FOLDER is taken as bad: its extra flags
// are set and its date becomes the current time. Flags of 0, for example, end up as 0x80011.
void check_scan_key(ScanContext *c, CatKey *key) {
    key->flags |= 0x80000;
    if (!(key->flags & CK_FOLDER)) {
        key->flags |= 0x80011;
        key->modified_date = uint32_t(time(nullptr));
        log_printf("Bad archived key for scan %s. Substituted something reasonable.",
                   c->name ? c->name : "");
    }
}

// The files win over the archive: fskey is overwritten here, and the caller keeps scan_key instead
// of the archived "key" item. A missing "key" file is a failure, whereas a missing "treeinfo"
// leaves the selected counts that came from block "fs".
int read_key_files(ScanContext *c, CatKey *scan_key) {
    if (read_in(c, c->folder->path, "key", scan_key, sizeof *scan_key) != 0) return -1;
    check_scan_key(c, scan_key);
    for (int32_t i = 0; i < scx_fs_count(c); ++i) {
        FileSystem *fs = scx_fs_at(c, i);
        if (!fs->folder || read_in(c, fs->folder->path, "key", &fs->fskey, sizeof fs->fskey) != 0)
            return -1;
        fs->fskey.flags |= 0x80000;
        // Read into a local, so that a failed read cannot disturb fs->selected.
        TreeInfo t;
        if (read_in(c, fs->folder->path, "treeinfo", &t, sizeof t) == 0) {
            fs->selected = t;
            if (fs->selected.files < 0) fs->selected.files = 0;
            if (fs->selected.folders < 0) fs->selected.folders = 0;
        }
    }
    return 0;
}

// timeval as stored: int64 seconds, int32 microseconds, 4 bytes of padding.
void put_time(uint8_t out[16], const ScxTime &t) {
    // Clearing first gives the 4 padding bytes a fixed value; the two copies fill only the first
    // 12.
    memset(out, 0, 16);
    memcpy(out, &t.sec, 8);
    memcpy(out + 8, &t.usec, 4);
}

// 16 bytes, or the older 8 (int32 seconds, int32 microseconds).
bool take_time(Archive *a, const char *name, ScxTime *out) {
    const void *data = nullptr;
    int32_t n = 0;
    if (unarchive_bytes_ref(a, name, &data, &n) != 0) return false;
    const uint8_t *d = static_cast<const uint8_t *>(data);
    if (n == 16) {
        memcpy(&out->sec, d, 8);
        memcpy(&out->usec, d + 8, 4);
        return true;
    }
    if (n == 8) {
        // The seconds go through a 32-bit variable so that the assignment widens them with their
        // sign. Copying 4 bytes straight into the 64-bit field would leave its other half unset.
        int32_t s;
        memcpy(&s, d, 4);
        memcpy(&out->usec, d + 4, 4);
        out->sec = s;
        return true;
    }
    return false;
}

// Carries the first error through a long run of items: once rc is non-zero the methods do nothing.
// That lets write_scan_block list its items without a test after each one.
struct ScxWriter {
    Archive *a;
    int rc = 0;
    void l(const char *name, int32_t v) {
        if (rc == 0) rc = archive_int(a, name, v);
    }
    void q(const char *name, int64_t v) {
        if (rc == 0) rc = archive_long(a, name, v);
    }
    void b(const char *name, const void *p, int32_t n) {
        if (rc == 0) rc = archive_bytes(a, name, p, n);
    }
};

// Every item of block "scx" and the file systems. 0 or the first failure.
int write_scan_block(ScanContext *c, Archive *a) {
    ScxWriter w{a};
    w.rc = archive_start_block(a, "scx", 1);
    // Must be the first item of the block, because scx_load_archive peeks at the first name and
    // rejects the archive if it is another. The four items after it are for the record; the loader
    // does not ask for them.
    w.l("compat_version", kScanCompatVersion);
    w.l("bits", 64);
    w.l("major_vers", be_major_version());
    w.l("minor_vers", be_minor_version());
    w.l("build", be_build_number());
    if (w.rc == 0) {
        // A medium present now is preferred to the one kept from an earlier load. With neither the
        // write fails, since the loader requires a medium in each archive.
        if (c->media)
            w.rc = media_archive(c->media, a, 1);
        else if (c->archived_media)
            w.rc = media_archive(c->archived_media, a, 0);
        else
            w.rc = -1;
    }
    uint8_t t[16];
    put_time(t, c->start_time);
    w.b("start_time", t, 16);
    put_time(t, c->stop_time);
    w.b("stop_time", t, 16);
    w.l("scan_type", c->scan_type);
    w.l("scan_state", c->state);
    w.q("start_pos", c->start_pos);
    w.q("stop_pos", c->stop_pos);
    w.q("byte_pos", c->byte_pos);
    w.q("data_pos", c->data_pos);
    // Stored as raw bytes, as is "key" below. The loader demands the exact size, so changing
    // either structure makes existing archives fail to load.
    w.b("suspend_context", &c->suspend, int32_t(sizeof c->suspend));
    w.l("postprocess_step", c->postprocess_step);
    w.l("status0", c->status0);
    w.l("in_postprocess", c->in_postprocess);
    w.b("key", &c->key, int32_t(sizeof c->key));
    w.l("n_fs_list", scx_fs_count(c));
    int result = w.rc;
    // w.rc does not change inside this loop, so a file system that fails does not stop those after
    // it; result holds the first failure.
    for (int32_t i = 0; i < scx_fs_count(c) && w.rc == 0; ++i) {
        FileSystem *fs = scx_fs_at(c, i);
        // Type and index stand ahead of the block because the loader has to create the object
        // before it can read the block into it.
        int rc = archive_int(a, "fs_type", fs->fs_type);
        if (rc == 0) rc = archive_int(a, "fs_index", fs->index);
        if (rc == 0) rc = fs_archive_save(fs, a);
        if (rc != 0 && result == 0) result = rc;
    }
    // Reached only when the whole scan was archived, so an incomplete archive does not touch the
    // key files.
    if (result == 0) result = scx_save_keys(c);
    int end = archive_end_block(a, "scx");
    return result != 0 ? result : end;
}

// What one write in progress has to remember. synced starts at -1 and is set only by sync_on_free,
// so a callback that never ran counts as a failure.
struct PendingArchive {
    int dfd = -1;
    int fd = -1;
    int synced = -1;
    char tmp[256] = {};
};

// Runs after the trailer is written and before the file is closed.
void sync_on_free(Archive *a, void *data) {
    auto *p = static_cast<PendingArchive *>(data);
    // The order matters: flushing hands buffered data to the system, the error check catches
    // earlier failed writes, and only then does fsync cover the complete file.
    p->synced = a->file && file_flush(a->file) == 0 && file_get_error(a->file) == 0 &&
                        fsync(file_fileno(a->file)) == 0
                    ? 0
                    : -3;
}

}  // namespace

int scx_write_context(ScanContext *c) {
    if (!c || !c->folder || !c->folder->path) return -1;
    PendingArchive p;
    p.dfd = open_scan_dir(c, c->folder->path);
    if (p.dfd < 0) {
        log_printf("Can't write scan archive in %s", c->folder->path);
        return -1;
    }
    p.fd = ws_create_temp(p.dfd, "context", p.tmp, sizeof p.tmp);
    FILE *stream = p.fd >= 0 ? fdopen(p.fd, "wb") : nullptr;
    File *f = stream ? file_from_stdio(stream, FILE_TYPE_STDIO) : nullptr;
    if (!f) {
        // After fdopen succeeds the stream owns the descriptor, so fclose alone closes it; closing
        // p.fd as well would close it twice. An empty tmp means there is no name to remove.
        if (stream)
            fclose(stream);
        else if (p.fd >= 0)
            close(p.fd);
        if (p.tmp[0]) unlinkat(p.dfd, p.tmp, 0);
        close(p.dfd);
        return -1;
    }
    int rc = -1;
    Archive *a = archive_new_on_file(f, 0);
    if (a) {
        archive_add_free_callback(a, sync_on_free, &p);
        rc = write_scan_block(c, a);
        // Freeing the archive is what completes the file and runs sync_on_free, so p.synced has
        // its meaning only afterwards. It is consulted only when the items themselves were written
        // without error.
        archive_free(&a);
        if (rc == 0) rc = p.synced;
    }
    // The previous archive stays unless the new one was written whole.
    if (rc == 0 && renameat(p.dfd, p.tmp, p.dfd, "context") == 0) {
        // Syncing the folder makes the rename itself durable, as the file's own fsync covers only
        // its contents.
        fsync(p.dfd);
    } else {
        // Here rc is 0 only when the rename was what failed, and that has to be reported as an
        // error too.
        if (rc == 0) rc = -1;
        unlinkat(p.dfd, p.tmp, 0);
        log_printf("Couldn't write the archive of %s (%d)", scx_slot_name(c), rc);
    }
    close(p.dfd);
    return rc;
}

// ---- Reading ----

int scx_load_archive(ScanContext *c, Archive *a) {
    if (!c || !a || !c->folder) return -1;
    if (archive_start_block(a, "scx", 1) != 0) {
        archive_end_block(a, "scx");
        c->readiness = SCX_BAD;
        return -1;
    }
    int32_t compat = 0;
    // The name is peeked at before the value is read, so an archive that begins with some other
    // item is reported as incompatible, logged as version 0, and not as damaged.
    bool first = unarchive_peek_name(a) == 0 && strcmp(a->scratch->data, "compat_version") == 0;
    if (!first || unarchive_int(a, "compat_version", &compat) != 0 ||
        compat != kScanCompatVersion) {
        log_printf(
            "Scan archive version doesn't match. Current scan compat version = %d, archive = %d",
            kScanCompatVersion, first ? compat : 0);
        c->readiness = SCX_INCOMPATIBLE;
        archive_end_block(a, "scx");
        return kScanArchiveIncompatible;
    }
    int32_t readiness;
    Media *scratch = nullptr;
    // A scan that was live keeps its present medium: the archived one is read to check it and then
    // freed. Otherwise it replaces archived_media, and media is cleared so that nothing takes the
    // medium for present.
    if (c->was_live) {
        readiness = media_unarchive(a, &scratch) == 0 ? SCX_READY : SCX_BAD;
        if (scratch) media_free(&scratch);
    } else {
        readiness = media_unarchive(a, &scratch) == 0 ? SCX_NO_MEDIA : SCX_BAD;
        if (c->archived_media) media_free(&c->archived_media);
        c->archived_media = scratch;
        c->media = nullptr;
    }
    c->readiness = readiness;

    // The rest goes into locals first: a failure leaves readiness 0 and no
    // file systems, never a scan loaded half-way.
    ScxTime start{}, stop{};
    int32_t scan_type = 0, state = 0, pp_step = 0, status0 = 0, in_pp = 0, n_fs = 0;
    int64_t pos[4] = {};
    SuspendContext suspend;
    CatKey key;
    int rc = take_time(a, "start_time", &start) && take_time(a, "stop_time", &stop) ? 0 : -1;
    if (rc == 0) rc = unarchive_int(a, "scan_type", &scan_type);
    if (rc == 0) rc = unarchive_int(a, "scan_state", &state);
    const char *pos_names[4] = {"start_pos", "stop_pos", "byte_pos", "data_pos"};
    // The order of pos follows pos_names, and the assignments at the end rely on it: 0 is start, 1
    // stop, 2 byte and 3 data.
    for (int i = 0; i < 4 && rc == 0; ++i) rc = unarchive_long(a, pos_names[i], &pos[i]);
    const void *data = nullptr;
    int32_t n = 0;
    if (rc == 0)
        rc = unarchive_bytes_ref(a, "suspend_context", &data, &n) == 0 &&
                     n == int32_t(sizeof suspend)
                 ? 0
                 : -1;
    if (rc == 0) {
        memcpy(&suspend, data, sizeof suspend);
        // The structure arrives as raw bytes, so its two texts must each hold a terminator before
        // the copy is accepted.
        if (!memchr(suspend.scan_name, 0, sizeof suspend.scan_name) ||
            !memchr(suspend.checkpoint, 0, sizeof suspend.checkpoint))
            rc = -1;
    }
    if (rc == 0) rc = unarchive_int(a, "postprocess_step", &pp_step);
    if (rc == 0) rc = unarchive_int(a, "status0", &status0);
    if (rc == 0) rc = unarchive_int(a, "in_postprocess", &in_pp);
    // The item must be present and whole for the load to go on, yet c->key is finally set from the
    // "key" file.
    if (rc == 0)
        rc = unarchive_bytes_ref(a, "key", &data, &n) == 0 && n == int32_t(sizeof key) ? 0 : -1;
    if (rc == 0) {
        memcpy(&key, data, sizeof key);
        check_scan_key(c, &key);
    }
    if (rc == 0) rc = unarchive_int(a, "n_fs_list", &n_fs);
    // Bounds the loop below: 0 and 255 pass, -1 and 256 are refused.
    if (rc == 0 && (n_fs < 0 || n_fs > kScanMaxFs)) {
        log_printf("Scan archive of %s: bad file-system count %d", scx_slot_name(c), n_fs);
        rc = -1;
    }
    // Done even when a check above has failed, so a bad archive leaves no file systems from
    // before. Clearing the indexes lets the stored ones be handed out again by
    // fs_create_with_index.
    scx_free_file_systems(c);
    scx_clear_fs_indexes(c);
    for (int32_t i = 0; i < n_fs && rc == 0; ++i) {
        int32_t type = 0, index = 0;
        rc = unarchive_int(a, "fs_type", &type);
        if (rc == 0) rc = unarchive_int(a, "fs_index", &index);
        // Index 0 would be given a fresh one: a stored index must name one.
        if (rc == 0 && (index < 1 || index > kMaxFsIndex || !fs_type_entry(type))) {
            log_printf("Scan archive of %s: bad file system %d of type %d", scx_slot_name(c), index,
                       type);
            rc = -1;
        }
        FileSystem *fs = rc == 0 ? fs_create_with_index(c, type, index) : nullptr;
        if (rc == 0 && !fs) rc = -1;
        if (rc == 0) rc = fs_archive_load(fs, a);
        if (rc == 0 && type == 2) c->cbr = fs;
    }
    CatKey file_key;
    // Has to follow the loop, because it fills in the key and the selected counts of each file
    // system created there.
    if (rc == 0) rc = read_key_files(c, &file_key);
    archive_end_block(a, "scx");
    if (rc != 0) {
        scx_free_file_systems(c);
        c->readiness = SCX_BAD;
        return rc;
    }
    // From here nothing can fail, so the context takes all the values together.
    c->start_time = start;
    c->stop_time = stop;
    c->scan_type = scan_type;
    c->state = state;
    c->start_pos = pos[0];
    c->stop_pos = pos[1];
    c->byte_pos = pos[2];
    c->data_pos = pos[3];
    c->suspend = suspend;
    c->postprocess_step = pp_step;
    c->status0 = status0;
    c->in_postprocess = in_pp;
    c->key = file_key;
    c->need_init = 0;
    return 0;
}

// ---- Scan files ----

int scx_save_to_scan_file(ScanContext *c, FileArchWriter *w) {
    if (!c || !c->folder || !w) return -1;
    char path[1024];
    int rc = tf_path_into(c->folder, "context", path, sizeof path) == 0 ? filearch_add_file(w, path)
                                                                        : -1;
    // The key files are written afresh from memory before they are added. This and the steps below
    // go on after an error, and rc keeps the first one.
    int keys = scx_save_keys(c);
    if (rc == 0) rc = keys;
    if (tf_path_into(c->folder, "key", path, sizeof path) == 0) {
        int r = filearch_add_file(w, path);
        if (rc == 0) rc = r;
    }
    for (int32_t i = 0; i < scx_fs_count(c); ++i) {
        int r = fs_save_to_scan_file(scx_fs_at(c, i), w);
        if (rc == 0) rc = r;
    }
    return rc;
}

namespace {

// The chosen slots: every slot in use for count 0 or a single keyref 0,
// else the slots in use that the keyrefs name (-2 and slot 0 skipped).
int chosen_slots(const int64_t *keyrefs, int32_t count, ScanContext **out) {
    int n = 0;
    // out must have room for kScanSlots entries. Slots are numbered from 1, so this loop cannot
    // exceed that, and the one below stops at the same limit.
    if (count <= 0 || !keyrefs || (count == 1 && keyrefs[0] == 0)) {
        for (int s = 1; s <= kScanSlots; ++s)
            if (ScanContext *c = scx_get_slot(s)) out[n++] = c;
        return n;
    }
    for (int32_t i = 0; i < count && n < kScanSlots; ++i) {
        if (keyrefs[i] == -2) continue;
        ScanContext *c = scx_from_keyref(keyrefs[i]);
        bool again = false;
        for (int k = 0; k < n; ++k) again = again || out[k] == c;
        // A scan named twice goes into the file once.
        if (c && !again) out[n++] = c;
    }
    return n;
}

}  // namespace

int scx_scan_info_for_keyrefs(const int64_t *keyrefs, int32_t count, MemBuf *out) {
    if (!out) return -1;
    out->element_size = int32_t(sizeof(ScanInfo));
    // Null keyrefs or a count of 0 leave the buffer without new records and return 0, unlike
    // chosen_slots, which then takes every scan. Repeats are kept too: a scan named twice gets two
    // records.
    for (int32_t i = 0; keyrefs && i < count; ++i) {
        if (keyrefs[i] == -2) continue;
        ScanContext *c = scx_from_keyref(keyrefs[i]);
        if (!c) continue;
        ScanInfo *si = static_cast<ScanInfo *>(membuf_append(out, nullptr, 1));
        if (!si) return -10;
        scx_fill_scan_info(c, si);
        // The medium is named only when the scan has it now.
        if (!c->media) {
            si->media_id = 0;
            memset(si->media_name, 0, sizeof si->media_name);
        }
    }
    return 0;
}

int scx_write_scan_file(FileArchWriter *w, const int64_t *keyrefs, int32_t count) {
    if (!w) return -1;
    ScanContext *chosen[kScanSlots];
    int n = chosen_slots(keyrefs, count, chosen);
    // A file holding no scan is no save: the keyrefs named none.
    if (n == 0) {
        log_printf("No scan to save: none of the %d keyrefs names a scan", int(count));
        return -1;
    }
    // The list is completed and added before any scan, so "ScanInfoList" precedes the scans it
    // describes, in the same order.
    MemBuf *list = membuf_new();
    if (!list) return -10;
    list->element_size = int32_t(sizeof(ScanInfo));
    int rc = 0;
    for (int i = 0; i < n && rc == 0; ++i) {
        ScanInfo *si = static_cast<ScanInfo *>(membuf_append(list, nullptr, 1));
        if (!si)
            rc = -10;
        else
            scx_fill_scan_info(chosen[i], si);
    }
    if (rc == 0) rc = filearch_add_data(w, "ScanInfoList", list);
    membuf_free(list);
    // Runs even if the list failed, and one scan's failure does not keep the others out; the
    // caller gets the first error.
    for (int i = 0; i < n; ++i) {
        int r = scx_save_to_scan_file(chosen[i], w);
        if (rc == 0) rc = r;
    }
    return rc;
}
