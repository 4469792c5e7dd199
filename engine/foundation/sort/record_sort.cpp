#include "engine/foundation/sort/record_sort.h"

#include <cstring>
#include <utility>

namespace {

constexpr int64_t kShortRange = 16;

// The record size is a template argument for the common sizes, so that the
// record moves compile to a few vector moves; 0 means a size known only at
// run time. Every instance makes the same compares and moves in the same
// order, so equal records end in the same places whatever the size.
template <size_t kSize>
struct Records {
    char *base;
    size_t runtime_rs;
    sort_compare_fn compare;
    void *user_data;
    char *tmp;
    char *pivot;

    size_t rs() const { return kSize ? kSize : runtime_rs; }
    char *at(int64_t i) const { return base + size_t(i) * rs(); }
    bool less(const char *a, const char *b) const { return compare(user_data, a, b) < 0; }
    void copy(char *to, const char *from) const { memcpy(to, from, rs()); }
    void swap(int64_t i, int64_t j) const {
        char *a = at(i), *b = at(j);
        if constexpr (kSize != 0) {
            // A known size: the three copies become a few register moves.
            alignas(16) char t[kSize];
            memcpy(t, a, kSize);
            memcpy(a, b, kSize);
            memcpy(b, t, kSize);
        } else {
            copy(tmp, a);
            copy(a, b);
            copy(b, tmp);
        }
    }
};

template <class R>
void insertion_sort(const R &r, int64_t lo, int64_t hi) {
    for (int64_t i = lo + 1; i < hi; i++) {
        if (!r.less(r.at(i), r.at(i - 1))) continue;
        r.copy(r.tmp, r.at(i));
        int64_t j = i - 1;
        while (j > lo && r.less(r.tmp, r.at(j - 1))) j--;
        memmove(r.at(j + 1), r.at(j), size_t(i - j) * r.rs());
        r.copy(r.at(j), r.tmp);
    }
}

template <class R>
void sift_down(const R &r, int64_t lo, int64_t root, int64_t n) {
    for (;;) {
        int64_t child = 2 * root + 1;
        if (child >= n) return;
        if (child + 1 < n && r.less(r.at(lo + child), r.at(lo + child + 1))) child++;
        if (!r.less(r.at(lo + root), r.at(lo + child))) return;
        r.swap(lo + root, lo + child);
        root = child;
    }
}

template <class R>
void heap_sort(const R &r, int64_t lo, int64_t hi) {
    const int64_t n = hi - lo;
    for (int64_t start = n / 2 - 1; start >= 0; start--) sift_down(r, lo, start, n);
    for (int64_t end = n - 1; end > 0; end--) {
        r.swap(lo, lo + end);
        sift_down(r, lo, 0, end);
    }
}

// Puts the median of the first, middle and last record at lo.
template <class R>
void median_to_front(const R &r, int64_t lo, int64_t hi) {
    const int64_t mid = lo + (hi - lo) / 2, last = hi - 1;
    int64_t m;
    if (r.less(r.at(lo), r.at(mid)))
        m = r.less(r.at(mid), r.at(last)) ? mid : r.less(r.at(lo), r.at(last)) ? last : lo;
    else
        m = r.less(r.at(lo), r.at(last)) ? lo : r.less(r.at(mid), r.at(last)) ? last : mid;
    if (m != lo) r.swap(lo, m);
}

// Hoare's partition around the record at lo: [lo, j] <= pivot <= [j + 1, hi),
// both sides non-empty.
template <class R>
int64_t partition(const R &r, int64_t lo, int64_t hi) {
    r.copy(r.pivot, r.at(lo));
    int64_t i = lo - 1, j = hi;
    for (;;) {
        do {
            j--;
        } while (r.less(r.pivot, r.at(j)));
        do {
            i++;
        } while (r.less(r.at(i), r.pivot));
        if (i >= j) return j;
        r.swap(i, j);
    }
}

template <class R>
void intro_sort(const R &r, int64_t lo, int64_t hi, int depth) {
    while (hi - lo > kShortRange) {
        if (depth-- == 0) {
            heap_sort(r, lo, hi);
            return;
        }
        median_to_front(r, lo, hi);
        const int64_t j = partition(r, lo, hi);
        // The smaller side recursively, the larger one in this loop.
        if (j + 1 - lo < hi - (j + 1)) {
            intro_sort(r, lo, j + 1, depth);
            lo = j + 1;
        } else {
            intro_sort(r, j + 1, hi, depth);
            hi = j + 1;
        }
    }
    insertion_sort(r, lo, hi);
}

// Records' interface over entries: two entries compare as their records,
// answered by the prefixes when they differ.
struct Entries {
    SortEntry *base;
    const char *records;
    size_t record_size;
    sort_compare_fn compare;
    void *user_data;
    char *tmp;
    char *pivot;

