// String values of chosen keys of an XML property list: a plain scan over the
// text, no XML parser (the lists read here are small and machine-written).
#include "engine/foundation/membuf/membuf_io.h"

#include "engine/foundation/membuf/membuf_internal.h"

#include <cstring>

namespace {

bool at_tag(const char *p, const char *end, const char *tag) {
    size_t n = strlen(tag);
    return size_t(end - p) >= n && memcmp(p, tag, n) == 0;
}

const char *next_open(const char *p, const char *end) {
    const void *q = memchr(p, '<', size_t(end - p));
    return q ? static_cast<const char *>(q) : end;
}

}  // namespace

int membuf_read_plist_strings(MemBuf *mb, const char *path, const char *const *keys, int32_t n) {
    if (!mb || !path || n < 0 || (n > 0 && !keys)) return -1;
    mb->element_size = 1;
    mb->count = 0;
    if (n > 0 && !membuf_append(mb, nullptr, n * 8)) return -1;
    MemBuf *file = membuf_new();
    if (membuf_read_file(file, path) != 0) {
        membuf_free(file);
        mb->count = 0;
        return -1;
    }
    const char *p = file->data;
    const char *end = file->data + file->count;
    int32_t current = -1;
    bool ok = true;
    while (p < end && ok) {
        if (current < 0) {
            if (!at_tag(p, end, "<key>")) {
                p++;
                continue;
            }
            const char *name = p + 5;
            const char *stop = next_open(name, end);
            for (int32_t k = 0; k < n; k++) {
                if (keys[k] && strlen(keys[k]) == size_t(stop - name) &&
                    memcmp(keys[k], name, size_t(stop - name)) == 0) {
                    current = k;
                    break;
                }
            }
            if (current < 0) {
                p++;
                continue;
            }
            p = at_tag(stop, end, "</key>") ? stop + 6 : stop;
            continue;
        }
        p = next_open(p, end);
        if (p == end) break;
        const bool is_string = at_tag(p, end, "<string>");
        if (!is_string && !at_tag(p, end, "<integer>")) {
            current = -1;  // the tag is looked at again without a key
            continue;
        }
        const char *value = p + (is_string ? 8 : 9);
        const char *stop = next_open(value, end);
        if (stop == end) break;
        uint64_t *slot = reinterpret_cast<uint64_t *>(mb->data) + current;
        if (is_string || *slot == 0) {
            const uint64_t offset = uint64_t(mb->count);
            ok = membuf_append_text(mb, value, stop - value, 1) != nullptr;
            if (ok) reinterpret_cast<uint64_t *>(mb->data)[current] = offset;
        }
        p = stop + 1;
    }
    membuf_free(file);
    if (!ok) {
        mb->count = 0;
        return -1;
    }
    uint64_t *slots = reinterpret_cast<uint64_t *>(mb->data);
    for (int32_t k = 0; k < n; k++) {
        char *text = slots[k] ? mb->data + slots[k] : nullptr;
        memcpy(&slots[k], &text, sizeof text);
    }
    mb->element_size = 8;
    mb->count = n;
    return 0;
}

int membuf_read_plist_strings_v(MemBuf *mb, const char *path, va_list keys) {
    MemBuf *list = membuf_new();
    list->element_size = 8;
    while (const char *key = va_arg(keys, const char *)) membuf_push(list, &key);
    int rc = membuf_read_plist_strings(mb, path, reinterpret_cast<const char *const *>(list->data),
                                       list->count);
    membuf_free(list);
    return rc;
}

int membuf_read_plist(MemBuf *mb, const char *path, ...) {
    va_list ap;
    va_start(ap, path);
    int rc = membuf_read_plist_strings_v(mb, path, ap);
    va_end(ap);
    return rc;
}

MemBuf *membuf_new_plist_strings(const char *path, ...) {
    MemBuf *mb = membuf_new();
    va_list ap;
    va_start(ap, path);
    int rc = membuf_read_plist_strings_v(mb, path, ap);
    va_end(ap);
    if (rc != 0) {
        membuf_free(mb);
        return nullptr;
    }
    return mb;
}
