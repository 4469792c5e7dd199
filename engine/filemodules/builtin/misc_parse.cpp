#include "engine/filemodules/builtin/misc_parse.h"

#include "engine/foundation/status/bestatus.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t *p) {
    return uint16_t(p[0] << 8 | p[1]);
}
uint32_t le32(const uint8_t *p) {
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
uint16_t le16(const uint8_t *p) {
    return uint16_t(p[1] << 8 | p[0]);
}

// The head, zero-padded to n bytes, so that no test reads past what was given.
struct Head {
    uint8_t b[256] = {};
    Head(const uint8_t *bytes, int64_t length, size_t n) {
        if (bytes && length > 0)
            std::memcpy(b, bytes, size_t(std::min<int64_t>(length, int64_t(n))));
    }
};

bool printable4(const uint8_t *p) {
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E) return false;
    return true;
}

int64_t icns_cap(const MiscOptions *o) {
    return o->max_file_size > 0 ? std::min<int64_t>(o->max_file_size, kIcnsMaxSize) : kIcnsMaxSize;
}

uint32_t bmp_identify(const uint8_t *b, MiscId *id) {
    const uint32_t size = le32(b + 2);
    const uint32_t offset = le32(b + 10);
    id->size = size;
    id->data_offset = int32_t(offset);
    if (offset < 1 || offset >= size) return 0x200000;
    id->width = int32_t(le32(b + 18));
    id->height = int32_t(le32(b + 22));
    id->bpp = le16(b + 28);
    const uint32_t compression = le32(b + 30), image_size = le32(b + 34);
    if (id->width == 0 || id->height == 0 || id->bpp == 0) return 0x200000;
    // Unsigned 64-bit products: a hostile header cannot overflow them.
    const uint64_t row = (uint64_t(uint32_t(id->width)) * id->bpp + 31) / 32 * 4;
    const uint64_t expected = uint64_t(offset) + uint64_t(uint32_t(id->height)) * row;
    if (expected == size || (compression && image_size && uint64_t(offset) + image_size == size)) {
        id->subtype = MISC_BMP;
        return size < 128 ? 0x200000 : 0x200020;
    }
    if (size == (expected + 3) / 4 * 4) {
        if (size < 128) return 0x200000;
        id->subtype = MISC_BMP;
        return 0x200020;
    }
    return 0;
}

int read_error(int e) {
    return e == kFmrBeyondEnd || e == kFmrTooLarge ? 2 : e;
}

bool aborted() {
    return bestatus()->abort_flag != 0;
}

// Address-book data: a chain of records, the first checked by its trailer.
int addrbook_walk(const FmReader *r, int64_t start, int64_t limit, MiscWalk *w) {
    int64_t pos = start;
    int64_t good_end = -1;
    for (bool first = true; pos < limit; first = false) {
        const uint8_t *p = nullptr;
        if (fmr_get(r, pos, 8, &p) != 0) break;
        if (!first) {
            if (!((p[0] == 'J' && p[1] == 'L') || (p[0] == 'L' && p[1] == 'J')) || p[2] != 0x0A ||
                p[3] != 0)
                break;
        }
        const int64_t length = be32(p + 4);
        if (length <= 0 || length > limit - pos) break;
        if (first) {
            if (length < 16) break;
            const uint8_t *t = nullptr;
            if (fmr_get(r, pos + length - 16, 16, &t) != 0) break;
            uint8_t tail[16];
            std::memcpy(tail, t, 16);
            if (int64_t(be32(tail + 4)) != length - 16) break;
            const int64_t mark = be32(tail + 12);
            if (mark >= length) break;
            const uint8_t *m = nullptr;
            if (fmr_get(r, pos + mark, 1, &m) != 0 || m[0] != 0x80) break;
        } else {
            w->fence = std::max(w->fence, pos);
        }
        pos += length;
        good_end = pos;
    }
    if (good_end < 0) return 2;
    w->end = good_end;
    return 0;
}

