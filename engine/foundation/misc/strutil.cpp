#include "engine/foundation/misc/strutil.h"

#include <strings.h>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<char> g_slash_replacement{0};

inline bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

inline unsigned char lower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

}  // namespace

int str_begins_with(const char *text, const char *prefix) {
    for (; *prefix; ++text, ++prefix)
        if (*text != *prefix) return 0;
    return 1;
}

const char *str_skip_prefix(const char *text, const char *prefix) {
    size_t n = strlen(prefix);
    return strncmp(text, prefix, n) == 0 ? text + n : nullptr;
}

const char *path_skip_folder(const char *path, const char *folder) {
    if (!path || !folder) return nullptr;
    size_t n = strlen(folder);
    if (strncmp(path, folder, n) != 0 || path[n] != '/') return nullptr;
    return path + n + 1;
}

int str_ends_with_nocase(const char *text, const char *suffix) {
    if (!text || !suffix) return 0;
    size_t t = strlen(text), s = strlen(suffix);
    return t >= s && strcasecmp(text + t - s, suffix) == 0;
}

int mem_ends_with(const void *bytes, size_t length, const char *suffix) {
    size_t s = strlen(suffix);
    return length >= s && memcmp(static_cast<const char *>(bytes) + length - s, suffix, s) == 0;
}

const char *mem_find_str(const void *bytes, size_t length, const char *needle) {
    size_t n = strlen(needle);
    if (!n) return static_cast<const char *>(bytes);
    return static_cast<const char *>(memmem(bytes, length, needle, n));
}

const char *mem_find_str_nocase(const void *bytes, size_t length, const char *needle) {
    auto *b = static_cast<const unsigned char *>(bytes);
    auto *nd = reinterpret_cast<const unsigned char *>(needle);
    size_t n = strlen(needle);
    if (!n) return static_cast<const char *>(bytes);
    if (n > length) return nullptr;
    const unsigned char first = lower(nd[0]);
    for (size_t i = 0; i + n <= length; ++i) {
        if (lower(b[i]) != first) continue;
        size_t k = 1;
        while (k < n && lower(b[i + k]) == lower(nd[k])) ++k;
        if (k == n) return reinterpret_cast<const char *>(b + i);
    }
    return nullptr;
}

int mem_is_ascii(const void *bytes, size_t length) {
    auto *b = static_cast<const unsigned char *>(bytes);
    for (size_t i = 0; i < length; ++i)
        if (b[i] & 0x80) return 0;
    return 1;
}

int str_ncopy(char *dst, const char *src, int size) {
    if (size <= 0) return 0;
    size_t n = strnlen(src, size_t(size) - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
    return int(n) + 1;
}

void copy_bytes_cstr(char *dst, size_t size, const void *src, size_t length) {
    if (!size) return;
    size_t n = length < size - 1 ? length : size - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
}

uint32_t str_hash131(const char *text) {
    uint32_t h = 0;
    for (const char *p = text; *p; ++p)
        h = h * 131 + uint32_t(int32_t(static_cast<signed char>(*p)));
    return h;
}

void str_upper_ascii(char *text) {
    for (char *p = text; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = char(*p - 32);
}

void str_lower_ascii(char *text) {
    for (char *p = text; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = char(*p + 32);
}

char *str_rtrim_end(char *text) {
    char *end = text + strlen(text);
    while (end > text && is_blank(end[-1])) --end;
    *end = 0;
    return end;
}

void str_rtrim(char *text) {
    str_rtrim_end(text);
}

void str_ltrim(char *text) {
    char *p = text;
    while (is_blank(*p)) ++p;
    if (p == text || !*p) return;
    memmove(text, p, strlen(p) + 1);
}

void str_trim(char *text) {
    str_rtrim(text);
    str_ltrim(text);
}

const char *str_unescape(const char *text) {
    thread_local char out[1024];
    size_t n = 0;
    for (const char *p = text; *p && n < sizeof out - 1; ++p) {
        char c = *p;
        if (c == '\\' && p[1]) {
            c = *++p;
            switch (c) {
                case 'e':
                    c = 27;
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 't':
                    c = '\t';
                    break;
                default:
                    break;
            }
        }
        out[n++] = c;
    }
    out[n] = 0;
    return out;
}

int str_replace(const char *pattern, const char *replacement, const char *text, char *buffer,
                int size, int count) {
    if (size <= 0) return -1;
    const size_t plen = strlen(pattern), rlen = strlen(replacement);
    const size_t cap = size_t(size) - 1;
    size_t out = 0;
    int done = 0;
    auto put = [&](const char *src, size_t n) {
        if (out + n > cap) {
            memcpy(buffer + out, src, cap - out);
            out = cap;
            buffer[out] = 0;
            return false;
        }
        memcpy(buffer + out, src, n);
        out += n;
        return true;
    };
    const char *p = text;
    while (plen && (count == 0 || done < count)) {
        const char *hit = strstr(p, pattern);
        if (!hit) break;
        if (!put(p, size_t(hit - p)) || !put(replacement, rlen)) return -1;
        ++done;
        p = hit + plen;
    }
    if (!put(p, strlen(p))) return -1;
    buffer[out] = 0;
    return done;
}

int str_replace_in_place(const char *pattern, const char *replacement, char *buffer, int size,
                         int count) {
    if (size <= 0) return 0;
    char *tmp = static_cast<char *>(malloc(size_t(size)));
    if (!tmp) return -1;
    int n = str_replace(pattern, replacement, buffer, tmp, size, count);
    if (n >= 0) memcpy(buffer, tmp, strlen(tmp) + 1);
    free(tmp);
    return n;
}

int str_replace_first_in_place(const char *pattern, const char *replacement, char *buffer,
                               int size) {
    return str_replace_in_place(pattern, replacement, buffer, size, 1);
}

void name_replace_slashes(char *name) {
    const char c = g_slash_replacement;
    if (!c) return;
    for (char *p = name; *p; ++p)
        if (*p == '/') *p = c;
}

void set_slash_replacement(char c) {
    g_slash_replacement = c;
}

char *str_printf_alloc(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    char *s = nullptr;
    int n = vasprintf(&s, format, ap);
    va_end(ap);
    return n < 0 ? nullptr : s;
}

void **single_item_list(void *pointer) {
    thread_local void *list[1];
    list[0] = pointer;
    return list;
}
