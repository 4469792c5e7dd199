#include "engine/foundation/misc/fourcc.h"

#include <cstring>

namespace {

char *next_buffer() {
    thread_local char buffers[4][5];
    thread_local unsigned next = 0;
    return buffers[next++ & 3];
}

}  // namespace

char *fourcc_to_text(uint32_t code, char *dst) {
    for (int i = 0; i < 4; ++i) dst[i] = char((code >> (24 - 8 * i)) & 0x7F);
    dst[4] = 0;
    return dst;
}

char *fourcc_to_text_trim(uint32_t code, char *dst) {
    fourcc_to_text(code, dst);
    for (int i = 3; i >= 0 && dst[i] == ' '; --i) dst[i] = 0;
    return dst;
}

const char *fourcc_text(uint32_t code) {
    return fourcc_to_text(code, next_buffer());
}

const char *fourcc_text_trim(uint32_t code) {
    return fourcc_to_text_trim(code, next_buffer());
}

uint32_t fourcc_from_text(const char *text) {
    // A shorter text ends at its NUL; the missing characters are 0.
    uint32_t code = 0;
    bool ended = false;
    for (int i = 0; i < 4; ++i) {
        if (!ended && !text[i]) ended = true;
        code = code << 8 | (ended ? 0 : uint8_t(text[i]) & 0x7F);
    }
    return code;
}

int fourcc_compare(const void *a, const void *b) {
    auto *x = static_cast<const uint8_t *>(a);
    auto *y = static_cast<const uint8_t *>(b);
    for (int i = 0; i < 4; ++i)
        if (x[i] != y[i]) return int(x[i]) - int(y[i]);
    return 0;
}
