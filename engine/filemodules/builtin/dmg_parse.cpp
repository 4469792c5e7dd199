/*
 * Recognises Mac disk images from a 512-byte block and measures how far each one reaches.
 * dmg_recognise gives a score and a subtype; dmg_walk later reads the image's head again, repeats
 * the recognition for all but the trailer-found encrypted kind, and passes control to the
 * measuring routine for that subtype. The routines share one DmgWalk, in which they set the end,
 * raise the fence over bytes known to be structure, and may change the subtype. Positions are
 * absolute medium offsets unless they are taken through the band map of a sparse image. Results
 * are 0 for measured, 2 for not an image, -5 for an abort, or a read error.
 */
#include "engine/filemodules/builtin/dmg_parse.h"

#include "engine/filemodules/builtin/fm_hfs_hooks.h"
#include "engine/foundation/matcher/bmatch.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/include/partition_table.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Serves both as the size of a sparse image header and as the length of the head that walk_image
// reads, so one read covers the whole first band list.
constexpr int64_t kHeader = 4096;
// Band lists beyond this are a hostile chain of headers, not an image.
constexpr size_t kMaxBands = size_t(1) << 22;

// Each byte is widened to unsigned before the shift, as a byte of 0x80 or more shifted by 24 would
// overflow a signed int. Reading byte by byte also needs no alignment.
uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t *p) {
    return uint16_t(p[0] << 8 | p[1]);
}
// The result is negative when the top bit is set; callers test the sign or compare with an earlier
// position before they use it as an offset.
int64_t be64s(const uint8_t *p) {
    return int64_t(uint64_t(be32(p)) << 32 | be32(p + 4));
}

// The low half is signed: 0xFFE3 reads as -29, so a header that lost points stays below zero when
// more is added.
int16_t achieved(uint32_t score) {
    return int16_t(score & 0xFFFF);
}

bool aborted() {
    return bestatus()->abort_flag != 0;
}

// An image whose head cannot be read in full is "not an image" (2); other reader errors pass
// through unchanged.
int read_error(int e) {
    return e == kFmrBeyondEnd || e == kFmrTooLarge ? 2 : e;
}

// The volume-header score with the block-size score added (twice for a
// bare volume); its block size when positive.
int32_t header_points(const uint8_t *h, int32_t bs_weight, int32_t *block_size) {
    // With a weight of 2, a 4096-byte block size adds 58 points and an unlisted one takes 58 away.
    // block_size is written only for a positive total, so the caller's earlier value survives a
    // failed check.
    const int32_t points = achieved(fm_hfsp_vh_score(h)) + bs_weight * dmg_block_size_score(h);
    if (points > 0 && block_size) *block_size = int32_t(be32(h + 40));
    return points;
}

// True when pos is 1024 bytes into a listed partition, where its HFS+ volume header lies: pos +
// 512 equals start + 1536 exactly then. The count is clamped so that a bad value cannot run past
// the entries.
bool listed_header(const PartitionTable *t, int64_t pos) {
    if (!t) return false;
    const int32_t n = std::clamp(t->count, 0, int32_t(kPartitionTableEntries));
    for (int32_t i = 0; i < n; ++i)
        if (pos + 512 == t->entries[i].start + 1536) return true;
    return false;
}

// Ten bytes are compared, one more than the letters of the name, so the closing zero must match
// too and "Apple_HFSX" is not accepted.
bool apple_hfs_entry(const uint8_t *e) {
    return e[0] == 'P' && e[1] == 'M' && std::memcmp(e + 48, "Apple_HFS", 10) == 0;
}

// The band map of one sparse image. bands keeps the numbers in the order the headers list them;
// by_number finds a list index from a band number. The reader is borrowed and must outlive the
// struct.
struct Sparse {
    const FmReader *r;
    int64_t start = 0;
    int64_t band_size = 0;
    int64_t image_end = 0;  // no read at or past it
    std::vector<uint32_t> bands;
    std::vector<uint64_t> by_number;  // band number << 32 | list index, sorted
    // Medium offset just past the farthest byte copied by read_image since sparse_catalog last set
    // it to 0.
    int64_t farthest = 0;

