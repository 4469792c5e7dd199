// The TIFF, X3F, MRW and CRW modules meet one input. Most inputs go straight
// to the walks and head tests, read as a medium of that size, with small
// limits so the size checks meet the input; those whose size is a multiple
// of 8 become a medium that runs through every step of a Deep Scan with the
// four modules (and JPEG, which TIFF measures embedded images with).
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/raw_module.h"
#include "engine/filemodules/builtin/raw_parse.h"
#include "engine/filemodules/builtin/tiff_parse.h"
#include "tests/fuzz/cbr_driver.h"

#include <cstdint>
#include <memory>

namespace {

void register_raw() {
    jpeg_register(0, fm_code("jpeg"));
    tiff_register(0, fm_code("tiff"));
    x3f_register(0, fm_code("x3f "));
    mrw_register(0, fm_code("mrw "));
    crw_register(0, fm_code("crw "));
}

int64_t next_in_middle(void *ctx, int64_t pos, int64_t limit, int) {
    const int64_t at = *static_cast<int64_t *>(ctx);
    return at > pos && at < limit ? at : -1;
}

void walks(const uint8_t *data, size_t size) {
    static TiffWalk *w = new TiffWalk;
    const FmReader r = fmr_memory(data, size, 512);
    const int64_t n = int64_t(size);
    const int64_t small = size && (data[size - 1] & 1) ? int64_t(data[size - 1]) << 6 : 0;
    int64_t middle = n / 2;
    for (const int64_t max : {small, int64_t(0)}) {
        w->max_file_size = max;
        w->rej_unk_tags = int32_t(size & 2);
        w->lenient_ascii = int32_t(size & 4);
        w->next_start = next_in_middle;
        w->next_ctx = &middle;
        tiff_walk(&r, 0, w);
        tiff_keep(w, 256);
        int64_t end = 0;
        uint32_t unknown = 0;
        const int64_t limit = max ? max : n;
        x3f_walk(&r, 0, limit, max ? -1 : middle, &end);
        mrw_walk(&r, 0, limit, max ? -1 : middle, &end, &unknown);
    }
    CrwWalk c;
    crw_find_end(&r, 0, &c);
    if (size >= 26) crw_check_heap(&r, &c, 0, n, n, 0);
    tiff_check_start(w, data, n);
    x3f_head_score(data, n);
    mrw_head_score(data, n);
    crw_head_score(data, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static skfuzz::CbrDriver driver(register_raw);
    return skfuzz::medium_or_walks(driver, data, size, walks);
}
