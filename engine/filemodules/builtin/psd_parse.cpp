/*
 * Measures a Photoshop document by adding up its parts: header, colour data, image resources,
 * layers and image data. psd_walk carries one PsdCursor through them in file order, and each
 * part's length field tells where the next begins, so none can be left out or reordered. Reads and
 * skips stop at a bound taken from max_file_size. The end is computed for raw and PackBits data;
 * for deflated data it is the bound, marked by end_at_next_start for the caller to shorten.
 */
#include "engine/filemodules/builtin/image_parse.h"

#include "engine/foundation/misc/byteorder.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kHeadRead = 512;
constexpr int32_t kRowCountGroup = 5000;

// Reads below the walk's bound only.
struct PsdCursor {
    const FmReader *r;
    int64_t pos;
    int64_t bound;

    bool take(int32_t n, const uint8_t **out) {
        if (n > bound - pos || fmr_get(r, pos, n, out) != 0) return false;
        pos += n;
        return true;
    }
    bool skip(int64_t n) {
        // Comparing n with what is left, instead of adding it to pos, keeps a huge length from
        // overflowing.
        if (n < 0 || n > bound - pos) return false;
        pos += n;
        return true;
    }
};

// The image resource blocks from the cursor to exactly end.
bool resources(PsdCursor &c, int64_t end) {
    while (c.pos < end) {
        const uint8_t *b = nullptr;
        if (!c.take(7, &b) || std::memcmp(b, "8BIM", 4) != 0) return false;
        // The Pascal name with its length byte, padded to an even length.
        const int64_t name = (1 + int64_t(b[6]) + 1) & ~int64_t(1);
        // The take of 7 already read the length byte, hence name - 1. A 3-letter name gives (1 + 3
        // + 1) & ~1 = 4, so 3 more bytes are skipped; an empty one gives 2, so 1 pad byte is
        // skipped.
        if (!c.skip(name - 1) || !c.take(4, &b)) return false;
        // Data is padded to an even length too: 5 becomes 6.
        const int64_t size = (int64_t(get_u32_be(b)) + 1) & ~int64_t(1);
        if (!c.skip(size)) return false;
        if (c.pos > end) return false;
    }
    return c.pos == end;
}

// The PackBits row table: its length in bytes plus the rows it counts.
bool packbits_size(PsdCursor &c, int64_t entries, int32_t width, int64_t max_file_size,
                   int64_t *size) {
    int64_t sum = 0;
    for (int64_t done = 0; done < entries;) {
        const int32_t n = int32_t(std::min<int64_t>(entries - done, kRowCountGroup));
        const uint8_t *b = nullptr;
        // At most 5000 entries of 4 bytes, so one read asks for no more than 20000 bytes.
        if (!c.take(n * width, &b)) return false;
        for (int32_t i = 0; i < n; ++i)
            sum += width == 4 ? int64_t(get_u32_be(b + 4 * i)) : int64_t(get_u16_be(b + 2 * i));
        // Checked after each group, so a false table stops early instead of being summed to its
        // end.
        if (sum > max_file_size) return false;
        done += n;
    }
    *size = entries * width + sum;
    return true;
}

}  // namespace

int32_t psd_head_version(const uint8_t *h, int64_t length) {
    if (!h || length < 26 || std::memcmp(h, "8BPS", 4) != 0) return 0;
    const int32_t version = get_u16_be(h + 4);
    if (version != 1 && version != 2) return 0;
    for (int i = 6; i < 12; ++i)
        if (h[i] != 0) return 0;
    if (get_u16_be(h + 12) == 0) return 0;
    const uint32_t most = version == 1 ? 30000 : 300000;
    const uint32_t height = get_u32_be(h + 14), width = get_u32_be(h + 18);
    if (height == 0 || width == 0 || height > most || width > most) return 0;
    const uint32_t depth = get_u16_be(h + 22);
    if (depth != 1 && depth != 8 && depth != 16 && depth != 32) return 0;
    if (get_u16_be(h + 24) > 9) return 0;
    return version;
}

uint32_t psd_head_score(const uint8_t *h, int64_t length) {
    return psd_head_version(h, length) ? kPsdScore : 0;
}

void psd_start_bytes(int position, uint8_t *flags) {
    static const char sig[] = "8BPS";
    if (position > 3) return;
    for (int v = 0; v < 256; ++v) flags[v] = v == uint8_t(sig[position]);
}

int psd_walk(const FmReader *r, int64_t start, int64_t max_file_size, ImgWalk *w) {
    *w = ImgWalk{};
    w->end = start;
    // Every part of the document lies within max_file_size of its start.
    if (max_file_size <= 0) return 1;
    PsdCursor c{r, start, fmr_limit(r, start, max_file_size)};
    const uint8_t *h = nullptr;
    // A full 512 bytes must lie below the bound, though the header checks look at the first 26
    // only.
    if (!c.take(kHeadRead, &h)) return 1;
    const int32_t version = psd_head_version(h, kHeadRead);
    if (version == 0) return 1;
    const int64_t channels = get_u16_be(h + 12);
    const int64_t height = get_u32_be(h + 14);
    const int64_t width = get_u32_be(h + 18);
    const int64_t depth = get_u16_be(h + 22);
    w->width = uint32_t(width);
    w->height = uint32_t(height);
    const int64_t colour_mode = get_u32_be(h + 26);

    // Image resources: their length L, then the blocks up to E.
    c.pos = start + 30;
    // The cursor went back from 512 to 30, just after the 26-byte header and the 4-byte colour
    // data length.
    if (!c.skip(colour_mode)) return 1;
    const uint8_t *b = nullptr;
    if (!c.take(4, &b)) return 1;
    const int64_t resources_end = c.pos + int64_t(get_u32_be(b));
    if (resources_end > c.bound) return 1;
    if (resources_end > c.pos && !resources(c, resources_end)) return 1;
    c.pos = resources_end;

    // Layer and mask information, 64-bit long in version 2.
    const int32_t length_width = version == 2 ? 8 : 4;
    if (!c.take(length_width, &b)) return 1;
    const uint64_t layers = version == 2 ? get_u64_be(b) : get_u32_be(b);
    // layers can use all 64 bits; the unsigned comparison comes before the cast, which could
    // otherwise turn it negative.
    if (layers > uint64_t(c.bound - c.pos) || !c.skip(int64_t(layers))) return 1;
    const int64_t data_start = c.pos;
    if (!c.take(2, &b)) return 1;
    const int32_t compression = get_u16_be(b);

    int64_t size = 0;
    const int64_t rows = channels * height;  // at most 65535 x 300000
    if (compression == 0) {
        // Rows are rounded up to whole bytes: 10 pixels of 1 bit need (10 + 7) / 8 = 2.
        const int64_t row_bytes = (width * depth + 7) / 8;
        if (__builtin_mul_overflow(rows, row_bytes, &size) || size > max_file_size) return 1;
    } else if (compression == 1) {
        const int32_t entry = version == 2 ? 4 : 2;
        if (rows * entry > c.bound - c.pos) return 1;
        if (!packbits_size(c, rows, entry, max_file_size, &size)) return 1;
    } else if (compression == 2 || compression == 3) {
        // Deflated data has no length here: it ends where the next file starts.
        w->end_at_next_start = 1;
        w->end = w->fence = c.bound;
        return 0;
    } else {
        return 1;
    }
    // The 2 is the compression word, which begins at data_start.
    const int64_t end = data_start + 2 + size;
    if (size > c.bound - data_start - 2 || end - start > max_file_size) return 1;
    w->end = w->fence = end;
    return 0;
}
