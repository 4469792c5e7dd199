#include "engine/foundation/matcher/bmatch.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr uint8_t kind_single = 1;
constexpr uint8_t kind_set32 = 4;
constexpr uint8_t kind_set64 = 8;

template <class W>
void fill_ones(W (&mask)[256]) {
    for (W &w : mask) w = static_cast<W>(~W(0));
}

// Clears the bit of a pattern position in every entry that accepts the
// pattern byte: all entries for care 0, else only the byte's own.
template <class W>
void accept(W (&mask)[256], int bit, uint8_t byte, bool any) {
    const W clear = static_cast<W>(~(W(1) << bit));
    if (any) {
        for (W &w : mask) w &= clear;
    } else {
        mask[byte] &= clear;
    }
}

// A full-width shift moves every bit out (a set of 32 or 64 one-byte
// patterns shifts by the whole word).
template <class W>
W shifted(W w, int n) {
    return n >= static_cast<int>(sizeof(W) * 8) ? W(0) : static_cast<W>(w << n);
}

template <class M, class W>
void set_head(M *m, W &match_bit, const uint8_t *pattern, const uint8_t *care, int head) {
    fill_ones(m->mask);
    for (int i = 0; i < head; ++i) accept(m->mask, i, pattern[i], care && care[i] == 0);
    match_bit = static_cast<W>(W(1) << (head - 1));
    m->state = static_cast<W>(~W(0));
}

bool tail_equal(const uint8_t *tail, const uint8_t *care, const uint8_t *in, int32_t n) {
    if (n <= 0) return true;
    if (!care) return std::memcmp(tail, in, static_cast<size_t>(n)) == 0;
    for (int32_t i = 0; i < n; ++i)
        if (((tail[i] ^ in[i]) & care[i]) != 0) return false;
    return true;
}

void drop_pending(Bmatch8 *m) {
    while (m->pending) {
        Bmatch8Pending *p = m->pending;
        m->pending = p->next;
        std::free(p);
    }
}

uint8_t *copy_bytes(const uint8_t *src, int32_t n) {
    auto *out = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(n)));
    if (out) std::memcpy(out, src, static_cast<size_t>(n));
    return out;
}

// ---- sets ----

template <class S>
S *set_new(int n, uint8_t kind, int bits) {
    if (n < 1 || n > bits) return nullptr;
    S *s = new (std::nothrow) S();
    if (!s) return nullptr;
    s->kind = kind;
    s->n = static_cast<int16_t>(n);
    s->lane = static_cast<int16_t>(bits / n);
    fill_ones(s->mask);
    s->state = ~s->state;
    return s;
}

template <class S, class W>
int set_add(S *s, uint8_t kind, const uint8_t *pattern, const uint8_t *care, int32_t length) {
    if (!s || s->kind != kind || !pattern) return -1;
    if (s->added >= s->n || length < 1 || length > s->lane) return -1;
    const int j = s->added++;
    for (int32_t i = 0; i < length; ++i)
        accept(s->mask, j + s->n * i, pattern[i], care && care[i] == 0);
    s->lengths[j] = static_cast<uint8_t>(length);
    s->final_mask |= W(1) << (j + s->n * (length - 1));
    return j;
}

template <class S, class W>
int32_t set_search(S *s, uint8_t kind, const uint8_t *buf, int32_t length) {
    if (!s || s->kind != kind) return -1;
    const int32_t c = s->resume;
    W state = s->state;
    const W fin = s->final_mask;
    for (int32_t i = c; i < length; ++i) {
        state = shifted(state, s->n) | s->mask[buf[i]];
        if ((fin & state) != fin) {
            s->total += static_cast<uint64_t>(i + 1 - c);
            s->state = state;
            s->resume = i + 1;
            return i + 1;
        }
    }
    s->state = state;
    if (length > c) s->total += static_cast<uint64_t>(length - c);
    s->resume = 0;
    return 0;
}

template <class S, class W>
int set_matches(const S *s, int *indices, int64_t *offsets) {
    int count = 0;
    for (int bit = 0; bit < static_cast<int>(sizeof(W) * 8); ++bit) {
        const W b = W(1) << bit;
        if (!(s->final_mask & b) || (s->state & b)) continue;
        const int j = bit % s->n;
        indices[count] = j;
        offsets[count] = static_cast<int64_t>(s->total) - s->lengths[j];
        ++count;
    }
    return count;
}

