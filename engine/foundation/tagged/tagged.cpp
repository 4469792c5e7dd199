#include "engine/foundation/tagged/tagged.h"

#include "engine/foundation/membuf/membuf.h"

#include <cstring>

namespace {

void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Room for one whole item at the end of a byte buffer, zero-filled, or NULL.
// An append cut short by the buffer's limit is taken back: half an item would
// put the reader out of step.
uint8_t *reserve(MemBuf *mb, int64_t bytes) {
    if (!mb || mb->element_size > 1 || bytes > INT32_MAX) return nullptr;
    const int32_t before = mb->count;
    auto *p = static_cast<uint8_t *>(membuf_append(mb, nullptr, int32_t(bytes)));
    if (!p) return nullptr;
    if (mb->count - before != bytes) {
        mb->count = before;
        return nullptr;
    }
    return p;
}

int counted(MemBuf *mb, uint8_t code, const void *bytes, int32_t n) {
    if (n < 0) return -1;
    uint8_t *p = reserve(mb, int64_t(n) + 5);
    if (!p) return -1;
    p[0] = code;
    put_le32(p + 1, uint32_t(n));
    if (n && bytes) std::memcpy(p + 5, bytes, size_t(n));  // no bytes: zeros
    return 0;
}

}  // namespace

int encode_char(MemBuf *mb, int value) {
    uint8_t *p = reserve(mb, 2);
    if (!p) return -1;
    p[0] = TAGGED_CHAR;
    p[1] = uint8_t(value);
    return 0;
}

int encode_int(MemBuf *mb, int32_t value) {
    uint8_t *p = reserve(mb, 5);
    if (!p) return -1;
    p[0] = TAGGED_INT;
    put_le32(p + 1, uint32_t(value));
    return 0;
}

int encode_long_long(MemBuf *mb, int64_t value) {
    uint8_t *p = reserve(mb, 9);
    if (!p) return -1;
    p[0] = TAGGED_LONG_LONG;
    put_le32(p + 1, uint32_t(uint64_t(value)));
    put_le32(p + 5, uint32_t(uint64_t(value) >> 32));
    return 0;
}

int encode_float(MemBuf *mb, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    uint8_t *p = reserve(mb, 5);
    if (!p) return -1;
    p[0] = TAGGED_FLOAT;
    put_le32(p + 1, bits);
    return 0;
}

int encode_string(MemBuf *mb, const char *text) {
    const size_t n = text ? strlen(text) : 0;
    uint8_t *p = reserve(mb, int64_t(n) + 2);
    if (!p) return -1;
    p[0] = TAGGED_STRING;
    if (n) std::memcpy(p + 1, text, n);  // the NUL is the zero fill
    return 0;
}

int encode_counted_string(MemBuf *mb, const char *text) {
    const size_t n = text ? strlen(text) : 0;
    if (n > size_t(INT32_MAX) - 6) return -1;
    uint8_t *p = reserve(mb, int64_t(n) + 6);
    if (!p) return -1;
    p[0] = TAGGED_COUNTED_STRING;
    put_le32(p + 1, uint32_t(n + 1));
    if (n) std::memcpy(p + 5, text, n);
    return 0;
}

int encode_bytes(MemBuf *mb, const void *bytes, int32_t n) {
    return counted(mb, TAGGED_BYTES, bytes, n);
}

int encode_tagged_bytes(MemBuf *mb, uint8_t code, const void *bytes, int32_t n) {
    return counted(mb, code, bytes, n);
}