    // Must run after the last band has been appended. With the number in the high half and the
    // index in the low half, repeated numbers sort by index, so a search for number << 32 lands on
    // the earliest entry. Bands 5, 2, 5 sort as (2,1), (5,0), (5,2).
    void index_bands() {
        by_number.resize(bands.size());
        for (size_t i = 0; i < bands.size(); ++i) by_number[i] = uint64_t(bands[i]) << 32 | i;
        std::sort(by_number.begin(), by_number.end());
    }

    // Image bytes through the band map: 0, -1 unmapped, or a read error.
    int read_image(int64_t offset, uint8_t *out, int32_t length) {
        while (length > 0) {
            if (offset < 0 || band_size <= 0) return -1;
            // Band numbers begin at 1. With bands of 1,048,576 bytes, offset 1,050,000 is in band
            // 2, at 1,424 bytes within it.
            const int64_t n = offset / band_size + 1;
            // The first list entry of that band number.
            if (n > int64_t(UINT32_MAX)) return -1;
            const auto it = std::lower_bound(by_number.begin(), by_number.end(), uint64_t(n) << 32);
            if (it == by_number.end() || (*it >> 32) != uint64_t(n)) return -1;
            const size_t index = size_t(*it & 0xFFFFFFFFu);
            const int64_t within = offset - (n - 1) * band_size;
            const int64_t pos = start + kHeader + int64_t(index) * band_size + within;
            // A piece stops at the band's end, because the next band may lie anywhere in the list,
            // and at the reader's largest request.
            const int32_t piece = int32_t(
                std::min<int64_t>({int64_t(length), band_size - within, int64_t(kFmrMaxRequest)}));
            if (pos + piece > image_end) return -1;
            const uint8_t *p = nullptr;
            const int e = fmr_get(r, pos, piece, &p);
            if (e != 0) return e;
            // Copied at once, since the pointer from fmr_get is only good until the next read and
            // the loop may need several.
            std::memcpy(out, p, size_t(piece));
            farthest = std::max(farthest, pos + piece);
            out += piece;
            offset += piece;
            length -= piece;
        }
        return 0;
    }
};

// Adds one header's band numbers, read from h + at, until a zero or the given maximum. The maxima
// fill the header exactly: 64 + 4 * 1008 and 56 + 4 * 1010 are both 4096. Of equal largest numbers
// the first one is kept: 3, 7, 7 gives largest 7 at index 1.
void append_bands(const uint8_t *h, int32_t at, int32_t most, Sparse *s, uint32_t *largest,
                  size_t *largest_index) {
    for (int32_t i = 0; i < most && s->bands.size() < kMaxBands; ++i) {
        const uint32_t n = be32(h + at + 4 * i);
        if (n == 0) break;
        if (n > *largest || s->bands.empty()) {
            *largest = n;
            *largest_index = s->bands.size();
        }
        s->bands.push_back(n);
    }
}

