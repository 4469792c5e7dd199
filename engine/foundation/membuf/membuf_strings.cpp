// String lists in pointer MemBufs, and splitting text into them.
#include "engine/foundation/membuf/membuf_text.h"

#include "engine/foundation/membuf/membuf_internal.h"

#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>

namespace {

bool is_delimiter(const char *delimiters, char c) {
    return c && delimiters && strchr(delimiters, c);
}

// Empties the buffer as a byte buffer, ready to take the strings.
void start_strings(MemBuf *mb) {
    mb->count = 0;
    mb->element_size = 1;
}

// A list that could not be built is left empty.
int32_t grow_failed(MemBuf *mb) {
    mb->count = 0;
    mb->element_size = 8;
    return -10;
}

// The strings appended since start_strings become the pointer table.
int32_t finish_strings(MemBuf *mb) {
    return membuf_index_strings(mb, 1) != 0 ? grow_failed(mb) : mb->count;
}

}  // namespace

char *membuf_add_strdup(MemBuf *mb, const char *str) {
    if (!str) return nullptr;
    mb->element_size = 8;
    char *copy = strdup(str);
    if (!copy) {
        membuf_record_error(224);
        return nullptr;
    }
    if (!membuf_push(mb, &copy)) {
        free(copy);
        return nullptr;
    }
    return copy;
}

char *membuf_add_asprintf(MemBuf *mb, const char *fmt, ...) {
    if (!fmt) return nullptr;
    char *text = nullptr;
    va_list ap;
    va_start(ap, fmt);
    int len = vasprintf(&text, fmt, ap);
    va_end(ap);
    if (len < 0) return nullptr;
    mb->element_size = 8;
    if (!membuf_push(mb, &text)) {
        free(text);
        return nullptr;
    }
    return text;
}

void membuf_free_ptrs(MemBuf *mb) {
    if (!mb || mb->element_size != 8 || !mb->data) return;
    char **items = reinterpret_cast<char **>(mb->data);
    for (int32_t i = 0; i < mb->count; i++) {
        free(items[i]);
        items[i] = nullptr;
    }
}

int membuf_index_strings(MemBuf *mb, int pointers) {
    if (mb->element_size != 0 && mb->element_size != 1) return -1;
    int32_t n = 0;
    for (const char *p = mb->data, *end = mb->data + mb->count; p && p < end; n++) {
        p = static_cast<const char *>(memchr(p, 0, size_t(end - p)));
        if (!p) break;
        p++;
    }
    if (n == 0) {
        mb->element_size = 8;
        mb->count = 0;
        return 0;
    }
    const int32_t text_bytes = mb->count;
    // Up to count delimiters: the table alone can outgrow what a buffer holds.
    const int64_t table_bytes = int64_t(n) * 8;
    if (table_bytes + text_bytes > INT32_MAX) {
        membuf_record_error(538);
        return -1;
    }
    if (!membuf_insert(mb, nullptr, 0, int32_t(table_bytes))) return -1;
    mb->element_size = 8;
    mb->count = n;
    uint64_t *table = reinterpret_cast<uint64_t *>(mb->data);
    uint64_t offset = uint64_t(n) * 8;
    for (int32_t i = 0; i < n; i++) {
        table[i] = pointers ? uint64_t(reinterpret_cast<uintptr_t>(mb->data + offset)) : offset;
        offset +=
            strnlen(mb->data + offset, size_t(uint64_t(n) * 8 + uint64_t(text_bytes) - offset)) + 1;
    }
    return 0;
}

int membuf_strings_to_ptrs(MemBuf *mb) {
    return membuf_index_strings(mb, 1);
}

int membuf_strings_to_offsets(MemBuf *mb) {
    return membuf_index_strings(mb, 0);
}

int membuf_ptrs_to_offsets(MemBuf *mb) {
    if (mb->element_size != 8) return -12;
    uint64_t *table = reinterpret_cast<uint64_t *>(mb->data);
    const uintptr_t lo = reinterpret_cast<uintptr_t>(mb->data) + uintptr_t(mb->count) * 8;
    const uintptr_t hi = reinterpret_cast<uintptr_t>(mb->data) + uintptr_t(mb->capacity);
    for (int32_t i = 0; i < mb->count; i++) {
        if (!table[i]) continue;
        if (table[i] < lo || table[i] >= hi) return -12;
        table[i] -= reinterpret_cast<uintptr_t>(mb->data);
    }
    return 0;
}

int membuf_offsets_to_ptrs(MemBuf *mb) {
    if (mb->element_size != 8) return -12;
    uint64_t *table = reinterpret_cast<uint64_t *>(mb->data);
    for (int32_t i = 0; i < mb->count; i++) {
        if (!table[i]) continue;
        if (table[i] < uint64_t(mb->count) * 8 || table[i] >= uint64_t(mb->capacity)) return -12;
        table[i] += reinterpret_cast<uintptr_t>(mb->data);
    }
    return 0;
}

int32_t membuf_split(MemBuf *mb, const char *delimiters, const char *text, int32_t length) {
    start_strings(mb);
    if (!text || length < 0) {
        mb->element_size = 8;
        return 0;
    }
    const int32_t len = int32_t(length ? strnlen(text, size_t(length)) : strlen(text));
    if (len == 0) {
        mb->element_size = 8;
        return 0;
    }
    char *copy = membuf_append_text(mb, text, len, 1);
    if (!copy) return grow_failed(mb);
    for (int32_t i = 0; i < len; i++)
        if (is_delimiter(delimiters, copy[i])) copy[i] = 0;
    return finish_strings(mb);
}

