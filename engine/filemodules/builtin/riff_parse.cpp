#include "engine/filemodules/builtin/video_parse.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
bool is(const uint8_t *p, const char *text, size_t n) {
    return std::memcmp(p, text, n) == 0;
}
int64_t even(int64_t pos) {
    return pos + (pos & 1);
}

void signature_bytes(int position, uint8_t *flags, const char *sig, int from, int count,
                     char alt = 0) {
    if (position < from || position >= from + count) return;
    for (int v = 0; v < 256; ++v)
        flags[v] = v == uint8_t(sig[position - from]) ||
                   (alt && position == from + count - 1 && v == uint8_t(alt));
}

// The first bytes of a walk: at least need of up to 128 bytes at start.
int head_bytes(const FmReader *r, int64_t start, int32_t want, int32_t need, const uint8_t **p,
               int32_t *got) {
    const int32_t n = fmr_get_some(r, start, want, p);
    if (n < 0) return n;
    if (n < need) return kFmrBeyondEnd;
    *got = n;
    return 0;
}

// The check of a LIST's sub-chunks: where it stopped.
int64_t check_list(const FmReader *r, int64_t pos, int64_t list_end) {
    const uint8_t *p = nullptr;
    if (fmr_get(r, pos + 8, 4, &p) != 0) return pos + 8;
    int64_t q = pos + 12;
    while (q < list_end) {
        if (fmr_get(r, q, 8, &p) != 0) return q;
        for (int i = 0; i < 4; ++i)
            if (p[i] < '0' || p[i] > 'z') return q;
        const bool digits = p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9';
        if (digits && !is(p + 2, "db", 2) && !is(p + 2, "dc", 2) && !is(p + 2, "pc", 2) &&
            !is(p + 2, "wb", 2))
            return q;
        q += 8 + int64_t(le32(p + 4));
        if (q > list_end) return q;
    }
    return q;
}

constexpr uint8_t kMxfEndPattern[16] = {0x3F, 0x06, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01,
                                        0x3F, 0x07, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02};
// Byte 7 of a SMPTE label (06 0E 2B 34) is the registry's version, not part
// of what the key names: encoders write 01 or 02 there.
constexpr int kMxfVersionByte = 7;
constexpr uint8_t kMxfKeys[8][10] = {
    {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01},
    {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01},
    {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x43, 0x01, 0x01, 0x0D, 0x01},  // system item metadata sets
    {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x03, 0x01},
    {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01},
    {0x80, 0x53, 0x08, 0x00, 0x36, 0x21, 0x08, 0x04, 0xB3, 0xB3},
    {0x96, 0x13, 0xB3, 0x8A, 0x87, 0x34, 0x87, 0x46, 0xF1, 0x02},
    {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0E, 0x04},
};
constexpr uint8_t kMxfSignature[8] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01};

}  // namespace

// ---- RIFF / RIFX ----

RiffHead riff_head(const uint8_t *head, int64_t length, const int64_t max_of[4]) {
    RiffHead h = {0x200000, 0, 0, 0};
    if (!head || length < 16 || !(is(head, "RIFF", 4) || is(head, "RIFX", 4))) return h;
    h.score = 0x400000;
    if (is(head + 8, "AVI LIST", 8) || is(head + 8, "WAVE", 4)) return h;
    h.subtype = is(head + 8, "Egg!", 4) ? RIFF_AEP : RIFF_PLAIN;
    h.big_endian = head[3] == 'X';
    h.total = int64_t(h.big_endian ? be32(head + 4) : le32(head + 4)) + 8;
    const int64_t max = max_of[h.subtype];
    h.score = max != 0 && max < h.total ? 0x400000 : 0x400040;
    return h;
}

void riff_start_bytes(int position, uint8_t *flags) {
    signature_bytes(position, flags, "RIFF", 0, 4, 'X');
}

