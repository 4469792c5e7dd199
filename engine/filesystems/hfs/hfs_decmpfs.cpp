// Decompression of HFS+ compressed files. The attribute's header is
// little-endian {magic, type, size}. Type 3 keeps the data after the header:
// a zlib stream, or the bytes themselves behind a first byte whose low four
// bits are all set. Type 4 keeps only the header there; the data lies in the
// resource fork's "cmpf" resource: a little-endian block count, {offset,
// size} per 64 KiB block (offsets from the count), each block in one of the
// two forms of type 3.
#include "engine/filesystems/hfs/hfs_decmpfs.h"

#include "engine/filesystems/hfs/hfs_be.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const uint8_t *p) {
    return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
}

constexpr uint32_t kCmpfType = 0x636d7066;  // the resource type "cmpf"
constexpr uint32_t kMaxMap = 16u << 20;     // a resource map larger than this is refused
constexpr uint32_t kMaxBlockIn = 2 * HFS_CMP_BLOCK + 1024;  // zlib's worst case and more

bool stored(const uint8_t *p, size_t n) {
    return n > 0 && (p[0] & 0x0F) == 0x0F;
}

// Inflates one stream of in into exactly want bytes, written as they come.
int inflate_exact(z_stream &z, const uint8_t *in, size_t n, uint64_t want, uint8_t *chunk,
                  hfs_cmp_write_fn write, void *wctx) {
    if (inflateReset(&z) != Z_OK) return HFS_CMP_DAMAGED;
    z.next_in = const_cast<Bytef *>(in);
    z.avail_in = uInt(n);
    uint64_t done = 0;
    for (;;) {
        z.next_out = chunk;
        z.avail_out = HFS_CMP_BLOCK;
        const int r = inflate(&z, Z_NO_FLUSH);
        const size_t got = HFS_CMP_BLOCK - z.avail_out;
        if (got > want - done) return HFS_CMP_DAMAGED;
        if (got && write(wctx, chunk, got) != 0) return HFS_CMP_WRITE_FAILED;
        done += got;
        if (r == Z_STREAM_END) return done == want ? HFS_CMP_OK : HFS_CMP_DAMAGED;
        if (r != Z_OK || (got == 0 && z.avail_in == 0)) return HFS_CMP_DAMAGED;
    }
}

// One piece in either form: exactly want bytes.
int decode_piece(z_stream &z, const uint8_t *in, size_t n, uint64_t want, uint8_t *chunk,
                 hfs_cmp_write_fn write, void *wctx) {
    if (stored(in, n)) {
        if (n - 1 != want) return HFS_CMP_DAMAGED;
        return n > 1 && write(wctx, in + 1, n - 1) != 0 ? HFS_CMP_WRITE_FAILED : HFS_CMP_OK;
    }
    if (want == 0 && n == 0) return HFS_CMP_OK;
    return inflate_exact(z, in, n, want, chunk, write, wctx);
}

// The "cmpf" resource of the fork: its data's offset and length.
bool find_cmpf(uint64_t fork_size, hfs_cmp_read_fn read, void *rctx, uint64_t *at, uint32_t *len) {
    uint8_t head[16];
    if (fork_size < 16 || read(rctx, head, 16, 0) != 0) return false;
    const uint64_t data_off = be32(head), map_off = be32(head + 4);
    const uint64_t data_len = be32(head + 8), map_len = be32(head + 12);
    if (data_off + data_len > fork_size || map_off + map_len > fork_size || map_len < 30 ||
        map_len > kMaxMap)
        return false;
    std::vector<uint8_t> map(map_len);
    if (read(rctx, map.data(), map.size(), map_off) != 0) return false;
    const uint64_t types_off = be16(map.data() + 24);
    if (types_off + 2 > map_len) return false;
    const unsigned n_types = uint16_t(be16(map.data() + types_off) + 1);
    for (unsigned i = 0; i < n_types; ++i) {
        const uint64_t t = types_off + 2 + 8 * uint64_t(i);
        if (t + 8 > map_len) return false;
        if (be32(map.data() + t) != kCmpfType) continue;
        const uint64_t ref = types_off + be16(map.data() + t + 6);
        if (ref + 12 > map_len) return false;
        const uint64_t res = be32(map.data() + ref + 4) & 0xFFFFFF;
        uint8_t size[4];
        if (res + 4 > data_len || read(rctx, size, 4, data_off + res) != 0) return false;
        const uint32_t n = be32(size);
        if (res + 4 + n > data_len) return false;
        *at = data_off + res + 4;
        *len = n;
        return true;
    }
    return false;
}

