// Simulated read errors: up to two byte ranges of a medium whose reads fail
// with EIO a given number of times.
#pragma once

#include <cstdint>

constexpr int kSreRanges = 2;

struct SreList {
    int32_t count;  // ranges held, 0..2
    int64_t start[kSreRanges];
    int64_t end[kSreRanges];  // exclusive
    int32_t remaining[kSreRanges];
};

SreList *sre_new(int64_t start, int64_t end, int32_t count);
// Appends a range while fewer than two are held; a third is ignored.
void sre_add(SreList *list, int64_t start, int64_t end, int32_t count);
void sre_init(SreList *list, int64_t start, int64_t end, int32_t count);
void sre_clear(SreList *list);
// 1 when a read of [offset, offset + length) fails: the first range with
// failures left that overlaps it loses one. Else 0.
int sre_hit(SreList *list, int64_t offset, int64_t length);
void sre_free(SreList **list);