int riff_walk(const FmReader *r, int64_t start, const int64_t max_of[4], ChunkWalk *w) {
    *w = ChunkWalk{};
    w->end = start;
    const uint8_t *p = nullptr;
    int32_t got = 0;
    int e = head_bytes(r, start, 128, 16, &p, &got);
    if (e != 0) return e;
    const RiffHead h = riff_head(p, got, max_of);
    if ((h.score & 0xFFFF) == 0) return kVideoNotFound;
    const int64_t end = start + h.total;
    if (end > r->size) return kVideoNotFound;
    int64_t pos = start + 12;
    while (pos < end) {
        if ((e = fmr_get(r, pos, 8, &p)) != 0) return e;
        const int64_t size = h.big_endian ? be32(p + 4) : le32(p + 4);
        pos = even(pos + 8 + size);
    }
    if (pos != end) return kVideoNotFound;
    w->end = w->fence = end;
    w->subtype = h.subtype;
    return 0;
}

// ---- AVI ----

uint32_t avi_head_score(const uint8_t *head, int64_t length, int64_t max_file_size) {
    if (!head || length < 16 || !is(head, "RIFF", 4) || !is(head + 8, "AVI LIST", 8))
        return 0x600000;
    const int64_t total = int64_t(le32(head + 4)) + 8;
    return max_file_size != 0 && max_file_size < total ? 0x600000 : 0x600060;
}

void avi_start_bytes(int position, uint8_t *flags) {
    signature_bytes(position, flags, "RIFF", 0, 4);
}

int avi_walk(const FmReader *r, int64_t start, int64_t max_file_size, ChunkWalk *w,
             void (*log)(int64_t reached, int64_t list)) {
    *w = ChunkWalk{};
    w->end = start;
    int64_t last = start;
    const uint8_t *p = nullptr;
    int32_t got = 0;
    int e = head_bytes(r, start, 128, 16, &p, &got);
    if (e != 0) return e;
    if (!is(p, "RIFF", 4) || !is(p + 8, "AVI LIST", 8)) return kVideoNotFound;
    int64_t total = int64_t(le32(p + 4)) + 8;
    if (max_file_size != 0 && total > max_file_size) return kVideoNotFound;
    int64_t idx1 = -1;
    int64_t pos = start + 12;
    for (;;) {
        while (pos < start + total) {
            if ((e = fmr_get(r, pos, 8, &p)) != 0) return e;
            const int64_t size = le32(p + 4);
            if (is(p, "idx1", 4)) {
                last = pos;
                idx1 = size + 8;
            } else if (is(p, "LIST", 4)) {
                last = pos;
                const int64_t list_end = pos + 8 + size;
                const int64_t reached = check_list(r, pos, list_end);
                if (reached != list_end && log) log(reached, pos);
            }
            pos = even(pos + 8 + size);
        }
        if (pos != start + total || idx1 < 1 || pos > r->size) return kVideoNotFound;
        const int32_t n = fmr_get_some(r, pos, 16, &p);
        if (n == 16 && is(p, "RIFF", 4) && is(p + 8, "AVIX", 4)) {
            const int64_t more = int64_t(le32(p + 4)) + 8;
            // An extension that would pass the maximum is left out.
            if (max_file_size != 0 && total + more > max_file_size) break;
            total += more;
            pos += 12;
            last = pos;
            continue;
        }
        if (n == 16) {
            const int32_t m = fmr_get_some(r, pos + 16, 1008, &p);
            if (m >= 17) {
                static const uint8_t kTail[4] = {0x78, 0x56, 0x34, 0x12};
                const uint8_t *hit = std::search(p, p + m, kTail, kTail + 4);
                if (hit != p + m) {
                    pos += 16 + (hit - p) + 4;
                    last = pos;
                }
            }
        }
        break;
    }
    w->end = pos;
    w->fence = last;
    return 0;
}

// ---- R3D ----

uint32_t r3d_head_score(const uint8_t *head, int64_t length) {
    return head && length >= 8 && is(head + 4, "RED1", 4) ? 0x200020 : 0x200000;
}

void r3d_start_bytes(int position, uint8_t *flags) {
    signature_bytes(position, flags, "RED1", 4, 4);
}