// The catalog B-tree's nodes of the volume in the sparse image, through the
// band map; the farthest medium byte of the nodes that passed.
int64_t sparse_catalog(Sparse *s, int64_t part_start, int32_t block_size) {
    // As large as the biggest node size accepted below, so a node read always fits.
    std::vector<uint8_t> buf(32768);
    // The primary volume header lies 1024 bytes into the partition; offsets here are within the
    // image and go through the band map.
    if (s->read_image(part_start + 1024, buf.data(), 512) != 0) return 0;
    int32_t bs = block_size;
    header_points(buf.data(), 1, &bs);
    if (bs <= 0) return 0;
    uint8_t extents[64];
    // The catalog file's eight extents begin at byte 288 of an HFS+ volume header. They are copied
    // out because buf is about to be reused, and swapped to host order so that the first start
    // block can be taken with a plain memcpy.
    std::memcpy(extents, buf.data() + 288, sizeof extents);
    fm_hfsp_swap_extents(extents, 8);
    uint32_t first = 0;
    std::memcpy(&first, extents, 4);
    if (s->read_image(int64_t(first) * bs + part_start, buf.data(), 32768) != 0) return 0;
    const uint8_t *h = buf.data();
    static const uint8_t kZero[8] = {};
    // Node 0 must be a B-tree header node: no links, kind 1, height 0, three records. Its node
    // size must be a power of two from 512 to 32768, which keeps the slot arithmetic below inside
    // the buffer.
    const uint32_t node_size = be16(h + 32);
    if (std::memcmp(h, kZero, 8) != 0 || h[8] != 1 || h[9] != 0 || be16(h + 10) != 3 ||
        be16(h + 12) != 0 || node_size < 512 || node_size > 32768 || (node_size & (node_size - 1)))
        return 0;
    const uint32_t total = be32(h + 36);
    int64_t fence = 0;
    for (uint32_t node = 1; node < total; ++node) {
        // An abort looked for every 1024 nodes ends the loop but still returns the fence reached
        // so far.
        if ((node & 1023) == 0 && aborted()) break;
        // Only the eight extents of the volume header are used; a node beyond them gives a
        // negative offset and ends the check.
        const int64_t at = fm_hfs_extent_offset(int64_t(node) * node_size, bs, extents, 8);
        if (at < 0) break;
        // Cleared for each node so that the value covers this node alone; it joins the fence only
        // after the node has passed all checks.
        s->farthest = 0;
        if (s->read_image(part_start + at, buf.data(), int32_t(node_size)) != 0) break;
        const uint8_t *n = buf.data();
        const uint32_t records = be16(n + 10);
        if (records < 1 || records > node_size / 2) break;
        int64_t limit = node_size - 2;
        bool good = true;
        for (uint32_t i = 0; i < records && good; ++i) {
            // Record offsets are stored backwards from the node's end: in a 4096-byte node record
            // 0 has its slot at 4094 and record 1 at 4092. A slot below 14 would lie in the node
            // descriptor, and the two-byte key length must end before the slot.
            const int64_t slot = int64_t(node_size) - 2 * (int64_t(i) + 1);
            const int64_t offset = be16(n + slot);
            if (slot < 14 || offset > limit || offset + 2 > slot) {
                good = false;
                break;
            }
            const int64_t key = be16(n + offset);
            // The record type follows the key length field and the key, on an even offset: a
            // record at 14 with a key of 7 bytes gives 23, rounded up to 24.
            int64_t type_at = offset + key + 2;
            if (type_at & 1) ++type_at;
            good = key >= 6 && key <= 516 && type_at + 2 <= slot && be16(n + type_at) < 5;
            limit = slot - 2;
        }
        if (!good) break;
        fence = std::max(fence, s->farthest);
    }
    return fence;
}

int sparse_walk(const FmReader *r, const DmgContext *c, int64_t start, const uint8_t *h0,
                DmgWalk *w) {
    Sparse s;
    s.r = r;
    s.start = start;
    // The header counts 512-byte sectors per band. dmg_recognise accepts only 2048, so a band is
    // 1,048,576 bytes.
    s.band_size = int64_t(be32(h0 + 8)) * 512;
    int64_t next = be64s(h0 + 20);
    // The link is relative to the image start. Checking it against the remaining range first also
    // keeps start + next from overflowing.
    if (next < 0 || next > c->scan_end - start) return 2;
    uint32_t largest = 0;
    size_t largest_index = 0;
    append_bands(h0, 64, kDmgFirstBands, &s, &largest, &largest_index);
    int64_t headers = 1;
    int64_t here = start;
    while (next != 0) {
        if (aborted()) return -5;
        const int64_t at = start + next;
        // Each further header lies after the one before: a chain cannot loop.
        if (at <= here || at > c->scan_end - kHeader) break;
        const uint8_t *p = nullptr;
        // An unreadable or foreign block ends the chain without failing the image; the bands
        // gathered so far are still used.
        if (fmr_get(r, at, int32_t(kHeader), &p) != 0 || std::memcmp(p, "sprs", 4) != 0) break;
        // The view stays valid: nothing reads the medium until the next header.
        w->fence = std::max(w->fence, at);
        w->end = at;
        here = at;
        next = be64s(p + 12);
        append_bands(p, 56, kDmgMoreBands, &s, &largest, &largest_index);
        ++headers;
        if (next != 0 && (start + next < at || next > c->scan_end - start)) break;
    }
    if (s.bands.empty()) return 0;
    // The end follows from the lists alone: one header and three bands make 4096 + 3 * 1,048,576 =
    // 3,149,824 bytes.
    const int64_t image = headers * kHeader + int64_t(s.bands.size()) * s.band_size;
    w->end = start + image;
    // Reads stop at the scanned range, while w->end keeps the full length so that dmg_walk can see
    // the overrun and mark the image damaged.
    s.image_end = std::min(w->end, c->scan_end);
    s.index_bands();
    // The HFS+ volume of the image's partition map, for its catalog check.
    const uint8_t *p = nullptr;
    const int64_t first = start + kHeader;
    // From here on failures return 0: the size is already known, and the volume check can only add
    // a block size and a higher fence.
    if (fmr_get(r, first, 512, &p) != 0 || p[0] != 'E' || p[1] != 'R') return 0;
    int64_t part_start = -1, part_end = 0;
    for (int k = 1; k <= 8; ++k) {
        if (fmr_get(r, first + 512 * k, 512, &p) != 0) break;
        if (apple_hfs_entry(p)) {
            part_start = int64_t(be32(p + 8)) * 512;
            part_end = (int64_t(be32(p + 8)) + be32(p + 12)) * 512;
            break;
        }
    }
    if (part_start < 0) return 0;
    // The alternate volume header begins 1024 bytes before the partition's end, counted from the
    // start of the image's contents.
    const int64_t alt = part_end - 1024;
    const int64_t f = largest, bs = s.band_size;
    // The check goes on only if that header falls within the highest-numbered band. For band 3 the
    // accepted offsets run from 2,097,152 to 3,145,728.
    if (alt < (f - 1) * bs || alt > f * bs) return 0;
    const int64_t at = first + int64_t(largest_index) * bs + (alt - (f - 1) * bs);
    int32_t block_size = 0;
    if (at + 1024 > s.image_end || fmr_get(r, at, 1024, &p) != 0 ||
        header_points(p, 1, &block_size) <= 0)
        return 0;
    w->volume_block_size = block_size;
    w->fence = std::max(w->fence, first + int64_t(largest_index) * bs + part_end - (f - 1) * bs);
    w->fence = std::max(w->fence, sparse_catalog(&s, part_start, block_size));
    return 0;
}

