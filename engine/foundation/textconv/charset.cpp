#include "engine/foundation/textconv/charset.h"

#include <iconv.h>
#include <cerrno>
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

}  // namespace

int cfstr_bytes_to_utf8(const void *bytes, size_t length, uint32_t encoding, char *dst,
                        size_t size) {
    if (!dst || size == 0) return -1;
    dst[0] = 0;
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
