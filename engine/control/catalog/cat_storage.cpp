/*
 * Stores and reads back the catalog of found files, kept in the four files "keys", "extra",
 * "names" and "extents" of the file system's folder. cat_open picks one mode at a time and opens
 * what it needs; the writers then append a node as name, extra record and key, in that order, so
 * that the key can hold the positions of the other two. Readers go the other way: a key comes from
 * the key cache by its number and leads to the name and the extra record. Handles, counts and the
 * mode live in FileSystem, so a change of mode closes everything first.
 */
#include "engine/control/catalog/catalog.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/control/catalog/cat_internal.h"
#include "engine/control/catalog/cat_sort.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/scan/scan_context.h"
#include "engine/foundation/dataset/dataset.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/filecache/filecache.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/misc/strutil.h"
#include "engine/foundation/sort/sort.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/foundation/textconv/charset.h"
#include "engine/foundation/trace/trace.h"
#include "engine/media/ablcal/abl_table.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <unistd.h>

namespace {

// The files are plain arrays of these structs, so a record's byte position is its index times the
// size. The signed type matches the counts that file_read and file_write are compared with.
constexpr int32_t kKeySize = int32_t(sizeof(CatKey));
constexpr int32_t kExtraSize = int32_t(sizeof(CatExtra));
constexpr int32_t kExtSize = int32_t(sizeof(CatExtentRec));
// Ids of nodes the engine makes start above every id a scanner gives
// (32-bit catalog ids and the two special roots).
constexpr int64_t kFirstEngineId = 0x300000000LL;

// Shared by all file systems: a record handed out by cat_get_extra or cat_get_ext stays valid
// until the next call with the same slot. A caller that needs two at once uses slots 0 and 1.
CatExtra g_extra_slot[2];
CatExtentRec g_ext_slot[2];

File *open_in(FileSystem *fs, const char *name, const char *mode) {
    return tf_open(fs->folder, name, mode, FILE_TYPE_STDIO);
}

// Closes f, answering -1 when buffered bytes could not be written.
int close_file(File **fp) {
    // A handle that is null counts as closed, so cat_close can pass all four whichever of them the
    // mode had opened.
    if (!*fp) return 0;
    int r = 0;
    // The flush comes before the free so that a failed write is still seen. Only a lowercase 'r'
    // means read-only here: "R+" passes the test and is flushed.
    if ((*fp)->mode[0] != 'r' && file_flush(*fp) != 0) r = -1;
    file_free(fp);
    return r;
}

// A key changed by the catalog passes in the cache only: a write-back of
// its block for another key leaves it as "keys" holds it.
bool changed_in_cache_only(const void *record) {
    return (static_cast<const CatKey *>(record)->flags & CK_CACHE_ONLY) != 0;
}

int open_fail(FileSystem *fs, int code) {
    // Recorded before cat_close, because closing files may change errno.
    add_error_errno(code);
    cat_close(fs);
    return -1;
}

int64_t next_node_id(FileSystem *fs) {
    // The counter is lifted to the base and then incremented, so the first id given is 0x300000001
    // and the base itself is not used.
    if (fs->node_id_counter < kFirstEngineId) fs->node_id_counter = kFirstEngineId;
    return ++fs->node_id_counter;
}

bool in_quick_scan_area(FileSystem *fs, int64_t pos) {
    DataSet *ds = fs->cat_loc_trace;
    // The floor search needs a comparison, and the size check makes sure that a record of the set
    // fits the CatQsArea it is copied to.
    if (!ds || !ds->compare || ds_record_size(ds) != int32_t(sizeof(CatQsArea))) return false;
    // Of areas with equal starts the floor is the last one, whatever else
    // the scanner's comparison looks at.
    CatQsArea probe{pos, INT32_MAX, INT32_MAX}, area{};
    if (ds_find_floor(ds, &probe, &area) < 0) return false;
    // The end is exclusive: an area with start 100 and length 10 covers positions 100 to 109.
    return area.start <= pos && pos < area.start + int64_t(area.length);
}

bool has_extent(const CatExtra *e) {
    // With CE_EXTENT_RUN set the place is read from file.run, otherwise from file.desc. Either way
    // a positive data_extents is enough, even when the length is 0.
    if (e->extent_form & CE_EXTENT_RUN) return e->file.run.length > 0 || e->file.data_extents > 0;
    return e->file.data_extents > 0 || e->file.desc[0].block_count > 0;
}

void fill_fork_totals(CatKey *key, const CatExtra *e) {
    if (key->kind == 4) {
        // Cluster numbers begin at 2 while start_block counts from 0: first_cluster 5 gives
        // start_block 3.
        key->start_block = int64_t(e->short_b.first_cluster) - 2;
        key->total_size = int64_t(e->short_b.size);
    } else if (key->kind == 5) {
        // The zero size also makes the key CK_EMPTY below.
        key->start_block = 0;
        key->total_size = 0;
    } else {
        if (!has_extent(e))
            key->start_block = -1;
        else if (e->extent_form & CE_EXTENT_RUN)
            key->start_block = e->file.run.start;
        else
            key->start_block = int64_t(e->file.desc[0].start_block);
        // Both sizes count, so a file whose data_size is 0 but whose rsrc_size is not does not
        // become CK_EMPTY.
        key->total_size = int64_t(e->file.data_size) + int64_t(e->file.rsrc_size);
        if (e->file.rsrc_size != 0) key->flags |= CK_RSRC_FORK;
    }
    if (key->total_size == 0) key->flags |= CK_EMPTY;
}

bool is_traced(const FileSystem *fs, const char *name, const CatKey *key) {
    if (!fs->trx) return false;
    // One match is enough. The test of trace_name[0] keeps an unset name from matching nodes that
    // have an empty name.
    return (name && fs->trace_name[0] && strcmp(name, fs->trace_name) == 0) ||
           key->id == fs->trx_id || key->pid == fs->trx_pid || key->modified_date == fs->trx_date ||
           key->cat_start == fs->trx_cat_loc;
}

void vreport(int level, const char *fmt, va_list ap) {
    char msg[512];
    // Formatted once, since ap can't be walked a second time, and cut to 511 characters. The text
    // then goes on as an argument of "%s", so a percent sign in a file name is not taken for a
    // format.
    vsnprintf(msg, sizeof msg, fmt, ap);
    trace_record(107, "s", msg);
    log_printf("%s", msg);
    fe_creport(level, "%s", msg);
}

}  // namespace

