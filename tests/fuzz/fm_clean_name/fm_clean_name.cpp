// Names of reconstructed files come from the medium: whatever the bytes, the
// cleaned name is valid UTF-8 without '/' or control characters, within its
// limit.
#include "engine/filemodules/folders/fm_entry_name.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The returned length must equal strlen, so it leaves out the terminator and the name holds no
// zero byte inside.
void check(const char *out, size_t len, size_t limit) {
    if (len > limit || std::strlen(out) != len) std::abort();
    const auto *p = reinterpret_cast<const uint8_t *>(out);
    for (size_t i = 0; i < len;) {
        const uint8_t b = p[i];
        // The lead byte gives the sequence length: 0xE2 & 0xF0 is 0xE0, so 3 bytes. A stray
        // continuation byte such as 0x80 gives 0 and aborts.
        size_t n = b < 0x80             ? 1
                   : (b & 0xE0) == 0xC0 ? 2
                   : (b & 0xF0) == 0xE0 ? 3
                   : (b & 0xF8) == 0xF0 ? 4
                                        : 0;
        if (n == 0 || i + n > len) std::abort();
        for (size_t k = 1; k < n; ++k)
            if ((p[i + k] & 0xC0) != 0x80) std::abort();
        if (n == 1 && (b == '/' || b < 0x20 || b == 0x7F)) std::abort();
        // C2 80 to C2 9F encode the control characters U+0080 to U+009F; C2 A0 is the first pair
        // allowed.
        if (n == 2 && b == 0xC2 && p[i + 1] < 0xA0) std::abort();
        i += n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto *name = reinterpret_cast<const char *>(data);
    char out[256];
    check(out, fm_clean_name(name, size, out, sizeof out, 255), 255);
    char folder[32];
    // Eleven 3-byte characters need 33 bytes, so a cut to 31 must stop at 30 or the check finds a
    // broken sequence.
    check(folder, fm_clean_name(name, size, folder, sizeof folder, 31), 31);
    return 0;
}
