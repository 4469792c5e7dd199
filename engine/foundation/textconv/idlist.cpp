#include "engine/foundation/textconv/idlist.h"

#include <cstdlib>
#include <cstring>

namespace {

IdEntry *g_head = nullptr;
int32_t g_next_number = 0;

constexpr size_t kNameMax = sizeof(IdEntry::name) - 1;

}  // namespace

IdEntry *idlist_find(const char *name) {
    for (IdEntry *e = g_head; e; e = e->next)
        if (strncmp(e->name, name, kNameMax) == 0) return e;
    return nullptr;
}

IdEntry *idlist_find_id(int32_t number) {
    for (IdEntry *e = g_head; e; e = e->next)
        if (e->number == number) return e;
    return nullptr;
}

IdEntry *idlist_get_or_add(const char *name) {
    if (IdEntry *e = idlist_find(name)) return e;
    auto *e = static_cast<IdEntry *>(calloc(1, sizeof(IdEntry)));
    if (!e) return nullptr;
    strncpy(e->name, name, kNameMax);
    e->number = g_next_number++;
    IdEntry **tail = &g_head;
    while (*tail) tail = &(*tail)->next;
    *tail = e;
    return e;
}

void idlist_clear() {
    while (g_head) {
        IdEntry *next = g_head->next;
        free(g_head);
        g_head = next;
    }
    g_next_number = 0;
}
