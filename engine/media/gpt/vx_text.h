// Text helpers of the device layer's classes: names stored on media in a
// few encodings, to UTF-8, and printf into a std::string.
#pragma once

#include <cstdint>
#include <string>

namespace VX {

enum : int32_t { kTextUTF16LE = 0, kTextUTF16BE = 1, kTextMacRoman = 2, kTextLatin1 = 3 };

// UTF-8 of length bytes (-1: up to a NUL character of the encoding) in one
// of the encodings above; empty for another encoding or bytes that cannot
// be converted.
std::string stringFromBytes(const void *bytes, int32_t encoding, int64_t length);

// Empty when formatting fails or gives nothing.
std::string stringPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace VX