int r3d_walk(const FmReader *r, int64_t start, int64_t max_file_size, R3dWalk *w) {
    *w = R3dWalk{};
    w->end = start;
    const uint8_t *p = nullptr;
    int32_t got = 0;
    int e = head_bytes(r, start, 512, 512, &p, &got);
    if (e != 0) return e;
    if (!is(p + 4, "RED1", 4)) return kVideoNotFound;
    int32_t k = 0;
    while (k < kR3dNameSize - 1 && p[67 + k]) {
        w->name[k] = char(p[67 + k]);
        ++k;
    }
    w->name[k] = 0;
    const int64_t limit = max_file_size > INT64_MAX - start ? INT64_MAX : start + max_file_size;
    int64_t pos = start;
    for (;;) {
        if ((e = fmr_get(r, pos, 8, &p)) != 0) return e;
        const int64_t size = be32(p);
        if (size == 0 || pos + size > limit) return kVideoNotFound;
        const bool reob = is(p + 4, "REOB", 4);
        pos = even(pos + size);
        if (reob) break;
    }
    if (pos > r->size) return kVideoNotFound;
    w->end = pos;
    return 0;
}

// ---- MXF ----

uint32_t mxf_head_score(const uint8_t *head, int64_t length) {
    return head && length >= 8 && std::memcmp(head, kMxfSignature, 8) == 0 ? 0x400040 : 0x400000;
}

void mxf_start_bytes(int position, uint8_t *flags) {
    if (position < 0 || position > 3) return;
    for (int v = 0; v < 256; ++v) flags[v] = v == kMxfSignature[position];
}

bool mxf_known_key(const uint8_t *key) {
    for (const auto &k : kMxfKeys) {
        const bool smpte = k[0] == 0x06;
        if (!smpte) {
            if (std::memcmp(key, k, 10) == 0) return true;
            continue;
        }
        if (std::memcmp(key, k, kMxfVersionByte) == 0 &&
            std::memcmp(key + kMxfVersionByte + 1, k + kMxfVersionByte + 1,
                        10 - kMxfVersionByte - 1) == 0)
            return true;
    }
    return false;
}

int mxf_walk(const FmReader *r, int64_t start, int64_t limit, MxfWalk *w) {
    *w = MxfWalk{};
    w->end = w->fence = start;
    const uint8_t *p = nullptr;
    int32_t got = fmr_get_some(r, start, 512, &p);
    if (got < 0) return got;
    int64_t offset = 0;
    for (;;) {
        const int64_t at = start + offset;
        if (got < 10 || !mxf_known_key(p)) {
            if (at < limit) {
                const int32_t n = offset >= 16 ? fmr_get_some(r, at - 16, 512, &p) : -1;
                if (n < 16) {
                    w->damaged = 1;
                } else if (std::memcmp(p, kMxfEndPattern, 16) == 0) {
                    w->end = at;
                    w->end_found = 1;
                    w->fence = std::max(w->fence, w->end);
                } else if (w->triplets < 3) {
                    w->damaged = 1;
                } else {
                    w->end = at;
                    w->fence = std::max(w->fence, w->end);
                }
            } else {
                w->damaged = 1;
            }
            break;
        }
        if (got < 17) {  // the key's length lies past the medium's end
            w->damaged = 1;
            break;
        }
        const uint8_t l = p[16];
        int32_t n = 0;
        uint64_t length = 0;
        bool last = false;
        if (l >= 0x80) {
            n = l - 0x80;
            // More than 8 length bytes cannot be a length within any limit.
            if (n > 8 || 17 + n > got) {
                w->damaged = 1;
                break;
            }
            for (int32_t i = 0; i < n; ++i) length = length << 8 | p[17 + i];
        } else if (l >= 1) {
            length = l;
        } else {
            w->damaged = 1;
            last = true;
        }
        const int64_t value_at = at + 17 + n;
        w->fence = std::max(w->fence, value_at);
        w->triplets += 1;
        if (value_at >= limit || length >= uint64_t(limit - value_at)) {
            w->damaged = 1;
            w->end = limit;
            break;
        }
        offset += 17 + n + int64_t(length);
        got = fmr_get_some(r, start + offset, 512, &p);
        if (got <= 0) {
            w->damaged = 1;
            break;
        }
        w->end = start + offset;
        if (last) break;
    }
    return w->triplets < 3 && !w->end_found ? kVideoNotFound : 0;
}
