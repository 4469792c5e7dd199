// Names from media become u8strings: validation and normalisation of any
// bytes; a text that validates is one string however it is built (from its
// UTF-8, from its UTF-16, from its decomposed form): equal and hashed alike.
#include "engine/foundation/u8string/u8string.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

using quorbit::u8string;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    if (bytes.find('\0') != std::string::npos) return 0;
    try {
        const u8string s(bytes);
        const u8string from16(s.to_u16string());
        const u8string from_nfd(s.decomposed());
        if (!(s == from16) || !(s == from_nfd)) abort();
        const std::hash<u8string> h;
        if (h(s) != h(from16) || h(s) != h(from_nfd)) abort();
        if (s.length() != from16.length()) abort();
        // Appending normalises the seam: canonical reordering there can block
        // a composition, so the composed length may exceed the sum; the
        // decomposed length never moves.
        u8string grown(s);
        grown.append(from16);
        const std::string nfd = s.decomposed(), grown_nfd = grown.decomposed();
        const u8string nfd_raw(nfd.begin(), nfd.end()),
            grown_raw(grown_nfd.begin(), grown_nfd.end());
        if (grown_raw.length() != 2 * nfd_raw.length()) abort();
    } catch (const std::exception &) {
        // Not UTF-8: refused, which is the point.
    }
    return 0;
}
