/*
 * Recognises X3F, MRW and CRW files by their first bytes and works out where each one ends,
 * reading the medium through an FmReader. For X3F the walk steps from section to section until the
 * directory, and for MRW it checks the leading block and then takes the next start or the limit as
 * the end. CRW is measured backwards: the search slides over the data looking for a heap trailer
 * that points back at its own directory, then verifies the heap recursively. Results pass through
 * out-parameters or CrwWalk, and "not this format" is kept apart from real read errors.
 */
#include "engine/filemodules/builtin/raw_parse.h"

#include "engine/foundation/log/log.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// search_tag relies on the multiple of 4: a tag at an aligned distance then never straddles two
// full pieces.
constexpr int32_t kSearchChunk = 65536;  // a multiple of 4
// Directory entries allowed for one candidate, summed over all its nested heaps. Without it,
// sub-heaps that share the same bytes could multiply the work at each level.
constexpr int64_t kCrwHeapBudget = 65536;

uint32_t be32(const uint8_t *b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}
uint32_t le32(const uint8_t *b) {
    return uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}
uint16_t le16(const uint8_t *b) {
    return uint16_t(b[1] << 8 | b[0]);
}

// A structure pointing past the end, or asking for too much, proves that the data is not this
// format. Other reader errors pass through unchanged, so the caller can tell a failing medium from
// a mismatch.
int not_this(int e) {
    return e == kFmrBeyondEnd || e == kFmrTooLarge || e == 0 ? kRawNotThis : e;
}

// Marks the one byte value allowed at this position and clears the other 255. Positions outside
// the signature leave the flags untouched.
void only(int position, uint8_t *flags, const char *bytes, int count) {
    if (position < 0 || position >= count) return;
    for (int v = 0; v < 256; ++v) flags[v] = v == uint8_t(bytes[position]);
}

// ---- X3F ----

constexpr uint32_t kSecp = 0x53454370, kSeci = 0x53454369, kSecc = 0x53454363, kSecd = 0x53454364;

bool section_tag(const uint8_t *b) {
    const uint32_t t = be32(b);
    return t == kSecp || t == kSeci || t == kSecc || t == kSecd;
}

// Two 32-bit header fields multiplied: the product of hostile ones does not
// fit a signed 64-bit value, and any size past 2^60 is past every medium
// anyway, so it is capped there.
int64_t section_product(uint32_t a, uint32_t b) {
    const uint64_t v = uint64_t(a) * b;
    return v > (uint64_t(1) << 60) ? int64_t(1) << 60 : int64_t(v);
}

// Rounds up to a multiple of 4: 58 gives 60, and 60 stays 60.
int64_t round4(int64_t v) {
    return (v + 3) & ~int64_t(3);
}

// The first section tag at a 4-aligned distance from pos within [from, to]
// and before limit: the distance, or -1.
int64_t search_tag(const FmReader *r, int64_t pos, int64_t from, int64_t to, int64_t limit) {
    // Distances stay aligned only if from is a multiple of 4, which the callers must ensure. The +
    // 4 keeps the whole tag before limit, while to bounds where the tag begins.
    for (int64_t d = from; d <= to && pos + d + 4 <= limit;) {
        const uint8_t *p = nullptr;
        const int64_t want = std::min<int64_t>(kSearchChunk, std::min(to - d + 4, limit - pos - d));
        const int32_t got = fmr_get_some(r, pos + d, int32_t(want), &p);
        if (got < 4) return -1;
        for (int32_t i = 0; i + 4 <= got; i += 4)
            if (d + i <= to && section_tag(p + i)) return d + i;
        // A short read may end inside a group of four; dropping the odd bytes makes the next read
        // begin at that group again. At least 4 bytes arrived, so the loop always advances.
        d += got & ~3;
    }
    return -1;
}

bool version_ok(const uint8_t *p) {
    return le16(p + 4) == 0 || le16(p + 6) == 32;
}

}  // namespace

uint32_t x3f_head_score(const uint8_t *b, int64_t length) {
    if (length < 8 || std::memcmp(b, "FOVb", 4) != 0) return 0;
    return b[6] == 1 || b[6] == 2 || b[4] <= 2 ? kX3fScore : 0;
}

void x3f_start_bytes(int position, uint8_t *flags) {
    only(position, flags, "FOVb", 4);
}

// Versions not listed give 0. x3f_walk then begins at the file signature itself, counts it as an
// unknown tag, misses again 3 bytes on and refuses the file.
int32_t x3f_header_length(uint8_t major, uint8_t minor) {
    if (major == 2) return minor == 1 || minor == 2 ? 232 : minor == 3 ? 264 : minor == 0 ? 40 : 0;
    if (major == 1) return minor <= 2 ? 40 : 0;
    return 0;
}

