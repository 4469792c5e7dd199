// VX::Guid: a 16-byte identifier of a GUID partition table, kept in on-disk
// byte order (the first three groups little-endian).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace VX {

class Guid {
  public:
    constexpr Guid() : bytes_{} {}
    constexpr explicit Guid(const std::array<uint8_t, 16> &bytes) : bytes_(bytes) {}
    // Copies 16 on-disk bytes; any other length is a programming error
    // (std::invalid_argument "invalid Guid array size").
    Guid(const void *bytes, size_t length);

    bool isNull() const;
    bool operator==(const Guid &) const = default;
    const std::array<uint8_t, 16> &bytes() const { return bytes_; }

    // A new random (version 4) identifier from the system's generator.
    static Guid random();
    // "48465300-0000-11AA-AA11-00306543ECAC": upper case, groups in text order.
    std::string toString() const;

  private:
    std::array<uint8_t, 16> bytes_;
};

inline constexpr Guid kGuidNull{};
inline constexpr Guid kGuidHFSPlus{{0x00, 0x53, 0x46, 0x48, 0x00, 0x00, 0xAA, 0x11, 0xAA, 0x11,
                                    0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC}};
inline constexpr Guid kGuidHiddenHFSPlus{{0x23, 0x54, 0xAB, 0x48, 0x3E, 0x98, 0x81, 0x41, 0xB0,
                                          0x4E, 0x30, 0x2B, 0x61, 0x36, 0x18, 0xB5}};
inline constexpr Guid kGuidAppleRAID{{0x44, 0x49, 0x41, 0x52, 0x00, 0x00, 0xAA, 0x11, 0xAA, 0x11,
                                      0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC}};
inline constexpr Guid kGuidAppleBoot{{0x74, 0x6F, 0x6F, 0x42, 0x00, 0x00, 0xAA, 0x11, 0xAA, 0x11,
                                      0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC}};
inline constexpr Guid kGuidEFISystem{{0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11, 0xBA, 0x4B,
                                      0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}};

}  // namespace VX
