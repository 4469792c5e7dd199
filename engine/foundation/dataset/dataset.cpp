#include "engine/foundation/dataset/dataset.h"

#include "engine/foundation/dataset/dataset_internal.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/filecache/filecache.h"
#include "engine/foundation/fsutil/sizes.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/tempfiles/tempfiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Streams for reading; the write modes use a plain descriptor, since the
// table's own buffer already gathers appends and a failed write must be
// exact (a stream's own buffering bypasses the system's cache no more).
constexpr uint32_t kReadType = FILE_TYPE_STDIO | FILE_OPT_NOCACHE;
constexpr uint32_t kWriteType = FILE_TYPE_FD;

bool writing(const DataSet *ds) { return ds->mode == DS_WRITE || ds->mode == DS_APPEND; }

int64_t file_records(const DataSet *ds) {
    struct stat sb;
    if (stat(ds->path, &sb) != 0) return -1;
    return int64_t(sb.st_size) / ds_record_size(ds);
}

void empty_buffer(DataSet *ds) { ds->buffer->count = 0; }

// Writes the buffered appends; on failure the file is cut back to what it
// held before, so no partial record is left to be written twice.
int write_pending(DataSet *ds) {
    const int32_t n = ds->buffer->count;
    if (n == 0) return 0;
    const int64_t before = file_tell(ds->file);
    if (file_write_full(ds->file, ds->buffer->data, n * ds_record_size(ds)) != 0) {
        log_printf_errno("ds: can't write %d records to %s", n, ds->path);
        add_error_errno(684);
        if (before >= 0 && file_truncate(ds->file, before) == 0) file_seek(ds->file, before, 1);
        return -1;
    }
    empty_buffer(ds);
    return 0;
}

File *open_file(DataSet *ds, const char *mode, uint32_t type) {
    if (ds->own_path || !ds->dir) return file_open(ds->path, mode, type);
    return tf_open(ds->dir, ds->name, mode, type);
}

// The close step, then the file opened in mode.
int open_mode(DataSet *ds, int32_t mode, const char *file_mode, uint32_t type) {
    const int closed = ds_close_step(ds, true);
    ds->file = open_file(ds, file_mode, type);
    if (!ds->file) {
        log_printf("ds: can't open %s (%s)", ds->path, file_mode);
        return -1;
    }
    ds->mode = mode;
    return closed;
}

int truncate_path(DataSet *ds, int64_t bytes) {
    if (truncate(ds->path, bytes) == 0) return 0;
    if (errno == ENOENT && bytes == 0) return 0;
    log_printf_errno("ds: can't cut %s to %lld bytes", ds->path, (long long)bytes);
    return -1;
}

}  // namespace

int32_t ds_record_size(const DataSet *ds) {
    const int32_t es = ds && ds->buffer ? ds->buffer->element_size : 1;
    return es > 0 ? es : 1;
}

int ds_close_step(DataSet *ds, bool write) {
    if (!ds) return 0;
    int r = 0;
    if (writing(ds) && ds->buffer->count > 0) {
        if (!write) {
            ds->count -= ds->buffer->count;
            empty_buffer(ds);
        } else if (write_pending(ds) != 0) {
            r = -1;
        }
    }
    if (ds->file) {
        if (file_flush(ds->file) != 0) r = -1;
        file_free(&ds->file);
    }
    if (ds->cache) {
        if (fc_close(ds->cache) != 0) r = -1;
        fc_free(&ds->cache);
    }
    if (writing(ds)) empty_buffer(ds);
    if (r != 0) {
        // Whatever did not reach the file is not counted.
        const int64_t real = file_records(ds);
        ds->count = real < 0 ? 0 : real;
    }
    ds->mode = DS_CLOSED;
    return r;
}

DataSet *ds_new(const char *name, const char *path, TempFiles *dir, uint32_t flags) {
    if (!name) name = "";
    if (strlen(name) >= sizeof(DataSet::name)) {
        log_printf("ds: name too long: %s", name);
        return nullptr;
    }
    if (path && strlen(path) >= sizeof(DataSet::path)) {
        log_printf("ds: path too long: %s", path);
        return nullptr;
    }
    DataSet *ds = static_cast<DataSet *>(calloc(1, sizeof(DataSet)));
    if (!ds) return nullptr;
    snprintf(ds->name, sizeof ds->name, "%s", name);
    if (path) {
        ds->own_path = 1;
        snprintf(ds->path, sizeof ds->path, "%s", path);
    } else if (tf_path_into(dir, name, ds->path, sizeof ds->path) != 0 || !name[0]) {
        free(ds);
        return nullptr;
    }
    ds->dir = dir;
    ds->flags = flags;
    ds->buffer_size = kDsBufferSize;
    ds->buffer = membuf_alloc(kDsBufferSize, 0);
    if (!ds->buffer) {
        free(ds);
        return nullptr;
    }
    ds->buffer->element_size = 1;
    if ((flags & DS_REMOVE_EXISTING) && unlink(ds->path) != 0 && errno != ENOENT)
        log_printf_errno("ds: can't remove %s", ds->path);
    const int64_t n = file_records(ds);
    ds->count = n < 0 ? 0 : n;
    return ds;
}

