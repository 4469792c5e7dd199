#include "engine/foundation/textconv/utf16.h"

#include "engine/foundation/membuf/membuf.h"

#include <cstring>

namespace {

// Walks the code points of a UTF-16 text; emit(code point) returns false to stop.
template <typename Emit>
bool walk(const void *bytes, int32_t units, int big_endian, Emit emit) {
    auto *b = static_cast<const uint8_t *>(bytes);
    int32_t i = 0;
    if (units > 0) {
        const bool be_mark = b[0] == 0xFE && b[1] == 0xFF, le_mark = b[0] == 0xFF && b[1] == 0xFE;
        if (be_mark || le_mark) {
            big_endian = be_mark;
            i = 1;
        }
    }
    auto unit = [&](int32_t k) -> uint32_t {
        const uint8_t *p = b + 2 * int64_t(k);
        return big_endian ? uint32_t(p[0] << 8 | p[1]) : uint32_t(p[1] << 8 | p[0]);
    };
    while (i < units) {
        uint32_t u = unit(i++);
        if (u >= 0xD800 && u <= 0xDBFF && i < units) {
            uint32_t low = unit(i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                u = ((u - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
                ++i;
            }
        }
        if (!emit(u)) return false;
    }
    return true;
}

int encode(uint32_t cp, char *out) {
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | cp >> 6);
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp >= 0x10000) {
        out[0] = char(0xF0 | cp >> 18);
        out[1] = char(0x80 | (cp >> 12 & 0x3F));
        out[2] = char(0x80 | (cp >> 6 & 0x3F));
        out[3] = char(0x80 | (cp & 0x3F));
        return 4;
    }
    out[0] = char(0xE0 | cp >> 12);
    out[1] = char(0x80 | (cp >> 6 & 0x3F));
    out[2] = char(0x80 | (cp & 0x3F));
    return 3;
}

}  // namespace

int utf16_to_utf8(const void *bytes, int32_t units, char *dst, size_t size, int big_endian) {
    if (!dst || size == 0) return -1;
    size_t n = 0;
    bool fit = walk(bytes, units, big_endian, [&](uint32_t cp) {
        char seq[4];
        int len = encode(cp, seq);
        if (n + size_t(len) + 1 > size) return false;
        memcpy(dst + n, seq, size_t(len));
        n += size_t(len);
        return true;
    });
    dst[n] = 0;
    return fit ? 0 : -1;
}

int utf16_name_to_utf8(const void *bytes, int32_t units, char *dst, size_t size, int big_endian) {
    if (!dst || size == 0) return -1;
    size_t n = 0;
    bool fit = walk(bytes, units, big_endian, [&](uint32_t cp) {
        char seq[4];
        // A NUL inside a name would cut it (and its extension) short.
        int len = cp == 0 ? (seq[0] = '_', 1) : encode(cp, seq);
        if (n + size_t(len) + 1 > size) return false;
        memcpy(dst + n, seq, size_t(len));
        n += size_t(len);
        return true;
    });
    dst[n] = 0;
    return fit ? 0 : -1;
}

int utf16_to_membuf(const void *bytes, int32_t units, MemBuf *mb, int big_endian) {
    if (!mb) return -1;
    mb->element_size = 1;
    mb->count = 0;
    if (units <= 0) return 0;
    // At most 3 bytes per unit (a pair of units makes 4).
    if (membuf_reserve(mb, int64_t(units) * 3) != 0) return -1;
    char *out = mb->data;
    int32_t n = 0;
    walk(bytes, units, big_endian, [&](uint32_t cp) {
        n += encode(cp, out + n);
        return true;
    });
    mb->count = n;
    return 0;
}

int membuf_add_utf8_bom(MemBuf *mb) {
    if (!mb) return -1;
    mb->element_size = 1;
    return membuf_append(mb, "\xEF\xBB\xBF", 3) ? 0 : -1;
}
