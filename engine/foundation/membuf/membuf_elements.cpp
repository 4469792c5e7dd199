// MemBuf element operations, sorted arrays and the sort-buffer settings.
#include "engine/foundation/membuf/membuf.h"

#include "engine/foundation/membuf/membuf_internal.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

char *element(const MemBuf *mb, int64_t index) {
    return mb->data + index * membuf_esize(mb);
}

int compare_elements(const MemBuf *mb, const void *key, const void *elem) {
    if (mb->compare) return mb->compare(key, elem);
    return memcmp(key, elem, size_t(membuf_esize(mb)));
}

int compare_bytes(const void *a, const void *b, void *size) {
    return memcmp(a, b, *static_cast<const size_t *>(size));
}

// A source that lies inside the buffer's own data moves when the data is
// reallocated; the offset of such a source, or -1.
int64_t offset_in_data(const MemBuf *mb, const void *src) {
    const char *p = static_cast<const char *>(src);
    if (!p || !mb->data || p < mb->data || p >= mb->data + mb->capacity) return -1;
    return p - mb->data;
}

std::atomic<int64_t> sort_size{131072};
std::atomic<sort_buffer_provider_fn> sort_provider{nullptr};

}  // namespace

void *membuf_append(MemBuf *mb, const void *src, int32_t n) {
    if (n <= 0) return nullptr;
    if (mb->limit > 0 && mb->element_size != 0) {
        if (mb->count >= mb->limit) return nullptr;
        if (n > mb->limit - mb->count) n = mb->limit - mb->count;
    }
    const int64_t es = membuf_esize(mb);
    const int64_t src_offset = offset_in_data(mb, src);
    if (membuf_grow(mb, (int64_t(mb->count) + n) * es, 0) != 0) return nullptr;
    if (src_offset >= 0) src = mb->data + src_offset;
    char *p = element(mb, mb->count);
    if (src)
        memmove(p, src, size_t(n * es));
    else
        memset(p, 0, size_t(n * es));
    mb->count += n;
    return p;
}

void *membuf_append_aligned(MemBuf *mb, const void *src, int32_t n, int32_t alignment) {
    if (mb->element_size != 1 || alignment < 0 || n <= 0) return nullptr;
    const int32_t pad = alignment > 0 ? (alignment - mb->count % alignment) % alignment : 0;
    const int64_t src_offset = offset_in_data(mb, src);
    if (membuf_grow(mb, int64_t(mb->count) + pad + n, 0) != 0) return nullptr;
    if (src_offset >= 0) src = mb->data + src_offset;
    memset(mb->data + mb->count, 0, size_t(pad));
    char *p = mb->data + mb->count + pad;
    if (src)
        memmove(p, src, size_t(n));
    else
        memset(p, 0, size_t(n));
    mb->count += pad + n;
    return p;
}

void *membuf_push(MemBuf *mb, const void *src) {
    return membuf_append(mb, src, 1);
}

void *membuf_push_ptr(MemBuf *mb, uint64_t value) {
    if (mb->element_size != 8) return nullptr;
    return membuf_append(mb, &value, 1);
}

int membuf_pop(MemBuf *mb, void *dst) {
    if (mb->count <= 0) return 0;
    mb->count--;
    if (dst) memcpy(dst, element(mb, mb->count), size_t(membuf_esize(mb)));
    return 1;
}

void *membuf_insert(MemBuf *mb, const void *src, int32_t index, int32_t n) {
    if (index < 0 || n <= 0 || index > mb->count) return nullptr;
    if (mb->limit > 0 && int64_t(index) + n > mb->limit) return nullptr;
    const int64_t es = membuf_esize(mb);
    // The new elements may come from the part that is about to move.
    std::vector<char> own;
    if (offset_in_data(mb, src) >= 0) {
        own.assign(static_cast<const char *>(src), static_cast<const char *>(src) + n * es);
        src = own.data();
    }
    int64_t new_count = int64_t(mb->count) + n;
    if (mb->limit > 0 && new_count > mb->limit) new_count = mb->limit;
    if (membuf_grow(mb, new_count * es, 0) != 0) return nullptr;
    const int64_t kept = new_count - index - n;  // old elements that still fit after the gap
    char *p = element(mb, index);
    if (kept > 0) memmove(p + n * es, p, size_t(kept * es));
    if (src)
        memcpy(p, src, size_t(n * es));
    else
        memset(p, 0, size_t(n * es));
    mb->count = int32_t(new_count);
    return p;
}

