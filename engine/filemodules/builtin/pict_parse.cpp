#include "engine/filemodules/builtin/image_parse.h"

#include "engine/foundation/misc/byteorder.h"

namespace {

constexpr int64_t kHeader = 512;

// The version-2 picture header words at off: picVersion, its value, header op.
bool header_at(const uint8_t *b, int64_t length, int64_t off) {
    return length >= off + 6 && get_u16_be(b + off) == 0x0011 &&
           get_u16_be(b + off + 2) == 0x02FF && get_u16_be(b + off + 4) == 0x0C00;
}

}  // namespace

int pict_zero_head(const uint8_t *b, int64_t length) {
    if (!b || length < kHeader) return 0;
    // Word by word: most blocks stop at the first word.
    for (int64_t i = 0; i < kHeader; i += 8) {
        uint64_t word;
        __builtin_memcpy(&word, b + i, 8);
        if (word != 0) return 0;
    }
    return 1;
}

int32_t pict_start_kind(const uint8_t *b, int64_t length, int previous_zero) {
    if (!b) return kPictNone;
    // Picture size and frame (offsets 0..9) come first, then the header.
    if (previous_zero && header_at(b, length, 10)) return kPictHeaderBefore;
    if (header_at(b, length, kHeader + 10) && pict_zero_head(b, length)) return kPictHeaderInside;
    return kPictNone;
}

int64_t pict_end(const FmReader *r, int64_t start, int64_t max_file_size, int64_t next_start) {
    const int64_t limit = fmr_limit(r, start, max_file_size > 0 ? max_file_size : 0);
    const int64_t bound = max_file_size > 0 ? limit : start;
    if (next_start > start && next_start < bound) return next_start;
    return bound;
}
