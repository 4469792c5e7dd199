// The mail modules (Entourage, EMLX, EML) meet one input: most inputs go to
// the head tests and walks over the bytes, with a small size limit picked by
// the last byte; those whose size is a multiple of 8 become a medium that
// runs through a whole Deep Scan with the three modules registered.
#include "engine/filemodules/builtin/mail_modules.h"
#include "engine/filemodules/builtin/mail_parse.h"
#include "tests/fuzz/cbr_driver.h"

#include <cstdint>

namespace {

void register_mail() {
    endb_register(0, fm_code("endb"));
    emlx_register(0, fm_code("emlx"));
    eml_register(0, fm_code("eml "));
}

void walks(const uint8_t *data, size_t size) {
    const FmReader r = fmr_memory(data, size, 512);
    const int64_t n = int64_t(size);
    const int64_t small = size ? int64_t(data[size - 1]) << 6 : 0;
    for (const int64_t max : {small, int64_t(6442450944)}) {
        MailWalk w;
        emlx_walk(&r, 0, max, &w);
        eml_walk(&r, 0, max < n ? max : n, &w);
        endb_walk(&r, 0, 0, max, &w);
        endb_walk(&r, 0, kEndbMessage, max, &w);
    }
    int32_t a = 0, b = 0;
    mail_header_score(data, n);
    emlx_head_score(data, n, 52428800, &a, &b);
    endb_head_score(data, n, &a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static skfuzz::CbrDriver driver(register_mail);
    return skfuzz::medium_or_walks(driver, data, size, walks);
}
