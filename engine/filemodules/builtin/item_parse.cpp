/*
 * Recognises resource forks, PEF containers and Norton FS items by their big-endian headers and
 * measures them from a start position. The score functions judge bytes already in memory, and the
 * start_bytes functions mark which byte value may stand at each leading position. The walks read
 * through an FmReader, repeat the header test and fill an ItemWalk that they clear first. Nothing
 * is kept between calls. A walk that fails may already have set part of its ItemWalk, so the
 * result must be checked before the fields are used.
 */
#include "engine/filemodules/builtin/item_parse.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t *p) {
    return uint16_t(p[0] << 8 | p[1]);
}

// Running out of medium means that the item cannot be what its header claims, so it becomes 2,
// "not this type". Other errors pass through unchanged.
int read_error(int e) {
    return e == kFmrBeyondEnd || e == kFmrTooLarge ? 2 : e;
}

// Ranges gathered over one container's sections. The lowest values start at the maximum and the
// highest at 0, so the first section replaces them; names tells whether the name range holds
// anything.
struct Pef {
    uint32_t lowest_container = 0xFFFFFFFF;
    uint32_t highest_end = 0;
    uint32_t lowest_name = 0xFFFFFFFF, highest_name = 0;
    bool names = false;
};

// One container's section headers; false when they fail a check (or *error
// for a read error that is not the medium's end).
bool pef_sections(const FmReader *r, int64_t cs, uint32_t n, Pef *p, int *error) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *s = nullptr;
        // Section headers are 28 bytes each and follow the 40-byte container header, so the one
        // with index 2 is at cs + 96.
        const int e = fmr_get(r, cs + 40 + 28 * int64_t(i), 28, &s);
        if (e != 0) {
            if (read_error(e) != 2) *error = e;
            return false;
        }
        if (s[27] != 0 || s[24] > 8 || s[25] > 5) return false;
        const uint32_t name = be32(s);
        // 0xFFFFFFFF marks a section without a name; counted as an offset, it would push
        // highest_name past every container.
        if (name != 0xFFFFFFFF) {
            p->names = true;
            p->lowest_name = std::min(p->lowest_name, name);
            p->highest_name = std::max(p->highest_name, name);
        }
        const uint32_t offset = be32(s + 20), length = be32(s + 16);
        p->lowest_container = std::min(p->lowest_container, offset);
        // Wider than 32 bits when a hostile header adds past 4 GiB.
        const uint64_t end = uint64_t(offset) + length;
        // Held at the 32-bit maximum instead of wrapping: offset 0xFFFFFF00 with length 0x200
        // gives 0xFFFFFFFF, not 0x100, so pef_walk still sees an end that is too large.
        p->highest_end =
            uint32_t(std::min<uint64_t>(std::max<uint64_t>(p->highest_end, end), 0xFFFFFFFFu));
    }
    return true;
}

}  // namespace

uint32_t rsrc_header_score(const uint8_t *b, int64_t length) {
    if (!b || length < 16) return 0;
    // Held in 64 bits so that the sum cannot wrap round to a matching map offset. Data at 256 with
    // length 1024 needs a map offset of 1280.
    const uint64_t data = be32(b), map = be32(b + 4), data_length = be32(b + 8);
    return data == 256 && data + data_length == map ? kRsrcScore : 0;
}

// The bytes 0, 0, 1, 0 are 256 in big-endian order. For positions past the pattern the table,
// which must have 256 entries, is left untouched.
void rsrc_start_bytes(int position, uint8_t *flags) {
    static const uint8_t kBytes[4] = {0, 0, 1, 0};
    if (position < 0 || position > 3) return;
    std::memset(flags, 0, 256);
    flags[kBytes[position]] = 1;
}

bool pef_header_ok(const uint8_t *b, int64_t length) {
    return b && length >= 40 && std::memcmp(b, "Joy!peff", 8) == 0 &&
           (std::memcmp(b + 8, "pwpc", 4) == 0 || std::memcmp(b + 8, "m68k", 4) == 0) &&
           be32(b + 12) == 1 && be32(b + 36) == 0;
}

uint32_t pef_head_score(const uint8_t *b, int64_t length) {
    return pef_header_ok(b, length) ? kPefScore : kPefRefused;
}

void pef_start_bytes(int position, uint8_t *flags) {
    if (position < 0 || position > 7) return;
    std::memset(flags, 0, 256);
    flags[uint8_t("Joy!peff"[position])] = 1;
}

// *kind is written only on a match, so callers set it beforehand. An unrecognised two-letter kind
// still gets the full score here; nfs_walk is what refuses it.
uint32_t nfs_header_score(const uint8_t *b, int64_t length, int32_t *kind) {
    if (!b || length < 12 || std::memcmp(b, "FS05", 4) != 0 || b[4] != 0 || b[5] != 0 ||
        b[10] != 't' || b[11] != 'p')
        return 0;
    const char k[2] = {char(b[8]), char(b[9])};
    *kind = std::memcmp(k, "IX", 2) == 0   ? NFS_INDEX
            : std::memcmp(k, "UN", 2) == 0 ? NFS_DATA
            : std::memcmp(k, "VS", 2) == 0 ? NFS_VOLUME
                                           : NFS_UNKNOWN;
    return kNfsScore;
}