// ICNS: the element chain must land exactly on the header's size.
int icns_walk(const FmReader *r, int64_t start, int64_t size, MiscWalk *w) {
    const int64_t end = start + size;
    if (end > r->size) return 2;
    int64_t pos = start + 8;
    while (pos < end) {
        const uint8_t *p = nullptr;
        const int e = fmr_get(r, pos, 8, &p);
        if (e != 0) return read_error(e);
        const uint32_t length = be32(p + 4);
        if (!printable4(p) || length <= 7) return 2;
        pos += length;
    }
    if (pos != end) return 2;
    w->end = end;
    w->fence = end;
    return 0;
}

}  // namespace

uint32_t misc_identify(const MiscOptions *o, const uint8_t *bytes, int64_t length, MiscId *id) {
    *id = MiscId{};
    const Head h(bytes, length, kMiscHeadBytes);
    const uint8_t *b = h.b;
    static const uint8_t kKeychain[8] = {'k', 'y', 'c', 'h', 0, 1, 0, 0};
    if (o->keychain_on && std::memcmp(b, kKeychain, 8) == 0) {
        id->subtype = MISC_KEYCHAIN;
        id->size = be32(b + 20);
        return 0x300030;
    }
    if (o->addrbook_on && ((b[0] == 'J' && b[1] == 'L') || (b[0] == 'L' && b[1] == 'J')) &&
        b[2] == 0x1A && b[3] == 0) {
        id->subtype = MISC_ADDRBOOK;
        return 0x200020;
    }
    if (std::memcmp(b, "AppleRAIDHeader", 15) == 0) id->raid_header = 1;
    if (b[0] == 'B' && b[1] == 'M') {
        const uint32_t score = bmp_identify(b, id);
        if (score) return score;
    }
    if (std::memcmp(b, "icns", 4) == 0) {
        const uint32_t size = be32(b + 4);
        const uint32_t first = be32(b + 12);
        if (size != 0 && int64_t(size) <= icns_cap(o) && printable4(b + 8) && first > 7 &&
            first < size) {
            id->subtype = MISC_ICNS;
            id->size = size;
            return 0x200020;
        }
    }
    return kMiscRefused;
}

void misc_start_bytes(int position, uint8_t *flags) {
    static const char *const kFirst[2] = {"ABiJkL", "cJLMpy"};
    if (position > 1) return;
    std::memset(flags, 0, 256);
    for (const char *c = kFirst[position]; *c; ++c) flags[uint8_t(*c)] = 1;
}

int misc_walk(const FmReader *r, int64_t start, int64_t limit, const MiscOptions *o, MiscWalk *w) {
    *w = MiscWalk{};
    w->fence = start;
    const uint8_t *p = nullptr;
    const int32_t got = fmr_get_some(r, start, kMiscHeadBytes, &p);
    if (got < 0) return read_error(got);
    MiscId id;
    if ((misc_identify(o, p, got, &id) & 0xFFFF) == 0) return 2;
    w->subtype = id.subtype;
    limit = std::min(limit, r->size);
    switch (id.subtype) {
        case MISC_KEYCHAIN:
        case MISC_BMP: {
            const int64_t size = int64_t(id.size) + (id.subtype == MISC_KEYCHAIN ? 24 : 0);
            if (o->max_file_size > 0 && size > o->max_file_size) return 2;
            w->end = start + size;
            if (w->end > limit) {
                w->end = limit;
                w->damaged = 1;
            }
            return 0;
        }
        case MISC_ADDRBOOK:
            return addrbook_walk(r, start, limit, w);
        case MISC_ICNS:
            return icns_walk(r, start, int64_t(id.size), w);
        default:
            return 2;
    }
}

