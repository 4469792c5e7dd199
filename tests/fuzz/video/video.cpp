// The QuickTime-family, RIFF, AVI, R3D and MXF modules meet one input. Most
// inputs go straight to the walks and head tests, read as a medium of that
// size, with limits small enough for the size checks to meet the input;
// those whose size is a multiple of 8 become a medium that runs through
// every step of a Deep Scan with the five modules registered.
#include "engine/filemodules/builtin/video_module.h"
#include "engine/filemodules/builtin/video_parse.h"
#include "tests/fuzz/cbr_driver.h"

#include <cstdint>

namespace {

void register_video() {
    qtim_register(0, fm_code("qtim"));
    riff_register(0, fm_code("riff"));
    avi_register(0, fm_code("avi "));
    r3d_register(0, fm_code("r3d "));
    mxf_register(0, fm_code("mxf "));
}

void walks(const uint8_t *data, size_t size) {
    const FmReader r = fmr_memory(data, size, 512);
    const int64_t n = int64_t(size);
    const int64_t small = size && (data[size - 1] & 1) ? int64_t(data[size - 1]) << 6 : 0;
    for (const int64_t max : {small, int64_t(1) << 30}) {
        QtimWalk q;
        qtim_walk(&r, 0, max && max < n ? max : n, max, &q);
        const int64_t max_of[4] = {max, max, max, max};
        ChunkWalk c;
        riff_walk(&r, 0, max_of, &c);
        avi_walk(&r, 0, max, &c);
        R3dWalk d;
        r3d_walk(&r, 0, max, &d);
        MxfWalk m;
        mxf_walk(&r, 0, max && max < n ? max : n, &m);
        riff_head(data, n, max_of);
        avi_head_score(data, n, max);
    }
    char title[kQtimTitleSize] = {};
    qtim_meta_title(&r, 0, n, title, sizeof title);
    int32_t drm = 0;
    qtim_drm_scan(&r, 0, n, &drm);
    qtim_head_score(data, n);
    r3d_head_score(data, n);
    mxf_head_score(data, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static skfuzz::CbrDriver driver(register_video);
    return skfuzz::medium_or_walks(driver, data, size, walks);
}
