// Opens the input as a DiskCopy 4.2 image and reads its sectors.
#include "tests/tools/vxdiskimager/fuzz_image.h"
#include "tools/vxdiskimager/diskimage/disk_image_dc42.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return sktest::fuzz_image<VX::DiskImageDC42>(data, size);
}
