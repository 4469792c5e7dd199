/*
 * Verifying signs the received components again and compares, so both directions rest on one sum.
 */
#include "platform/link/byte_sum.h"

uint32_t Authenticator::sum(Components components) {
    uint32_t total = 0;
    for (const auto &part : components)
        for (uint8_t b : part) total += b;
    return total;
}

std::vector<uint8_t> Authenticator::sign(Components components) {
    uint32_t s = sum(components);
    // A total of 300 becomes 44, 1, 0, 0.
    return {uint8_t(s), uint8_t(s >> 8), uint8_t(s >> 16), uint8_t(s >> 24)};
}

bool Authenticator::verify(Components components, std::span<const uint8_t> data) {
    std::vector<uint8_t> want = sign(components);
    // The size test comes first: std::equal would read past shorter data.
    return data.size() == want.size() && std::equal(want.begin(), want.end(), data.begin());
}
