#include "engine/media/gpt/vx_text.h"

#include "engine/foundation/textconv/charset.h"
#include "engine/foundation/textconv/utf16.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A high surrogate without a low one after it, or a low one alone: text the
// system's strings cannot hold, and no UTF-8 can be made of it.
bool lone_surrogate(const uint8_t *b, int64_t units, bool big_endian) {
    auto unit = [&](int64_t i) {
        return big_endian ? uint16_t(b[2 * i] << 8 | b[2 * i + 1])
                          : uint16_t(b[2 * i + 1] << 8 | b[2 * i]);
    };
    for (int64_t i = 0; i < units; ++i) {
        const uint16_t u = unit(i);
        if (u >= 0xDC00 && u <= 0xDFFF) return true;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 == units) return true;
            const uint16_t next = unit(i + 1);
            if (next < 0xDC00 || next > 0xDFFF) return true;
            ++i;
        }
    }
    return false;
}

}  // namespace

namespace VX {

std::string stringFromBytes(const void *bytes, int32_t encoding, int64_t length) {
    if (!bytes || length < -1) return {};
    auto *b = static_cast<const uint8_t *>(bytes);
    if (encoding == kTextUTF16LE || encoding == kTextUTF16BE) {
        int64_t units = length / 2;
        if (length == -1) {
            units = 0;
            while (units < INT32_MAX && (b[2 * units] || b[2 * units + 1])) ++units;
        }
        if (units > INT32_MAX / 3) return {};
        if (units == 0) return {};
        if (lone_surrogate(b, units, encoding == kTextUTF16BE)) return {};
        std::vector<char> out(size_t(units) * 3 + 1);
        if (utf16_to_utf8(b, int32_t(units), out.data(), out.size(), encoding == kTextUTF16BE) != 0)
            return {};
        return out.data();
    }
    uint32_t charset;
    if (encoding == kTextMacRoman) {
        charset = TEXT_ENCODING_MAC_ROMAN;
    } else if (encoding == kTextLatin1) {
        charset = TEXT_ENCODING_ISO_LATIN1;
    } else {
        return {};
    }
    const size_t n = length == -1 ? strlen(reinterpret_cast<const char *>(b)) : size_t(length);
    if (n == 0 || n > SIZE_MAX / 4) return {};
    std::vector<char> out(n * 3 + 1);
    if (cfstr_bytes_to_utf8(b, n, charset, out.data(), out.size()) != 0) return {};
    return std::string(out.data());
}

std::string stringPrintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (n > 0) {
        text.resize(size_t(n) + 1);
        if (vsnprintf(text.data(), text.size(), format, again) == n) {
            text.resize(size_t(n));
        } else {
            text.clear();
        }
    }
    va_end(again);
    return text;
}

}  // namespace VX
