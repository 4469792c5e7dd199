#include "engine/filemodules/builtin/sqlt_media.h"

#include "engine/foundation/log/log.h"

#include <sqlite3.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr int32_t kRanges = 16;
// Progress callbacks (every 1000 virtual-machine steps) one connection may
// take before its statement is stopped: a hostile schema cannot run away.
constexpr int32_t kProgressOps = 1000;
constexpr int32_t kProgressBudget = 20000;

struct Range {
    uint64_t id;  // 0: free
    FmReader reader;
    int64_t start, length;
    sqlite3 *db;
    int32_t progress;
};

Range g_ranges[kRanges];
uint64_t g_next_id = 1;
std::mutex g_lock;

// The VFS's per-file object.
struct MediaFile {
    sqlite3_file base;  // method table
    const FmReader *reader;
    int64_t start;
    int64_t length;
};
static_assert(sizeof(MediaFile) == 32);
static_assert(offsetof(MediaFile, start) == 16);

Range *find_range(uint64_t id) {
    for (Range &r : g_ranges)
        if (r.id != 0 && r.id == id) return &r;
    return nullptr;
}

int x_close(sqlite3_file *) {
    return SQLITE_OK;
}

int x_read(sqlite3_file *f, void *buffer, int amount, sqlite3_int64 offset) {
    auto *mf = reinterpret_cast<MediaFile *>(f);
    auto *out = static_cast<uint8_t *>(buffer);
    if (amount < 0 || offset < 0) return SQLITE_IOERR_READ;
    const int64_t avail = offset < mf->length ? std::min<int64_t>(amount, mf->length - offset) : 0;
    for (int64_t done = 0; done < avail;) {
        const int32_t n = int32_t(std::min<int64_t>(avail - done, kFmrMaxRequest));
        const uint8_t *p = nullptr;
        if (mf->start > INT64_MAX - offset - done ||
            fmr_get(mf->reader, mf->start + offset + done, n, &p) != 0)
            return SQLITE_IOERR_READ;
        std::memcpy(out + done, p, size_t(n));
        done += n;
    }
    // Nothing beyond the range reaches the library.
    if (avail < amount) {
        std::memset(out + avail, 0, size_t(amount - avail));
        return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_OK;
}

int x_write(sqlite3_file *, const void *, int, sqlite3_int64) {
    return SQLITE_IOERR_WRITE;
}
int x_truncate(sqlite3_file *, sqlite3_int64) {
    return SQLITE_IOERR_TRUNCATE;
}
int x_sync(sqlite3_file *, int) {
    return SQLITE_IOERR_FSYNC;
}
int x_file_size(sqlite3_file *f, sqlite3_int64 *size) {
    *size = reinterpret_cast<MediaFile *>(f)->length;
    return SQLITE_OK;
}
int x_lock(sqlite3_file *, int) {
    return SQLITE_OK;
}
int x_check_reserved(sqlite3_file *, int *out) {
    *out = 0;
    return SQLITE_OK;
}
int x_file_control(sqlite3_file *, int, void *) {
    return SQLITE_NOTFOUND;
}
int x_sector_size(sqlite3_file *) {
    return 512;
}
int x_device_characteristics(sqlite3_file *) {
    return 0;
}

sqlite3_io_methods make_methods() {
    sqlite3_io_methods m = {};
    m.iVersion = 1;
    m.xClose = x_close;
    m.xRead = x_read;
    m.xWrite = x_write;
    m.xTruncate = x_truncate;
    m.xSync = x_sync;
    m.xFileSize = x_file_size;
    m.xLock = x_lock;
    m.xUnlock = x_lock;
    m.xCheckReservedLock = x_check_reserved;
    m.xFileControl = x_file_control;
    m.xSectorSize = x_sector_size;
    m.xDeviceCharacteristics = x_device_characteristics;
    return m;
}
const sqlite3_io_methods kMethods = make_methods();

bool parse_name(const char *name, uint64_t *id, uint64_t *start, uint64_t *length) {
    if (!name || std::strlen(name) != size_t(kSqltNameLength)) return false;
    for (int i = 0; i < kSqltNameLength; ++i) {
        const char c = name[i];
        const bool dash = i == 16 || i == 33;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    unsigned long long a = 0, b = 0, c = 0;
    if (std::sscanf(name, "%016llx-%016llx-%016llx", &a, &b, &c) != 3) return false;
    *id = a;
    *start = b;
    *length = c;
    return true;
}

int x_open(sqlite3_vfs *, const char *name, sqlite3_file *f, int flags, int *out_flags) {
    f->pMethods = nullptr;
    if (flags & (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) {
        log_printf("%s: rejecting file for writing %s", "sqlt_media_xOpen", name ? name : "");
        return SQLITE_CANTOPEN;
    }
    uint64_t id = 0, start = 0, length = 0;
    const bool parsed = parse_name(name, &id, &start, &length);
    std::lock_guard<std::mutex> hold(g_lock);
    const Range *r = parsed ? find_range(id) : nullptr;
    // The range must be the registered one, exactly.
    if (!r || uint64_t(r->start) != start || uint64_t(r->length) != length) {
        log_printf("%s: bad filename %s", "sqlt_media_xOpen", name ? name : "");
        return SQLITE_CANTOPEN;
    }
    auto *mf = reinterpret_cast<MediaFile *>(f);
    mf->reader = &r->reader;
    mf->start = r->start;
    mf->length = r->length;
    f->pMethods = &kMethods;
    if (out_flags) *out_flags = SQLITE_OPEN_READONLY;
    return SQLITE_OK;
}

int x_delete(sqlite3_vfs *, const char *, int) {
    return SQLITE_READONLY;
}

int x_access(sqlite3_vfs *, const char *name, int flags, int *out) {
    // Journal and write-ahead-log names are longer: they never exist.
    *out = flags == SQLITE_ACCESS_READWRITE
               ? 0
               : (name && std::strlen(name) == size_t(kSqltNameLength) ? 1 : 0);
    return SQLITE_OK;
}

int x_full_pathname(sqlite3_vfs *, const char *name, int size, char *out) {
    if (size > 0) std::snprintf(out, size_t(size), "%s", name ? name : "");
    return SQLITE_OK;
}

// A hostile schema can reach these through its views (date functions,
// randomness): the default VFS answers rather than a null method.
int x_randomness(sqlite3_vfs *, int n, char *out) {
    sqlite3_vfs *d = sqlite3_vfs_find(nullptr);
    if (d && d->xRandomness) return d->xRandomness(d, n, out);
    std::memset(out, 0, size_t(n));
    return n;
}
int x_sleep(sqlite3_vfs *, int) {
    return 0;
}
int x_current_time(sqlite3_vfs *, double *now) {
    sqlite3_vfs *d = sqlite3_vfs_find(nullptr);
    if (d && d->xCurrentTime) return d->xCurrentTime(d, now);
    *now = 2440587.5;
    return SQLITE_OK;
}
int x_last_error(sqlite3_vfs *, int, char *) {
    return 0;
}

sqlite3_vfs make_vfs() {
    sqlite3_vfs v = {};
    v.iVersion = 1;
    v.szOsFile = int(sizeof(MediaFile));
    v.mxPathname = 255;
    v.zName = kSqltVfsName;
    v.xOpen = x_open;
    v.xDelete = x_delete;
    v.xAccess = x_access;
    v.xFullPathname = x_full_pathname;
    v.xRandomness = x_randomness;
    v.xSleep = x_sleep;
    v.xCurrentTime = x_current_time;
    v.xGetLastError = x_last_error;
    return v;
}
sqlite3_vfs g_vfs = make_vfs();
bool g_registered = false;

int progress(void *arg) {
    auto *r = static_cast<Range *>(arg);
    return ++r->progress > kProgressBudget ? 1 : 0;
}

}  // namespace

int sqlt_media_register_vfs() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_registered) return SQLITE_OK;
    const int rc = sqlite3_vfs_register(&g_vfs, 0);
    if (rc == SQLITE_OK) g_registered = true;
    return rc;
}

