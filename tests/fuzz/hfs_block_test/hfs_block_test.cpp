// The HFS block test of a Deep Scan over arbitrary views of up to the block
// pass's 100 KiB: every scorer, and the look over the blocks after the
// first, must stay inside the view it is given. The first two bytes pick the
// block's position (in 512-byte steps over the medium).
#include "tests/fuzz/support/hfs_deep_scan.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static skfuzz::HfsDeepScan deep;
    if (size < 3 || size > 2 + 102400) return 0;
    const int64_t pos = int64_t(data[0] << 8 | data[1]) * 512 % skfuzz::kDeepMediumSize;
    // An exact copy: reads past its end are caught.
    std::vector<uint8_t> block(data + 2, data + size);
    deep.test_block(block.data(), block.size(), pos);
    return 0;
}
