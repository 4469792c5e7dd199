/*
 * Finds the end of a binary property list by stepping over its objects one after another and
 * noting the offset of each. When the bytes at the cursor equal the noted offsets, they are taken
 * as the offset table, and the 32-byte trailer behind it must agree with the walk. On the way the
 * ASCII strings are compared with marker prefixes that decide the document kind. The size of an
 * object reference stands only in the trailer, so bpl_walk starts with a guess from the top
 * object's references and repeats the walk with the other sizes if that fails. One Cursor carries
 * the position, the limit and a read buffer through all of it.
 */
#include "engine/filemodules/builtin/bpl_parse.h"

#include "engine/control/filmodule/fil_module.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Indexed by kind, in the order of kKinds in bpl_module.cpp. Kind 0 has no marker, so loops over
// the table start at 1.
const char *const kMarkers[kBplKinds] = {
    nullptr,          "Comic Life",     "Master Row", "Soft Fill",      "IBCocoaFramework",
    "ChatRoom",       "QCPatch",        "AudioTrack", "CSElement",      "WebMainResource",
    "/private/tmp",   "META_MODEL_KEY", "Axis Limit", "USER_MODEL_KEY", "WebBookmarkTypeList",
    "com_mythoughts",
};

constexpr int32_t kBuffer = 4096;

// A position in the medium with a 4 KiB window behind it, so that the many one-byte marker reads
// do not each go to the reader. Reads are bounded by the reader's size, skips by limit.
struct Cursor {
    const FmReader *r;
    int64_t start, limit, pos;
    uint8_t buf[kBuffer];
    int64_t buf_pos = 0;
    int32_t buf_len = 0;

    // Copies n bytes at pos (n <= kBuffer) and moves past them: 0, else 2.
    int read(uint8_t *out, int32_t n) {
        if (n <= 0 || n > kBuffer || pos < start || pos > r->size - n) return 2;
        // Refills from pos when the request is not wholly inside the window. The reader may
        // deliver less than a full window; that is an error only when fewer than n bytes come.
        if (pos < buf_pos || pos + n > buf_pos + buf_len) {
            const uint8_t *p = nullptr;
            const int32_t want = int32_t(r->size - pos < kBuffer ? r->size - pos : kBuffer);
            const int32_t got = fmr_get_some(r, pos, want, &p);
            if (got < n) return 2;
            std::memcpy(buf, p, size_t(got));
            buf_pos = pos;
            buf_len = got;
        }
        std::memcpy(out, buf + (pos - buf_pos), size_t(n));
        pos += n;
        return 0;
    }
    int skip(int64_t n) {
        // Compares with the distance left instead of adding first, so a huge n cannot overflow
        // pos. Once pos is past limit even a skip of 0 fails.
        if (n < 0 || n > limit - pos) return 2;
        pos += n;
        return 0;
    }
};

