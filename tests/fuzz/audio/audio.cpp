// The WAV, Ogg and MP3 modules meet one input. Most inputs go straight to
// the walks and head tests, read as a medium of that size, with small limits
// so the size checks meet the input; those whose size is a multiple of 8
// (the slow path) become a medium that runs through every step of a Deep
// Scan with the three modules registered.
#include "engine/filemodules/builtin/audio_module.h"
#include "engine/filemodules/builtin/audio_parse.h"
#include "tests/fuzz/cbr_driver.h"

#include <cstdint>

namespace {

void register_audio() {
    wav_register(0, fm_code("wav "));
    ogg_register(0, fm_code("OggS"));
    mp3_register(0, fm_code("mp3 "));
}

void walks(const uint8_t *data, size_t size) {
    const FmReader r = fmr_memory(data, size, 512);
    const int64_t n = int64_t(size);
    // The last byte picks a limit small enough to be met, or none.
    const int64_t small = size && (data[size - 1] & 1) ? int64_t(data[size - 1]) << 6 : 0;
    for (const int64_t max : {small, int64_t(104857600)}) {
        WavWalk w;
        wav_walk(&r, 0, max, &w);
        OggWalk o;
        ogg_walk(&r, 0, max ? max : n, max ? max : n, &o);
        Mp3Walk m;
        mp3_walk(&r, 0, max, &m);
        mp3_duration(&m);
    }
    wav_head_score(data, n, small);
    ogg_head_score(data, n);
    mp3_head_score(data, n);
    if (size >= 4) mp3_frame(data);
    char title[kAudioNameSize] = {};
    int32_t length = 0;
    ogg_comment_title(data, int32_t(size), title, sizeof title);
    title[0] = '\0';
    mp3_id3v1(data, n, &length, title, sizeof title);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static skfuzz::CbrDriver driver(register_audio);
    return skfuzz::medium_or_walks(driver, data, size, walks);
}
