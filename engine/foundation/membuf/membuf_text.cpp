// Strings in byte MemBufs: appending, paths, formatting, search and replace.
#include "engine/foundation/membuf/membuf_text.h"

#include "engine/foundation/membuf/membuf_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A text continued in place: when the append fails the text is as before,
// its counted NUL included.
class KeepText {
  public:
    explicit KeepText(MemBuf *mb)
        : mb_(mb), count_(mb->count), had_nul_(mb->count > 0 && mb->data[mb->count - 1] == 0) {}
    char *fail() {
        mb_->count = count_;
        if (had_nul_) mb_->data[count_ - 1] = 0;
        return nullptr;
    }
    char *result(char *r) { return r ? r : fail(); }

  private:
    MemBuf *mb_;
    int32_t count_;
    bool had_nul_;
};

}  // namespace

char *membuf_append_text(MemBuf *mb, const char *s, int64_t len, int nul) {
    const int64_t total = len + (nul >= 0 ? 1 : 0);
    if (total <= 0) return mb->data ? mb->data + mb->count : nullptr;
    if (int64_t(mb->count) + total > INT32_MAX) {
        membuf_record_error(538);
        return nullptr;
    }
    // A text is never cut to a count limit: it goes whole or not at all.
    if (mb->limit > 0 && int64_t(mb->count) + total > mb->limit) return nullptr;
    // Rebase a source inside the buffer across the reallocation.
    int64_t offset = -1;
    if (s && mb->data && s >= mb->data && s < mb->data + mb->capacity) offset = s - mb->data;
    const int32_t at = mb->count;
    if (membuf_grow(mb, int64_t(at) + total, 0) != 0) return nullptr;
    if (offset >= 0) s = mb->data + offset;
    char *p = mb->data + at;
    if (len > 0) memmove(p, s, size_t(len));
    if (nul >= 0) p[len] = 0;
    mb->count = int32_t(at + (nul == 0 ? len : total));
    return p;
}

char *membuf_append_str(MemBuf *mb, const char *str) {
    if (!str || !membuf_is_bytes(mb)) return nullptr;
    return membuf_append_text(mb, str, int64_t(strlen(str)), 1);
}

char *membuf_append_range(MemBuf *mb, const char *begin, const char *end) {
    if (!begin || !end || begin > end || !membuf_is_bytes(mb)) return nullptr;
    return membuf_append_text(mb, begin, int64_t(strnlen(begin, size_t(end - begin))), 1);
}

char *membuf_strcat_counted(MemBuf *mb, const char *str) {
    if (!str || !membuf_is_bytes(mb)) return nullptr;
    KeepText keep(mb);
    membuf_drop_counted_nul(mb);
    return keep.result(membuf_append_text(mb, str, int64_t(strlen(str)), 1));
}

char *membuf_strcat(MemBuf *mb, const char *str) {
    if (!str || !membuf_is_bytes(mb)) return nullptr;
    KeepText keep(mb);
    membuf_drop_counted_nul(mb);
    return keep.result(membuf_append_text(mb, str, int64_t(strlen(str)), 0));
}

namespace {

char *append_component(MemBuf *mb, const char *str, const char *separator) {
    membuf_drop_counted_nul(mb);
    if (!str) return membuf_append_text(mb, "", 0, 1) ? mb->data : nullptr;
    const int32_t before = mb->count;
    if (separator && *separator && mb->count > 0 &&
        !membuf_append_text(mb, separator, int64_t(strlen(separator)), -1))
        return nullptr;
    if (!membuf_append_text(mb, str, int64_t(strlen(str)), 1)) {
        mb->count = before;  // no separator without its component
        return nullptr;
    }
    return mb->data;
}

}  // namespace

char *membuf_append_component(MemBuf *mb, const char *str, const char *separator) {
    if (!membuf_is_bytes(mb)) return nullptr;
    KeepText keep(mb);
    return keep.result(append_component(mb, str, separator));
}

char *membuf_path_append(MemBuf *mb, const char *component) {
    if (!component || !membuf_is_bytes(mb)) return nullptr;
    KeepText keep(mb);
    membuf_drop_counted_nul(mb);
    if (mb->count > 0 && mb->data[mb->count - 1] == '/') {
        if (mb->count == 1) return keep.result(append_component(mb, component, nullptr));
        mb->count--;
    }
    return keep.result(append_component(mb, component, "/"));
}

