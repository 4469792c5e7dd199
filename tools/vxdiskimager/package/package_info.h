// "info.xml" of an image package: the size and MD5 digest of "img" and
// whether the written disk becomes the recovery drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace VX {

struct PackageInfo {
    uint64_t size = 0;       // "uncompressed_size"; 0 when absent
    std::string md5;         // "uncompressed_md5"; empty when absent
    bool configure = false;  // "configskwf" is exactly "true"

    // The indented text makefile stores.
    std::string print() const;
    // Reads the text loosely: the root is the first element whatever its
    // name, missing parts keep their defaults, a document that does not
    // parse gives all defaults. A size that does not begin with a digit
    // throws std::invalid_argument; one beyond 64 bits std::out_of_range.
    static PackageInfo parse(const char *text, size_t length);
};

}  // namespace VX