// ---- Internal helpers ----

int cat_read_raw_name(File *names, int64_t offset, uint8_t *dst) {
    // Reads one entry as cat_write_name lays it out: a length byte, the name, a zero byte. dst
    // needs room for 255 bytes and gets no terminator; the length is the result.
    if (!names || offset < 0) return -1;
    const int64_t size = file_size(names);
    if (size < 0 || offset >= size) return -1;
    uint8_t buf[257];
    // 257 bytes hold the longest entry: 1 for the length, 255 for the name, 1 for the terminator.
    // Near the end of the file only what is left is asked for.
    const int32_t want = int32_t(size - offset < 257 ? size - offset : 257);
    if (file_seek(names, offset, 1) != 0) return -1;
    const int32_t got = file_read(names, buf, want);
    if (got < 1) return -1;
    int32_t len = buf[0];
    // An entry cut off by the end of the file gives the bytes that exist: a length byte of 20 with
    // 11 bytes read yields 10.
    if (len > got - 1) len = got - 1;
    memcpy(dst, buf + 1, size_t(len));
    return len;
}

// Unlike cat_get_extra it fills the caller's own buffer and adds no error code, so the shared
// slots stay as they are.
int cat_read_extra_into(FileSystem *fs, const CatKey *key, CatExtra *out) {
    if (!fs || !key || !fs->extra_file) return -1;
    // Checked before the multiplication, which could otherwise overflow for a damaged index.
    if (key->extra_index < 0 || key->extra_index > INT64_MAX / kExtraSize) return -1;
    const int64_t pos = key->extra_index * kExtraSize;
    const int64_t size = file_size(fs->extra_file);
    if (size < kExtraSize || pos > size - kExtraSize) return -1;
    if (file_seek(fs->extra_file, pos, 1) != 0) return -1;
    return file_read_full(fs->extra_file, out, kExtraSize) == 0 ? 0 : -1;
}

int64_t cat_file_records(FileSystem *fs, const char *name, int32_t record_size) {
    // The division drops a partial record at the end: 250 bytes of 100-byte records count as 2.
    return tf_file_size(fs->folder, name) / record_size;
}

void cat_reopen_extents(FileSystem *fs) {
    // In the other modes extents_file is closed or belongs to a writer, whose handle must not be
    // swapped for a read-only one.
    if (fs->cat_mode != CAT_READ_CACHED && fs->cat_mode != CAT_READ_NO_KEYS) return;
    file_free(&fs->extents_file);
    fs->extents_file = open_in(fs, "extents", "rb");
}

// ---- Opening and closing ----

