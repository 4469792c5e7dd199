// Lines of byte MemBufs: whole files as line lists, line readers over the
// position, and one line of standard input.
#include "engine/foundation/membuf/membuf_io.h"

#include "engine/foundation/membuf/membuf_internal.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

bool is_line_end(char c) {
    return c == '\r' || c == '\n';
}

// The line starting at p, with left bytes to the count: its length and the
// length of its line end (0 when it runs to the count).
struct LineSpan {
    int64_t length;
    int end_length;
};

LineSpan line_span(const char *p, int64_t left) {
    int64_t i = 0;
    while (i < left && !is_line_end(p[i])) i++;
    if (i == left) return {i, 0};
    // CR LF and LF CR are one line end; CR CR and LF LF are two.
    bool pair = i + 1 < left && is_line_end(p[i + 1]) && p[i + 1] != p[i];
    return {i, pair ? 2 : 1};
}

}  // namespace

int membuf_read_lines(MemBuf *mb, const char *path) {
    if (!mb) return -1;
    mb->element_size = 1;
    if (membuf_read_file(mb, path) != 0) return -1;
    const int32_t length = mb->count;
    if (membuf_reserve(mb, int64_t(length) + 1) != 0) return -1;

    MemBuf *offsets = membuf_new();
    offsets->element_size = 8;
    bool ok = true;
    for (int64_t at = 0; at < length && ok;) {
        LineSpan line = line_span(mb->data + at, length - at);
        ok = membuf_push_ptr(offsets, uint64_t(at)) != nullptr;
        if (line.end_length == 0) {
            mb->data[length] = 0;
            break;
        }
        memset(mb->data + at + line.length, 0, size_t(line.end_length));
        at += line.length + line.end_length;
    }
    // The table goes in front of the text, the NUL behind it included.
    const int32_t n = offsets->count;
    if (ok) {
        mb->data[length] = 0;
        mb->count = length + 1;
        const int32_t limit = mb->limit;
        mb->limit = 0;
        ok = n == 0 || (int64_t(n) * 8 + mb->count <= INT32_MAX &&
                        membuf_insert(mb, nullptr, 0, n * 8) != nullptr);
        mb->limit = limit;
    }
    if (!ok) {
        membuf_free(offsets);
        mb->count = 0;
        mb->element_size = 8;
        return -1;
    }
    char **lines = reinterpret_cast<char **>(mb->data);
    const uint64_t *starts = reinterpret_cast<const uint64_t *>(offsets->data);
    char *text = mb->data + int64_t(n) * 8;
    for (int32_t i = 0; i < n; i++) lines[i] = text + starts[i];
    mb->element_size = 8;
    mb->count = n;
    mb->position = 0;
    membuf_free(offsets);
    return 0;
}

char *membuf_read_line(MemBuf *mb, char *buffer, int32_t size) {
    if (!mb || !buffer || size <= 0) return nullptr;
    if (mb->position < 0 || mb->position >= mb->count) return nullptr;
    const char *p = mb->data + mb->position;
    LineSpan line = line_span(p, mb->count - mb->position);
    const int64_t n = line.length < size - 1 ? line.length : size - 1;
    memcpy(buffer, p, size_t(n));
    buffer[n] = 0;
    mb->position += int32_t(line.length + line.end_length);
    return buffer;
}

char *membuf_next_line(MemBuf *mb) {
    if (!mb || mb->position < 0 || mb->position >= mb->count) return nullptr;
    const int32_t at = mb->position;
    LineSpan line = line_span(mb->data + at, mb->count - at);
    if (line.end_length > 0) {
        memset(mb->data + at + line.length, 0, size_t(line.end_length));
        mb->position += int32_t(line.length + line.end_length);
        return mb->data + at;
    }
    if (membuf_reserve(mb, int64_t(mb->count) + 1) != 0) return nullptr;
    mb->data[mb->count] = 0;
    mb->position = mb->count;
    return mb->data + at;
}

int membuf_read_stdin_line(MemBuf *mb) {
    if (!mb) return -1;
    mb->count = 0;
    mb->element_size = 1;
    int rc = 0;
    flockfile(stdin);
    for (;;) {
        int c = getc_unlocked(stdin);
        if (c == EOF) {
            rc = -1;
            break;
        }
        if (c == '\n') break;
        if (mb->count >= mb->capacity && membuf_grow(mb, int64_t(mb->count) + 1, 0) != 0) {
            rc = -1;
            break;
        }
        mb->data[mb->count++] = char(c);
    }
    funlockfile(stdin);
    if (rc == 0) {
        char nul = 0;
        if (!membuf_append(mb, &nul, 1)) rc = -1;
    }
    return rc;
}

MemBuf *membuf_new_stdin_line() {
    MemBuf *mb = membuf_new();
    membuf_read_stdin_line(mb);
    return mb;
}
