// The six image modules (JPEG with its MPF images, GIF, PNG, ICO, PICT, PSD)
// meet one input. Most inputs go straight to the format walks and head tests,
// read as a medium of that size, with small limits so the size checks meet
// the input; those whose size is a multiple of 8 (the slow path) become a
// medium that runs through every step of a Deep Scan with the six modules
// registered.
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/image_parse.h"
#include "engine/filemodules/builtin/jpeg_parse.h"
#include "tests/fuzz/cbr_driver.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

void register_images() {
    jpeg_register(0, fm_code("jpeg"));
    png_register(0, fm_code("png "));
    gif_register(0, fm_code("gif "));
    ico_register(0, fm_code("ico "));
    psd_register(0, fm_code("psd "));
    pict_register(0, fm_code("pict"));
}

void walks(const uint8_t *data, size_t size) {
    static const auto parse = std::make_unique<JpegParse>();
    const FmReader r = fmr_memory(data, size, 512);
    // The last byte picks max_file_size: none, or small enough to be met.
    const int64_t max_file_size = size && (data[size - 1] & 1) ? int64_t(data[size - 1]) << 6 : 0;
    const int64_t limits[2] = {max_file_size, 10485760};
    for (const int64_t max : limits) {
        *parse = JpegParse{};
        jpeg_parse_file(parse.get(), &r, 0, max);
        ImgWalk w;
        gif_walk(&r, 0, max, &w);
        png_walk(&r, 0, max, &w);
        ico_walk(&r, 0, max, &w);
        psd_walk(&r, 0, max, &w);
        pict_end(&r, 0, max, size ? int64_t(data[0]) << 4 : -1);
    }
    const int64_t n = int64_t(size);
    jpeg_head_score(data, n, nullptr);
    gif_head_score(data, n);
    png_head_score(data, n);
    ico_head_score(data, n);
    psd_head_score(data, n);
    pict_start_kind(data, n, size & 1);
    pict_zero_head(data, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static skfuzz::CbrDriver driver(register_images);
    return skfuzz::medium_or_walks(driver, data, size, walks);
}