int cat_open_key_cache(FileSystem *fs) {
    if (!fs) return -1;
    if (!fs->key_cache && fs_open_key_cache(fs) != 0) return -4;
    // Closed first so that no block from an earlier state of "keys" survives, and so that the
    // cache can be opened with the present count.
    fc_close(fs->key_cache);
    // Only the cache writes "keys" while it is open (every other mode
    // closes it first).
    fc_set_read_ahead(fs->key_cache, 1);
    fc_set_keep_stored(fs->key_cache, changed_in_cache_only);
    // The key count decides what is a key; a saved count beyond the file
    // would hand out zero-filled records as keys.
    int64_t n = fs->n_keys_total;
    const int64_t in_file = cat_file_records(fs, "keys", kKeySize);
    if (n < 0 || n > in_file) {
        log_printf("cat: %lld keys expected, \"keys\" holds %lld", (long long)n,
                   (long long)in_file);
        n = n < 0 ? 0 : in_file;
        // Stored back so that cat_key_count and a later append work with the same count as the
        // cache.
        fs->n_keys_total = n;
    }
    return fc_open_count(fs->key_cache, n);
}

int cat_close_key_cache(FileSystem *fs) {
    // A cache that was never made or is not open counts as closed, which lets callers close it
    // without asking.
    if (!fs || !fs->key_cache || !fc_is_open(fs->key_cache)) return 0;
    return fc_close(fs->key_cache);
}

int cat_open(FileSystem *fs, int32_t mode) {
    if (!fs) return -1;
    if (mode < 0 || mode > CAT_UPDATE_KEYS) {
        add_error(568);
        return -15;
    }
    // The mode already in force keeps its handles and file positions. CAT_CLOSED is left out of
    // this shortcut because the key cache can be open on its own through cat_open_key_cache.
    if (mode != CAT_CLOSED && mode == fs->cat_mode) return 0;
    cat_close(fs);
    if (mode == CAT_CLOSED) return 0;
    switch (mode) {
        case CAT_CREATE:
            // Each open depends on the one before, so testing the last handle covers all four, and
            // errno still belongs to the open that failed.
            fs->keys_file = open_in(fs, "keys", "w");
            fs->extra_file = fs->keys_file ? open_in(fs, "extra", "w") : nullptr;
            fs->names_file = fs->extra_file ? open_in(fs, "names", "w") : nullptr;
            fs->extents_file = fs->names_file ? open_in(fs, "extents", "w") : nullptr;
            if (!fs->extents_file) return open_fail(fs, 67);
            fs->n_keys_total = 0;
            fs->n_files_total = 0;
            break;
        case CAT_APPEND: {
            // Not an append mode like the files below, because the seek has to decide where the
            // next key lands.
            fs->keys_file = open_in(fs, "keys", "R+");
            // After the last counted key: a partial record left by a failed
            // write is overwritten.
            int64_t n = fs->n_keys_total;
            const int64_t in_file = fs->keys_file ? cat_file_records(fs, "keys", kKeySize) : 0;
            // With 10 keys counted but only 8 whole records in the file, writing goes on at key 8.
            if (n < 0 || n > in_file) fs->n_keys_total = n = in_file;
            if (fs->keys_file && file_seek(fs->keys_file, n * kKeySize, 1) != 0)
                file_free(&fs->keys_file);
            fs->extra_file = fs->keys_file ? open_in(fs, "extra", "ab") : nullptr;
            fs->names_file = fs->extra_file ? open_in(fs, "names", "ab") : nullptr;
            fs->extents_file = fs->names_file ? open_in(fs, "extents", "a") : nullptr;
            if (!fs->extents_file) return open_fail(fs, 66);
            break;
        }
        case CAT_READ_CACHED:
        case CAT_READ_NO_KEYS:
            // Without the cache, CAT_READ_NO_KEYS still gives names, extra records and extents,
            // but cat_get_key_by_num finds no ordinary key.
            if (mode == CAT_READ_CACHED) {
                const int r = cat_open_key_cache(fs);
                if (r != 0) {
                    cat_close(fs);
                    return r;
                }
            }
            if (!fs->extra_file) fs->extra_file = open_in(fs, "extra", "rb");
            if (fs->extra_file && !fs->names_file) fs->names_file = open_in(fs, "names", "rb");
            if (fs->names_file && !fs->extents_file)
                fs->extents_file = open_in(fs, "extents", "rb");
            if (!fs->extents_file) return open_fail(fs, 65);
            break;
        case CAT_UPDATE_KEYS:
            fs->keys_file = open_in(fs, "keys", "R+");
            if (!fs->keys_file) return open_fail(fs, 617);
            break;
    }
    // Set only once everything is open. After a failure the mode is CAT_CLOSED, so a new call
    // tries again instead of taking the early return.
    fs->cat_mode = mode;
    if (mode == CAT_CREATE || mode == CAT_APPEND) cat_load_settings(fs);
    return 0;
}

