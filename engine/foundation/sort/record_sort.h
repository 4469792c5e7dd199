// In-place sort of an array of fixed-size records with a compare callback
// (introsort: quicksort on a median of three, heapsort when the splits go
// bad, insertion sort for short ranges). Records move in the array itself,
// so the passes run over memory in order. Not stable.
#pragma once

#include "engine/foundation/sort/sort.h"

#include <cstdint>

// scratch holds 2 * record_size bytes.
void record_sort(void *base, int64_t n, int32_t record_size, sort_compare_fn compare,
                 void *user_data, void *scratch);

// A record's prefix and position.
struct SortEntry {
    uint64_t word[2];
    int64_t index;
};

// Fills entries[0, n) with the records' prefixes and positions and sorts
// them with the compares and moves record_sort makes on the records (the
// comparison called only on equal prefixes), so that entries[i].index is
// the record record_sort would put at i, equal records included. entries
// holds n + 2.
void record_sort_entries(const void *base, int64_t n, int32_t record_size, sort_compare_fn compare,
                         void *user_data, sort_prefix_fn prefix, SortEntry *entries);