uint32_t etc_identify(const EtcOptions *o, const uint8_t *bytes, int64_t length, int32_t *subtype) {
    const Head h(bytes, length, 180);
    const uint8_t *b = h.b;
    int s = 0;
    s += be32(b) == 1 ? 32 : -32;
    s += std::memcmp(b + 4, "Bud1", 4) == 0 ? 32 : -32;
    s += be32(b + 8) == be32(b + 16) ? 32 : -32;
    if (s > 0) {
        *subtype = ETC_DSSTORE;
        if (o->dsstore_on) return 0x600000u | uint32_t(s);
    }
    static const uint8_t kJournal[8] = {'x', 'L', 'N', 'J', 'x', 'V', '4', 0x12};
    if (std::memcmp(b, kJournal, 8) == 0) {
        *subtype = ETC_JOURNAL;
        if (o->journal_on) return 0x400040;
    } else if (be32(b) == 0 && be32(b + 4) == 0 &&
               std::memcmp(b + 152, "CLUSTERED HOT FILES B-TREE", 26) == 0 && b[50] == 0x80) {
        *subtype = ETC_HOTFILE;
        if (o->hotfile_on) return 0x400040;
    }
    return kEtcRefused;
}

void etc_start_bytes(int position, uint8_t *flags) {
    static const uint8_t kAllowed[8][2] = {{0x00, 'x'}, {0x00, 'L'}, {0x00, 'N'}, {0x01, 'J'},
                                           {'B', 'x'},  {'u', 'V'},  {'d', '4'},  {'1', 0x12}};
    if (position < 0 || position > 7) return;
    std::memset(flags, 0, 256);
    flags[kAllowed[position][0]] = 1;
    flags[kAllowed[position][1]] = 1;
}

int etc_hotfile_walk(const FmReader *r, int64_t start, EtcWalk *w) {
    *w = EtcWalk{};
    const uint8_t *p = nullptr;
    int e = fmr_get(r, start, 120, &p);
    if (e != 0) return read_error(e);
    const uint32_t node_size = be16(p + 32);
    const uint32_t nodes = be32(p + 36);
    if (node_size < 512 || node_size > 32768 || (node_size & (node_size - 1))) return 2;
    const int64_t bytes = int64_t(nodes) * node_size;
    if (bytes < 1 || bytes > (int64_t(1) << 30) || bytes > r->size - start) return 2;
    w->end = start + bytes;
    w->last_node = start;
    int64_t pos = start + node_size;
    for (uint32_t i = 1; pos < w->end; ++i, pos += node_size) {
        if ((i & 4095) == 0 && aborted()) return -5;
        if (fmr_get(r, pos, 12, &p) != 0) break;
        const int kind = int8_t(p[8]);
        if (be32(p) >= nodes || be32(p + 4) >= nodes || kind < -1 || kind > 2 ||
            16u * be16(p + 10) > node_size)
            break;
        w->last_node = pos;
    }
    w->end_found = pos >= w->end;
    w->fence = w->last_node;
    return 0;
}

int etc_dsstore_walk(const FmReader *r, int64_t start, EtcWalk *w) {
    *w = EtcWalk{};
    const uint8_t *p = nullptr;
    int e = fmr_get(r, start, 80, &p);
    if (e != 0) return read_error(e);
    const int64_t o = be32(p + 8);
    if (o < 76 || o > 1048572) return 2;
    e = fmr_get(r, start + o + 4, 8, &p);
    if (e != 0) return read_error(e);
    const uint32_t count = be32(p);
    if (count > 128) return 2;
    int64_t largest = 0;
    if (count > 0) {
        e = fmr_get(r, start + o + 12, int32_t(4 * count), &p);
        if (e != 0) return read_error(e);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t a = be32(p + 4 * i);
            const int64_t block_end = int64_t(a & ~31u) + (int64_t(1) << (a & 31));
            largest = std::max(largest, block_end);
        }
    }
    if (largest > 1048576) return 2;
    const int64_t end = start + largest + 4;
    if (end > r->size) return 2;
    const int64_t consumed = o + 12 + 4 * int64_t(count);
    e = fmr_get(r, start + (consumed + 1023) / 1024 * 1024 + 17, 4, &p);
    if (e != 0) return read_error(e);
    if (std::memcmp(p, "DSDB", 4) != 0) return 2;
    w->end = end;
    w->fence = start + (consumed + 1023) / 1024 * 1024 + 21;
    w->end_found = 1;
    return 0;
}