int cat_close(FileSystem *fs) {
    if (!fs) return -1;
    int r = 0;
    // The cache goes in every mode: after a writer or a sort changed "keys"
    // its blocks would be stale.
    if (cat_close_key_cache(fs) != 0) r = -1;
    // Every file is closed even when one before it failed, so no handle stays open. A failed flush
    // here means that records are lost, hence the -3.
    if (close_file(&fs->keys_file) != 0) r = -3;
    if (close_file(&fs->extra_file) != 0) r = -3;
    if (close_file(&fs->extents_file) != 0) r = -3;
    if (close_file(&fs->names_file) != 0) r = -3;
    if (r == -3) {
        log_printf("cat_close: %s: catalog files incomplete", fs_full_name(fs));
        add_error(89);
    }
    fs->cat_mode = CAT_CLOSED;
    return r == -3 ? r : 0;
}

int cat_install_sorted_keys(FileSystem *fs, int32_t scratch) {
    if (!fs) return -1;
    const bool was_open = fs->key_cache && fc_is_open(fs->key_cache);
    // The cache must let go of the old "keys" before the file is replaced: its blocks belong to
    // the old key order, and a later write-back would mix them into the sorted file.
    if (cat_close_key_cache(fs) != 0) return -1;
    char name[16];
    // The scratch file is named by its number alone: 7 stands for the file "7".
    snprintf(name, sizeof name, "%d", scratch);
    tf_unlink(fs->folder, "keys");
    if (tf_rename(fs->folder, name, "keys") != 0) {
        log_printf_errno("cat_install_sorted_keys: can't rename %s", name);
        return -1;
    }
    // Opened again only if it was open before, now reading the new order.
    return was_open ? cat_open_key_cache(fs) : 0;
}

void cat_free_indexes(FileSystem *fs) {
    if (!fs) return;
    free(fs->key_index);
    // The null pointers and zero counts make a second call harmless and tell cat_get_ext that
    // there is no index.
    fs->key_index = nullptr;
    fs->n_key_index = 0;
    free(fs->ext_index);
    fs->ext_index = nullptr;
    fs->n_ext_index = 0;
}

// ---- Writing ----

// A name longer than a stored name may be: shortened in the middle, on a
// character boundary, keeping its extension, with "-<id>" so that two long
// names that share a beginning and an extension stay apart. Length in out.
size_t shorten_long_name(const char *name, size_t len, int64_t id, char *out) {
    // Needs len above kCatNameMax; out needs kCatNameMax + 1 bytes. The last dot is the one that
    // counts, and a dot in first place starts no extension.
    const char *dot = static_cast<const char *>(memrchr(name, '.', len));
    size_t ext = dot && dot > name ? len - size_t(dot - name) : 0;  // with its "."
    char tag[24];
    const size_t tag_len = size_t(snprintf(tag, sizeof tag, "-%lld", (long long)id));
    if (ext + tag_len + 1 > kCatNameMax / 2) ext = 0;  // an "extension" that long is none
    // Head, tag and extension together fill kCatNameMax exactly. For id 1234 and ".jpeg" the tag
    // "-1234" and the extension take 5 bytes each, so the head gets kCatNameMax - 10, less what
    // the step back to a character boundary costs.
    size_t head = kCatNameMax - tag_len - ext;
    while (head > 0 && (uint8_t(name[head]) & 0xC0) == 0x80) --head;
    memcpy(out, name, head);
    memcpy(out + head, tag, tag_len);
    memcpy(out + head + tag_len, name + len - ext, ext);
    const size_t n = head + tag_len + ext;
    out[n] = 0;
    return n;
}

int cat_write_name(FileSystem *fs, const char *name, CatKey *key) {
    if (!fs || !key) return -1;
    char stored[kCatNameMax + 1];
    const size_t full = name ? strlen(name) : 0;
    size_t len = full;
    if (full > size_t(kCatNameMax)) {
        len = shorten_long_name(name, full, key->id, stored);
    } else {
        memcpy(stored, name ? name : "", len);
        stored[len] = 0;
    }
    // Done before the hash and the prefix are taken, so both describe the name as it is stored.
    name_replace_slashes(stored);
    if (!fs->names_file) {
        fs->names_file = open_in(fs, "names", "ab");
        if (!fs->names_file) return -1;
    }
    copy_bytes_cstr(bestatus()->file_name, sizeof bestatus()->file_name, stored, len);
    // Taken before the write: it is where the entry's length byte will stand, and where
    // cat_get_name starts reading.
    key->name_offset = file_tell(fs->names_file);
    key->name_hash = str_hash131(stored);
    // Names under four bytes leave zeros behind them: "ab" gives 'a', 'b', 0, 0.
    memset(key->name_prefix, 0, sizeof key->name_prefix);
    memcpy(key->name_prefix, stored, len < 4 ? len : 4);
    // Length byte, name and terminator: "abc" is stored as 3, 'a', 'b', 'c', 0, which is len + 2
    // bytes.
    uint8_t entry[kCatNameMax + 2];
    entry[0] = uint8_t(len);
    memcpy(entry + 1, stored, len + 1);
    if (file_write(fs->names_file, entry, int32_t(len + 2)) != int32_t(len + 2)) {
        add_error_errno(87);
        return -3;
    }
    return 0;
}

