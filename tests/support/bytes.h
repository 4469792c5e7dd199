// Byte strings for format tests: building expected file images piece by
// piece, and reading and writing whole files as bytes.
#pragma once

#include "tests/support/temp_files.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace sktest {

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The characters of s, with its NUL when nul is set.
inline Bytes text_bytes(const std::string &s, bool nul) {
    Bytes b(s.begin(), s.end());
    if (nul) b.push_back(0);
    return b;
}
inline Bytes le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
inline Bytes le64(uint64_t v) {
    return cat({le32(uint32_t(v)), le32(uint32_t(v >> 32))});
}
inline Bytes be64(uint64_t v) {
    Bytes b(8);
    for (int i = 0; i < 8; i++) b[size_t(i)] = uint8_t(v >> (56 - 8 * i));
    return b;
}

inline Bytes read_bytes(const std::filesystem::path &p) {
    std::string s = read_file(p);
    return Bytes(s.begin(), s.end());
}
inline void write_bytes(const std::filesystem::path &p, const Bytes &b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

}  // namespace sktest
