// Decompression of an HFS+ compressed file from its attribute and resource
// fork: a 16-bit little-endian attribute length, the attribute, the fork.
#include "engine/filesystems/hfs/hfs_decmpfs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <zlib.h>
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

// The bytes written, kept up to a cap (beyond it only counted).
struct Out {
    std::vector<uint8_t> bytes;
    uint64_t count = 0;
};
constexpr size_t kKept = 16u << 20;

int keep_bytes(void *ctx, const uint8_t *buf, size_t length) {
    Out *o = static_cast<Out *>(ctx);
    o->count += length;
    if (o->bytes.size() + length <= kKept) o->bytes.insert(o->bytes.end(), buf, buf + length);
    return 0;
}

}  // namespace

// What decoding promises: never more bytes than the header's size, exactly
// that many on success, and for data kept in the attribute the bytes
// themselves (stored after the marker byte, or what zlib inflates them to).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const size_t n = std::min<size_t>(size_t(data[0] | data[1] << 8), size - 2);
    std::vector<uint8_t> attr(data + 2, data + 2 + n);
    Fork fork{data + 2 + n, size - 2 - n};
    Out out;
    const int r = hfs_decmpfs_decode(attr.data(), attr.size(), fork.size, read_fork, &fork,
                                     keep_bytes, &out);
    HfsDecmpfsHeader h{};
    if (hfs_decmpfs_header(attr.data(), attr.size(), &h) != 0) {
        if (r != HFS_CMP_DAMAGED || out.count) abort();
        return 0;
    }
    if (out.count > h.size) abort();
    if (r != HFS_CMP_OK) return 0;
    if (out.count != h.size) abort();
    if (h.type != HFS_CMP_ZLIB_ATTR || h.size > kKept) return 0;
    const uint8_t *in = attr.data() + 16;
    const size_t in_size = attr.size() - 16;
    std::vector<uint8_t> want;
    if (in_size > 0 && (in[0] & 0x0F) == 0x0F) {
        want.assign(in + 1, in + in_size);
    } else if (h.size > 0) {
        want.resize(size_t(h.size));
        uLongf got = uLongf(h.size);
        if (uncompress(want.data(), &got, in, uLong(in_size)) != Z_OK || got != h.size) abort();
    }
    if (out.bytes != want) abort();
    return 0;
}