int cat_write_node(FileSystem *fs, const char *name, CatKey *key, CatExtra *extra) {
    if (!fs || !key || !extra) return -1;
    // These passes go through the same calls but store nothing; the 0 lets the scanner carry on.
    if (fs->cat_flags & (CAT_FLAG_QUICK_PASS | CAT_FLAG_JOURNAL_REPLAY)) return 0;
    // Nodes the engine makes were not read from a catalog position, so the scanner's current one
    // must not be stamped on them.
    if (!(key->flags & CK_ENGINE_MADE)) {
        key->cat_start = fs->cat_loc;
        key->cat_grp = fs->cat_grp;
        if (in_quick_scan_area(fs, key->cat_start)) key->flags |= CK_IN_QS_CAT;
    }
    // Has to follow the setting of cat_start, which is one of the values compared.
    if (is_traced(fs, name, key)) {
        log_printf("TRX cat_write_node %s, id=%llx, pid=%llx", name ? name : "",
                   (unsigned long long)key->id, (unsigned long long)key->pid);
        key->flags |= CK_TRACED;
    }
    checkpoint_record(110, uint32_t(key->cat_start));
    checkpoint_record(105, uint32_t(key->id));
    // Left out before anything is written, so no name or extra record remains without a key. The
    // answer is still 0, and only files are counted as omitted.
    if ((key->flags & CK_BAD) && !fs->keep_bad_files) {
        if ((key->flags & CK_TRACED) || fs->debug > 1)
            log_printf("Omitting %s (bad)", name ? name : "");
        if (!(key->flags & CK_FOLDER)) fs->n_bad_omitted++;
        return 0;
    }
    // Must come before the key is written, since it sets the key's start_block, total_size and
    // flags. Folders keep what their maker put there.
    if (!(key->flags & CK_FOLDER)) fill_fork_totals(key, extra);
    const int r = cat_write_name(fs, name, key);
    if (r != 0) return r;
    if (!fs->extra_file || !fs->keys_file) return -3;
    // The position before the write gives the index: three records already in the file make this
    // one number 3.
    key->extra_index = file_tell(fs->extra_file) / kExtraSize;
    if (file_write(fs->extra_file, extra, kExtraSize) != kExtraSize) {
        add_error(88);
        return -3;
    }
    // The key goes last. If an earlier write fails, some bytes stay unused in "names" or "extra",
    // but no key points to a record that isn't there.
    if (file_write(fs->keys_file, key, kKeySize) != kKeySize) {
        add_error(89);
        // The next key goes where this one should have been.
        file_seek(fs->keys_file, fs->n_keys_total * kKeySize, 1);
        return -3;
    }
    // Counted only after the write succeeded: the count is what CAT_APPEND and the key cache take
    // as the number of real keys.
    fs->n_keys_total++;
    if (!(key->flags & CK_FOLDER)) fs->n_files_total++;
    return 0;
}

// Records go out in the order of the calls. cat_get_ext expects ascending file_id, so the file has
// to be in that order before lookups begin.
int cat_write_ext(FileSystem *fs, const CatExtentRec *rec) {
    if (!fs || !rec) return -1;
    checkpoint_record(101, rec->file_id);
    checkpoint_record(111, rec->first_block);
    if (!fs->extents_file || file_write(fs->extents_file, rec, kExtSize) != kExtSize) {
        add_error(167);
        return -3;
    }
    return 0;
}

int cat_write_made_folder(FileSystem *fs, const char *name, int64_t id, int64_t pid,
                          uint32_t key_flags, uint16_t file_mode) {
    if (!fs) return -1;
    CatKey key{};
    CatExtra extra{};
    const uint32_t now = uint32_t(time(nullptr));
    key.id = id;
    key.pid = pid;
    // No key numbers are known while writing, so the links to other keys start out as kCatKnNone.
    key.parent_keynum = kCatKnNone;
    key.child_keynum = kCatKnNone;
    key.link_keynum = kCatKnNone;
    // cat_write_node computes no start block for folders, so this -1 is what gets stored.
    key.start_block = -1;
    key.flags = CK_FOLDER | CK_ENGINE_MADE | key_flags;
    key.modified_date = now;
    extra.created_date = now;
    extra.bsd.owner_id = uint32_t(getuid());
    extra.bsd.group_id = uint32_t(getgid());
    extra.bsd.file_mode = file_mode;
    return cat_write_node(fs, name, &key, &extra);
}