template <class S>
void set_reset(S *s) {
    s->total = 0;
    s->resume = 0;
    s->state = ~decltype(s->state)(0);
}

}  // namespace

// ---- Bmatch8 ----

Bmatch8 *bmatch8_new() {
    Bmatch8 *m = new (std::nothrow) Bmatch8();
    if (!m) return nullptr;
    m->kind = kind_single;
    fill_ones(m->mask);
    m->state = 0xFF;
    return m;
}

int bmatch8_set_pattern(Bmatch8 *m, const uint8_t *pattern, const uint8_t *care, int32_t length) {
    if (!m || m->kind != kind_single || !pattern || length < 1) return -1;
    std::free(m->tail);
    std::free(m->tail_care);
    m->tail = m->tail_care = nullptr;
    m->tail_len = 0;
    drop_pending(m);
    const int head = length < 8 ? length : 8;
    if (length > 8) {
        m->tail_len = length - 8;
        m->tail = copy_bytes(pattern + 8, m->tail_len);
        if (care) m->tail_care = copy_bytes(care + 8, m->tail_len);
        if (!m->tail || (care && !m->tail_care)) {
            std::free(m->tail);
            std::free(m->tail_care);
            m->tail = m->tail_care = nullptr;
            m->tail_len = 0;
            return -1;
        }
    }
    m->head_len = static_cast<uint8_t>(head);
    set_head(m, m->match_bit, pattern, care, head);
    return 0;
}

int32_t bmatch8_search(Bmatch8 *m, const uint8_t *buf, int32_t length) {
    if (!m || m->kind != kind_single) return -1;
    if (m->head_len == 0) return 0;  // no pattern set
    // Tail checks left pending by the previous buffer go first.
    for (Bmatch8Pending **link = &m->pending; *link;) {
        Bmatch8Pending *p = *link;
        const int32_t need = m->tail_len - p->done;
        const int32_t n = need < length ? need : length;
        const uint8_t *care = m->tail_care ? m->tail_care + p->done : nullptr;
        if (!tail_equal(m->tail + p->done, care, buf, n)) {
            *link = p->next;
            std::free(p);
            continue;
        }
        if (n == need) {
            m->match_start = p->start;
            *link = p->next;
            std::free(p);
            return n;
        }
        p->done += n;
        link = &p->next;
    }
    int32_t c = m->resume;
    uint8_t state = m->state;
    for (int32_t i = c; i < length; ++i) {
        state = static_cast<uint8_t>((state << 1) | m->mask[buf[i]]);
        if (state & m->match_bit) continue;
        m->total += static_cast<uint64_t>(i + 1 - c);
        m->state = state;
        m->resume = i + 1;
        c = i + 1;
        const uint64_t start = m->total - m->head_len;
        if (!m->tail) {
            m->match_start = start;
            return i + 1;
        }
        const int32_t avail = length - i - 1;
        const int32_t n = m->tail_len < avail ? m->tail_len : avail;
        if (!tail_equal(m->tail, m->tail_care, buf + i + 1, n)) continue;
        if (n == m->tail_len) {
            m->match_start = start;
            return i + 1 + m->tail_len;
        }
        auto *p = static_cast<Bmatch8Pending *>(std::malloc(sizeof(Bmatch8Pending)));
        if (!p) continue;  // without memory this head cannot be followed into the next buffer
        p->next = nullptr;
        p->done = n;
        p->start = start;
        Bmatch8Pending **end = &m->pending;
        while (*end) end = &(*end)->next;
        *end = p;
    }
    m->state = state;
    if (length > c) m->total += static_cast<uint64_t>(length - c);
    m->resume = 0;
    return 0;
}

void bmatch8_reset(Bmatch8 *m) {
    if (!m) return;
    m->total = 0;
    m->resume = 0;
    m->state = 0xFF;
    drop_pending(m);
}

int64_t bmatch8_match_offset(const Bmatch8 *m) {
    if (!m || m->kind != kind_single) return -1;
    return static_cast<int64_t>(m->match_start);
}

