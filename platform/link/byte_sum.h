// The backend connection's frame check: a 32-bit byte sum of the frame's
// data, sent as 4 little-endian bytes. It has no key and only detects
// damage or a peer that does not sum; peers are admitted by the link's own
// uid, token and pid checks, never by this.
#pragma once

#include "platform/link/authenticator.h"

#include <algorithm>
#include <cstdint>

class Authenticator : public sklink::Authenticator {
  public:
    static uint32_t sum(Components components);
    std::vector<uint8_t> sign(Components components) override;
    bool verify(Components components, std::span<const uint8_t> data) override;
};
