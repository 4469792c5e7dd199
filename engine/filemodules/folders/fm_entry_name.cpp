#include "engine/filemodules/folders/fm_entry_name.h"

#include "engine/foundation/misc/strutil.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

char slash_replacement() {
    char probe[2] = {'/', 0};
    name_replace_slashes(probe);
    return (probe[0] == '/' || probe[0] == 0 || uint8_t(probe[0]) < 0x20 ||
            uint8_t(probe[0]) >= 0x7F)
               ? '_'
               : probe[0];
}

// Length of the valid UTF-8 sequence at p (at most n bytes) and its code
// point, or 0 when it is not valid.
size_t utf8_sequence(const uint8_t *p, size_t n, uint32_t *cp) {
    const uint8_t b = p[0];
    size_t len;
    uint32_t min;
    if (b < 0x80) {
        *cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        len = 2, min = 0x80, *cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3, min = 0x800, *cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4, min = 0x10000, *cp = b & 0x07;
    } else {
        return 0;
    }
    if (n < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        *cp = *cp << 6 | (p[i] & 0x3F);
    }
    if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
    return len;
}

bool is_control(uint32_t cp) {
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
}

}  // namespace

size_t fm_clean_name(const char *name, size_t length, char *out, size_t out_size,
                     size_t max_bytes) {
    if (!out || out_size == 0) return 0;
    const size_t limit = max_bytes < out_size - 1 ? max_bytes : out_size - 1;
    const char slash = slash_replacement();
    const auto *p = reinterpret_cast<const uint8_t *>(name ? name : "");
    if (!name) length = 0;
    size_t at = 0;
    for (size_t i = 0; i < length;) {
        uint32_t cp = 0;
        size_t len = utf8_sequence(p + i, length - i, &cp);
        const char *piece;
        size_t piece_len;
        char one;
        if (len == 0) {
            piece = kReplacement, piece_len = 3, len = 1;
        } else if (is_control(cp)) {
            i += len;
            continue;
        } else if (cp == '/') {
            one = slash, piece = &one, piece_len = 1;
        } else {
            piece = reinterpret_cast<const char *>(p + i), piece_len = len;
        }
        if (at + piece_len > limit) break;
        std::memcpy(out + at, piece, piece_len);
        at += piece_len;
        i += len;
    }
    out[at] = 0;
    return at;
}

int fm_name_is_reserved(const char *name) {
    return !name || !name[0] || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}