int cat_write_dir(FileSystem *fs, const char *name, int64_t id, int64_t pid, int32_t flags) {
    // Only bit 0 of flags has a meaning here; other bits are ignored.
    return cat_write_made_folder(fs, name, id, pid, (flags & 1) ? uint32_t(CK_MARK) : 0u, 0755);
}

int cat_synth_dir(CatSynthFolder *folder) {
    if (!folder || !folder->fs) {
        log_printf("%s: Null fs or cx pointer, forcing crash, fs = %p", "cat_synth_dir",
                   folder ? static_cast<void *>(folder->fs) : nullptr);
        add_error(86);
        return -1;
    }
    FileSystem *fs = folder->fs;
    const char *name = folder->name ? folder->name : "";
    int64_t id, pid = fs->id_root;
    // The order of the cases matters: under_root wins even if the name equals one of the special
    // names. The first three cases keep the root as parent; only the last one looks at has_parent.
    if (folder->under_root) {
        id = next_node_id(fs);
    } else if (folder->cbr_name && folder->cbr_name[0] && strcmp(name, folder->cbr_name) == 0) {
        id = fs->id_cbr;
    } else if (fs->orphans_name[0] && strcmp(name, fs->orphans_name) == 0) {
        id = fs->id_orphans;
    } else {
        id = next_node_id(fs);
        // Replaced only after the comparisons above, which work on the folder's own name.
        if (folder->display_name) name = folder->display_name;
        if (folder->has_parent) pid = folder->parent_id;
    }
    // Set before the write, so the caller can give it as parent id to the nodes it puts in the
    // folder.
    folder->id = id;
    return cat_write_dir(fs, name, id, pid, 0);
}

int cat_write_cbr_node(FileSystem *fs, int64_t folder_id, const char *name,
                       const CatCbrFile *file) {
    if (!fs || !file) return -1;
    CatKey key{};
    CatExtra extra{};
    key.kind = 2;
    // good wins when both are set. A file marked CK_BAD is dropped by cat_write_node, with result
    // 0, unless keep_bad_files is set.
    key.flags = CK_ENGINE_MADE | (file->good  ? uint32_t(CK_GOOD)
                                  : file->bad ? uint32_t(CK_BAD)
                                              : 0u);
    key.id = next_node_id(fs);
    key.pid = folder_id;
    key.parent_keynum = kCatKnNone;
    key.child_keynum = kCatKnNone;
    key.link_keynum = kCatKnNone;
    key.modified_date = uint32_t(file->time);
    key.aux = file->fence - file->start;
    extra.created_date = uint32_t(file->time);
    extra.bsd.owner_id = uint32_t(getuid());
    extra.bsd.group_id = uint32_t(getgid());
    extra.bsd.file_mode = uint16_t(file->mode);
    extra.file.type_code = file->type_code;
    extra.file.creator_code = file->creator_code;
    const int64_t size = file->end - file->start;
    // An end before the start is stored as size 0 instead of wrapping to a huge unsigned value.
    extra.file.data_size = uint64_t(size < 0 ? 0 : size);
    extra.extent_form |= CE_EXTENT_RUN;
    // Byte positions become 512-byte blocks, the length rounded up: start 1536 and end 2536 give
    // run.start 3 and, for 1000 bytes, run.length 2.
    extra.file.run.start = file->start / 512;
    extra.file.run.length = (int64_t(extra.file.data_size) + 511) / 512;
    // Makes has_extent true even for an empty file, whose run.length is 0, so its start_block is
    // still taken from the run.
    extra.file.data_extents = 1;
    return cat_write_node(fs, name, &key, &extra);
}

// ---- Reading ----

