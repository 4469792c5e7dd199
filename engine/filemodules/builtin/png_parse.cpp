/*
 * Measures a PNG from its signature to IEND, reading chunk by chunk and comparing each stored CRC
 * with one computed on the way. The inner walk moves a position held by png_walk, so the place
 * where a bad file broke off is still known after a failure. Width, height, flags and fence
 * collect in one ImgWalk, which png_walk clears first.
 */
#include "engine/filemodules/builtin/image_parse.h"

#include "engine/foundation/misc/byteorder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// 0 after IEND, 1 on a failure; pos follows the reads.
int walk(const FmReader *r, int64_t &pos, int64_t max_file_size, ImgWalk *w) {
    const uint8_t *b = nullptr;
    if (fmr_get(r, pos, 8, &b) != 0 || std::memcmp(b, kSignature, 8) != 0) return 1;
    pos += 8;
    for (;;) {
        if (fmr_get(r, pos, 8, &b) != 0) return 1;
        pos += 8;
        const uint32_t length = get_u32_be(b);
        uint8_t type[4];
        std::memcpy(type, b + 4, 4);
        // The CRC covers the type and the data but not the length word, so it starts with the four
        // type bytes, copied before b is reused.
        uLong crc = crc32(0L, type, 4);
        const bool iend = std::memcmp(type, "IEND", 4) == 0;
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (length != 13 || fmr_get(r, pos, 13, &b) != 0) return 1;
            pos += 13;
            w->width = get_u32_be(b);
            w->height = get_u32_be(b + 4);
            crc = crc32(crc, b, 13);
        } else if (iend) {
            w->flags |= IMG_END_FOUND;
        } else {
            // A length with its top bit set turns negative here and fails before the data loop
            // reads anything.
            if (int32_t(length) < 0 || int64_t(length) > max_file_size) return 1;
            int64_t left = length;
            while (left > 0) {
                const int32_t piece = int32_t(std::min<int64_t>(fmr_long_piece(r, pos), left));
                if (fmr_get(r, pos, piece, &b) != 0) return 1;
                crc = crc32(crc, b, uInt(piece));
                pos += piece;
                left -= piece;
            }
        }
        if (fmr_get(r, pos, 4, &b) != 0) return 1;
        pos += 4;
        if (get_u32_be(b) != uint32_t(crc)) return 1;
        // Only a chunk whose CRC matched moves the fence.
        w->fence = pos;
        if (iend) return 0;
    }
}

}  // namespace

uint32_t png_head_score(const uint8_t *h, int64_t length) {
    return h && length >= 8 && std::memcmp(h, kSignature, 8) == 0 ? kPngScore : 0;
}

void png_start_bytes(int position, uint8_t *flags) {
    if (position < 0 || position > 7) return;
    for (int v = 0; v < 256; ++v) flags[v] = v == kSignature[position];
}

int png_walk(const FmReader *r, int64_t start, int64_t max_file_size, ImgWalk *w) {
    *w = ImgWalk{};
    int64_t pos = start;
    const int result = walk(r, pos, max_file_size, w);
    w->end = pos;
    if (result != 0) w->flags |= IMG_DAMAGED;
    return result;
}
