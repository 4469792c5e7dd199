#include "engine/foundation/textconv/charset.h"

#include <iconv.h>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

const char *iconv_name(uint32_t encoding) {
    switch (encoding) {
        case TEXT_ENCODING_MAC_ROMAN:
            return "MACINTOSH";
        case TEXT_ENCODING_MAC_JAPANESE:
            return "SHIFT_JIS";  // the Mac form's base
        case TEXT_ENCODING_ISO_LATIN1:
            return "ISO-8859-1";
        case TEXT_ENCODING_WINDOWS_LATIN1:
            return "CP1252";
        case TEXT_ENCODING_DOS_LATIN1:
            return "CP850";
        case TEXT_ENCODING_UTF8:
            return "UTF-8";
        default:
            return nullptr;
    }
}

// One converter per encoding and thread, opened on first use: scanners
// convert names by the million.
class Converters {
  public:
    ~Converters() {
        for (Slot &s : slots_)
            if (s.cd != invalid()) iconv_close(s.cd);
    }
    iconv_t get(uint32_t encoding) {
        for (Slot &s : slots_)
            if (s.used && s.encoding == encoding) return s.cd;
        const char *name = iconv_name(encoding);
        if (!name) return invalid();
        for (Slot &s : slots_) {
            if (s.used) continue;
            s.used = true;
            s.encoding = encoding;
            s.cd = iconv_open("UTF-8", name);
            return s.cd;
        }
        return invalid();
    }

  private:
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }
    struct Slot {
        bool used = false;
        uint32_t encoding = 0;
        iconv_t cd = invalid();
    };
    Slot slots_[8];
};

// Windows Latin 1 from 0x80 to 0x9F; the five bytes it leaves undefined keep
// their C1 code points, as the system converters of the media's makers do:
// FAT short names use 0x81 for "\u00fc" in their own code page, and such a
// name must still convert.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

int cp1252_to_utf8(const uint8_t *in, size_t length, char *dst, size_t size) {
    size_t at = 0;
    for (size_t i = 0; i < length; i++) {
        const uint8_t b = in[i];
        const uint32_t c = b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : b;
        char enc[3];
        size_t n = 0;
        if (c < 0x80) {
            enc[n++] = char(c);
        } else if (c < 0x800) {
            enc[n++] = char(0xC0 | (c >> 6));
            enc[n++] = char(0x80 | (c & 0x3F));
        } else {
            enc[n++] = char(0xE0 | (c >> 12));
            enc[n++] = char(0x80 | ((c >> 6) & 0x3F));
            enc[n++] = char(0x80 | (c & 0x3F));
        }
        if (at + n > size - 1) {
            dst[0] = 0;
            return -1;
        }
        memcpy(dst + at, enc, n);
        at += n;
    }
    dst[at] = 0;
    return 0;
}

}  // namespace

int cfstr_bytes_to_utf8(const void *bytes, size_t length, uint32_t encoding, char *dst,
                        size_t size) {
    if (!dst || size == 0) return -1;
    dst[0] = 0;
    if (encoding == TEXT_ENCODING_WINDOWS_LATIN1) {
        if (!bytes && length) return -1;
        return cp1252_to_utf8(static_cast<const uint8_t *>(bytes), length, dst, size);
    }
    thread_local Converters converters;
    iconv_t cd = converters.get(encoding);
    if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // initial state
    char *in = const_cast<char *>(static_cast<const char *>(bytes));
    char *out = dst;
    size_t in_left = length, out_left = size - 1;
    if (length && iconv(cd, &in, &in_left, &out, &out_left) == size_t(-1)) {
        dst[0] = 0;
        return -1;
    }
    if (iconv(cd, nullptr, nullptr, &out, &out_left) == size_t(-1)) {
        dst[0] = 0;
        return -1;
    }
    *out = 0;
    return 0;
}

int macroman_to_utf8(const void *bytes, size_t length, char *dst, size_t size) {
    return cfstr_bytes_to_utf8(bytes, length, TEXT_ENCODING_MAC_ROMAN, dst, size);
}

int latin1_to_utf8(const void *bytes, size_t length, char *dst, size_t size) {
    return cfstr_bytes_to_utf8(bytes, length, TEXT_ENCODING_WINDOWS_LATIN1, dst, size);
}
