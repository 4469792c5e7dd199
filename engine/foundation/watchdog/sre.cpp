#include "engine/foundation/watchdog/sre.h"

#include <algorithm>
#include <cstdlib>

SreList *sre_new(int64_t start, int64_t end, int32_t count) {
    SreList *list = static_cast<SreList *>(calloc(1, sizeof(SreList)));
    if (list) sre_init(list, start, end, count);
    return list;
}

void sre_add(SreList *list, int64_t start, int64_t end, int32_t count) {
    if (!list || list->count >= kSreRanges || list->count < 0) return;
    int i = list->count++;
    list->start[i] = start;
    list->end[i] = end;
    list->remaining[i] = count;
}

void sre_init(SreList *list, int64_t start, int64_t end, int32_t count) {
    if (!list) return;
    sre_clear(list);
    sre_add(list, start, end, count);
}

void sre_clear(SreList *list) {
    if (list) *list = SreList{};
}

int sre_hit(SreList *list, int64_t offset, int64_t length) {
    if (!list) return 0;
    for (int i = 0; i < list->count && i < kSreRanges; i++) {
        if (list->remaining[i] <= 0) continue;
        if (std::max(list->start[i], offset) < std::min(list->end[i], offset + length)) {
            list->remaining[i]--;
            return 1;
        }
    }
    return 0;
}

void sre_free(SreList **list) {
    if (!list) return;
    free(*list);
    *list = nullptr;
}