void *membuf_add_fixed_string(MemBuf *mb, const char *str) {
    const int32_t width = mb->element_size;
    if (width <= 1) return nullptr;
    std::string copy = str ? std::string(str, strnlen(str, size_t(width - 1))) : std::string();
    char *p = static_cast<char *>(membuf_append(mb, nullptr, 1));
    if (p) memcpy(p, copy.data(), copy.size());
    return p;
}

void membuf_numbered_name(MemBuf *mb, const char *name, int n) {
    if (!name) return;
    if (n == 0) {
        membuf_strcat(mb, name);
        return;
    }
    const char *slash = strrchr(name, '/');
    const char *dot = strrchr(slash ? slash : name, '.');
    if (dot)
        membuf_printf(mb, "%.*s-%d%s", int(dot - name), name, n, dot);
    else
        membuf_printf(mb, "%s-%d", name, n);
}

// ---- Formatting ----

char *membuf_vprintf_sep(MemBuf *mb, const char *separator, const char *fmt, va_list ap) {
    if (!fmt || !membuf_is_bytes(mb)) return nullptr;
    const int32_t original = mb->count;
    membuf_drop_counted_nul(mb);
    const bool dropped = mb->count != original;
    auto fail = [&]() -> char * {
        mb->count = original;
        if (dropped)
            mb->data[original - 1] = 0;
        else if (mb->data && original < mb->capacity)
            mb->data[original] = 0;
        return nullptr;
    };
    const size_t sep_len = separator && mb->count > 0 ? strlen(separator) : 0;
    if (membuf_grow(mb, int64_t(mb->count) + int64_t(sep_len) + int64_t(strlen(fmt)) + 1, 0) != 0)
        return fail();
    if (sep_len) memcpy(mb->data + mb->count, separator, sep_len);
    mb->count += int32_t(sep_len);
    char *text = mb->data + mb->count;
    va_list again;
    va_copy(again, ap);
    int len = vsnprintf(text, size_t(mb->capacity - mb->count), fmt, ap);
    if (len >= 0 && len >= mb->capacity - mb->count) {
        if (membuf_grow(mb, int64_t(mb->count) + len + 1, 0) != 0) {
            va_end(again);
            return fail();
        }
        text = mb->data + mb->count;
        len = vsnprintf(text, size_t(mb->capacity - mb->count), fmt, again);
    }
    va_end(again);
    if (len < 0) return fail();
    mb->count += len;
    return text;
}

char *membuf_vprintf(MemBuf *mb, const char *fmt, va_list ap) {
    return membuf_vprintf_sep(mb, nullptr, fmt, ap);
}

char *membuf_printf(MemBuf *mb, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char *r = membuf_vprintf_sep(mb, nullptr, fmt, ap);
    va_end(ap);
    return r;
}

char *membuf_printf_sep(MemBuf *mb, const char *separator, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char *r = membuf_vprintf_sep(mb, separator, fmt, ap);
    va_end(ap);
    return r;
}

char *membuf_vprintf_word(MemBuf *mb, const char *fmt, va_list ap) {
    return membuf_vprintf_sep(mb, " ", fmt, ap);
}

char *membuf_printf_word(MemBuf *mb, const char *fmt, ...) {
    const char *separator = " ";
    if (membuf_is_bytes(mb) && mb->count > 0) {
        int32_t last = mb->count - 1;
        if (mb->data[last] == 0 && last > 0) last--;
        if (strchr(" \t\n\r", mb->data[last]) && mb->data[last]) separator = nullptr;
    }
    va_list ap;
    va_start(ap, fmt);
    char *r = membuf_vprintf_sep(mb, separator, fmt, ap);
    va_end(ap);
    return r;
}

char *membuf_sprintf(MemBuf *mb, const char *fmt, ...) {
    if (!membuf_is_bytes(mb)) return nullptr;
    mb->count = 0;
    va_list ap;
    va_start(ap, fmt);
    char *r = membuf_vprintf_sep(mb, nullptr, fmt, ap);
    va_end(ap);
    return r;
}

char *membuf_vinsert_printf(MemBuf *mb, int32_t index, const char *fmt, va_list ap) {
    if (!membuf_is_bytes(mb) || index < 0 || index > mb->count) return nullptr;
    MemBuf *tmp = membuf_new();
    char *result = nullptr;
    if (membuf_vprintf_sep(tmp, nullptr, fmt, ap)) {
        // The zero byte appended first ends up as the open NUL behind the text.
        if (membuf_append(mb, nullptr, 1)) {
            result = tmp->count > 0
                         ? static_cast<char *>(membuf_insert(mb, tmp->data, index, tmp->count))
                         : mb->data + index;
            mb->count--;
        }
    }
    membuf_free(tmp);
    return result;
}

