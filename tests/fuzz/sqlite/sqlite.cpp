// SQLite databases from the medium are hostile input: an input is opened in
// place through the read-only VFS (at offset 0, and at an offset inside a
// larger range so reads past the database's end see zeros), the module's
// fixed statements run on it, and inputs whose size is a multiple of 8 run
// through a whole Deep Scan with the SQLite module registered.
#include "engine/filemodules/builtin/mail_modules.h"
#include "engine/filemodules/builtin/sqlt_parse.h"
#include "tests/fuzz/cbr_driver.h"

#include <cstdint>

namespace {

void register_sqlite() {
    sqlt_register(0, fm_code("sqlt"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static skfuzz::CbrDriver driver(register_sqlite);
    if (size > (1 << 20)) return 0;
    if (size && size % 8 == 0) {
        driver.run_medium(data, size, 0);
        return 0;
    }
    const FmReader r = fmr_memory(data, size, 512);
    const int64_t n = int64_t(size);
    sqlt_head_score(data, n);
    const int32_t page = sqlt_head_page_size(data, n);
    sqlt_kind(&r, 0, n);
    // A range longer than the input, and one that starts inside it.
    sqlt_kind(&r, 0, n + 4096);
    if (n > 100) sqlt_kind(&r, 100, n - 100);
    if (page) sqlt_end(0, n, page);
    return 0;
}