    static size_t rs() { return sizeof(SortEntry); }
    char *at(int64_t i) const { return reinterpret_cast<char *>(base + i); }
    bool less(const char *pa, const char *pb) const {
        const SortEntry *a = reinterpret_cast<const SortEntry *>(pa);
        const SortEntry *b = reinterpret_cast<const SortEntry *>(pb);
        if (a->word[0] != b->word[0]) return a->word[0] < b->word[0];
        if (a->word[1] != b->word[1]) return a->word[1] < b->word[1];
        return compare(user_data, records + size_t(a->index) * record_size,
                       records + size_t(b->index) * record_size) < 0;
    }
    void copy(char *to, const char *from) const { memcpy(to, from, sizeof(SortEntry)); }
    void swap(int64_t i, int64_t j) const { std::swap(base[i], base[j]); }
};

template <size_t S>
void sort_records(char *base, int64_t n, size_t rs, sort_compare_fn compare, void *user_data,
                  char *scratch, int depth) {
    const Records<S> r{base, rs, compare, user_data, scratch, scratch + rs};
    intro_sort(r, 0, n, depth);
}

}  // namespace

void record_sort(void *base, int64_t n, int32_t record_size, sort_compare_fn compare,
                 void *user_data, void *scratch) {
    if (!base || n < 2 || record_size < 1 || !compare || !scratch) return;
    char *b = static_cast<char *>(base), *s = static_cast<char *>(scratch);
    const size_t rs = size_t(record_size);
    int depth = 0;
    for (int64_t m = n; m > 1; m >>= 1) depth += 2;
    // The catalog's keys and extents, and other common sizes.
    switch (rs) {
        case 144: return sort_records<144>(b, n, rs, compare, user_data, s, depth);
        case 96: return sort_records<96>(b, n, rs, compare, user_data, s, depth);
        case 64: return sort_records<64>(b, n, rs, compare, user_data, s, depth);
        case 32: return sort_records<32>(b, n, rs, compare, user_data, s, depth);
        case 16: return sort_records<16>(b, n, rs, compare, user_data, s, depth);
        case 8: return sort_records<8>(b, n, rs, compare, user_data, s, depth);
        default: return sort_records<0>(b, n, rs, compare, user_data, s, depth);
    }
}

void record_sort_entries(const void *base, int64_t n, int32_t record_size, sort_compare_fn compare,
                         void *user_data, sort_prefix_fn prefix, SortEntry *entries) {
    if (!base || n < 1 || record_size < 1 || !compare || !prefix || !entries) return;
    const char *b = static_cast<const char *>(base);
    const size_t rs = size_t(record_size);
    for (int64_t i = 0; i < n; i++) {
        prefix(b + size_t(i) * rs, entries[i].word);
        entries[i].index = i;
    }
    int depth = 0;
    for (int64_t m = n; m > 1; m >>= 1) depth += 2;
    const Entries r{entries,
                    b,
                    rs,
                    compare,
                    user_data,
                    reinterpret_cast<char *>(entries + n),
                    reinterpret_cast<char *>(entries + n + 1)};
    if (n > 1) intro_sort(r, 0, n, depth);
}