int decode_resource(z_stream &z, uint64_t size, uint64_t fork_size, hfs_cmp_read_fn read,
                    void *rctx, uint8_t *chunk, hfs_cmp_write_fn write, void *wctx) {
    uint64_t base = 0;
    uint32_t rlen = 0;
    if (!read || !find_cmpf(fork_size, read, rctx, &base, &rlen) || rlen < 4)
        return HFS_CMP_DAMAGED;
    uint8_t b[8];
    if (read(rctx, b, 4, base) != 0) return HFS_CMP_DAMAGED;
    const uint64_t count = le32(b);
    const uint64_t blocks = size / HFS_CMP_BLOCK + (size % HFS_CMP_BLOCK ? 1 : 0);
    // An empty file may still hold one (empty) block.
    if (count < blocks || count > blocks + 1 || 4 + 8 * count > rlen) return HFS_CMP_DAMAGED;
    std::vector<uint8_t> in;
    uint64_t done = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (read(rctx, b, 8, base + 4 + 8 * i) != 0) return HFS_CMP_DAMAGED;
        const uint64_t off = le32(b), n = le32(b + 4);
        if (off + n > rlen || n > kMaxBlockIn) return HFS_CMP_DAMAGED;
        if (in.size() < n) in.resize(size_t(n));
        if (n && read(rctx, in.data(), size_t(n), base + off) != 0) return HFS_CMP_DAMAGED;
        const uint64_t want = std::min<uint64_t>(HFS_CMP_BLOCK, size - done);
        const int r = decode_piece(z, in.data(), size_t(n), want, chunk, write, wctx);
        if (r != HFS_CMP_OK) return r;
        done += want;
    }
    return done == size ? HFS_CMP_OK : HFS_CMP_DAMAGED;
}

}  // namespace

int hfs_decmpfs_header(const uint8_t *attr, size_t length, HfsDecmpfsHeader *out) {
    if (!attr || length < 16 || le32(attr) != HFS_CMP_MAGIC) return -1;
    if (out) {
        out->type = le32(attr + 4);
        out->size = le64(attr + 8);
    }
    return 0;
}

bool hfs_decmpfs_supported(uint32_t type) {
    return type == HFS_CMP_ZLIB_ATTR || type == HFS_CMP_ZLIB_RSRC;
}

int hfs_decmpfs_decode(const uint8_t *attr, size_t length, uint64_t fork_size, hfs_cmp_read_fn read,
                       void *read_ctx, hfs_cmp_write_fn write, void *write_ctx) {
    HfsDecmpfsHeader h{};
    if (!write || hfs_decmpfs_header(attr, length, &h) != 0) return HFS_CMP_DAMAGED;
    if (!hfs_decmpfs_supported(h.type)) return HFS_CMP_UNSUPPORTED;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return HFS_CMP_DAMAGED;
    std::vector<uint8_t> chunk(HFS_CMP_BLOCK);
    int r;
    if (h.type == HFS_CMP_ZLIB_ATTR)
        r = decode_piece(z, attr + 16, length - 16, h.size, chunk.data(), write, write_ctx);
    else
        r = decode_resource(z, h.size, fork_size, read, read_ctx, chunk.data(), write, write_ctx);
    inflateEnd(&z);
    return r;
}