CatKey *cat_get_key_by_num(FileSystem *fs, int64_t keynum, int hint) {
    if (!fs) return nullptr;
    // kCatKnNone doubles as the mask of the bits that form a key number; what lies above them is
    // dropped before the special values are compared.
    const int64_t kn = keynum & kCatKnNone;
    int64_t stored = -1;
    switch (kn) {
        case kCatKnCbr:
            stored = fs->kn_cbr;
            break;
        case kCatKnOrphans:
            stored = fs->kn_orphans;
            break;
        case kCatKnCatalog:
            stored = fs->kn_catalog;
            break;
        case kCatKnFsRoot:
            // This key and the scan's key live outside the cache, so cat_keynum has no number for
            // them and answers kCatKnNone.
            return &fs->fskey;
        case kCatKnScan:
            return fs->scan ? &fs->scan->key : nullptr;
        case kCatKnNone:
            log_printf("%s: bad keynum", "cat_get_key_by_num");
            add_error(161);
            return nullptr;
        default:
            if (!fs->key_cache || !fc_is_open(fs->key_cache)) return nullptr;
            // The pointer leads into a cache block, so fetch the key again after other work that
            // may have used the cache. A hint outside 0 to 3 is taken as 0.
            return static_cast<CatKey *>(
                fc_get(fs->key_cache, kn, hint < 0 || hint > 3 ? 0 : hint, 0));
    }
    if (stored < 0) return nullptr;
    return cat_get_key_by_num(fs, stored, hint);
}

int64_t cat_keynum(FileSystem *fs, const CatKey *key) {
    if (!key) {
        log_printf("%s: null key", "cat_keynum");
        add_error(86);
        return kCatKnNone;
    }
    if (!fs || (key->flags & CK_SYNTHETIC) || key == &fs->fskey ||
        (fs->scan && key == &fs->scan->key))
        return kCatKnNone;
    // The number is found from where the record lies in the cache, so key must be the pointer the
    // cache gave, not a copy of the record.
    const int64_t n = fc_record_index(fs->key_cache, key);
    return n < 0 ? kCatKnNone : n;
}

CatExtra *cat_get_extra(FileSystem *fs, const CatKey *key, int slot) {
    if (!fs || !key || slot < 0 || slot > 1 || !fs->extra_file) return nullptr;
    CatExtra *out = &g_extra_slot[slot];
    if (key->extra_index < 0 || key->extra_index > INT64_MAX / kExtraSize ||
        file_seek(fs->extra_file, key->extra_index * kExtraSize, 1) != 0) {
        add_error(156);
        return nullptr;
    }
    const int64_t size = file_size(fs->extra_file);
    // Compared with size - kExtraSize so that the whole record, not just its first byte, has to
    // lie in the file.
    if (size < kExtraSize || key->extra_index * kExtraSize > size - kExtraSize ||
        file_read_full(fs->extra_file, out, kExtraSize) != 0) {
        // Cleared so that the slot shows neither a half-read record nor the one from an earlier
        // call.
        memset(out, 0, sizeof *out);
        add_error(157);
        return nullptr;
    }
    return out;
}

int cat_get_name(FileSystem *fs, const CatKey *key, char *dst, int size) {
    if (!fs || !key || !dst || size <= 0) return -1;
    if (key == &fs->fskey) return str_ncopy(dst, fs_display_name(fs), size) - 1;
    if (key->flags & CK_SYNTHETIC) return -1;
    // From here on a failure leaves an empty string in dst.
    dst[0] = 0;
    uint8_t raw[256];
    if (!fs->names_file || key->name_offset < 0 ||
        file_seek(fs->names_file, key->name_offset, 1) != 0) {
        trace_record(89, "q", (long long)key->name_offset);
        add_error(30);
        return -1;
    }
    const int len = cat_read_raw_name(fs->names_file, key->name_offset, raw);
    if (len < 0) {
        trace_record(90, "q", (long long)key->name_offset);
        add_error(31);
        return -1;
    }
    int n;
    if (fs->name_encoding == 1 || fs->name_encoding == 2) {
        // Up to three UTF-8 bytes per character; the result is then cut on a
        // character boundary to what a stored name may hold.
        char utf8[3 * 255 + 1];
        // A failed conversion gives an empty name and the result 0, not an error.
        if (macroman_to_utf8(raw, size_t(len), utf8, sizeof utf8) != 0) utf8[0] = 0;
        n = int(strlen(utf8));
        if (n > kCatNameMax) {
            n = kCatNameMax;
            while (n > 0 && (uint8_t(utf8[n]) & 0xC0) == 0x80) --n;
        }
        if (n > size - 1) {
            // One byte is kept for the terminator. With size 3 and "a" followed by a two-byte
            // character, n starts at 2, finds a continuation byte there and steps back to 1, so
            // only "a" is copied.
            n = size - 1;
            while (n > 0 && (uint8_t(utf8[n]) & 0xC0) == 0x80) --n;
        }
        memcpy(dst, utf8, size_t(n));
    } else {
        n = len < size - 1 ? len : size - 1;
        memcpy(dst, raw, size_t(n));
    }
    dst[n] = 0;
    fs->name_reads++;
    return n;
}