// Big-endian, the byte order of the format: the bytes 01 02 give 258. n must be at most 8.
uint64_t be(const uint8_t *p, int32_t n) {
    uint64_t v = 0;
    for (int32_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// The integer object that gives a count of 15 or more: 0, else 2.
int read_count(Cursor &c, uint64_t *count) {
    uint8_t m = 0;
    if (c.read(&m, 1)) return 2;
    // Markers 0x10 to 0x13 are integers of 1, 2, 4 or 8 bytes; the low two bits are the power of
    // two, so 0x11 is followed by 2 bytes.
    if (m < 0x10 || m > 0x13) return 2;
    uint8_t v[8];
    const int32_t n = 1 << (m & 3);
    if (c.read(v, n)) return 2;
    *count = be(v, n);
    // Counts stay below 2^31, so that twice the count times a 4-byte reference size fits easily in
    // 64 bits.
    return *count >= (uint64_t(1) << 31) ? 2 : 0;
}

// The cursor must stand just after marker b. 0xA3 holds the count 3 itself; 0xAF 0x10 0x14 takes
// it from the integer object behind, here 20.
int object_count(Cursor &c, uint8_t b, uint64_t *count) {
    if ((b & 0x0F) != 0x0F) {
        *count = b & 0x0F;
        return 0;
    }
    return read_count(c, count);
}

// Rates how well the bytes read as references of this width, since writers tend to number objects
// in rising order. A rising pair of neighbours gives 1 point, or 2 when the second is exactly one
// more: 1, 2, 3, 5 scores 2 + 2 + 1 = 5.
int32_t pair_score(const uint8_t *p, int32_t width, int32_t g, bool stop_at_zero) {
    int32_t score = 0;
    for (int32_t i = 0; i + 1 < g; ++i) {
        const uint64_t a = be(p + i * width, width), b = be(p + (i + 1) * width, width);
        // In a narrow reading a zero is often the high byte of a wider reference. The references
        // 1, 2, 3 in 2 bytes are 00 01 00 02 00 03: width 1 stops at once with 0, width 2 scores
        // 4.
        if (stop_at_zero && (a == 0 || b == 0)) break;
        if (a < b) score += b == a + 1 ? 2 : 1;
    }
    return score;
}

int32_t guess_ref_size(const uint8_t *p, int32_t g) {
    const int32_t s1 = pair_score(p, 1, g, true), s2 = pair_score(p, 2, g, true),
                  s4 = pair_score(p, 4, g, false);
    // With fewer than two references no pair exists and all scores are 0; 2 is then the first try.
    // Otherwise 4 must beat both others, and a tie between 1 and 2 goes to 1.
    if (s1 == 0 && s2 == 0 && s4 == 0) return 2;
    if (s1 < s4 && s2 < s4) return 4;
    if (s1 < s2) return 2;
    return 1;
}

// The offset table at at for the recorded offsets: its entry size, or 0.
int32_t table_width(const FmReader *r, int64_t at, int64_t limit,
                    const std::vector<uint32_t> &offsets, std::vector<uint8_t> &table) {
    // Reads enough for the widest entries, 4 bytes each, but not past limit. Near the limit fewer
    // entries may be compared than were noted.
    int64_t length = 4 * int64_t(offsets.size());
    if (at + length > limit) length = limit - at;
    if (length <= 0 || length > kBplMaxTable) return 0;
    table.resize(size_t(length));
    // A request is capped at kFmrMaxRequest and may come back short, so the table is gathered in
    // pieces.
    for (int64_t done = 0; done < length;) {
        const uint8_t *p = nullptr;
        const int32_t want =
            int32_t(length - done < kFmrMaxRequest ? length - done : kFmrMaxRequest);
        const int32_t got = fmr_get_some(r, at + done, want, &p);
        if (got <= 0) return 0;
        std::memcpy(table.data() + done, p, size_t(got));
        done += got;
    }
    // Tries 1 to 4 bytes per entry and takes the first width at which every compared entry equals
    // the noted offset.
    for (int32_t w = 1; w <= 4; ++w) {
        const size_t n = std::min(offsets.size(), size_t(length / w));
        if (n == 0) continue;
        bool all = true;
        for (size_t i = 0; i < n && all; ++i) all = be(table.data() + i * w, w) == offsets[i];
        if (all) return w;
    }
    return 0;
}

// Walks once with the given reference size, or with a guessed one when ref_size is 0. Gives 0 only
// when the trailer agreed and the kind is enabled.
int walk(Cursor &c, const uint8_t *enabled, int32_t ref_size, BplWalk *w) {
    uint8_t head[9];
    if (c.read(head, 9) || std::memcmp(head, "bplist00", 8) != 0) return 2;
    const uint8_t top = head[8];
    if ((top & 0xF0) != 0xA0 && (top & 0xF0) != 0xD0) return 2;
    uint64_t n = 0;
    if (object_count(c, top, &n)) return 2;
    // A dictionary holds a key and a value reference for each entry, so 3 entries have 6
    // references.
    if ((top & 0xF0) == 0xD0) n *= 2;
    const int32_t g = int32_t(n < 16 ? n : 16);
    uint8_t refs[64] = {};
    if (g > 0) {
        // Looks ahead at up to 16 references of the widest size, 64 bytes at most, without
        // consuming them.
        const int64_t at = c.pos;
        if (c.read(refs, 4 * g)) return 2;
        c.pos = at;
    }
    w->ref_size = ref_size ? ref_size : guess_ref_size(refs, g);
    // Back to the byte after the top object's marker: the loop reads its
    // count again.
    c.pos = c.start + 9;

    std::vector<uint32_t> offsets;
    std::vector<uint8_t> table;
    int32_t nulls = 0, empty_strings = 0;
    uint8_t b = top;
    for (;;) {
        // At the top of each round b is already read and the cursor stands one past it.
        const int64_t marker_at = c.pos - 1;
        // The top object directly follows the 8-byte signature, so the table's first entry is 8.
        // Its first byte is 0x08 in one-byte entries and 0x00 in wider ones. Both are also the
        // markers of false and null, so the table is tried before the byte is taken as an object.
        if (offsets.size() > 1 && (b == 0x00 || b == 0x08)) {
            const int32_t width = table_width(c.r, marker_at, c.limit, offsets, table);
            if (width) {
                c.pos = marker_at + int64_t(offsets.size()) * width;
                uint8_t t[32];
                if (c.read(t, 32)) return 2;
                // Byte 6 of the trailer is the table's entry size, byte 7 the reference size, and
                // the last four bytes are the low part of the table's offset. For a table 100
                // bytes after start they are 00 00 00 64. A disagreement ends the walk instead of
                // going on with objects.
                if (t[6] != width || t[7] != w->ref_size ||
                    be(t + 28, 4) != uint64_t(marker_at - c.start))
                    return 2;
                w->end = c.pos;
                w->offset_size = width;
                w->flags |= SPAN_END_FOUND;
                break;
            }
            c.pos = marker_at + 1;
        }
        const uint8_t t = b >> 4, low = b & 0x0F;
        uint64_t count = 0;
        int rc = 0;
        bool null = false, empty = false;
        switch (t) {
            case 0x1:
            case 0x2:
                // The low nibble is a power of two and may be 0 to 3: 0x12 is followed by 4 bytes.
                rc = (b & 0x0C) ? 2 : c.skip(int64_t(1) << low);
                break;
            case 0x3:
                rc = b == 0x33 ? c.skip(8) : 2;
                break;
            case 0x4:
                rc = object_count(c, b, &count) ? 2 : c.skip(int64_t(count));
                break;
            case 0x5: {
                if (object_count(c, b, &count)) return 2;
                if (count == 0) {
                    empty = true;
                    break;
                }
                uint8_t text[kBuffer];
                // Only the first 4096 bytes of a string are read, enough for a prefix test; the
                // rest is skipped.
                const int32_t got = int32_t(count < uint64_t(kBuffer) ? count : kBuffer);
                if (c.read(text, got)) return 2;
                for (int32_t k = 1; k < kBplKinds; ++k) {
                    const size_t len = std::strlen(kMarkers[k]);
                    // A later string that matches replaces the kind set by an earlier one.
                    if (size_t(got) >= len && std::memcmp(text, kMarkers[k], len) == 0) w->kind = k;
                }
                rc = c.skip(int64_t(count) - got);
                break;
            }
            case 0x6:
                // The count is in 16-bit units, so the bytes are twice as many.
                rc = object_count(c, b, &count) ? 2 : c.skip(2 * int64_t(count));
                break;
            case 0x8:
                // The nibble is the length less one: 0x80 is followed by 1 byte.
                rc = c.skip(low + 1);
                break;
            case 0xA:
                rc = object_count(c, b, &count) ? 2 : c.skip(int64_t(count) * w->ref_size);
                break;
            case 0xD:
                rc = object_count(c, b, &count) ? 2 : c.skip(2 * int64_t(count) * w->ref_size);
                break;
            case 0x0:
                if (b == 0x00)
                    null = true;
                else if (b != 0x08 && b != 0x09 && b != 0x0F)
                    rc = 2;
                break;
            default:
                rc = 2;
        }
        if (rc) return 2;
        // A stretch of zero bytes would read as an endless row of nulls. Any other object resets
        // the run; the ninth in a row ends the walk.
        nulls = null ? nulls + 1 : 0;
        empty_strings = empty ? empty_strings + 1 : 0;
        if (nulls > kBplMaxRepeats || empty_strings > kBplMaxRepeats) return 2;
        // More objects than a table of at most 1 MiB can list: never confirmed.
        if (offsets.size() >= size_t(kBplMaxObjects)) return 2;
        offsets.push_back(uint32_t(marker_at - c.start));
        if (c.pos >= c.limit) break;
        if (c.read(&b, 1)) return 2;
        if (c.pos >= c.limit) break;
    }
    if (!enabled[w->kind]) return 2;
    // The end lies past start only if the trailer was matched; running into the limit leaves it
    // unset and gives 2.
    return w->end > c.start ? 0 : 2;
}

}  // namespace

uint32_t bpl_head_score(const uint8_t *head, int64_t length) {
    return length >= 8 && std::memcmp(head, "bplist00", 8) == 0 ? 0x400040u : 0x400000u;
}

// For position 0 only the flag of 'b' is set among the 256. Positions past 5 leave flags
// untouched.
void bpl_start_bytes(int position, uint8_t *flags) {
    static const char sig[] = "bplist";
    if (position < 0 || position > 5) return;
    for (int v = 0; v < 256; ++v) flags[v] = v == uint8_t(sig[position]);
}

const char *bpl_kind_marker(int32_t kind) {
    return kind > 0 && kind < kBplKinds ? kMarkers[kind] : nullptr;
}

int bpl_walk(const FmReader *r, int64_t start, int64_t max_size, const uint8_t *enabled,
             BplWalk *w) {
    *w = BplWalk{};
    w->end = start;
    auto c = std::make_unique<Cursor>();
    c->r = r;
    c->start = c->pos = start;
    c->limit = fmr_limit(r, start, max_size > 0 ? max_size : 0);
    // With no size allowed the limit sits at start, so the first skip fails and the list is
    // refused.
    if (max_size <= 0) c->limit = start;
    int rc = walk(*c, enabled, 0, w);
    // The guess misreads small containers whose references are out of
    // order; the trailer confirms whichever size is right.
    const int32_t guessed = w->ref_size;
    for (int32_t size : {1, 2, 4}) {
        if (rc == 0 || guessed == 0) break;
        if (size == guessed) continue;
        *w = BplWalk{};
        c->pos = start;
        // Empties the window, so the next walk reads afresh from start. Clearing w before it drops
        // the kind and flags that the failed walk had set.
        c->buf_len = 0;
        rc = walk(*c, enabled, size, w);
    }
    if (rc != 0) {
        *w = BplWalk{};
        w->end = start;
    }
    return rc;
}
