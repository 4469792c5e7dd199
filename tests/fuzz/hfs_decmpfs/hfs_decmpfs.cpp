// Decompression of an HFS+ compressed file from its attribute and resource
// fork: a 16-bit little-endian attribute length, the attribute, the fork.
#include "engine/filesystems/hfs/hfs_decmpfs.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct Fork {
    const uint8_t *data;
    size_t size;
};

int read_fork(void *ctx, uint8_t *buf, size_t length, uint64_t offset) {
    const Fork *f = static_cast<const Fork *>(ctx);
    if (offset > f->size || length > f->size - offset) return -1;
    memcpy(buf, f->data + offset, length);
    return 0;
}

int count_bytes(void *ctx, const uint8_t *, size_t length) {
    *static_cast<uint64_t *>(ctx) += length;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const size_t n = std::min<size_t>(size_t(data[0] | data[1] << 8), size - 2);
    std::vector<uint8_t> attr(data + 2, data + 2 + n);
    Fork fork{data + 2 + n, size - 2 - n};
    uint64_t written = 0;
    hfs_decmpfs_decode(attr.data(), attr.size(), fork.size, read_fork, &fork, count_bytes,
                       &written);
    return 0;
}
