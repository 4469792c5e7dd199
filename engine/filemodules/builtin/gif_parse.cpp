/*
 * Checks the head of a GIF and follows its blocks to find where the file ends. gif_walk sets up a
 * cursor bounded by the size limit, and walk moves it from one introducer byte to the next until
 * the trailer or the first rule that is broken. The cursor's position becomes the end in both
 * cases, so a damaged image still reports how far it could be followed.
 */
#include "engine/filemodules/builtin/image_parse.h"

#include "engine/foundation/misc/byteorder.h"

#include <algorithm>
#include <cstring>

namespace {

// The walk's cursor: every read and skip stays below the limit.
struct GifCursor {
    const FmReader *r;
    int64_t pos;
    int64_t limit;

    // The position moves only after a successful read. The bytes handed out are valid only until
    // the next read, so callers must use them before taking more.
    bool take(int32_t n, const uint8_t **out) {
        if (n > limit - pos || fmr_get(r, pos, n, out) != 0) return false;
        pos += n;
        return true;
    }
    bool byte(uint8_t *v) {
        const uint8_t *b = nullptr;
        if (!take(1, &b)) return false;
        *v = b[0];
        return true;
    }
    bool skip(int64_t n) {
        if (n > limit - pos) return false;
        pos += n;
        return true;
    }
    // Data sub-blocks up to and including the zero size.
    bool sub_blocks() {
        for (;;) {
            uint8_t size = 0;
            if (!byte(&size)) return false;
            if (size == 0) return true;
            if (!skip(size)) return false;
        }
    }
};

// The low three bits hold the table's size: 0xF7 gives 3 << 8, or 768 bytes for 256 colours.
// Without the top bit there is no table and nothing to skip.
int64_t colour_table(uint8_t packed) {
    return (packed & 0x80) ? int64_t(3) << ((packed & 7) + 1) : 0;
}

// 0 at the trailer, 1 on a failure.
int walk(GifCursor &c, ImgWalk *w) {
    const uint8_t *h = nullptr;
    if (!c.take(13, &h) || gif_head_score(h, 13) == 0) return 1;
    w->width = get_u16_le(h + 6);
    w->height = get_u16_le(h + 8);
    if (!c.skip(colour_table(h[10]))) return 1;
    uint8_t intro = 0;
    if (!c.byte(&intro)) return 1;
    // At the top of each turn intro holds the current introducer and the cursor stands just after
    // it.
    for (;;) {
        const uint8_t *b = nullptr;
        switch (intro) {
            // A zero byte between blocks is stepped over. The normal terminator of a graphic
            // control block arrives here too.
            case 0x00:
                break;
            case 0x21: {
                uint8_t label = 0;
                if (!c.byte(&label)) return 1;
                if (label == 0x01) {
                    // The 13 bytes are the size byte, which must be 12, and the 12 bytes it
                    // counts; the text follows in sub-blocks.
                    if (!c.take(13, &b) || b[0] != 12 || !c.sub_blocks()) return 1;
                } else if (label == 0xF9) {
                    // The block's terminator becomes the next introducer.
                    if (!c.take(5, &b) || b[0] != 4 || !c.byte(&intro)) return 1;
                    // The next introducer has already been read, so the read at the bottom of the
                    // loop must be skipped or a byte would be lost.
                    continue;
                } else if (label == 0xFE) {
                    if (!c.sub_blocks()) return 1;
                } else if (label == 0xFF) {
                    if (!c.take(12, &b) || b[0] != 11 || !c.sub_blocks()) return 1;
                } else {
                    return 1;
                }
                break;
            }
            case 0x2C: {
                if (!c.take(9, &b)) return 1;
                const uint32_t left = get_u16_le(b), top = get_u16_le(b + 2);
                const uint32_t width = get_u16_le(b + 4), height = get_u16_le(b + 6);
                // The 16-bit fields are added as 32-bit values, so 65535 + 65535 cannot wrap round
                // and pass the test. A frame must lie wholly inside the screen.
                if (left + width > w->width || top + height > w->height) return 1;
                if (!c.skip(colour_table(b[8]))) return 1;
                uint8_t lzw = 0;
                if (!c.byte(&lzw) || !c.sub_blocks()) return 1;
                break;
            }
            case 0x3B:
                // Only a walk that reaches the trailer sets the fence, which then lies just after
                // the trailer byte.
                w->flags |= IMG_END_FOUND;
                w->fence = c.pos;
                return 0;
            default:
                return 1;
        }
        if (!c.byte(&intro)) return 1;
    }
}

}  // namespace

uint32_t gif_head_score(const uint8_t *h, int64_t length) {
    if (!h || length < 6 || std::memcmp(h, "GIF8", 4) != 0) return 0;
    return (h[4] == '9' || h[4] == '7') && h[5] == 'a' ? kGifScore : 0;
}

// Positions past the fourth byte put no condition on the start, and their flags are left
// untouched.
void gif_start_bytes(int position, uint8_t *flags) {
    static const char sig[] = "GIF8";
    if (position > 3) return;
    for (int v = 0; v < 256; ++v) flags[v] = v == uint8_t(sig[position]);
}

int gif_walk(const FmReader *r, int64_t start, int64_t max_file_size, ImgWalk *w) {
    *w = ImgWalk{};
    GifCursor c{r, start, fmr_limit(r, start, max_file_size)};
    const int result = walk(c, w);
    w->end = c.pos;
    if (result != 0) w->flags |= IMG_DAMAGED;
    return result;
}