int64_t cat_first_sample_not_below(const SortSample *s, int64_t n, int64_t value) {
    // Needs sorted samples with s[0] below value and the last one not below it, which
    // cat_index_search checks first. For keys 2, 5, 5, 9 and value 6 the range closes to lo 2, hi
    // 3, and 3 is the answer.
    int64_t lo = 0, hi = n - 1;  // s[lo] < value <= s[hi]
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (s[mid].key < value)
            lo = mid;
        else
            hi = mid;
    }
    while (hi > 0 && s[hi - 1].key == s[hi].key) --hi;
    return hi;
}

int64_t cat_index_search(const SortSample *samples, int64_t n, int64_t value) {
    // -1 means that no sample lies below value, so a search has to begin at the first record.
    if (!samples || n <= 0 || samples[0].key >= value) return -1;
    if (samples[n - 1].key < value) return 0;
    // The sample must be strictly below value, since records with an equal key may begin before
    // the sample that shows it. For keys 10, 20, 20, 30 and value 25 this gives 2, and the step
    // back over equal keys makes it 1.
    int64_t i = cat_first_sample_not_below(samples, n, value) - 1;
    while (i > 0 && samples[i - 1].key == samples[i].key) --i;
    return i;
}

CatExtentRec *cat_get_ext(FileSystem *fs, uint32_t file_id, uint8_t fork, uint32_t first_block,
                          int slot) {
    if (!fs || slot < 0 || slot > 1 || !fs->ext_index || fs->n_ext_index == 0 || !fs->extents_file)
        return nullptr;
    const SortSample *samples = reinterpret_cast<const SortSample *>(fs->ext_index);
    const int64_t n = fs->n_ext_index;
    const int64_t records = file_size(fs->extents_file) / kExtSize;
    int64_t start = 0;
    if (samples[n - 1].key < int64_t(file_id)) {
        start = records;  // beyond every record
    } else {
        const int64_t i = cat_index_search(samples, n, int64_t(file_id));
        // ordinal is the record number the sample was taken at, so reading starts there instead of
        // at the top of the file.
        start = i < 0 ? 0 : samples[i].ordinal;
    }
    // An ordinal that doesn't fit the file costs only time: the scan then begins at record 0.
    if (start < 0 || start > records) start = 0;
    CatExtentRec *out = &g_ext_slot[slot];
    if (start < records && file_seek(fs->extents_file, start * kExtSize, 1) == 0) {
        for (int64_t r = start; r < records; r++) {
            if (file_read_full(fs->extents_file, out, kExtSize) != 0) break;
            // Ascending file_id means that nothing further on can match.
            if (out->file_id > file_id) break;
            // first_block must be the exact start of the record; a block in the middle of its
            // range is not found.
            if (out->file_id == file_id && out->fork == fork && out->first_block == first_block)
                return out;
        }
    }
    memset(out, 0, sizeof *out);
    add_error(61);
    return nullptr;
}

int cat_node_parent(FileSystem *fs, int64_t keynum, int64_t *parent) {
    CatKey *key = cat_get_key_by_num(fs, keynum, 0);
    if (!key) {
        add_error(261);
        return -1;
    }
    // parent may be null when the caller only wants to know whether the node can be reached.
    if (parent) *parent = key->parent_keynum;
    return 0;
}

int cat_get_current_abl(FileSystem *fs, int32_t *block_size, int64_t *offset) {
    if (!fs) return -1;
    // 99 selects the values held in user_abl; any other number is looked up in the table.
    if (fs->current_abl_set == 99) {
        if (block_size) *block_size = fs->user_abl.block_size;
        if (offset) *offset = fs->user_abl.offset;
        return 0;
    }
    uint32_t size = 0;
    int64_t off = 0;
    // On failure neither output is touched.
    if (abl_get_choice(fs->abl_table, &size, &off, fs->current_abl_set) != 0) return -1;
    if (block_size) *block_size = int32_t(size);
    if (offset) *offset = off;
    return 0;
}

void cat_report_error(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // Level 0 here against 1 in cat_report is the only difference between the two.
    vreport(0, fmt, ap);
    va_end(ap);
}

void cat_report(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vreport(1, fmt, ap);
    va_end(ap);
}

int64_t cat_key_count(const FileSystem *fs) {
    return fs ? fs->n_keys_total : 0;
}
int64_t cat_file_count(const FileSystem *fs) {
    return fs ? fs->n_files_total : 0;
}
void cat_set_verbose(FileSystem *fs, int32_t verbose) {
    if (fs) fs->verbose = verbose;
}
int32_t cat_verbose(const FileSystem *fs) {
    return fs ? fs->verbose : 0;
}
int64_t cat_repartition_position(const FileSystem *fs) {
    // The position is kept in 512-byte units and returned in bytes: 3 units give 1536.
    return fs ? fs->repartition_units * 512 : 0;
}