// A map whose HFS+ partition's alternate header checks out.
int map_volume(const FmReader *r, int64_t start, int64_t size, const uint8_t *ddm, DmgWalk *w,
               bool *confirmed) {
    *confirmed = false;
    // The map's block size scales the partition entries below; it must be a multiple of 512 from
    // 512 to 32768.
    const int64_t b = be16(ddm + 2);
    if (b < 512 || b > 32768 || b % 512) return 2;
    for (int k = 0; k < 8; ++k) {
        const uint8_t *p = nullptr;
        const int e = fmr_get(r, start + 512 * k, 512, &p);
        if (e == kFmrBeyondEnd) return 2;
        if (e != 0) return e;
        if (!apple_hfs_entry(p)) continue;
        const int64_t volume = start + int64_t(be32(p + 8)) * b;
        // For an entry at block 64 with 20,000 blocks of 512 bytes, this is start + 10,271,744:
        // the partition's end less 1024. An entry whose alternate header cannot be read or scores
        // too low is passed over for the next one.
        const int64_t g = start + (int64_t(be32(p + 8)) + be32(p + 12)) * b - 1024;
        if (g < start || fmr_get(r, g, 1024, &p) != 0) continue;
        int32_t block_size = 0;
        if (header_points(p, 1, &block_size) <= 0) continue;
        w->volume_block_size = block_size;
        // The map and the volume's header are structure; the volume's files
        // are finds of their own.
        w->fence = std::max(w->fence, volume + 1536);
        // The end is the map's stated size, not the partition's end. A stated size of 0 leaves end
        // equal to start, which the module's parse refuses.
        w->end = start + size;
        *confirmed = true;
        return 0;
    }
    // Success without confirmation tells walk_image to go on and look for a trailer.
    return 0;
}

