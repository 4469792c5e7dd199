// "info.xml" of a package from arbitrary bytes.
#include "tools/vxdiskimager/package/package_info.h"

#include <cstdint>
#include <stdexcept>

// Parses the bytes and prints the result; only these two exception types count as a refusal, and
// any other escapes and ends the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    try {
        const VX::PackageInfo info =
            VX::PackageInfo::parse(reinterpret_cast<const char *>(data), size);
        (void)info.print();
    } catch (const std::invalid_argument &) {
    } catch (const std::out_of_range &) {
    }
    return 0;
}
