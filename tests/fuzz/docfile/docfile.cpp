// The compound-document, text and binary property-list modules meet one
// input: the walks and scans over the bytes with a small size limit from the
// last byte, or, for sizes that are a multiple of 8, a whole Deep Scan with
// the three modules registered (every text kind on).
#include "engine/filemodules/builtin/bpl_parse.h"
#include "engine/filemodules/builtin/docfile_modules.h"
#include "engine/filemodules/builtin/ole_parse.h"
#include "engine/filemodules/builtin/text_parse.h"
#include "engine/foundation/settings/fm_registry.h"
#include "tests/fuzz/cbr_driver.h"

#include <cstdint>

namespace {

void register_docfile() {
    ole_register(0, fm_code("ole "));
    text_register(0, fm_code("text"));
    bpl_register(0, fm_code("bpl "));
    for (const char *kind : {"Text/Postscript/T.ps", "Text/TXT/T.txt"})
        fm_property_set_int_by_path((std::string("File Modules/") + kind).c_str(), "enabled", 1);
    if (FilModule *m = fm_find(fm_code("text"))) m->reread_prefs(m);
}

void walks(const uint8_t *data, size_t size) {
    const FmReader r = fmr_memory(data, size, 512);
    const int64_t small = size ? int64_t(data[size - 1]) << 6 : 0;
    static const uint8_t on[kBplKinds] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (const int64_t max : {small, int64_t(0), int64_t(10737418240)}) {
        OleWalk o;
        ole_walk(&r, 0, max, &o);
        BplWalk b;
        bpl_walk(&r, 0, max, on, &b);
        for (int32_t kind = 0; kind < kTextKinds; ++kind) {
            TextScan s;
            text_scan(&r, 0, kind, max > 0 ? max : int64_t(size), int32_t(small % 5), &s);
        }
    }
    const TextConfig c = {{1, 1, 1, 1, 1, 1}, 512, 2};
    int32_t kind = 0;
    for (bool classify : {false, true})
        for (bool sector : {false, true})
            text_test(data, int32_t(size), &c, classify, sector, &kind);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static skfuzz::CbrDriver driver(register_docfile);
    return skfuzz::medium_or_walks(driver, data, size, walks);
}
