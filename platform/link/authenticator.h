// A hook that signs every frame a connection sends and checks every frame it
// receives (the backend's and the application's connections use one).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sklink {

class Authenticator {
public:
    using Components = std::span<const std::span<const uint8_t>>;
    virtual ~Authenticator() = default;
    // The authentication data for a frame; the link passes the frame's bytes
    // after its length field as one or more components, in order (a large
    // byte value may come as its own).
    virtual std::vector<uint8_t> sign(Components components) = 0;
    // True when `data` is right for the components; a frame refused here is
    // dropped (a call gets a refusal back).
    virtual bool verify(Components components, std::span<const uint8_t> data) = 0;
};

}  // namespace sklink
