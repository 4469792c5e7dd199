// The entry walk of an icon ("icns") file: a 4-byte magic, a 4-byte total
// length, then entries of a 4-byte type and a 4-byte length (both
// big-endian, the length counting its 8-byte header). Kept free of Qt so
// that the fuzz target links only this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Random access to the file's bytes: size is the file's length; read fills
// length bytes at offset (false on a short or failed read).
struct VXICNSReader {
    uint64_t size = 0;
    std::function<bool(uint64_t offset, uint8_t *buffer, size_t length)> read;
};

enum class VXICNSResult {
    Found,
    InvalidMagic,
    CouldNotSeek,      // an entry length below 8 or past the file's end
    CouldNotAllocate,  // a wanted entry above the cap, or no memory for it
    NotFound,
};

// An entry's data is never read into memory above this size.
constexpr uint64_t kVXICNSMaxEntryLength = 64u << 20;

constexpr uint32_t VXICNSType(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 |
           uint32_t(uint8_t(t[2])) << 8 | uint32_t(uint8_t(t[3]));
}

// Walks the entries in file order; each entry of the wanted type is read
// whole and handed to accept, which answers whether it decoded (true ends
// the walk with Found). Every length is checked against the file before a
// byte of it is read.
VXICNSResult VXICNSFindEntry(const VXICNSReader &reader, uint32_t wanted_type,
                             const std::function<bool(std::vector<uint8_t> &data)> &accept);
// The same over bytes in memory.
VXICNSResult VXICNSFindEntryInBytes(const uint8_t *bytes, size_t size, uint32_t wanted_type,
                                    const std::function<bool(std::vector<uint8_t> &data)> &accept);

// The log line of a failure ("ICNS: ..."); nullptr for Found.
const char *VXICNSResultMessage(VXICNSResult result);
