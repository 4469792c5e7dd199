#include "engine/foundation/containers/strlist.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/membuf/membuf.h"

#include <cstdlib>
#include <cstring>

StrList *strlist_new() {
    auto *list = static_cast<StrList *>(calloc(1, sizeof(StrList)));
    if (!list) {
        add_error(456);
        return nullptr;
    }
    list->index = membuf_alloc(128, 128);
    list->chars = membuf_alloc(0, 0);
    if (!list->index || !list->chars) {
        add_error(457);
        strlist_free(&list);
        return nullptr;
    }
    list->index->element_size = sizeof(StrListEntry);
    return list;
}

void strlist_free(StrList **list) {
    if (!list || !*list) return;
    membuf_destroy(&(*list)->index);
    membuf_destroy(&(*list)->chars);
    free(*list);
    *list = nullptr;
}

const void *strlist_add_bytes(StrList *list, const void *bytes, int32_t n) {
    if (!list || n < 0 || int64_t(list->chars->count) + n > INT32_MAX) return nullptr;
    const StrListEntry e{uint32_t(list->chars->count), uint32_t(n)};
    if (!membuf_push(list->index, &e)) return nullptr;
    if (n == 0) return list->chars->data ? list->chars->data + e.offset : "";
    void *copy = membuf_append(list->chars, bytes, n);
    if (!copy) {
        --list->index->count;  // no entry without its bytes
        return nullptr;
    }
    return copy;
}

int strlist_add(StrList *list, const char *string) {
    const size_t n = strlen(string) + 1;
    if (n > size_t(INT32_MAX)) return -1;
    return strlist_add_bytes(list, string, int32_t(n)) ? 0 : -1;
}

int strlist_count(const StrList *list) {
    return list ? list->index->count : 0;
}

const char *strlist_get(const StrList *list, int i, int32_t *length) {
    if (!list || i < 0 || i >= list->index->count) return nullptr;
    const auto *e = reinterpret_cast<const StrListEntry *>(list->index->data) + i;
    if (length) *length = int32_t(e->length);
    return e->length ? list->chars->data + e->offset : "";
}
