// The content checks of found files meet one input: the first byte picks
// the check (low three bits) and where a size limit cuts the check (high
// bits: none, or that many 1/32 parts of the rest); the rest is the file,
// read as a medium of its own size so every read bound meets the input.
#include "engine/filemodules/checks/span_checks.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    static const span_check_fn kChecks[] = {jpeg_check, png_check,  gif_check,   mp3_check,
                                            wav_check,  text_check, sqlite_check};
    const uint8_t pick = data[0];
    const span_check_fn check = kChecks[(pick & 7) % 7];
    const FmReader r = fmr_memory(data + 1, size - 1, 512);
    const int64_t end = int64_t(size - 1);
    const int64_t parts = pick >> 3;
    const int64_t limit = parts == 0 ? end : end * parts / 32;
    const SpanCheck c = check(&r, 0, end, limit);
    // A damaged verdict names a byte of the file; a limit short of the end
    // never gives a good one (except a WAV whose encoding has no statistics
    // to follow: its walk's measure stands).
    if (c.verdict == SPAN_CHECK_DAMAGED && (c.at < 0 || c.at > end)) __builtin_trap();
    if (c.verdict == SPAN_CHECK_GOOD && limit < end && check != wav_check) __builtin_trap();
    return 0;
}
