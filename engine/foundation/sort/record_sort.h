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