// Follows the sections from the header to the directory and sets *end only on success. A negative
// next means that no later start is known. Negative reader results are returned as they are; every
// structural mismatch gives kRawNotThis.
int x3f_walk(const FmReader *r, int64_t start, int64_t limit, int64_t next, int64_t *end) {
    limit = std::min(limit, r->size);
    const uint8_t *p = nullptr;
    int32_t got = fmr_get_some(r, start, 512, &p);
    if (got < 0) return got;
    if (x3f_head_score(p, got) == 0) return kRawNotThis;
    int64_t pos = start + x3f_header_length(p[6], p[4]);
    if (pos >= limit) return kRawNotThis;
    int64_t previous = -1;
    int unknown = 0;
    while (pos < limit) {
        // A section whose size is zero or reaches past limit does not move pos at the bottom of
        // the loop, so the next pass lands here. This check is what stops the walk from looping
        // forever.
        if (pos == previous) {
            log_printf("Pos didn't change: %lld\n", static_cast<long long>(pos - start));
            return kRawNotThis;
        }
        previous = pos;
        got = fmr_get_some(r, pos, 128, &p);
        if (got < 0) return got;
        if (got < 12) return kRawNotThis;
        const uint32_t tag = be32(p);
        // The directory needs only its first 12 bytes, so it may lie at the very end of the
        // medium. The other sections read fields up to byte 27.
        if (tag != kSecd && got < 28) return kRawNotThis;
        int64_t size = 0;
        if (tag == kSecp) {
            if (le32(p + 12) != 0 || !version_ok(p)) return kRawNotThis;
            // A 24-byte header, 8 bytes for each entry and 2 for each character, padded to 4. With
            // 3 entries and 5 characters: 24 + 24 + 10 = 58, so the next section is 60 bytes on.
            size = round4(24 + 8 * int64_t(le32(p + 8)) + 2 * int64_t(le32(p + 20)));
        } else if (tag == kSeci) {
            if (!version_ok(p)) return kRawNotThis;
            const int64_t data = le32(p + 24);
            if (data != 0) {
                // With a 3 at byte 12, the two last header fields are multiplied to give the data
                // size; otherwise the last field is the size itself. The 28 added is the section
                // header.
                size = le32(p + 12) == 3 ? section_product(le32(p + 24), le32(p + 20)) + 28
                                         : round4(data) + 28;
            } else {
                // No data size is stored, so a quarter of the product of two header fields serves
                // as the least size, and the next tag is searched from there. A product of 4000
                // gives 1000, so the search begins at 1028.
                const int64_t d = round4(section_product(le32(p + 16), le32(p + 20)) / 4);
                if (d + 28 > kX3fImageSearch) return kRawNotThis;
                size = search_tag(r, pos, d + 28, kX3fImageSearch, limit);
                if (size < 0) return kRawNotThis;
            }
            // Some sections are followed by 156 more bytes. They are added only when no tag stands
            // at the computed end and one does stand 156 bytes later; otherwise the size is left
            // alone.
            if (pos + size + 4 <= limit) {
                const uint8_t *q = nullptr;
                if (fmr_get(r, pos + size, 4, &q) == 0 && !section_tag(q) &&
                    pos + size + 160 <= limit && fmr_get(r, pos + size + 156, 4, &q) == 0 &&
                    section_tag(q))
                    size += 156;
            }
        } else if (tag == kSecc) {
            if (!version_ok(p)) return kRawNotThis;
            size = search_tag(r, pos, kX3fCameraFrom, kX3fCameraTo, limit);
            if (size < 0) return kRawNotThis;
        } else if (tag == kSecd) {
            if (!version_ok(p)) return kRawNotThis;
            // 16 fixed bytes and 12 for each directory entry: 5 entries end the file at pos + 76.
            const int64_t e = pos + 16 + 12 * int64_t(le32(p + 8));
            // The last file on the medium and one followed straight by the
            // next start are kept too.
            if (e > limit || (next >= 0 && e > next)) return kRawNotThis;
            *end = e;
            return 0;
        } else {
            // One unknown tag is tolerated in the whole walk, since the counter is never reset.
            // The walk then tries once more 3 bytes further on.
            if (++unknown == 2) return kRawNotThis;
            pos += 3;
            continue;
        }
        if (size > 0 && pos + size <= limit) pos += size;
    }
    return kRawNotThis;
}

// ---- MRW ----

uint32_t mrw_head_score(const uint8_t *b, int64_t length) {
    return length >= 8 && be32(b) == 0x004D524D && be32(b + 4) != 0 ? kMrwScore : 0;
}

// The signature begins with a zero byte, so its length is passed explicitly.
void mrw_start_bytes(int position, uint8_t *flags) {
    only(position, flags, "\0MRM", 4);
}