DataSet *ds_new_in_dir(TempFiles *dir, const char *name, uint32_t flags) {
    return ds_new(name, nullptr, dir, flags);
}

DataSet *ds_new_numbered(TempFiles *dir, int number, uint32_t flags) {
    char name[16];
    snprintf(name, sizeof name, "%d", number);
    return ds_new(name, nullptr, dir, flags);
}

DataSet *ds_new_at_path(const char *name, const char *path, uint32_t flags) {
    if (!path) return nullptr;
    return ds_new(name, path, nullptr, flags);
}

int ds_set_record_size(DataSet *ds, int32_t size) {
    if (!ds || size < 1) return -1;
    ds->buffer->element_size = size;
    const int64_t n = file_records(ds);
    if (n >= 0) ds->count = n;
    return 0;
}

void ds_set_compare(DataSet *ds, ds_compare_fn compare, void *user_data) {
    if (!ds) return;
    ds->compare = compare;
    if (user_data) ds->user_data = user_data;
}

void ds_set_title(DataSet *ds, const char *fmt, ...) {
    if (!ds || !fmt) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(ds->title, sizeof ds->title, fmt, ap);
    va_end(ap);
}

void ds_free(DataSet **dsp) {
    if (!dsp || !*dsp) return;
    DataSet *ds = *dsp;
    if (ds_close_step(ds, true) != 0) log_printf("ds: %s lost records at close", ds->path);
    membuf_free(ds->buffer);
    free(ds);
    *dsp = nullptr;
}

void ds_remove_file(DataSet *ds) {
    if (!ds) return;
    ds_close_step(ds, false);
    if (unlink(ds->path) != 0 && errno != ENOENT) log_printf_errno("ds: can't remove %s", ds->path);
    ds->count = 0;
}

void ds_delete(DataSet **dsp) {
    if (!dsp || !*dsp) return;
    ds_remove_file(*dsp);
    ds_free(dsp);
}

int ds_archive(DataSet *) { return 0; }

int ds_unarchive(TempFiles *dir, Archive *, const char *name, DataSet **out) {
    if (!out) return -1;
    *out = ds_new_in_dir(dir, name, 0);
    return *out ? 0 : -1;
}

int ds_close(DataSet *ds) { return ds_close_step(ds, true); }

int ds_seek_read(DataSet *ds, int64_t byte_position) {
    if (!ds) return -1;
    const int r = open_mode(ds, DS_READ, "r", kReadType);
    if (!ds->file || file_seek(ds->file, byte_position < 0 ? 0 : byte_position, 1) != 0) return -1;
    return r;
}

int ds_rewind(DataSet *ds) { return ds_seek_read(ds, 0); }

int ds_open_write(DataSet *ds) {
    if (!ds) return -1;
    const int r = open_mode(ds, DS_WRITE, "w", kWriteType);
    if (!ds->file) return -1;
    ds->count = 0;
    return r;
}

int ds_open_append(DataSet *ds) {
    if (!ds) return -1;
    const int r = open_mode(ds, DS_APPEND, "a", kWriteType);
    return ds->file ? r : -1;
}

int ds_open_rw(DataSet *ds) {
    if (!ds) return -1;
    const int r = open_mode(ds, DS_RW, "R+", kReadType);
    return ds->file ? r : -1;
}

int ds_open_cached(DataSet *ds) {
    if (!ds) return -1;
    const int closed = ds_close_step(ds, true);
    ds->cache = fc_new(ds->path, ds_record_size(ds));
    if (!ds->cache) return -1;
    const int r = fc_open(ds->cache);
    if (r != 0) {
        fc_free(&ds->cache);
        return r;
    }
    ds->mode = DS_CACHED;
    ds->count = ds->cache->count;
    return closed;
}

int ds_reopen(DataSet *ds, int code) {
    switch (code) {
    case 2:
        return ds_rewind(ds);
    case 4:
        return ds_open_write(ds);
    case 6:
        return ds_open_rw(ds);
    default:
        return 0;
    }
}

