#include "engine/foundation/containers/recarray.h"

#include "engine/foundation/membuf/membuf.h"

#include <cstdlib>
#include <cstring>

RecArray *recarray_new(void *user_data, int32_t record_size, int32_t max_count) {
    if (record_size < 1) return nullptr;
    auto *a = static_cast<RecArray *>(calloc(1, sizeof(RecArray)));
    if (!a) return nullptr;
    a->records = membuf_alloc(0, 0);
    if (!a->records) {
        free(a);
        return nullptr;
    }
    a->records->element_size = record_size;
    a->user_data = user_data;
    a->max_count = max_count;
    return a;
}

void recarray_free(RecArray **array) {
    if (!array || !*array) return;
    membuf_destroy(&(*array)->records);
    free(*array);
    *array = nullptr;
}

int recarray_add(RecArray *a, const void *record) {
    if (a->max_count > 0 && a->records->count >= a->max_count) return -1;
    return membuf_push(a->records, record) ? 0 : -1;
}

int recarray_get(const RecArray *a, int32_t i, void *out) {
    if (i < 0 || i >= a->records->count) return -1;
    const int32_t size = a->records->element_size;
    memcpy(out, a->records->data + int64_t(i) * size, size_t(size));
    return 0;
}

int recarray_next(RecArray *a, void *out) {
    if (recarray_get(a, a->cursor, out) != 0) return -1;
    ++a->cursor;
    return 0;
}

int32_t recarray_get_cursor(const RecArray *a) {
    return a->cursor;
}
void recarray_set_cursor(RecArray *a, int32_t cursor) {
    a->cursor = cursor;
}
int32_t recarray_count(const RecArray *a) {
    return a->records->count;
}
void *recarray_user_data(const RecArray *a) {
    return a->user_data;
}

int recarray_sort(RecArray *a, int (*compare)(const void *, const void *)) {
    if (a->records->count > 1)
        qsort(a->records->data, size_t(a->records->count), size_t(a->records->element_size),
              compare);
    return 0;
}

int compare_i16_desc(const void *a, const void *b) {
    int16_t x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    return x < y ? 1 : x > y ? -1 : 0;
}

int compare_ratio_desc(const void *a, const void *b) {
    int16_t x[2], y[2];
    memcpy(x, a, sizeof x);
    memcpy(y, b, sizeof y);
    const float qx = float(x[0]) / float(x[1]), qy = float(y[0]) / float(y[1]);
    return qx < qy ? 1 : qx > qy ? -1 : 0;
}
