#include "engine/foundation/recstream/recstream.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/strutil.h"
#include "engine/foundation/sort/record_io.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int32_t record_size(const RecordStream *s) { return s->buffer->element_size; }

// Reads up to length bytes at offset; the bytes read, or -1 on a read error.
int64_t read_at(const char *path, void *buf, int64_t length, int64_t offset) {
    File *f = file_open(path, "r", FILE_TYPE_FD);
    if (!f) return -1;
    const int64_t done =
        file_seek(f, offset, 1) == 0 ? record_read_fill(f, static_cast<char *>(buf), length) : -1;
    file_free(&f);
    return done;
}

// Fills the buffer from position: the records now buffered (0 at the end).
int32_t refill(RecordStream *s) {
    const int32_t rs = record_size(s);
    s->count = 0;
    s->index = 0;
    s->buffer->count = 0;
    s->has_line = 0;
    const int64_t n = read_at(s->path, s->buffer->data, int64_t(s->capacity) * rs, s->position * rs);
    if (n < 0) {
        add_error_errno(395);
        return 0;
    }
    s->count = int32_t(n / rs);
    s->buffer->count = s->count;
    return s->count;
}

void empty_buffer(RecordStream *s) {
    s->count = 0;
    s->index = 0;
    s->buffer->count = 0;
    s->has_line = 0;
}

bool valid(const RecordStream *s) { return s && s->magic == kRecordStreamMagic; }

}  // namespace

RecordStream *rstream_open(const char *path, int32_t record_size, int32_t per_buffer,
                           const char *mode) {
    if (!path || !mode || (mode[0] != 'r' && mode[0] != 'w') || record_size < 1 ||
        per_buffer < 1 || strlen(path) >= sizeof(RecordStream::path))
        return nullptr;
    if (int64_t(record_size) * per_buffer > 0x7FFFFFFF) return nullptr;
    if (mode[0] == 'r') {
        struct stat sb;
        if (stat(path, &sb) != 0 || !S_ISREG(sb.st_mode)) return nullptr;
    } else if (unlink(path) != 0 && errno != ENOENT) {
        log_printf_errno("rstream: can't remove %s", path);
        return nullptr;
    }
    RecordStream *s = static_cast<RecordStream *>(calloc(1, sizeof(RecordStream)));
    if (!s) {
        add_error(394);
        return nullptr;
    }
    s->buffer = membuf_alloc(record_size * per_buffer, 0);
    if (!s->buffer) {
        add_error(397);
        free(s);
        return nullptr;
    }
    s->buffer->element_size = record_size;
    s->magic = kRecordStreamMagic;
    snprintf(s->path, sizeof s->path, "%s", path);
    s->mode = mode[0];
    s->capacity = per_buffer;
    if (strcmp(mode, "r") == 0) refill(s);
    return s;
}

void rstream_free(RecordStream **sp) {
    if (!sp || !*sp) return;
    RecordStream *s = *sp;
    membuf_free(s->buffer);
    file_free(&s->file);
    s->magic = 0;
    free(s);
    *sp = nullptr;
}

void *rstream_next(RecordStream *s, int32_t n, int32_t *got) {
    if (got) *got = 0;
    if (!valid(s) || s->mode != 'r' || n < 1) return nullptr;
    if (s->count <= 0 && refill(s) == 0) return nullptr;
    const int32_t k = n < s->count ? n : s->count;
    char *p = s->buffer->data + int64_t(s->index) * record_size(s);
    s->count -= k;
    s->index += k;
    s->position += k;
    if (got) *got = k;
    return p;
}

int rstream_seek(RecordStream *s, int64_t record) {
    if (!valid(s) || s->mode != 'r' || record < 0) return -1;
    s->position = record;
    return refill(s) > 0 ? 0 : -1;
}

int rstream_flush(RecordStream *s) {
    if (!valid(s) || s->mode != 'w' || s->count <= 0) return 0;
    File *f = file_open(s->path, "a", FILE_TYPE_FD);
    if (!f) {
        add_error_errno(402);
        return -1;
    }
    const int64_t before = file_size(f);
    const int32_t bytes = s->count * record_size(s);
    if (file_write_full(f, s->buffer->data, bytes) != 0) {
        const int e = errno;
        log_printf("rstream: short write of %d bytes to %s", bytes, s->path);
        // A partial batch would be written again by the next flush.
        if (before >= 0) file_truncate(f, before);
        file_free(&f);
        errno = e;
        add_error_errno(400);
        return -1;
    }
    file_free(&f);
    empty_buffer(s);
    return 0;
}

void *rstream_write(RecordStream *s, const void *records, int32_t n) {
    if (!valid(s)) return nullptr;
    if (s->mode != 'w') {
        add_error(401);
        return nullptr;
    }
    if (!records || n < 1) return nullptr;
    const int32_t rs = record_size(s);
    const char *src = static_cast<const char *>(records);
    for (;;) {
        const int32_t room = s->capacity - s->count;
        const int32_t part = n < room ? n : room;
        char *dst = s->buffer->data + int64_t(s->count) * rs;
        if (part > 0) memcpy(dst, src, size_t(part) * size_t(rs));
        s->count += part;
        s->index = s->count;
        s->has_line = 0;
        s->buffer->count = s->count;
        if (part == n) return dst;
        src += int64_t(part) * rs;
        n -= part;
        if (rstream_flush(s) != 0) return nullptr;
    }
}

void rstream_truncate(RecordStream *s) {
    if (!valid(s)) return;
    File *f = file_open(s->path, "w", FILE_TYPE_FD);
    if (!f) log_printf("rstream: can't empty %s", s->path);
    file_free(&f);
    empty_buffer(s);
    s->position = 0;
    s->line_position = 0;
}

int rstream_set_mode(RecordStream *s, char mode) {
    if (!valid(s) || (mode != 'r' && mode != 'w')) return -1;
    if (mode == s->mode) return 0;
    if (mode == 'r') {
        // Records that did not reach the file stay buffered for another try.
        if (rstream_flush(s) != 0) return -1;
        empty_buffer(s);
        s->position = 0;
    } else {
        rstream_truncate(s);
    }
    s->mode = mode;
    return 0;
}

char *rstream_read_line(RecordStream *s) {
    if (!valid(s)) return nullptr;
    empty_buffer(s);
    char *buf = s->buffer->data;
    // One read of at most the longest line, instead of a stream that would
    // fill its whole buffer for every line.
    const int64_t n = read_at(s->path, buf, s->capacity - 1, s->line_position);
    if (n <= 0) {
        if (n < 0) add_error_errno(395);
        buf[0] = 0;
        return nullptr;
    }
    const char *nl = static_cast<const char *>(memchr(buf, '\n', size_t(n)));
    const int64_t used = nl ? nl - buf + 1 : n;
    buf[used] = 0;
    s->line_position += used;
    str_rtrim(buf);
    s->count = int32_t(strlen(buf));
    s->index = 0;
    s->has_line = 1;
    return buf;
}

char *rstream_next_token(RecordStream *s, const char *separators) {
    if (!valid(s) || !separators) return nullptr;
    // Records in the buffer (a stream opened "r" fills it) are no line: they
    // hold no end.
    while (!s->has_line || s->index >= s->count) {
        if (!rstream_read_line(s)) return nullptr;
    }
    char *line = s->buffer->data;
    char *start = line + s->index;
    const size_t len = strcspn(start, separators);
    if (s->index + int32_t(len) < s->count) {
        start[len] = 0;
        s->index += int32_t(len) + 1;
    } else {
        s->index = s->count;
    }
    return start;
}