int bare_volume(const FmReader *r, const DmgContext *c, int64_t start, const uint8_t *h,
                DmgWalk *w) {
    const int64_t vstart = start - 1024;
    // The scan finds the volume header, but the volume begins 1024 bytes before it; that start
    // must not lie before the medium or the fence.
    if (vstart < 0 || vstart < c->fence) return 2;
    int32_t block_size = 0;
    int32_t g = header_points(h, 2, &block_size);
    const int64_t length = int64_t(be32(h + 40)) * be32(h + 44);
    const int64_t m = c->medium_size;
    // Skipped when the medium's size is unknown. A volume must fit at least twice into the medium:
    // on a medium of 1,000,000,000 bytes a length of 600,000,000 is refused and one of 400,000,000
    // goes on.
    if (m > 0) {
        if (length < 1000 || m < length)
            g = 0;
        else if (start + 1024 < length && c->scan_end < vstart + length)
            g = 0;
        else if (m / length < 2)
            g = 0;
    }
    if (g <= 0 || length <= 0) return 2;
    const int64_t vend = vstart + length;
    // The whole volume must lie in the scanned range, and a length equal to the maximum is already
    // too long.
    if (c->scan_end < vend || length >= c->bare_max_size) return 2;
    const uint8_t *p = nullptr;
    if (fmr_get(r, vstart, 1024, &p) != 0) return 2;
    // The 1024 bytes before the header must all be zero; a single other byte refuses the volume.
    for (int i = 0; i < 1024; ++i)
        if (p[i]) return 2;
    // The alternate header must score as well, here with single weight, and its block size
    // replaces the one from the primary header.
    if (fmr_get(r, vend - 1024, 1024, &p) != 0 || header_points(p, 1, &block_size) <= 0) return 2;
    w->volume_block_size = block_size;
    w->start = vstart;
    w->end = vend;
    // Only the header is structure: the starts of the volume's files stay
    // finds of their own.
    w->fence = start + 512;
    return 0;
}

// The UDIF trailer after from, before limit: 0 with *end, 2 when none.
int koly_search(const FmReader *r, const DmgContext *c, int64_t from, int64_t limit, int64_t *end) {
    if (!c->koly) return 2;
    // The matcher is shared and keeps its state between calls. Resetting it once before the loop
    // lets a trailer split over two pieces still match and makes the match offset count from
    // "from".
    bmatch8_reset(c->koly);
    for (int64_t pos = from; pos < limit;) {
        if (aborted()) return -5;
        const int32_t want = int32_t(std::min<int64_t>(fmr_long_piece(r, pos), limit - pos));
        const uint8_t *p = nullptr;
        const int32_t got = fmr_get_some(r, pos, want, &p);
        if (got <= 0) return 2;
        const int32_t at = bmatch8_search(c->koly, p, got);
        // The trailer is 512 bytes long and belongs to the image: with from at 8,192 and a match
        // at offset 100,000 the end is 108,704, cut to the reader's size. A result of 0 means go
        // on, a negative one gives up.
        if (at > 0) {
            *end = std::min(from + bmatch8_match_offset(c->koly) + 512, r->size);
            return 0;
        }
        if (at < 0) return 2;
        pos += got;
    }
    return 2;
}

// A map without trailer: measured by its entries.
void map_extent(const FmReader *r, int64_t start, int64_t limit, DmgWalk *w) {
    // Starting at the image start means that a map without readable entries ends where it begins,
    // and the module's parse then drops it.
    int64_t farthest = start, alt = -1, volume = -1;
    for (int k = 0; k < 8; ++k) {
        const uint8_t *p = nullptr;
        if (fmr_get(r, start + 512 * k, 512, &p) != 0) break;
        if (p[0] != 'P' || p[1] != 'M') continue;
        const int64_t end = start + (int64_t(be32(p + 8)) + be32(p + 12)) * 512;
        // Entries need not be in order on the medium, so the farthest end counts, not the last one
        // read.
        farthest = std::max(farthest, end);
        if (apple_hfs_entry(p)) {
            alt = end - 1024;
            volume = start + int64_t(be32(p + 8)) * 512;
        }
    }
    w->end = std::min(limit, farthest);
    const uint8_t *p = nullptr;
    int32_t block_size = 0;
    // Only this check turns the subtype into DMG_MAP_CHECKED; without it the extent stands and the
    // image stays a plain DMG_MAP.
    if (alt >= start && alt < limit && fmr_get(r, alt, 1024, &p) == 0 &&
        header_points(p, 1, &block_size) > 0) {
        w->volume_block_size = block_size;
        w->fence = std::max(w->fence, volume + 1536);
        w->subtype = DMG_MAP_CHECKED;
    }
}

bool map_kind(int32_t subtype) {
    return subtype == 0 || subtype == 1 || subtype == 5 || subtype == 6;
}

}  // namespace