// Checks that the leading block holds only known tags. The image data behind it has no length
// here, so *end is the next start or the limit, not a measured end. *unknown receives the tag that
// caused a refusal, and is 0 otherwise.
int mrw_walk(const FmReader *r, int64_t start, int64_t limit, int64_t next, int64_t *end,
             uint32_t *unknown) {
    *unknown = 0;
    const uint8_t *p = nullptr;
    int e = fmr_get(r, start, 8, &p);
    if (e != 0) return not_this(e);
    if (mrw_head_score(p, 8) == 0) return kRawNotThis;
    const int64_t block_end = start + int64_t(be32(p + 4)) + 8;
    // Image data has to follow the block, so a block that reaches the limit or the next start is
    // refused, even when it ends exactly there.
    if (block_end >= limit || (next >= 0 && block_end >= next)) return kRawNotThis;
    int64_t pos = start + 8;
    do {
        if ((e = fmr_get(r, pos, 8, &p)) != 0) return not_this(e);
        const uint32_t tag = be32(p);
        if (tag != 0x00505244 && tag != 0x00545457 && tag != 0x00574247 && tag != 0x00524946 &&
            tag != 0x00504144) {
            log_printf("Unknown MRW tag: 0x%08X\n", tag);
            *unknown = tag;
            return kRawNotThis;
        }
        // The stored length leaves out the 8-byte header. Even a zero length therefore moves on by
        // 8, and the loop ends.
        pos += int64_t(be32(p + 4)) + 8;
    } while (pos < block_end);
    *end = next > start && next < limit ? next : std::min(limit, r->size);
    return 0;
}

// ---- CRW ----

uint32_t crw_head_score(const uint8_t *b, int64_t length) {
    if (length < 14 || std::memcmp(b + 6, "HEAPCCDR", 8) != 0) return kCrwRefused;
    static const uint8_t kBig[6] = {'M', 'M', 0, 0, 0, 0x1A},
                         kLittle[6] = {'I', 'I', 0x1A, 0, 0, 0};
    return std::memcmp(b, kBig, 6) == 0 || std::memcmp(b, kLittle, 6) == 0 ? kCrwScore
                                                                           : kCrwRefused;
}

// Each position is filtered on its own, so both byte orders share one table and mixtures of the
// two can pass; crw_head_score compares the full signature afterwards.
void crw_start_bytes(int position, uint8_t *flags) {
    if (position < 0 || position > 7) return;
    static const char *const kAllowed[8] = {"IM", "IM", "\x1A", "", "", "\x1A", "H", "E"};
    for (int v = 0; v < 256; ++v) {
        const bool zero_ok = position >= 2 && position <= 5;
        // Zero is handled apart because strchr also matches the terminator and would accept it at
        // every position.
        flags[v] = v == 0 ? zero_ok : std::strchr(kAllowed[position], v) != nullptr;
    }
}

namespace {

uint16_t crw16(const CrwWalk *w, const uint8_t *b) {
    return w->big_endian ? uint16_t(b[0] << 8 | b[1]) : le16(b);
}
uint32_t crw32(const CrwWalk *w, const uint8_t *b) {
    return w->big_endian ? be32(b) : le32(b);
}

}  // namespace

// Checks one heap and, recursively, its sub-heaps. offset counts from the file start and p is the
// absolute position that no heap may pass. Returns 0 when everything fits; width and height may
// have changed even when it fails.
int crw_check_heap(const FmReader *r, CrwWalk *w, int64_t offset, int64_t length, int64_t p,
                   int32_t depth) {
    if (offset < 0 || length < 6 || depth > kCrwMaxDepth) return kRawNotThis;
    const int64_t heap = w->start + offset;
    const int64_t heap_end = heap + length;
    if (heap_end > p) return kRawNotThis;
    const uint8_t *b = nullptr;
    int e = fmr_get(r, heap_end - 4, 4, &b);
    if (e != 0) return not_this(e);
    // The last 4 bytes of a heap give the directory's offset from the heap start. The directory is
    // a 2-byte count with 10-byte entries and must end before those 4 bytes: with length 100,
    // offset 60 and 3 entries, 60 + 2 + 30 = 92 fits within 96.
    const int64_t dir = crw32(w, b);
    if (dir + 2 > length - 4) return kRawNotThis;
    if ((e = fmr_get(r, heap + dir, 2, &b)) != 0) return not_this(e);
    const int64_t n = crw16(w, b);
    if (dir + 2 + 10 * n > length - 4) return kRawNotThis;
    if ((w->budget -= n) < 0) return kRawNotThis;
    for (int64_t i = 0; i < n; ++i) {
        if ((e = fmr_get(r, heap + dir + 2 + 10 * i, 10, &b)) != 0) return not_this(e);
        const uint16_t tag = crw16(w, b);
        // All fields are taken out of b before the recursive call, which reads through the same
        // reader.
        const int64_t len = crw32(w, b + 2), off = crw32(w, b + 6);
        if ((tag >> 8) == 0x30 || (tag >> 8) == 0x28) {
            // A sub-heap lies inside its parent and is smaller than it.
            if (off + len > length || len >= length) return kRawNotThis;
            if ((e = crw_check_heap(r, w, offset + off, len, p, depth + 1)) != 0) return e;
        } else if (tag == 0x1031) {
            // A size record that does not fit in the heap is passed over and does not refuse the
            // heap.
            if (off + 6 > length) continue;
            const uint8_t *s = nullptr;
            if ((e = fmr_get(r, heap + off, 6, &s)) != 0) return not_this(e);
            w->width = crw16(w, s + 2);
            w->height = crw16(w, s + 4);
        }
    }
    return 0;
}

