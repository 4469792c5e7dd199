// The MPEG, MTS and DV modules meet one input. Most inputs go straight to
// the signature tests and walks of every subtype, read as a medium of that
// size, with limits taken from the input so the bounds meet it; those whose
// size is a multiple of 8 (the slow path) become a medium that runs through
// every step of a Deep Scan with the three modules registered.
#include "engine/control/filmodule/fil_module.h"
#include "engine/filemodules/builtin/stream_video_module.h"
#include "engine/filemodules/builtin/stream_video_parse.h"
#include "tests/fuzz/cbr_driver.h"

#include <cstdint>

namespace {

void register_video() {
    mpeg_register(0, fm_code("mpeg"));
    m2ts_register(0, fm_code("m2ts"));
    dv_register(0, fm_code("dv  "));
}

void walks(const uint8_t *data, size_t size) {
    const FmReader r = fmr_memory(data, size, 512);
    const int64_t n = int64_t(size);
    const int64_t small = size ? int64_t(data[size - 1]) << 6 : 0;
    for (const int64_t limit : {small, n}) {
        MpegState s = {};
        mpeg_signature(data, n, &s);
        for (int32_t subtype = MPEG_PS1; subtype <= MPEG_TS; ++subtype) {
            MpegState t = s;
            t.subtype = subtype;
            MpegWalk w;
            mpeg_walk(&r, 0, limit, limit / 2, small, &t, &w);
        }
        MtsWalk m;
        mts_walk(&r, 0, limit, &m);
        DvWalk d;
        dv_walk(&r, 0, limit, 0, &d);
        dv_seconds(&d);
    }
    mts_signature(data, n);
    dv_signature_total(data, n);
    for (const int32_t packet : {188, 204, 208}) mpeg_ts_sync_score(data, n, packet);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static skfuzz::CbrDriver driver(register_video);
    return skfuzz::medium_or_walks(driver, data, size, walks);
}
