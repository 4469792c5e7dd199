// Taking items by name, the typed readers and the shared-object map.
#include "engine/foundation/archive/archive_internal.h"

#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"

#include <cstring>

namespace {

ArchiveItem *find_item(Archive *a, const char *name) {
    if (!name || !a->items) return nullptr;
    auto *items = reinterpret_cast<ArchiveItem *>(a->items->data);
    const int32_t n = a->items->count;
    if (!a->blocks) {
        // Cursor mode: items before the cursor are not found again.
        for (int32_t i = a->items->position; i < n; i++) {
            if (strcmp(items[i].name, name) != 0) continue;
            a->items->position = i + 1;
            return &items[i];
        }
        return nullptr;
    }
    ArchiveBlockEntry *b = archive_current_block(a);
    if (!b) return nullptr;
    const int32_t end = b->end_item < n ? b->end_item : n;
    for (int32_t i = b->first_item < 0 ? 0 : b->first_item; i < end; i++) {
        ArchiveItem *it = &items[i];
        if (it->taken || it->depth != b->depth || strcmp(it->name, name) != 0) continue;
        it->taken = 1;
        return it;
    }
    return nullptr;
}

// The item, or null with *rc set.
ArchiveItem *take(Archive *a, const char *name, int *rc) {
    if (!a || a->mode != ARCHIVE_MODE_READ) {
        *rc = ARCHIVE_WRONG_MODE;
        return nullptr;
    }
    ArchiveItem *it = find_item(a, name);
    *rc = it ? 0 : ARCHIVE_NOT_FOUND;
    return it;
}

// A number item as a signed 64-bit value; false for other types.
bool integer_value(const ArchiveItem *it, int64_t *v) {
    switch (it->type) {
        case 'c':
            *v = int8_t(it->value.bits);
            return true;
        case 'h':
            *v = int16_t(it->value.bits);
            return true;
        case 'l':
            *v = int32_t(it->value.bits);
            return true;
        case 'q':
            *v = int64_t(it->value.bits);
            return true;
        default:
            return false;
    }
}

int take_integer(Archive *a, const char *name, int64_t *v, uint8_t *type) {
    int rc;
    ArchiveItem *it = take(a, name, &rc);
    if (!it) return rc;
    if (!integer_value(it, v)) return ARCHIVE_NOT_FOUND;
    *type = it->type;
    return 0;
}

template <typename T>
int take_real(Archive *a, const char *name, T *out) {
    int rc;
    ArchiveItem *it = take(a, name, &rc);
    if (!it) return rc;
    int64_t v;
    if (integer_value(it, &v)) {
        *out = T(v);
    } else if (it->type == 'f') {
        float f;
        memcpy(&f, &it->value.bits, sizeof f);
        *out = T(f);
    } else if (it->type == 'd') {
        double d;
        memcpy(&d, &it->value.bits, sizeof d);
        *out = T(d);
    } else {
        return ARCHIVE_NOT_FOUND;
    }
    return 0;
}

// An item's bytes: only texts and byte blocks have any.
const uint8_t *item_bytes(const ArchiveItem *it, int32_t *length) {
    static const uint8_t empty[1] = {0};
    if ((it->type == 's' || it->type == 'b') && it->value.bytes) {
        *length = it->size;
        return it->value.bytes;
    }
    *length = 0;
    return empty;
}

// The bytes into the scratch buffer, with a NUL just past the count.
int to_scratch(Archive *a, const void *data, int32_t n) {
    MemBuf *s = a->scratch;
    s->element_size = 1;
    s->count = 0;
    if (membuf_reserve(s, int64_t(n) + 1) != 0) return -1;
    if (n > 0) memcpy(s->data, data, size_t(n));
    s->data[n] = 0;
    s->count = n;
    return 0;
}

int take_bytes(Archive *a, const char *name) {
    if (a && a->scratch) to_scratch(a, nullptr, 0);
    int rc;
    ArchiveItem *it = take(a, name, &rc);
    if (!it) return rc;
    int32_t n;
    const uint8_t *p = item_bytes(it, &n);
    return to_scratch(a, p, n);
}

int take_ref(Archive *a, const char *name, const void **data, int32_t *length) {
    int rc;
    ArchiveItem *it = take(a, name, &rc);
    if (!it) return rc;
    int32_t n;
    const uint8_t *p = item_bytes(it, &n);
    if (data) *data = p;
    if (length) *length = n;
    return 0;
}

}  // namespace