int32_t membuf_split_words(MemBuf *mb, const char *delimiters, const char *text, int32_t length) {
    start_strings(mb);
    if (!text || length < 0) {
        mb->element_size = 8;
        return 0;
    }
    const int32_t len = length ? length : int32_t(strlen(text));
    char *copy = membuf_append_text(mb, text, len, 1);
    if (!copy) return grow_failed(mb);
    // Compact in place: every word followed by one NUL.
    int32_t w = 0;
    bool in_word = false;
    for (int32_t r = 0; r < len; r++) {
        const char c = copy[r];
        if (c == 0 || is_delimiter(delimiters, c)) {
            if (in_word) copy[w++] = 0;
            in_word = false;
        } else {
            copy[w++] = c;
            in_word = true;
        }
    }
    if (in_word) copy[w++] = 0;
    mb->count = w;
    return finish_strings(mb);
}

int32_t membuf_split_fields(MemBuf *mb, const char *delimiters, const char *text) {
    if (!text || !*text || !delimiters) return 0;
    mb->element_size = 8;
    int32_t n = 0;
    const char *start = text;
    for (const char *p = text;; p++) {
        if (*p == 0 || is_delimiter(delimiters, *p)) {
            MembufField field{uint32_t(start - text), uint32_t(p - start)};
            if (!membuf_push(mb, &field)) return n;
            n++;
            if (*p == 0) return n;
            start = p + 1;
        }
    }
}

int32_t membuf_strings_from_ranges(MemBuf *mb, const char *text, ...) {
    if (!text) return 0;
    va_list ap;
    va_start(ap, text);
    int end_mark = -1;
    bool bad = false;
    {
        va_list scan;
        va_copy(scan, ap);
        for (;;) {
            int start = va_arg(scan, int);
            if (start < 0) {
                end_mark = start;
                break;
            }
            if (va_arg(scan, int) < 0) bad = true;
        }
        va_end(scan);
    }
    if (bad) {
        va_end(ap);
        return 0;
    }
    const bool trim_tail = end_mark == -2 || end_mark == -4;
    const bool trim_head = end_mark == -3 || end_mark == -4;
    start_strings(mb);
    for (;;) {
        int start = va_arg(ap, int);
        if (start < 0) break;
        int length = va_arg(ap, int);
        const char *s = text + start;
        size_t n = strnlen(s, size_t(length));
        if (trim_head)
            while (n > 0 && (*s == ' ' || *s == '\t')) s++, n--;
        if (trim_tail)
            while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) n--;
        if (!membuf_append_text(mb, s, int64_t(n), 1)) {
            va_end(ap);
            return grow_failed(mb);
        }
    }
    va_end(ap);
    return finish_strings(mb);
}

int32_t membuf_regex_split(MemBuf *mb, const regex_t *re, const char *text) {
    start_strings(mb);
    if (!re || !text) {
        mb->element_size = 8;
        return -1;
    }
    regmatch_t match[8];
    if (regexec(re, text, 8, match, 0) != 0) {
        mb->element_size = 8;
        return -1;
    }
    const size_t entries = re->re_nsub + 1 < 8 ? re->re_nsub + 1 : 8;
    for (size_t i = 0; i < entries; i++) {
        const regmatch_t &m = match[i];
        if (m.rm_so < 0) break;
        if (m.rm_eo < m.rm_so) {
            mb->count = 0;
            mb->element_size = 8;
            return -1;
        }
        if (!membuf_append_text(mb, text + m.rm_so, m.rm_eo - m.rm_so, 1)) return grow_failed(mb);
    }
    return finish_strings(mb);
}

void *membuf_split_path(MemBuf *mb, const char *path, int extension) {
    mb->count = 0;
    mb->element_size = 1;
    const char *p = path ? path : "";
    const size_t len = strlen(p);
    if (len > size_t(INT32_MAX) - 13) return nullptr;
    MembufSplitPath head{12, 0, 0};
    if (!membuf_append_text(mb, reinterpret_cast<const char *>(&head), 12, -1) ||
        !membuf_append_text(mb, p, int64_t(len), 1)) {
        mb->count = 0;
        return nullptr;
    }
    char *copy = mb->data + 12;
    char *slash = strrchr(copy, '/');
    if (!slash) return nullptr;
    *slash = 0;
    head.base = uint32_t(slash + 1 - mb->data);
    char *dot = extension ? strrchr(slash + 1, '.') : nullptr;
    if (dot) {
        *dot = 0;
        head.extension = uint32_t(dot + 1 - mb->data);
    }
    memcpy(mb->data, &head, sizeof head);
    return !extension || dot ? mb->data : nullptr;
}

MemBuf *membuf_new_split(const char *delimiters, const char *text, int32_t length) {
    MemBuf *mb = membuf_new();
    membuf_split(mb, delimiters, text, length);
    return mb;
}

MemBuf *membuf_alloc_split(const char *delimiters, const char *text, int32_t length) {
    MemBuf *mb = membuf_alloc(0, 0);
    if (mb && membuf_split(mb, delimiters, text, length) < 0) membuf_destroy(&mb);
    return mb;
}

MemBuf *membuf_new_split_path(const char *path, int extension) {
    MemBuf *mb = membuf_new();
    membuf_split_path(mb, path, extension);
    return mb;
}

MemBuf *membuf_alloc_split_path(const char *path, int extension) {
    MemBuf *mb = membuf_alloc(0, 0);
    if (mb) membuf_split_path(mb, path, extension);
    return mb;
}