void nfs_start_bytes(int position, uint8_t *flags) {
    static const uint8_t kBytes[6] = {'F', 'S', '0', '5', 0, 0};
    if (position < 0 || position > 5) return;
    std::memset(flags, 0, 256);
    flags[kBytes[position]] = 1;
}

int rsrc_walk(const FmReader *r, int64_t start, ItemWalk *w) {
    *w = ItemWalk{};
    const uint8_t *p = nullptr;
    int e = fmr_get(r, start, 128, &p);
    if (e != 0) return read_error(e);
    if (!rsrc_header_score(p, 128)) return 2;
    uint8_t header[16];
    // Copied because p is about to point at the map, and the header is compared with the map after
    // that.
    std::memcpy(header, p, 16);
    w->fence = start + 128;
    const int64_t data = be32(header), map = be32(header + 4);
    const int64_t data_length = be32(header + 8), map_length = be32(header + 12);
    // The header test made sure that the map begins where the data ends, so the map's end is the
    // larger: data 256 + 1024, map 1280 + 300, end at start + 1580.
    w->end = start + std::max(data + data_length, map + map_length);
    if (w->end > r->size) return 2;
    e = fmr_get(r, start + map, 30, &p);
    if (e != 0) return read_error(e);
    static const uint8_t kZero[16] = {};
    // A resource map begins with a copy of the file header or with zeros; anything else means the
    // header matched by chance.
    if (std::memcmp(p, header, 16) != 0 && std::memcmp(p, kZero, 16) != 0) return 2;
    w->fence = start + map + map_length;
    return 0;
}

int pef_walk(const FmReader *r, int64_t start, ItemWalk *w) {
    *w = ItemWalk{};
    int64_t cs = start;
    for (int32_t round = 0;; ++round) {
        if (round >= kPefMaxContainers) return 2;
        // Once one container has been accepted, a bad successor merely ends the chain with
        // success; a bad first container means "not this type".
        const int stopped = w->containers > 0 ? 0 : 2;
        const uint8_t *p = nullptr;
        int e = fmr_get(r, cs, 40, &p);
        if (e != 0) return read_error(e) == 2 ? stopped : e;
        if (!pef_header_ok(p, 40)) return stopped;
        const uint32_t n = be16(p + 32);
        const int64_t headers_end = 40 + 28 * int64_t(n);
        w->fence = std::max(w->fence, cs + 40);
        Pef pef;
        int error = 0;
        if (!pef_sections(r, cs, n, &pef, &error)) return error ? error : stopped;
        // Section data may not overlap the headers: with two sections, the lowest offset allowed
        // is 40 + 56 = 96. Names, where present, must lie between the headers and the first data.
        if (pef.lowest_container < headers_end) return stopped;
        if (pef.names && (pef.lowest_name < headers_end || pef.highest_name > pef.lowest_container))
            return stopped;
        // A container claiming bytes past the medium ends the chain before it.
        if (pef.highest_end > r->size - cs) return stopped;
        w->fence = std::max(w->fence, cs + headers_end);
        w->end = cs + pef.highest_end;
        w->containers += 1;
        // The next container may follow after a small gap. 72 bytes are enough for a full 40-byte
        // header at each offset from 0 to 31; a shorter read near the medium's end just tests
        // fewer offsets.
        const int32_t got = fmr_get_some(r, w->end, 72, &p);
        if (got < 0) return read_error(got) == 2 ? 0 : got;
        int found = -1;
        for (int i = 0; i < 32 && i + 40 <= got; ++i)
            if (pef_header_ok(p + i, got - i)) {
                found = i;
                break;
            }
        if (found < 0) return 0;
        const int64_t next = w->end + found;
        // Without progress the same header would be walked again until the round limit.
        if (next <= cs) return 0;
        cs = next;
    }
}

int nfs_walk(const FmReader *r, int64_t start, ItemWalk *w) {
    *w = ItemWalk{};
    const uint8_t *p = nullptr;
    const int e = fmr_get(r, start, 256, &p);
    if (e != 0) return e;
    int32_t kind = NFS_UNKNOWN;
    if (!nfs_header_score(p, 256, &kind)) return 2;
    w->kind = kind;
    if (kind == NFS_VOLUME) {
        w->length = 512;
        for (int i = 0; i < 23; ++i) {
            // The 23 pairs fill the 256 bytes read exactly: the last one ends at 72 + 176 + 8. A
            // pair of 10 and 6 reaches (10 + 6) * 512 = 8192 bytes. The cast keeps the sum and
            // product in 64 bits.
            const int64_t extent = (int64_t(be32(p + 72 + 8 * i)) + be32(p + 76 + 8 * i)) * 512;
            w->length = std::max(w->length, extent);
        }
    }
    return kind == NFS_UNKNOWN ? 2 : 0;
}
