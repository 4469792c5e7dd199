#include "engine/foundation/codec/codec.h"

#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/membuf/membuf_io.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kGroupsPerLine = 19;  // 76 characters, 57 input bytes

// -1 for characters outside the alphabet; '=' is handled by the caller.
int8_t decode_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return int8_t(c - 'A');
    if (c >= 'a' && c <= 'z') return int8_t(c - 'a' + 26);
    if (c >= '0' && c <= '9') return int8_t(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Encodes into out, which holds at least encoded_size(length) bytes; returns
// the number of characters written (no NUL).
size_t encode_into(const uint8_t *in, size_t length, char *out) {
    char *o = out;
    int groups = 0;
    size_t i = 0;
    while (i < length) {
        uint32_t b0 = in[i];
        uint32_t b1 = i + 1 < length ? in[i + 1] : 0;
        uint32_t b2 = i + 2 < length ? in[i + 2] : 0;
        uint32_t v = (b0 << 16) | (b1 << 8) | b2;
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = i + 2 < length ? kAlphabet[v & 63] : '=';
        i += 3;
        if (++groups == kGroupsPerLine) {
            *o++ = '\n';
            groups = 0;
        }
    }
    if (groups) *o++ = '\n';
    return size_t(o - out);
}

size_t encoded_size(size_t length) {
    size_t groups = (length + 2) / 3;
    return groups * 4 + groups / kGroupsPerLine + 2;
}

// Decoder over the significant characters of text[0..length): calls emit for
// each byte; emit returns false to stop (buffer full).
template <class Emit>
bool decode_text(const char *text, size_t length, Emit emit) {
    char group[4];
    int have = 0;
    auto flush = [&](int n) {
        for (int k = n; k < 4; k++) group[k] = 'A';  // a missing character counts as 'A'
        uint32_t v = 0;
        for (int k = 0; k < 4; k++) {
            int8_t d = group[k] == '=' ? 0 : decode_value((unsigned char)group[k]);
            v = (v << 6) | uint32_t(d);
        }
        if (!emit(uint8_t(v >> 16))) return false;
        if (group[2] != '=' && !emit(uint8_t(v >> 8))) return false;
        if (group[2] != '=' && group[3] != '=' && !emit(uint8_t(v))) return false;
        return true;
    };
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c != '=' && decode_value(c) < 0) continue;
        group[have++] = char(c);
        if (have == 4) {
            if (!flush(4)) return false;
            have = 0;
        }
    }
    if (have) return flush(have);
    return true;
}

}  // namespace

int base64_encode_buf(const MemBuf *src, MemBuf *dst) {
    if (!src || !dst) return -1;
    int32_t esize = src->element_size > 0 ? src->element_size : 1;
    size_t length = size_t(src->count) * size_t(esize);
    if (length == 0) return 0;
    if (dst->element_size > 1) return -1;
    size_t need = encoded_size(length);
    if (need > size_t(INT32_MAX - dst->count)) return -1;
    int32_t old = dst->count;
    char *out = static_cast<char *>(membuf_append(dst, nullptr, int32_t(need)));
    // A count limit on dst may have cut the room short.
    if (!out || dst->count - old != int32_t(need)) {
        dst->count = old;
        return -1;
    }
    size_t n = encode_into(reinterpret_cast<const uint8_t *>(src->data), length, out);
    dst->count = old + int32_t(n);
    return 0;
}

char *base64_encode_string(const void *bytes, size_t length) {
    if (!bytes) return nullptr;
    if (length == 0) length = std::strlen(static_cast<const char *>(bytes));
    char *out = static_cast<char *>(std::malloc(encoded_size(length) + 1));
    if (!out) return nullptr;
    size_t n = encode_into(static_cast<const uint8_t *>(bytes), length, out);
    out[n] = 0;
    return out;
}

int base64_decode_buf(const MemBuf *src, MemBuf *dst, int32_t start) {
    if (!src || !dst || start < 0) return -1;
    dst->element_size = 1;
    int32_t esize = src->element_size > 0 ? src->element_size : 1;
    int64_t length = int64_t(src->count) * esize;
    if (start >= length) return 0;
    const char *text = src->data + start;
    size_t n = size_t(length - start);
    // Decoded bytes never exceed 3/4 of the characters (plus a short group).
    size_t room = n / 4 * 3 + 3;
    if (room > size_t(INT32_MAX - dst->count)) return -1;
    int32_t old = dst->count;
    uint8_t *out = static_cast<uint8_t *>(membuf_append(dst, nullptr, int32_t(room)));
    if (!out || dst->count - old != int32_t(room)) {
        dst->count = old;
        return -1;
    }
    size_t written = 0;
    decode_text(text, n, [&](uint8_t b) {
        out[written++] = b;
        return true;
    });
    dst->count = old + int32_t(written);
    return 0;
}

int base64_decode_string(const char *text, void *out, size_t size) {
    if (!text || !*text || !out) return -1;
    uint8_t *o = static_cast<uint8_t *>(out);
    size_t written = 0;
    bool ok = decode_text(text, std::strlen(text), [&](uint8_t b) {
        if (written + 1 >= size) return false;  // keep one byte behind the last
        o[written++] = b;
        return true;
    });
    return ok ? int(written) : -1;
}

int base64_encode_to_file(const MemBuf *src, const char *path) {
    if (!src || !path) return -1;
    MemBuf *text = membuf_new();
    int rc = base64_encode_buf(src, text);
    if (rc == 0) rc = membuf_write_file(text, path, 0666);
    membuf_free(text);
    return rc;
}

int base64_decode_file(MemBuf *dst, const char *path) {
    if (!dst || !path) return -1;
    dst->count = 0;
    dst->element_size = 1;
    MemBuf *text = membuf_new();
    int rc = membuf_read_file(text, path);
    if (rc == 0) rc = base64_decode_buf(text, dst, 0);
    membuf_free(text);
    return rc;
}
