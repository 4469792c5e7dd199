// The archive modules (ZIP-based documents, compressed streams, StuffIt)
// meet one input. Most inputs go straight to the walks and signature tests,
// read as a medium of that size; those whose size is a multiple of 8 become
// a medium that runs through every step of a Deep Scan with the three
// modules registered.
#include "engine/filemodules/archives/archive_module.h"
#include "engine/filemodules/archives/archive_walks.h"
#include "engine/foundation/matcher/bmatch.h"
#include "tests/fuzz/cbr_driver.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void register_archives() {
    zip_register(0, fm_code("zip "));
    sit_register(0, fm_code("sit "));
    pkzp_register(0, fm_code("pkzp"));
}

// Found starts the input places: every 4 KiB past the first.
int next(void *ctx, int64_t pos, int64_t limit, int64_t *start, int64_t *end) {
    const int64_t step = *static_cast<const int64_t *>(ctx);
    if (step <= 0) return 0;
    const int64_t at = (pos / step + 1) * step;
    if (limit > 0 && at > limit) return 0;
    *start = *end = at;
    return 1;
}

void walks(const uint8_t *data, size_t size) {
    static Bmatch64 *matcher = bzip2_matcher();
    const FmReader r = fmr_memory(data, size, 512);
    const int64_t n = int64_t(size);
    int64_t kind_max[kPkzpKinds];
    for (int k = 0; k < kPkzpKinds; ++k) kind_max[k] = k & 1 ? 4096 : 1 << 20;
    int64_t step = size && (data[size - 1] & 1) ? 4096 : 0;
    const PkzpWalkIn in = {0, 1 << 20, kind_max, next, &step};
    PkzpWalkOut out;
    pkzp_walk(&r, &in, &out);
    pkzp_signature(data, n);
    pkzp_content_types_kind(data, size, 0);
    uint8_t *text = nullptr;
    size_t length = 0;
    if (pkzp_inflate_raw(data, size, 1 << 16, &text, &length) == 0) std::free(text);
    int32_t kind = 0;
    uint32_t archive_length = 0;
    zip_signature(data, n, &kind);
    sit_signature(data, n, &kind, &archive_length);
    int64_t end = 0, fence = 0;
    bzip2_end(&r, matcher, 0, n, &end, &fence);
    GzipWalk w;
    gzip_walk(&r, 0, n, 0x60000000u, &w);
    gzip_text_kind(data, n);
    char name[300];
    rar_end(&r, 0, &end, name, sizeof name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static skfuzz::CbrDriver driver(register_archives);
    return skfuzz::medium_or_walks(driver, data, size, walks);
}