// An unlisted block size costs as much as the best one earns, so a header scored elsewhere as
// plausible can still fall to zero or below.
int32_t dmg_block_size_score(const uint8_t *h) {
    switch (be32(h + 40)) {
        case 512:
        case 1024:
        case 2048:
            return 1;
        case 4096:
            return 29;
        case 8192:
        case 16384:
        case 32768:
            return 20;
        default:
            return -29;
    }
}

// The result has the attainable score in the high half and the reached score in the low half; a
// low half of zero means refused. Exact signatures come first, the weighed HFS+ header later, and
// the order decides when a block would fit several tests.
uint32_t dmg_recognise(const DmgContext *c, const uint8_t *block, int64_t length, int64_t pos,
                       DmgRecognised *out) {
    *out = DmgRecognised{};
    uint8_t q[512] = {};
    if (block && length > 0) std::memcpy(q, block, size_t(std::min<int64_t>(length, 512)));
    if (q[0] == 0x86 && q[1] == 'E' && q[2] == 'R' && q[3] == 2 && q[4] == 0) {
        out->subtype = DMG_ADC_CHUNK;
        return 0x200020;
    }
    if (q[0] == 0x78 && q[1] == 0x01 && q[2] == 0x73 && q[3] == 0x0D && q[4] == 0x62) {
        out->subtype = DMG_ZLIB_CHUNK;
        return 0x200020;
    }
    // The block size field must be exactly 512 (bytes 2 and 0). The block count gives the size:
    // 20,480 blocks are 10,485,760 bytes.
    if (q[0] == 'E' && q[1] == 'R') {
        // A map at the medium's very start is the medium's own.
        if (pos == 0 || q[2] != 2 || q[3] || q[8] || q[9] || q[10] || q[11]) return kDmgRefused;
        out->size = int64_t(be32(q + 4)) * 512;
        out->subtype = DMG_MAP;
        return 0x300030;
    }
    if (std::memcmp(q, "sprs", 4) == 0 && be32(q + 4) == 3 && be32(q + 8) == 2048) {
        out->subtype = DMG_SPARSE;
        return 0x300030;
    }
    if (std::memcmp(q + 244, "cdsaencr", 8) == 0 && be32(q + 240) == 1) {
        // The data length is rounded up to 4096 and 1276 bytes are added. With a length of 5,000
        // and the block at 102,400, a is 8,192, size 9,468, end 102,652 and start 93,184.
        const int64_t a = (int64_t(be32(q + 236)) + 4095) / 4096 * 4096;
        int64_t size = a + 1276;
        const int64_t end = pos + 252;
        int64_t start = end - size;
        // An image that would begin before the medium is taken from offset 0, with the size
        // shortened to match.
        if (start < 0) {
            start = 0;
            size = end;
        }
        out->size = size;
        out->image_start = start;
        out->subtype = DMG_ENCRYPTED1;
        return 0x400040;
    }
    const uint32_t s = fm_hfsp_vh_score(q);
    const int32_t b = dmg_block_size_score(q);
    if (achieved(s) + b > 0) {
        out->block_size = int32_t(be32(q + 40));
        // A volume listed in the medium's partition table is the medium's own, not an image inside
        // it, and is refused however good its header is.
        if (listed_header(c ? c->parts : nullptr, pos)) return kDmgRefused;
        out->subtype = DMG_BARE_HFS;
        const uint32_t got = uint16_t(achieved(s) + b);
        // 29 is the most the block-size score can add, so the attainable half grows by that amount
        // whatever this header earned.
        const uint32_t strength = uint16_t((s >> 16) + 29);
        return strength << 16 | got;
    }
    if (std::memcmp(q, "encrcdsa", 8) == 0) {
        out->subtype = DMG_ENCRYPTED2;
        return 0x300030;
    }
    return kDmgRefused;
}

// Marks the byte values that may stand at offset 0, 1 or 2 of a start. The strings contain zero
// bytes, which is why their lengths are listed separately. A new signature in dmg_recognise needs
// its first three bytes added here.
void dmg_start_bytes(int position, uint8_t *flags) {
    static const char *const kAllowed[3] = {"eH\0B\x86sxE", "n+ZEp\0\x01R", "c\0hRrs\x02"};
    static const int kCount[3] = {8, 8, 7};
    if (position < 0 || position > 2) return;
    std::memset(flags, 0, 256);
    for (int i = 0; i < kCount[position]; ++i) flags[uint8_t(kAllowed[position][i])] = 1;
}

