// The document modules (InDesign, ArchiCAD, PanoramaDB, QuickCeph, the
// QuickBooks signature) meet one input: the head tests and walks over the
// bytes with a small size limit from the last byte, or, for sizes that are
// a multiple of 8, a whole Deep Scan with the five modules registered.
#include "engine/filemodules/builtin/doc_parse.h"
#include "engine/filemodules/builtin/mail_modules.h"
#include "tests/fuzz/cbr_driver.h"

#include <cstdint>

namespace {

void register_documents() {
    indd_register(0, fm_code("indd"));
    acad_register(0, fm_code("acad"));
    pano_register(0, fm_code("pano"));
    qcph_register(0, fm_code("qcph"));
    qbw_register(0, fm_code("qbw "));
    // QuickCeph is off by default: the scan path must reach it.
    if (FilModule *m = fm_find(fm_code("qcph"))) m->enabled = 1;
}

void walks(const uint8_t *data, size_t size) {
    const FmReader r = fmr_memory(data, size, 512);
    const int64_t n = int64_t(size);
    const int64_t small = size ? int64_t(data[size - 1]) << 6 : 0;
    for (const int64_t max : {small, int64_t(0), int64_t(10737418240)}) {
        DocWalk w;
        indd_walk(&r, 0, 0, max, &w);
        indd_walk(&r, 0, 1, max, &w);
        acad_walk(&r, 0, max, &w);
        qcph_walk(&r, 0, 0, max > 0 && max < n ? max : n, &w);
        qcph_walk(&r, 0, 1, max > 0 && max < n ? max : n, &w);
    }
    DocWalk w;
    pano_walk(&r, 0, &w);
    int32_t k = 0;
    indd_head_score(data, n, &k);
    acad_head_score(data, n, &k);
    pano_head_score(data, n);
    pano_refused_run(data, n);
    qcph_head_score(data, n, &k);
    qbw_head_score(data, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static skfuzz::CbrDriver driver(register_documents);
    return skfuzz::medium_or_walks(driver, data, size, walks);
}
