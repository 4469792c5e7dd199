// A bounded array of fixed-size records with a read cursor and sorting.
#pragma once

#include <cstdint>

struct MemBuf;

struct RecArray {
    void *user_data;
    uint8_t spare[16];
    int32_t cursor;     // next record of the sequential read
    int32_t max_count;  // 0: no maximum
    MemBuf *records;    // element size = record size
};

// An empty array, or NULL when memory runs out or record_size < 1.
RecArray *recarray_new(void *user_data, int32_t record_size, int32_t max_count);
void recarray_free(RecArray **array);
// Appends a copy: 0, or -1 when the maximum is reached or the copy cannot be made.
int recarray_add(RecArray *array, const void *record);
// Copies record i out: 0, or -1 unless 0 <= i < count.
int recarray_get(const RecArray *array, int32_t i, void *out);
// Copies the record at the cursor out and advances: 0, or -1 at the end or
// for a negative cursor.
int recarray_next(RecArray *array, void *out);
int32_t recarray_get_cursor(const RecArray *array);
void recarray_set_cursor(RecArray *array, int32_t cursor);
int32_t recarray_count(const RecArray *array);
void *recarray_user_data(const RecArray *array);
// Sorts with a qsort comparison; 0.
int recarray_sort(RecArray *array, int (*compare)(const void *, const void *));

// Descending order of signed 16-bit values: 1 when a < b, -1 when a > b.
int compare_i16_desc(const void *a, const void *b);
// Descending order of {numerator, denominator} signed 16-bit pairs by their
// quotients as floats.
int compare_ratio_desc(const void *a, const void *b);