// Looks for the end of the root heap, which begins 26 bytes into the file. After a first valid end
// it goes on for kCrwSecondWithin bytes: a second valid end wins, otherwise the first stands. On a
// read error after the first end, w holds that end and the error is returned.
int crw_find_end(const FmReader *r, int64_t start, CrwWalk *w) {
    *w = CrwWalk{};
    w->start = start;
    const uint8_t *b = nullptr;
    int e = fmr_get(r, start, 2, &b);
    if (e != 0) return not_this(e);
    if (b[0] == 'M' && b[1] == 'M')
        w->big_endian = 1;
    else if (b[0] == 'I' && b[1] == 'I')
        w->big_endian = 0;
    else
        return kRawNotThis;
    // Seeded with the byte-order mark, so that the window always holds the 4 bytes before the
    // position being tested.
    uint8_t window[4] = {0, 0, b[0], b[1]};
    const int64_t first_tested = start + 2 + kCrwUntested;
    const int64_t stop = std::min(r->size, start + 2 + kCrwMaxSearch);
    // The candidate checks read through the same reader, so each piece is
    // copied out first.
    std::vector<uint8_t> chunk(kSearchChunk);
    int64_t pos = start + 2;
    while (pos + 2 <= stop) {
        const int32_t want = int32_t(std::min<int64_t>(kSearchChunk, (stop - pos) & ~int64_t(1)));
        const int32_t got = fmr_get_some(r, pos, want, &b);
        if (got < 0) {
            if (!w->found) return got;
            w->end = w->first_heap_end;
            return got;
        }
        if (got < 2) break;
        std::memcpy(chunk.data(), b, size_t(got));
        int32_t i = 0;
        for (; i + 2 <= got; i += 2) {
            window[0] = window[2], window[1] = window[3];
            window[2] = chunk[size_t(i)], window[3] = chunk[size_t(i) + 1];
            const int64_t p = pos + i + 2;
            if (p <= first_tested) continue;
            // No second heap end came within the allowed distance, so the first one is final.
            if (w->found && p > w->first_heap_end + kCrwSecondWithin) {
                w->end = w->first_heap_end;
                return 0;
            }
            const int64_t v = crw32(w, window);
            // If the window is the trailer of a heap with n entries, then p = start + 26 + v + 2 +
            // 10n + 4, which makes k equal to 10n. With start 0, v 1000 and 5 entries, p is 1082
            // and k is 50. Only 2 to 7 entries are accepted, which rejects nearly all positions
            // without a read.
            const int64_t k = p - v - start - 32;
            if (k < 20 || k > 70 || k % 10 != 0) continue;
            const uint8_t *c = nullptr;
            if (fmr_get(r, start + 26 + v, 2, &c) != 0) continue;
            const int64_t n = crw16(w, c);
            // The stored count must agree with the distance: for k = 50 it has to be 5.
            if (start + v + 10 * n + 32 != p) continue;
            w->budget = kCrwHeapBudget;
            // A failed check may already have overwritten the size, so the values from an earlier
            // valid heap are saved and put back. Any failure here, a read error included, only
            // drops this candidate.
            const uint32_t width = w->width, height = w->height;
            if (crw_check_heap(r, w, 26, p - start - 26, p, 0) != 0) {
                w->width = width, w->height = height;
                continue;
            }
            if (w->found) {
                w->end = p;
                return 0;
            }
            w->found = 1;
            w->first_heap_end = p;
        }
        // i is even, so after an odd-sized read the last byte is read again and the 2-byte steps
        // stay aligned to the file start.
        pos += i;
    }
    // The data or the search range ran out before a second end appeared, so the first one is used.
    if (w->found) {
        w->end = w->first_heap_end;
        return 0;
    }
    return kRawNotThis;
}