int ds_clear(DataSet *ds) {
    if (!ds) return -1;
    ds->count = 0;
    if (writing(ds)) empty_buffer(ds);
    if (ds->mode == DS_CACHED) ds_close_step(ds, false);
    if (!ds->file) return truncate_path(ds, 0);
    // A table open for reading has a read-only descriptor: cut by path.
    if (file_truncate(ds->file, 0) != 0 && truncate_path(ds, 0) != 0) return -1;
    return file_seek(ds->file, 0, 1) == 0 ? 0 : -1;
}

int ds_set_count(DataSet *ds, int64_t n) {
    if (!ds || n < 0) return -1;
    const int closed = ds_close_step(ds, true);
    ds->count = n;
    if (truncate_path(ds, n * ds_record_size(ds)) != 0) return -1;
    return closed;
}

void *ds_append(DataSet *ds, const void *record) {
    if (!ds) return nullptr;
    if (ds->mode == DS_CLOSED && ds_open_append(ds) != 0) return nullptr;
    if (!writing(ds)) {
        // Records appended in a reading mode would never reach the file.
        log_printf("ds: append to %s while open in mode %d", ds->path, ds->mode);
        add_error(683);
        return nullptr;
    }
    if (int64_t(ds->buffer->count) * ds_record_size(ds) >= ds->buffer_size && write_pending(ds) != 0)
        return nullptr;
    void *p = membuf_append(ds->buffer, record, 1);
    if (!p) return nullptr;
    ds->count++;
    return p;
}

void *ds_buffer_end(DataSet *ds, int32_t *n) {
    if (n) *n = 0;
    if (!ds || !writing(ds) || ds->buffer->count == 0) return nullptr;
    if (n) *n = ds->buffer->count;
    return ds->buffer->data + int64_t(ds->buffer->count) * ds_record_size(ds);
}

// ---- Reading ----

int ds_ready_to_read(DataSet *ds) {
    if (!ds) return -1;
    if (ds->mode == DS_CLOSED && ds_rewind(ds) != 0) return -1;
    if (writing(ds)) {
        log_printf("ds: read of %s while it is open for writing", ds->path);
        return -1;
    }
    return 0;
}

int ds_read_record(DataSet *ds, int64_t n, void *dst) {
    if (!ds || !dst || n < 0 || ds_ready_to_read(ds) != 0) return -1;
    const int32_t rs = ds_record_size(ds);
    if (ds->mode == DS_CACHED) {
        const void *p = fc_get(ds->cache, n, 0, 0);
        if (!p) return -1;
        memcpy(dst, p, size_t(rs));
        return 0;
    }
    if (file_seek(ds->file, n * rs, 0) != 0) return -1;
    return file_read_full(ds->file, dst, rs) == 0 ? 0 : -1;
}

void *ds_read_to_slot(DataSet *ds, int64_t n, int slot) {
    if (!ds || slot < 0 || slot > 1 || n < 0 || n >= ds->count || writing(ds)) return nullptr;
    const int32_t rs = ds_record_size(ds);
    if (membuf_reserve(ds->buffer, 2 * int64_t(rs)) != 0) return nullptr;
    char *p = ds->buffer->data + int64_t(slot) * rs;
    return ds_read_record(ds, n, p) == 0 ? p : nullptr;
}

int ds_read_next(DataSet *ds, void *dst) {
    if (!dst || ds_ready_to_read(ds) != 0 || !ds->file) return -1;
    return file_read_full(ds->file, dst, ds_record_size(ds)) == 0 ? 0 : -1;
}

void *ds_next_record(DataSet *ds) {
    if (ds_ready_to_read(ds) != 0 || !ds->file) return nullptr;
    if (membuf_reserve(ds->buffer, ds_record_size(ds)) != 0) return nullptr;
    ds->buffer->count = 0;
    if (file_read_full(ds->file, ds->buffer->data, ds_record_size(ds)) != 0) return nullptr;
    ds->buffer->count = 1;
    return ds->buffer->data;
}

int32_t ds_for_each(DataSet *ds, int code, ds_each_fn fn, void *user_data, void *extra) {
    if (!ds || !fn || ds->count <= 0) return 0;
    int32_t r = 0;
    if (ds_reopen(ds, code) == 0) {
        while (void *rec = ds_next_record(ds)) {
            r = fn(rec, 1, extra, user_data);
            if (r != 0) break;
        }
    }
    ds_close_step(ds, true);
    return r;
}