char *membuf_insert_printf(MemBuf *mb, int32_t index, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char *r = membuf_vinsert_printf(mb, index, fmt, ap);
    va_end(ap);
    return r;
}

// ---- Searching and replacing ----

int32_t membuf_find_bytes(const MemBuf *mb, const void *bytes, int32_t n) {
    if (mb->position < 0 || n <= 0 || !bytes || !mb->data) return -1;
    if (int64_t(mb->position) + n > mb->count) return -1;
    const void *hit =
        memmem(mb->data + mb->position, size_t(mb->count - mb->position), bytes, size_t(n));
    return hit ? int32_t(static_cast<const char *>(hit) - mb->data) : -1;
}

int32_t membuf_find_str(const MemBuf *mb, const char *str) {
    return str ? membuf_find_bytes(mb, str, int32_t(strlen(str))) : -1;
}

int32_t membuf_find_strz(const MemBuf *mb, const char *str) {
    return str ? membuf_find_bytes(mb, str, int32_t(strlen(str) + 1)) : -1;
}

int32_t membuf_replace_next(MemBuf *mb, const char *old_text, const char *new_text) {
    if (!old_text || !*old_text || !new_text || !membuf_is_bytes(mb)) return -1;
    const int32_t index = membuf_find_str(mb, old_text);
    if (index < 0) return -1;
    // The replacement may come from the text it is about to change.
    const std::string replacement(new_text);
    const int32_t old_len = int32_t(strlen(old_text));
    const int32_t new_len = int32_t(replacement.size());
    if (new_len > old_len) {
        if (!membuf_insert(mb, nullptr, index + old_len, new_len - old_len)) return -1;
    } else if (new_len < old_len) {
        membuf_remove(mb, nullptr, index + new_len, old_len - new_len);
    }
    memcpy(mb->data + index, replacement.data(), size_t(new_len));
    mb->position = index + new_len;
    return index;
}

int32_t membuf_replace_all(MemBuf *mb, const char *old_text, const char *new_text) {
    int32_t n = 0;
    mb->position = 0;
    while (membuf_replace_next(mb, old_text, new_text) >= 0) n++;
    mb->position = 0;
    return n;
}

int32_t membuf_copy_replace_all(MemBuf *dst, const MemBuf *src, const char *old_text,
                                const char *new_text) {
    if (membuf_copy(dst, src) != 0) return -1;
    return membuf_replace_all(dst, old_text, new_text);
}

// ---- Constructors ----

MemBuf *membuf_new_str(const char *str) {
    MemBuf *mb = membuf_new();
    if (str) membuf_append_str(mb, str);
    return mb;
}

MemBuf *membuf_alloc_str(const char *str) {
    MemBuf *mb = membuf_alloc(0, 0);
    if (mb && str && !membuf_append_str(mb, str)) membuf_destroy(&mb);
    return mb;
}

MemBuf *membuf_new_numbered_name(const char *name, int n) {
    MemBuf *mb = membuf_new();
    membuf_numbered_name(mb, name, n);
    return mb;
}

MemBuf *membuf_alloc_numbered_name(const char *name, int n) {
    MemBuf *mb = membuf_alloc(0, 0);
    if (mb) membuf_numbered_name(mb, name, n);
    return mb;
}

MemBuf *membuf_new_vprintf(const char *fmt, va_list ap) {
    MemBuf *mb = membuf_new();
    membuf_vprintf_sep(mb, nullptr, fmt, ap);
    return mb;
}

MemBuf *membuf_new_printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    MemBuf *mb = membuf_new_vprintf(fmt, ap);
    va_end(ap);
    return mb;
}

MemBuf *membuf_alloc_printf(const char *fmt, ...) {
    MemBuf *mb = membuf_alloc(0, 0);
    if (!mb) return nullptr;
    va_list ap;
    va_start(ap, fmt);
    if (!membuf_vprintf_sep(mb, nullptr, fmt, ap)) membuf_destroy(&mb);
    va_end(ap);
    return mb;
}

MemBuf *membuf_new_replace_all(const MemBuf *src, const char *old_text, const char *new_text) {
    MemBuf *mb = membuf_new();
    membuf_copy_replace_all(mb, src, old_text, new_text);
    return mb;
}
