#include "engine/foundation/fsutil/ptr_list.h"

#include "engine/foundation/membuf/membuf.h"

#include <cstdlib>
#include <cstring>

namespace {

void free_strings(MemBuf *mb) {
    char **items = reinterpret_cast<char **>(mb->data);
    for (int32_t i = 0; items && i < mb->count; i++) free(items[i]);
    mb->count = 0;
}

}  // namespace

MemBuf *strptr_list_new() {
    MemBuf *mb = membuf_new();
    mb->element_size = 8;
    mb->release = free_strings;
    return mb;
}

void strptr_list_own(MemBuf *list) {
    if (list && list->element_size == 8 && !list->release) list->release = free_strings;
}

int strptr_list_add(MemBuf *list, const char *text) {
    if (!list || !text || list->element_size != 8) return -1;
    char *copy = strdup(text);
    if (!copy) return -1;
    if (!membuf_push(list, &copy)) {
        free(copy);
        return -1;
    }
    return 0;
}

const char *strptr_list_get(const MemBuf *list, int32_t i) {
    if (!list || i < 0 || i >= list->count || list->element_size != 8) return nullptr;
    return reinterpret_cast<char *const *>(list->data)[i];
}
