// Opens the input as a QRBTDSK1 image and reads its sectors.
#include "tests/tools/vxdiskimager/fuzz_image.h"
#include "tools/vxdiskimager/diskimage/disk_image_quorbit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return sktest::fuzz_image<VX::DiskImageQuorbit>(data, size);
}
