// The tagged value stream in which the engine describes its settings to the
// application: items of a one-byte code and a little-endian value, packed
// without padding, with no count and no names. Writer and reader agree on the
// sequence; the reader checks each code as it goes.
//
//   'c' 2 bytes          one signed byte
//   'i' 5 bytes          int32 (also a float's bit pattern where a writer says so)
//   'L' 9 bytes          int64
//   'f' 5 bytes          IEEE float
//   's' length + 2       the text and its NUL
//   'S' length + 6       int32 length + 1, the text and its NUL
//   'b' n + 5            int32 n, n bytes (any other code byte: the same layout)
//
// This header is the reader; the engine's writers are in
// engine/foundation/tagged/tagged.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

enum TaggedCode : uint8_t {
    TAGGED_CHAR = 'c',
    TAGGED_INT = 'i',
    TAGGED_LONG_LONG = 'L',
    TAGGED_FLOAT = 'f',
    TAGGED_STRING = 's',
    TAGGED_COUNTED_STRING = 'S',
    TAGGED_BYTES = 'b',
};

// A position in a received stream. The first failure (a code other than the
// one expected, or an item that runs past the end) is kept in error, naming
// the decoder, and every later decode fails too: the rest is out of step.
struct TaggedCursor {
    const uint8_t *p;
    const uint8_t *end;
    const char *error;
};

inline TaggedCursor tagged_cursor(const void *data, size_t size) {
    auto *p = static_cast<const uint8_t *>(data);
    return TaggedCursor{p, p + size, nullptr};
}

inline bool tagged_at_end(const TaggedCursor &c) {
    return c.p == c.end;
}

namespace tagged_detail {

inline bool fail(TaggedCursor &c, const char *error) {
    if (!c.error) c.error = error;
    return false;
}

// The item's value bytes, after the code has been checked and the cursor
// moved past the code; false leaves the cursor where it was.
inline bool take(TaggedCursor &c, uint8_t code, size_t value_bytes, const char *error) {
    if (c.error) return false;
    if (c.p >= c.end || *c.p != code || size_t(c.end - c.p - 1) < value_bytes)
        return fail(c, error);
    return true;
}

inline uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline bool valid_utf8(const uint8_t *s, size_t n) {
    for (size_t i = 0; i < n;) {
        uint8_t b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        const size_t len = (b & 0xE0) == 0xC0   ? 2
                           : (b & 0xF0) == 0xE0 ? 3
                           : (b & 0xF8) == 0xF0 ? 4
                                                : 0;
        if (!len) return false;
        uint32_t cp = b & (0x7F >> len);
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (s[i + k] & 0x3F);
        }
        static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// A counted item: code, int32 n >= 0, n bytes.
inline bool take_counted(TaggedCursor &c, uint8_t code, const uint8_t **data, int32_t *n,
                         const char *error) {
    if (!take(c, code, 4, error)) return false;
    int32_t count = int32_t(le32(c.p + 1));
    if (count < 0 || size_t(c.end - c.p - 5) < size_t(count)) return fail(c, error);
    *data = c.p + 5;
    *n = count;
    c.p += 5 + size_t(count);
    return true;
}

}  // namespace tagged_detail

inline bool tagged_decode_char(TaggedCursor &c, int8_t *out) {
    if (!tagged_detail::take(c, TAGGED_CHAR, 1, "tagged_decode_char: synchronization error"))
        return false;
    *out = int8_t(c.p[1]);
    c.p += 2;
    return true;
}

inline bool tagged_decode_int(TaggedCursor &c, int32_t *out) {
    if (!tagged_detail::take(c, TAGGED_INT, 4, "tagged_decode_int: synchronization error"))
        return false;
    *out = int32_t(tagged_detail::le32(c.p + 1));
    c.p += 5;
    return true;
}

inline bool tagged_decode_long_long(TaggedCursor &c, int64_t *out) {
    if (!tagged_detail::take(c, TAGGED_LONG_LONG, 8,
                             "tagged_decode_long_long: synchronization error"))
        return false;
    *out = int64_t(uint64_t(tagged_detail::le32(c.p + 1)) | uint64_t(tagged_detail::le32(c.p + 5))
                                                                << 32);
    c.p += 9;
    return true;
}

inline bool tagged_decode_float(TaggedCursor &c, float *out) {
    if (!tagged_detail::take(c, TAGGED_FLOAT, 4, "tagged_decode_float: synchronization error"))
        return false;
    uint32_t bits = tagged_detail::le32(c.p + 1);
    std::memcpy(out, &bits, sizeof bits);
    c.p += 5;
    return true;
}

// A 's' text. Bytes that are not UTF-8 give bad_text (the application passes
// its localised "Bad string"); the item is still read. On a failure out is
// left empty.
inline bool tagged_decode_string(TaggedCursor &c, std::string *out,
                                 const char *bad_text = "Bad string") {
    out->clear();
    const char *error = "tagged_decode_string: synchronization error";
    if (!tagged_detail::take(c, TAGGED_STRING, 1, error)) return false;
    const uint8_t *text = c.p + 1;
    const void *nul = std::memchr(text, 0, size_t(c.end - text));
    if (!nul) return tagged_detail::fail(c, error);
    const size_t n = size_t(static_cast<const uint8_t *>(nul) - text);
    if (tagged_detail::valid_utf8(text, n))
        out->assign(reinterpret_cast<const char *>(text), n);
    else
        out->assign(bad_text);
    c.p = text + n + 1;
    return true;
}

// A 'S' text: its count must be the text's length + 1, ending in the NUL.
inline bool tagged_decode_counted_string(TaggedCursor &c, std::string *out) {
    out->clear();
    const char *error = "tagged_decode_counted_string: synchronization error";
    const uint8_t *data;
    int32_t n;
    TaggedCursor at = c;
    if (!tagged_detail::take_counted(at, TAGGED_COUNTED_STRING, &data, &n, error)) {
        c.error = at.error;
        return false;
    }
    if (n < 1 || data[n - 1] != 0 || std::memchr(data, 0, size_t(n - 1)))
        return tagged_detail::fail(c, error);
    out->assign(reinterpret_cast<const char *>(data), size_t(n - 1));
    c = at;
    return true;
}

// A counted item of the given code ('b' for plain bytes).
inline bool tagged_decode_tagged_bytes(TaggedCursor &c, uint8_t code, std::vector<uint8_t> *out) {
    out->clear();
    const uint8_t *data;
    int32_t n;
    if (!tagged_detail::take_counted(c, code, &data, &n,
                                     "tagged_decode_bytes: synchronization error"))
        return false;
    out->assign(data, data + n);
    return true;
}

inline bool tagged_decode_bytes(TaggedCursor &c, std::vector<uint8_t> *out) {
    return tagged_decode_tagged_bytes(c, TAGGED_BYTES, out);
}
