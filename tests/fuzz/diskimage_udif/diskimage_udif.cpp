// Opens the input as a UDIF image and reads its sectors.
#include "engine/media/rawdisk/vx_log.h"
#include "tests/tools/vxdiskimager/fuzz_image.h"
#include "tools/vxdiskimager/diskimage/disk_image_udif.h"

namespace {

// Refused chunk types are logged; the lines would drown the fuzzer's own.
class QuietLogger : public VX::Logger {
    void log(int32_t, const char *, va_list) override {}
    void setLevel(int32_t) override {}
};
const bool kQuiet = (VX::setLogger(std::make_shared<QuietLogger>()), true);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return sktest::fuzz_image<VX::DiskImageUDIF>(data, size);
}
