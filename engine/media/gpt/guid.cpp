#include "engine/media/gpt/guid.h"

#include <uuid/uuid.h>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace VX {

namespace {
// On-disk position of each byte of the text form.
constexpr int kTextOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
}  // namespace

Guid::Guid(const void *bytes, size_t length) : bytes_{} {
    if (length != 16 || !bytes) throw std::invalid_argument("invalid Guid array size");
    memcpy(bytes_.data(), bytes, 16);
}

bool Guid::isNull() const {
    for (uint8_t b : bytes_) {
        if (b) return false;
    }
    return true;
}

Guid Guid::random() {
    // The generator gives text order; the version and variant bits must land
    // where the text form shows them.
    uuid_t u;
    uuid_generate_random(u);
    std::array<uint8_t, 16> b;
    for (int i = 0; i < 16; ++i) b[size_t(kTextOrder[i])] = u[i];
    return Guid(b);
}

std::string Guid::toString() const {
    const uint8_t *b = bytes_.data();
    char text[37];
    snprintf(text, sizeof text,
             "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[3], b[2],
             b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
             b[15]);
    return text;
}

}  // namespace VX