int unarchive_char(Archive *a, const char *name, int8_t *out) {
    int64_t v = 0;
    uint8_t type = 0;
    int rc = take_integer(a, name, &v, &type);
    if (rc != 0) return rc;
    if (out) *out = int8_t(uint8_t(uint64_t(v)));
    return type != 'c' && (v < -128 || v > 255) ? -1 : 0;
}

int unarchive_short(Archive *a, const char *name, int16_t *out) {
    int64_t v = 0;
    uint8_t type = 0;
    int rc = take_integer(a, name, &v, &type);
    if (rc != 0) return rc;
    if (out) *out = int16_t(uint16_t(uint64_t(v)));
    return (type == 'l' || type == 'q') && (v < -32768 || v > 65535) ? -1 : 0;
}

int unarchive_int(Archive *a, const char *name, int32_t *out) {
    int64_t v = 0;
    uint8_t type = 0;
    int rc = take_integer(a, name, &v, &type);
    if (rc != 0) return rc;
    if (out) *out = int32_t(uint32_t(uint64_t(v)));
    return type == 'q' && (v < INT32_MIN || v > int64_t(UINT32_MAX)) ? -1 : 0;
}

int unarchive_long(Archive *a, const char *name, int64_t *out) {
    int64_t v = 0;
    uint8_t type = 0;
    int rc = take_integer(a, name, &v, &type);
    if (rc == 0 && out) *out = v;
    return rc;
}

int unarchive_float(Archive *a, const char *name, float *out) {
    float v = 0;
    int rc = take_real(a, name, &v);
    if (rc == 0 && out) *out = v;
    return rc;
}

int unarchive_double(Archive *a, const char *name, double *out) {
    double v = 0;
    int rc = take_real(a, name, &v);
    if (rc == 0 && out) *out = v;
    return rc;
}

int unarchive_string(Archive *a, const char *name) {
    return take_bytes(a, name);
}

int unarchive_bytes(Archive *a, const char *name) {
    return take_bytes(a, name);
}

int unarchive_string_ref(Archive *a, const char *name, const char **text, int32_t *length) {
    const void *p = nullptr;
    int rc = take_ref(a, name, &p, length);
    if (rc == 0 && text) *text = static_cast<const char *>(p);
    return rc;
}

int unarchive_bytes_ref(Archive *a, const char *name, const void **data, int32_t *length) {
    return take_ref(a, name, data, length);
}

int unarchive_bytes_copy(Archive *a, const char *name, void *buf, int32_t length) {
    if (length < 0 || (!buf && length > 0)) return -1;
    const void *p = nullptr;
    int32_t n = 0;
    int rc = take_ref(a, name, &p, &n);
    if (rc != 0) return rc;
    const int32_t copied = n < length ? n : length;
    if (copied > 0) memcpy(buf, p, size_t(copied));
    if (length > copied) memset(static_cast<char *>(buf) + copied, 0, size_t(length - copied));
    if (n != length) log_printf("%s: count=%d n=%d", "unarchive_bytes_copy", length, n);
    return 0;
}

int unarchive_peek_name(Archive *a) {
    if (!a || a->mode != ARCHIVE_MODE_READ) return ARCHIVE_WRONG_MODE;
    const char *name = "";
    if (a->items && a->items->position >= 0 && a->items->position < a->items->count)
        name = reinterpret_cast<ArchiveItem *>(a->items->data)[a->items->position].name;
    return to_scratch(a, name, int32_t(strlen(name) + 1));
}

void *archive_lookup_shared(Archive *a, const void *key) {
    if (!a || !a->shared) return nullptr;
    SharedPair pair{key, nullptr};
    auto *found = static_cast<SharedPair *>(membuf_find_or_insert(a->shared, &pair));
    return found ? found->object : nullptr;
}

void archive_store_shared(Archive *a, const void *key, void *object) {
    if (!a || !a->shared) return;
    SharedPair pair{key, object};
    int32_t i = membuf_bsearch_index(a->shared, &pair);
    if (i >= 0)
        reinterpret_cast<SharedPair *>(a->shared->data)[i].object = object;
    else
        membuf_find_or_insert(a->shared, &pair);
}
