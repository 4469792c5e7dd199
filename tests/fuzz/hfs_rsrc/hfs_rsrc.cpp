// The resource-fork reader over bytes of any length.
#include "engine/filesystems/hfs/hfs_attrs.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> fork(data, data + size);
    rsrc_cmpf_size(fork.data(), fork.size(), 0x636d7066);
    return 0;
}