void bmatch8_free(Bmatch8 **m) {
    if (!m || !*m) return;
    drop_pending(*m);
    std::free((*m)->tail);
    std::free((*m)->tail_care);
    delete *m;
    *m = nullptr;
}

// ---- Bmatch16 ----

Bmatch16 *bmatch16_new() {
    Bmatch16 *m = new (std::nothrow) Bmatch16();
    if (!m) return nullptr;
    m->kind = kind_single;
    fill_ones(m->mask);
    m->state = 0xFFFF;
    return m;
}

int bmatch16_set_pattern(Bmatch16 *m, const uint8_t *pattern, const uint8_t *care, int32_t length) {
    if (!m || m->kind != kind_single || !pattern || length < 1 || length > 16) return -1;
    m->length = static_cast<uint8_t>(length);
    set_head(m, m->match_bit, pattern, care, length);
    return 0;
}

int32_t bmatch16_search(Bmatch16 *m, const uint8_t *buf, int32_t length) {
    if (!m || m->kind != kind_single) return -1;
    if (m->length == 0) return 0;  // no pattern set
    const int32_t c = m->resume;
    uint16_t state = m->state;
    for (int32_t i = c; i < length; ++i) {
        state = static_cast<uint16_t>((state << 1) | m->mask[buf[i]]);
        if (!(state & m->match_bit)) {
            m->total += static_cast<uint64_t>(i + 1 - c);
            m->state = state;
            m->resume = i + 1;
            return i + 1;
        }
    }
    m->state = state;
    if (length > c) m->total += static_cast<uint64_t>(length - c);
    m->resume = 0;
    return 0;
}

void bmatch16_reset(Bmatch16 *m) {
    if (!m) return;
    m->total = 0;
    m->resume = 0;
    m->state = 0xFFFF;
}

int64_t bmatch16_match_offset(const Bmatch16 *m) {
    if (!m || m->kind != kind_single) return -1;
    return static_cast<int64_t>(m->total) - m->length;
}

void bmatch16_free(Bmatch16 **m) {
    if (!m || !*m) return;
    delete *m;
    *m = nullptr;
}

// ---- sets ----

Bmatch32 *bmatch32_new(int n) {
    return set_new<Bmatch32>(n, kind_set32, 32);
}

int bmatch32_add_pattern(Bmatch32 *s, const uint8_t *pattern, const uint8_t *care, int32_t length) {
    return set_add<Bmatch32, uint32_t>(s, kind_set32, pattern, care, length);
}

int32_t bmatch32_search(Bmatch32 *s, const uint8_t *buf, int32_t length) {
    return set_search<Bmatch32, uint32_t>(s, kind_set32, buf, length);
}

int bmatch32_get_matches(const Bmatch32 *s, int *indices, int64_t *offsets) {
    if (!s || s->kind != kind_set32) return -1;
    return set_matches<Bmatch32, uint32_t>(s, indices, offsets);
}

void bmatch32_reset(Bmatch32 *s) {
    if (s) set_reset(s);
}

void bmatch32_free(Bmatch32 **s) {
    if (!s || !*s) return;
    delete *s;
    *s = nullptr;
}

Bmatch64 *bmatch64_new(int n) {
    return set_new<Bmatch64>(n, kind_set64, 64);
}

int bmatch64_add_pattern(Bmatch64 *s, const uint8_t *pattern, const uint8_t *care, int32_t length) {
    return set_add<Bmatch64, uint64_t>(s, kind_set64, pattern, care, length);
}

int32_t bmatch64_search(Bmatch64 *s, const uint8_t *buf, int32_t length) {
    return set_search<Bmatch64, uint64_t>(s, kind_set64, buf, length);
}

int bmatch64_get_matches(const Bmatch64 *s, int *indices, int64_t *offsets) {
    if (!s || s->kind != kind_set64) return -1;
    return set_matches<Bmatch64, uint64_t>(s, indices, offsets);
}

void bmatch64_reset(Bmatch64 *s) {
    if (s) set_reset(s);
}

void bmatch64_free(Bmatch64 **s) {
    if (!s || !*s) return;
    delete *s;
    *s = nullptr;
}
