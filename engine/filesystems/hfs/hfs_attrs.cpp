// The attribute store on SQLite. Names and values reach SQL only as bound
// parameters.
#include "engine/filesystems/hfs/hfs_attrs.h"

#include "engine/filesystems/hfs/hfs_be.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/tempfiles/tempfiles.h"

#include <sqlite3.h>
#include <sys/xattr.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

// Stores extended attributes per file id in an SQLite database and writes them back as xattrs on
// recovered files. A store opened for writing takes rows through hfs_attrs_store within one long
// transaction; hfs_attrs_destroy commits it, builds the index and removes duplicates. A store
// opened for reading serves lists, single values and restores. Attribute names live once in their
// own table and rows refer to them by id, with name_cache sparing a lookup on each insert. The
// prepared statements are made on first use and kept until hfs_attrs_destroy. At the end,
// rsrc_cmpf_size separately measures a resource inside a resource fork held in memory.
struct HfsAttrStore {
    sqlite3 *db = nullptr;
    sqlite3_stmt *insert_attr_stmt = nullptr;
    sqlite3_stmt *insert_name_stmt = nullptr;
    // Shared by hfs_attrs_list and hfs_attrs_restore, so preparing for one file discards the
    // position of an unfinished walk over another.
    sqlite3_stmt *list_stmt = nullptr;
    sqlite3_stmt *get_stmt = nullptr;
    // Set by the first store and read by hfs_attrs_destroy, which ends the transaction only if one
    // was begun.
    int in_transaction = 0;
    std::unordered_map<std::string, int64_t> name_cache;
    int store_mode = 0;
};

