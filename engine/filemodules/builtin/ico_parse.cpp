/*
 * Recognises icon directories and works out the icon's length from them, without reading the
 * images. ico_head_score tests the header and up to 31 entries, which is enough for a candidate.
 * ico_walk repeats that test, then checks the full directory in bounded reads and takes the end of
 * the image with the highest offset as the end of the file.
 */
#include "engine/filemodules/builtin/image_parse.h"

#include "engine/foundation/misc/byteorder.h"

#include <algorithm>

namespace {

// 6 + 16 * 31 is 502 bytes, so the entries tested first fit in one 512-byte sector.
constexpr int32_t kHeadEntries = 31;
constexpr int32_t kEntriesPerRead = kFmrMaxRequest / 16;

// Only square images with an even side pass, and a side byte of 0 passes too. Image data may not
// overlap the directory: with 2 entries the offset must be at least 38.
bool entry_ok(const uint8_t *e, uint32_t count) {
    if (e[0] != e[1] || (e[0] & 1) != 0) return false;
    if (e[3] != 0 && e[3] != 255) return false;
    const uint32_t size = get_u32_le(e + 8);
    const uint32_t offset = get_u32_le(e + 12);
    return size != 0 && offset != 0 && int64_t(offset) >= 6 + 16 * int64_t(count);
}

}  // namespace

uint32_t ico_head_score(const uint8_t *h, int64_t length) {
    if (!h || length < 6) return 0;
    if (get_u16_le(h) != 0 || get_u16_le(h + 2) != 1) return 0;
    const uint32_t count = get_u16_le(h + 4);
    if (count == 0) return 0;
    const int64_t tested = std::min<int64_t>(count, kHeadEntries);
    if (6 + 16 * tested > length) return 0;
    for (int64_t i = 0; i < tested; ++i)
        if (!entry_ok(h + 6 + 16 * i, count)) return 0;
    return kIcoScore;
}

void ico_start_bytes(int position, uint8_t *flags) {
    if (position > 3) return;
    for (int v = 0; v < 256; ++v) flags[v] = v == (position == 2 ? 1 : 0);
}

int ico_walk(const FmReader *r, int64_t start, int64_t max_file_size, ImgWalk *w) {
    *w = ImgWalk{};
    w->end = start;
    const uint8_t *b = nullptr;
    if (fmr_get(r, start, 6, &b) != 0) return 1;
    const uint32_t count = get_u16_le(b + 4);
    const int64_t directory = 6 + 16 * int64_t(count);
    // The icon must end below start + max_file_size, so its directory too.
    if (max_file_size <= 0 || directory >= max_file_size) return 1;
    const int32_t head = int32_t(6 + 16 * std::min<int64_t>(count, kHeadEntries));
    if (fmr_get(r, start, head, &b) != 0 || ico_head_score(b, head) == 0) return 1;
    int64_t smallest = INT64_MAX, largest = -1, largest_size = 0;
    // Reads take at most 4096 entries, since 4096 * 16 is the largest request allowed.
    for (uint32_t i = 0; i < count;) {
        const int32_t n = int32_t(std::min<int64_t>(count - i, kEntriesPerRead));
        if (fmr_get(r, start + 6 + 16 * int64_t(i), 16 * n, &b) != 0) return 1;
        for (int32_t k = 0; k < n; ++k) {
            const uint8_t *e = b + 16 * k;
            if (!entry_ok(e, count)) return 1;
            const int64_t offset = get_u32_le(e + 12);
            smallest = std::min(smallest, offset);
            // If two entries share the highest offset, the size of the first one counts.
            if (offset > largest) {
                largest = offset;
                largest_size = get_u32_le(e + 8);
            }
        }
        i += uint32_t(n);
    }
    // The first image must follow the directory without a gap. With two entries at offsets 38 and
    // 1038, the latter of 500 bytes, the directory is 38 bytes long and the icon ends at start +
    // 1538.
    if (smallest != directory || largest_size == 0) return 1;
    const int64_t end = start + largest + largest_size;
    if (end - start >= max_file_size || end > r->size) return 1;
    w->end = w->fence = end;
    return 0;
}