uint64_t sqlt_range_add(const FmReader *reader, int64_t start, int64_t length) {
    if (!reader || start < 0 || length < 0) return 0;
    std::lock_guard<std::mutex> hold(g_lock);
    for (Range &r : g_ranges) {
        if (r.id != 0) continue;
        r = Range{g_next_id++, *reader, start, length, nullptr, 0};
        return r.id;
    }
    return 0;
}

void sqlt_range_remove(uint64_t id) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (Range *r = find_range(id)) *r = Range{};
}

void sqlt_range_name(uint64_t id, int64_t start, int64_t length, char *out, int32_t size) {
    std::snprintf(out, size_t(size), "%016llx-%016llx-%016llx", (unsigned long long)id,
                  (unsigned long long)start, (unsigned long long)length);
}

int sqlt_reader_open(const FmReader *reader, int64_t start, int64_t length, sqlite3 **db) {
    *db = nullptr;
    int rc = sqlt_media_register_vfs();
    if (rc != SQLITE_OK) return rc;
    const uint64_t id = sqlt_range_add(reader, start, length);
    if (id == 0) return SQLITE_CANTOPEN;
    char name[101];
    sqlt_range_name(id, start, length, name, sizeof name);
    rc = sqlite3_open_v2(name, db, SQLITE_OPEN_READONLY, kSqltVfsName);
    Range *r = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        r = find_range(id);
        if (r) r->db = *db;
    }
    if (!*db) {
        sqlt_range_remove(id);
        return rc != SQLITE_OK ? rc : SQLITE_NOMEM;
    }
    if (rc != SQLITE_OK) return rc;
    // The database is hostile input: no schema-driven writes or functions
    // with side effects, no extensions, and a bounded amount of work.
    sqlite3_db_config(*db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(*db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(*db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_progress_handler(*db, kProgressOps, progress, r);
    return SQLITE_OK;
}

int sqlt_media_open(Media *m, int64_t start, int64_t length, sqlite3 **db) {
    // The reader lives in the range's registry entry, which holds a copy.
    const FmReader r = fmr_media(m);
    if (!m) {
        *db = nullptr;
        return SQLITE_CANTOPEN;
    }
    return sqlt_reader_open(&r, start, length, db);
}

int sqlt_media_close(sqlite3 *db) {
    if (!db) return SQLITE_OK;
    const int rc = sqlite3_close(db);
    // A connection that did not close still reads its range.
    if (rc != SQLITE_OK) return rc;
    std::lock_guard<std::mutex> hold(g_lock);
    for (Range &r : g_ranges)
        if (r.id != 0 && r.db == db) r = Range{};
    return rc;
}