namespace {

// Has to be called straight after the failing call, because SQLite keeps only the state of the
// most recent one on the connection.
void log_sql(const HfsAttrStore *s, const char *op, int line) {
    sqlite3 *db = s ? s->db : nullptr;
    log_printf("%s[%d]: %s (%d)\n", op, line, db ? sqlite3_errmsg(db) : "no database",
               db ? sqlite3_errcode(db) : -1);
}

bool exec(HfsAttrStore *s, const char *sql, const char *op, int line) {
    if (sqlite3_exec(s->db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    log_sql(s, op, line);
    return false;
}

bool prepare(HfsAttrStore *s, sqlite3_stmt **st, const char *sql, const char *op, int line) {
    // A statement that exists is reused, so callers reset it before binding new values.
    if (*st) return true;
    if (sqlite3_prepare_v2(s->db, sql, -1, st, nullptr) == SQLITE_OK) return true;
    log_sql(s, op, line);
    *st = nullptr;
    return false;
}

void close_db(HfsAttrStore *s, const char *op) {
    if (s->db && sqlite3_close(s->db) != SQLITE_OK) log_sql(s, op, __LINE__);
    s->db = nullptr;
}

// Fills the cache from a database that already holds names, so that further attributes reuse the
// stored ids.
void load_names_cache(HfsAttrStore *s) {
    s->name_cache.clear();
    s->name_cache.reserve(10);
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(s->db, "SELECT id, name FROM names;", -1, &st, nullptr) != SQLITE_OK) {
        log_sql(s, "hfs_attrs_load_names_cache", __LINE__);
        return;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char *name = sqlite3_column_text(st, 1);
        if (name) s->name_cache[reinterpret_cast<const char *>(name)] = sqlite3_column_int64(st, 0);
    }
    // sqlite3_finalize reports an error from the last step, so a loop that ended on a failure and
    // not on the last row is logged here.
    if (sqlite3_finalize(st) != SQLITE_OK) log_sql(s, "hfs_attrs_load_names_cache", __LINE__);
}

// Returns the id from the cache or inserts the name. NULL for the INTEGER PRIMARY KEY lets SQLite
// choose the id, so the first name in an empty table gets 1.
bool name_id(HfsAttrStore *s, const char *name, int64_t *id) {
    const auto it = s->name_cache.find(name);
    if (it != s->name_cache.end()) {
        *id = it->second;
        return true;
    }
    if (!prepare(s, &s->insert_name_stmt, "INSERT INTO names VALUES (NULL, ?);",
                 "hfs_attrs_get_insert_name_id", __LINE__))
        return false;
    // A statement that has been stepped refuses new bindings until it is reset.
    sqlite3_reset(s->insert_name_stmt);
    if (sqlite3_bind_text(s->insert_name_stmt, 1, name, -1, SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_step(s->insert_name_stmt) != SQLITE_DONE) {
        log_sql(s, "hfs_attrs_get_insert_name_id", __LINE__);
        return false;
    }
    *id = sqlite3_last_insert_rowid(s->db);
    s->name_cache[name] = *id;
    return true;
}

void finalize(HfsAttrStore *s, sqlite3_stmt **st) {
    if (*st && sqlite3_finalize(*st) != SQLITE_OK) log_sql(s, "hfs_attrs_destroy", __LINE__);
    *st = nullptr;
}

// Frees what the entries point to but not the buffer itself, so it must run before the buffer is
// destroyed.
void release_entries(MemBuf *mb) {
    XattrEntry *e = reinterpret_cast<XattrEntry *>(mb->data);
    for (int32_t i = 0; e && i < mb->count; ++i) {
        free(e[i].name);
        free(e[i].data);
    }
}

}  // namespace

HfsAttrStore *hfs_attrs_new(TempFiles *folder, int mode) {
    if (!folder || (mode != HFS_ATTRS_WRITE && mode != HFS_ATTRS_READ)) return nullptr;
    char path[1024];
    if (tf_path_into(folder, "hfsp_attrs.db", path, sizeof path) != 0) return nullptr;
    HfsAttrStore *s = new (std::nothrow) HfsAttrStore;
    if (!s) return nullptr;
    // Reading does not create the database, so opening a store that was never written fails and
    // gives a null result.
    const int flags =
        mode == HFS_ATTRS_WRITE ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(path, &s->db, flags | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
        log_sql(s, "hfs_attrs_new", __LINE__);
        // SQLite usually hands out a connection even when opening fails, and it must be closed all
        // the same.
        close_db(s, "hfs_attrs_new");
        delete s;
        return nullptr;
    }
    s->store_mode = mode;
    // A reader needs neither the tables created nor the name cache, which only inserts use.
    if (mode == HFS_ATTRS_READ) return s;
    if (!exec(s, "CREATE TABLE IF NOT EXISTS attrs (file_id INTEGER, name_id INTEGER, data BLOB);",
              "hfs_attrs_new", __LINE__) ||
        !exec(s, "CREATE TABLE IF NOT EXISTS names (id INTEGER PRIMARY KEY, name TEXT);",
              "hfs_attrs_new", __LINE__)) {
        close_db(s, "hfs_attrs_new");
        delete s;
        return nullptr;
    }
    // Inserts run faster without an index to maintain. Dropping it also lets hfs_attrs_destroy
    // create it again under the same name.
    exec(s, "DROP INDEX IF EXISTS file_id;", "hfs_attrs_new", __LINE__);
    load_names_cache(s);
    return s;
}

void hfs_attrs_store(HfsAttrStore *s, uint32_t file_id, const char *name, const void *data,
                     size_t length) {
    if (!s || s->store_mode != HFS_ATTRS_WRITE || !name || !name[0] || (length && !data)) return;
    // One transaction spans all inserts until the store is destroyed; otherwise each insert would
    // be committed on its own, which is far slower.
    if (!s->in_transaction) {
        exec(s, "BEGIN TRANSACTION;", "hfs_attrs_store", __LINE__);
        s->in_transaction = 1;
    }
    int64_t id = 0;
    if (!name_id(s, name, &id)) return;
    if (!prepare(s, &s->insert_attr_stmt, "INSERT INTO attrs VALUES (?, ?, ?);", "hfs_attrs_store",
                 __LINE__))
        return;
    sqlite3_stmt *st = s->insert_attr_stmt;
    sqlite3_clear_bindings(st);
    sqlite3_reset(st);
    // Binding as 64 bits keeps large ids positive: 0xFFFFFFFF is stored as 4294967295.
    int rc = sqlite3_bind_int64(st, 1, file_id);
    if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st, 2, id);
    // An empty value is stored as NULL, which the readers treat as length 0.
    if (rc == SQLITE_OK)
        rc = length >= 1 ? sqlite3_bind_blob64(st, 3, data, length, SQLITE_TRANSIENT)
                         : sqlite3_bind_null(st, 3);
    if (rc != SQLITE_OK || sqlite3_step(st) != SQLITE_DONE) log_sql(s, "hfs_attrs_store", __LINE__);
}

int hfs_attrs_retrieve_prepare(HfsAttrStore *s, uint32_t file_id) {
    if (!s || !s->db) return -1;
    // The join yields a row only where the name id exists in names, so an attribute without a name
    // never reaches the callers.
    if (!prepare(s, &s->list_stmt,
                 "SELECT names.name, attrs.data FROM attrs, names WHERE attrs.file_id = ? AND "
                 "names.id = attrs.name_id;",
                 "hfs_attrs_retrieve_prepare", __LINE__))
        return -1;
    sqlite3_reset(s->list_stmt);
    sqlite3_bind_int64(s->list_stmt, 1, file_id);
    return 0;
}

MemBuf *hfs_attrs_list(HfsAttrStore *s, uint32_t file_id) {
    if (!s || s->store_mode != HFS_ATTRS_READ || hfs_attrs_retrieve_prepare(s, file_id) != 0)
        return nullptr;
    MemBuf *mb = membuf_alloc(0, 0);  // unpooled: the caller frees it
    if (!mb) return nullptr;
    mb->element_size = int32_t(sizeof(XattrEntry));
    while (sqlite3_step(s->list_stmt) == SQLITE_ROW) {
        const unsigned char *name = sqlite3_column_text(s->list_stmt, 0);
        if (!name) continue;
        XattrEntry e{};
        e.file_id = file_id;
        // Column pointers last only until the next step, so both the name and the value are
        // copied.
        e.name = strdup(reinterpret_cast<const char *>(name));
        const void *blob = sqlite3_column_blob(s->list_stmt, 1);
        const int n = sqlite3_column_bytes(s->list_stmt, 1);
        if (blob && n > 0) {
            e.data = static_cast<uint8_t *>(malloc(size_t(n)));
            if (e.data) {
                memcpy(e.data, blob, size_t(n));
                e.length = n;
            }
        }
        // Once pushed, the strings belong to the list and hfs_attrs_list_free releases them. An
        // entry that could not be added is freed here and left out.
        if (!e.name || !membuf_push(mb, &e)) {
            free(e.name);
            free(e.data);
        }
    }
    return mb;
}

void hfs_attrs_list_free(MemBuf **list) {
    if (!list || !*list) return;
    release_entries(*list);
    membuf_destroy(list);
}

// Sets the file's attributes one by one and stops at the first that fails, returning -1; those set
// before it stay in place.
int hfs_attrs_restore(HfsAttrStore *s, uint32_t file_id, const char *path) {
    if (!s || s->store_mode != HFS_ATTRS_READ || !path ||
        hfs_attrs_retrieve_prepare(s, file_id) != 0)
        return -1;
    int fd = -1;
    constexpr char kFdPrefix[] = "/proc/self/fd/";
    if (strncmp(path, kFdPrefix, sizeof kFdPrefix - 1) == 0) {
        const char *digits = path + sizeof kFdPrefix - 1;
        char *end = nullptr;
        const long v = strtol(digits, &end, 10);
        // Only a complete number counts: "/proc/self/fd/7" gives 7, while "/proc/self/fd/7/x"
        // leaves fd at -1 and goes through the path. A number too big for strtol comes back as
        // LONG_MAX and is refused by the upper bound.
        if (end && end != digits && !*end && v >= 0 && v < INT32_MAX) fd = int(v);
    }
    while (sqlite3_step(s->list_stmt) == SQLITE_ROW) {
        const unsigned char *name = sqlite3_column_text(s->list_stmt, 0);
        const void *blob = sqlite3_column_blob(s->list_stmt, 1);
        const int n = sqlite3_column_bytes(s->list_stmt, 1);
        if (!name || (n > 0 && !blob)) continue;
        // Linux keeps free-form attributes of ordinary files in the "user." namespace, so the
        // stored name gets that prefix.
        const std::string key = std::string("user.") + reinterpret_cast<const char *>(name);
        // A link planted at the path must not redirect the write; the
        // recovery names its open file as /proc/self/fd/N, which is written
        // through the descriptor itself.
        const void *value = n > 0 ? blob : "";
        // Flags of 0 create the attribute or replace it, so with two rows of one name the later
        // row wins.
        const int r = fd >= 0 ? fsetxattr(fd, key.c_str(), value, size_t(n > 0 ? n : 0), 0)
                              : lsetxattr(path, key.c_str(), value, size_t(n > 0 ? n : 0), 0);
        if (r != 0) {
            // Saved at once, since the calls that follow may change errno.
            const int err = errno;
            // This attribute fails without a log line, but the restore still ends with -1.
            if (strcmp(reinterpret_cast<const char *>(name), "com.apple.system.Security") != 0)
                log_printf("setxattr failed name=%s path=%s errno=%d(%s)\n", key.c_str(), path, err,
                           strerror(err));
            return -1;
        }
    }
    return 0;
}

uint8_t *hfs_attrs_retrieve_attribute(HfsAttrStore *s, uint32_t file_id, const char *name,
                                      int64_t *length) {
    // Cleared first, so every null result that follows comes with length 0.
    if (length) *length = 0;
    if (!s || s->store_mode != HFS_ATTRS_READ || !name) return nullptr;
    if (!prepare(s, &s->get_stmt,
                 "SELECT data FROM attrs, names WHERE file_id = ? AND names.name = ? AND "
                 "attrs.name_id = names.id LIMIT 1;",
                 "hfs_attrs_retrieve_attribute", __LINE__))
        return nullptr;
    sqlite3_stmt *st = s->get_stmt;
    sqlite3_reset(st);
    sqlite3_bind_int64(st, 1, file_id);
    sqlite3_bind_text(st, 2, name, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_ROW) {
        log_printf("hfs_attrs_retrieve_attribute[%d]: no attribute %s for file %u\n", __LINE__,
                   name, file_id);
        return nullptr;
    }
    const void *blob = sqlite3_column_blob(st, 0);
    const int n = sqlite3_column_bytes(st, 0);
    // An empty value gives null just as a missing attribute does, only without the log line.
    if (!blob || n <= 0) return nullptr;
    // The blob belongs to the statement and is gone after the next reset, so the caller gets a
    // malloc copy to free.
    uint8_t *copy = static_cast<uint8_t *>(malloc(size_t(n)));
    if (!copy) return nullptr;
    memcpy(copy, blob, size_t(n));
    if (length) *length = n;
    return copy;
}

int hfs_attrs_mode(const HfsAttrStore *s) {
    return s ? s->store_mode : -1;
}

void hfs_attrs_destroy(HfsAttrStore *s) {
    if (!s) return;
    s->name_cache.clear();
    // sqlite3_close refuses to close a connection that still has unfinalized statements, so all
    // four go first.
    finalize(s, &s->insert_attr_stmt);
    finalize(s, &s->insert_name_stmt);
    finalize(s, &s->list_stmt);
    finalize(s, &s->get_stmt);
    // Commits the inserts. It must come before the VACUUM below, which SQLite does not allow
    // inside a transaction.
    if (s->in_transaction) exec(s, "END TRANSACTION;", "hfs_attrs_destroy", __LINE__);
    if (s->store_mode == HFS_ATTRS_WRITE) {
        // Built before the duplicate search, which joins attrs with itself on file_id, and kept
        // for later lookups by file.
        exec(s, "CREATE INDEX file_id ON attrs (file_id);", "hfs_attrs_destroy", __LINE__);
        // Of rows equal in file, name and value, the one with the lowest rowid stays: for 3, 7 and
        // 9 the pairs yield 7 and 9, which are deleted. Empty values are NULL and never compare
        // equal, so their duplicates remain. VACUUM runs only if rows were removed.
        if (exec(s,
                 "DELETE FROM attrs WHERE rowid IN (SELECT DISTINCT MAX(A1.rowid, A2.rowid) FROM "
                 "attrs AS A1, attrs AS A2 WHERE A1.name_id = A2.name_id AND A1.data = A2.data AND "
                 "A1.file_id = A2.file_id AND A1.rowid != A2.rowid);",
                 "hfs_attrs_destroy", __LINE__) &&
            sqlite3_changes(s->db) > 0)
            exec(s, "VACUUM;", "hfs_attrs_destroy", __LINE__);
    }
    close_db(s, "hfs_attrs_destroy");
    delete s;
}

// Returns the data length of the first resource of the given type. 0 stands for a missing type, an
// empty resource and a fork whose offsets do not fit alike.
uint32_t rsrc_cmpf_size(const uint8_t *fork, size_t length, uint32_t type) {
    // Resource fork: header {data offset, map offset, data length, map
    // length}; the map holds the type list at its u16 offset 24; each type
    // {code, count - 1, reference-list offset}; each reference {id, name
    // offset, attributes and 3-byte data offset, handle}; a resource's data
    // is a u32 length and the bytes.
    if (!fork || length < 16) return 0;
    // Held in 64 bits so that the sums below cannot wrap, even with both terms near 4 GiB.
    const uint64_t data_off = be32(fork), map_off = be32(fork + 4);
    const uint64_t data_len = be32(fork + 8), map_len = be32(fork + 12);
    if (data_off + data_len > length || map_off + map_len > length || map_len < 30) return 0;
    const uint8_t *map = fork + map_off;
    const uint64_t types_off = be16(map + 24);
    if (types_off + 2 > map_len) return 0;
    const uint8_t *types = map + types_off;
    // The count is stored less one, so 0 means one type; 0xFFFF wraps to 0 and means an empty
    // list.
    const unsigned n_types = uint16_t(be16(types) + 1);
    for (unsigned i = 0; i < n_types; ++i) {
        const uint64_t at = types_off + 2 + 8 * uint64_t(i);
        if (at + 8 > map_len) return 0;
        const uint8_t *t = map + at;
        if (be32(t) != type) continue;
        // The reference list is located from the start of the type list, not from the start of the
        // map.
        const uint64_t ref = types_off + be16(t + 6);
        if (ref + 12 > map_len) return 0;
        // The top byte holds the attributes and is masked off: 0x20000100 gives the data offset
        // 0x100.
        const uint64_t res = be32(map + ref + 4) & 0xFFFFFF;
        if (res + 4 > data_len) return 0;
        const uint32_t size = be32(fork + data_off + res);
        // The 4-byte length and the bytes it announces must both end within the data area: with
        // data_len 100 and res 40, a size of 56 fits and 57 gives 0.
        return res + 4 + size <= data_len ? size : 0;
    }
    return 0;
}