int32_t membuf_remove(MemBuf *mb, void *dst, int32_t index, int32_t n) {
    if (index < 0 || n <= 0 || index >= mb->count) return 0;
    if (n > mb->count - index) n = mb->count - index;
    const int64_t es = membuf_esize(mb);
    char *p = element(mb, index);
    if (dst) memcpy(dst, p, size_t(n * es));
    memmove(p, p + n * es, size_t((int64_t(mb->count) - index - n) * es));
    mb->count -= n;
    return n;
}

void *membuf_set_element(MemBuf *mb, const void *src, int32_t index) {
    if (index < 0 || index >= mb->count) return nullptr;
    char *p = element(mb, index);
    if (src)
        memmove(p, src, size_t(membuf_esize(mb)));
    else
        memset(p, 0, size_t(membuf_esize(mb)));
    return p;
}

void *membuf_dup_element(MemBuf *mb, int32_t index) {
    if (index < 0 || index >= mb->count) return nullptr;
    return membuf_append(mb, element(mb, index), 1);
}

int membuf_copy(MemBuf *dst, const MemBuf *src) {
    if (dst == src) return 0;
    dst->element_size = src->element_size;
    dst->count = 0;
    if (src->count > 0 && !membuf_append(dst, src->data, src->count)) return -1;
    return 0;
}

MemBuf *membuf_new_copy(const MemBuf *src) {
    MemBuf *mb = membuf_new();
    membuf_copy(mb, src);
    return mb;
}

MemBuf *membuf_dup(const MemBuf *src) {
    MemBuf *mb = membuf_alloc(0, 0);
    if (!mb) return nullptr;
    if (membuf_copy(mb, src) != 0) {
        membuf_free(mb);
        return nullptr;
    }
    return mb;
}

void *membuf_find_or_insert(MemBuf *mb, const void *key) {
    if (!key) return nullptr;
    for (int32_t i = 0; i < mb->count; i++) {
        int c = compare_elements(mb, key, element(mb, i));
        if (c == 0) return element(mb, i);
        if (c < 0) return membuf_insert(mb, key, i, 1);
    }
    return membuf_append(mb, key, 1);
}

void *membuf_find_or_append(MemBuf *mb, const void *key) {
    if (!key) return nullptr;
    for (int32_t i = 0; i < mb->count; i++)
        if (compare_elements(mb, key, element(mb, i)) == 0) return element(mb, i);
    return membuf_append(mb, key, 1);
}

int32_t membuf_bsearch_index(const MemBuf *mb, const void *key) {
    if (!key || mb->count <= 0) return -1;
    int32_t lo = 0, hi = mb->count;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        int c = compare_elements(mb, key, element(mb, mid));
        if (c == 0) return mid;
        if (c > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

int32_t membuf_sorted_remove(MemBuf *mb, const void *key) {
    int32_t index = membuf_bsearch_index(mb, key);
    if (index >= 0) membuf_remove(mb, nullptr, index, 1);
    return index;
}

void membuf_sort(MemBuf *mb) {
    if (mb->count < 2) return;
    size_t es = size_t(membuf_esize(mb));
    if (mb->compare)
        qsort(mb->data, size_t(mb->count), es, mb->compare);
    else
        qsort_r(mb->data, size_t(mb->count), es, compare_bytes, &es);
}

void membuf_uniq(MemBuf *mb) {
    if (mb->count < 2) return;
    const size_t es = size_t(membuf_esize(mb));
    int32_t kept = 0;
    for (int32_t i = 1; i < mb->count; i++) {
        if (compare_elements(mb, element(mb, kept), element(mb, i)) == 0) continue;
        kept++;
        if (kept != i) memcpy(element(mb, kept), element(mb, i), es);
    }
    mb->count = kept + 1;
}

int32_t membuf_next_duplicate(MemBuf *mb) {
    if (mb->count <= 1 || mb->position < 0 || mb->position >= mb->count || mb->element_size <= 0)
        return 0;
    const char *at = element(mb, mb->position);
    for (int32_t i = mb->position + 1; i < mb->count; i++) {
        if (compare_elements(mb, at, element(mb, i)) == 0) {
            mb->position = i;
            return i;
        }
    }
    mb->position = 0;
    return 0;
}

int64_t sort_set_buffer_size(int64_t bytes) {
    return sort_size.exchange(bytes);
}

int64_t sort_buffer_size() {
    return sort_size.load();
}

void sort_set_buffer_provider(sort_buffer_provider_fn provider) {
    sort_provider.store(provider);
}

sort_buffer_provider_fn sort_buffer_provider() {
    return sort_provider.load();
}