Bmatch8 *dmg_koly_matcher() {
    // The four bytes after the letters belong to the pattern, so the word "koly" alone in other
    // data does not match. Without a matcher koly_search reports no trailer.
    static const uint8_t kKoly[8] = {'k', 'o', 'l', 'y', 0, 0, 0, 4};
    Bmatch8 *m = bmatch8_new();
    if (m && bmatch8_set_pattern(m, kKoly, nullptr, 8) != 0) bmatch8_free(&m);
    return m;
}

namespace {

// Sets a provisional end first and lets the routine for the subtype improve on it. An unconfirmed
// map goes through up to three stages: partition check, trailer search, then its entries.
int walk_image(const FmReader *r, const DmgContext *c, int64_t start, int32_t subtype, int64_t size,
               DmgWalk *w) {
    w->subtype = subtype;
    w->start = start;
    w->fence = start;
    if (subtype == DMG_ENCRYPTED1) {
        // Only measured: the trailer gave the size; nothing is deciphered.
        if (size <= 0 || size > c->scan_end - start) return 2;
        w->end = w->fence = start + size;
        return 0;
    }
    const uint8_t *p = nullptr;
    const int e = fmr_get(r, start, int32_t(kHeader), &p);
    if (e != 0) return read_error(e);
    // Copied because the later reads replace the view, while the head is still needed by the
    // routines below.
    std::vector<uint8_t> head(p, p + kHeader);
    DmgRecognised id;
    // The head is recognised again from the medium, and its answer replaces the subtype handed in
    // by the caller.
    if ((dmg_recognise(c, head.data(), kHeader, start, &id) & 0xFFFF) == 0) return 2;
    subtype = w->subtype = id.subtype;
    const bool map = map_kind(subtype);
    int64_t limit = c->scan_end;
    // A negative maximum means no limit. Comparing with limit - start avoids an overflow of start
    // plus a huge maximum.
    if (c->max_file_size >= 0 && c->max_file_size < limit - start) limit = start + c->max_file_size;
    // Leaves 16,384 bytes past the map's stated size for a trailer: a map of 10,485,760 bytes is
    // searched up to 10,502,144.
    if (map && id.size > 0 && id.size + 16384 < limit - start) limit = start + id.size + 16384;
    const int64_t next = c->next_start ? c->next_start(c->next_ctx, start, limit) : -1;
    // The provisional end is the next found start, or the limit when there is none; chunk images
    // without a trailer keep it.
    w->end = next > start && next < limit ? next : limit;

    if (subtype == DMG_SPARSE) return sparse_walk(r, c, start, head.data(), w);
    if (map) {
        bool confirmed = false;
        const int rc = map_volume(r, start, id.size, head.data(), w, &confirmed);
        if (rc != 0 || confirmed) return rc;
    }
    if (subtype == DMG_ENCRYPTED2) {
        const int64_t a = be64s(head.data() + 56), b = be64s(head.data() + 64);
        // b is compared with what is left after a, so the sum cannot overflow or pass the scanned
        // range.
        if (a <= 0 || b <= 0 || a > c->scan_end - start || b > c->scan_end - start - a) return 2;
        w->end = start + a + b;
        if (next > start && next < w->end) return 2;
        return 0;
    }
    if (subtype == DMG_BARE_HFS) return bare_volume(r, c, start, head.data(), w);
    if (subtype >= 1 && subtype <= 7) {
        int64_t end = 0;
        const int rc = koly_search(r, c, start + kHeader, limit, &end);
        // Only an abort is passed on; no trailer (2) is not a failure and leaves the end as it
        // was.
        if (rc == -5) return rc;
        if (rc == 0) {
            w->end = end;
            w->fence = std::max(w->fence, end);
            return 0;
        }
    }
    if (subtype == DMG_MAP) map_extent(r, start, limit, w);
    return 0;
}

}  // namespace

int dmg_walk(const FmReader *r, const DmgContext *c, int64_t start, int32_t subtype, int64_t size,
             DmgWalk *w) {
    *w = DmgWalk{};
    const int result = walk_image(r, c, start, subtype, size, w);
    // A map's or a sparse image's stated size may pass the medium: kept, cut.
    const int64_t bound = std::min(c->scan_end, r->size);
    if (result == 0 && w->end > bound) {
        w->end = bound;
        w->damaged = 1;
    }
    return result;
}
