// The reconstruction meets hostile inputs: a medium of any bytes through
// every step of a Deep Scan, workspace files of any bytes ("spans",
// "zspans", "cbrnames"), and "cbr" blocks of any bytes in a loaded scan.
// The first byte chooses which.
#include "tests/fuzz/cbr_driver.h"
#include "tests/support/toy_modules.h"

#include <cstddef>
#include <cstdint>

namespace {

void register_toys() {
    sktest::toy_register({.code = "toya", .magic = "TOYA"});
    sktest::toy_register({.code = "toyn", .magic = "TOYN", .parse = sktest::TOY_NEXT, .max_size = 1 << 16});
    sktest::toy_register({.code = "anyb", .magic = "", .start_bytes = false, .score = 0x100001,
                          .parse = sktest::TOY_NEXT, .max_size = 4096});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static skfuzz::CbrDriver driver(register_toys);
    if (size < 1) return 0;
    const uint8_t mode = data[0] % 4;
    ++data;
    --size;
    if (size > (1 << 20)) return 0;
    switch (mode) {
        case 0: driver.run_medium(data, size, 0); break;
        case 1: driver.run_medium(data, size, 1); break;
        case 2: driver.run_files(data, size); break;
        default: driver.run_archive(data, size); break;
    }
    return 0;
}
