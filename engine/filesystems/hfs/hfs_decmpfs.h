// HFS+ compressed files: the "com.apple.decmpfs" attribute's header and the
// data it stands for, inline after the header or in the "cmpf" resource of
// the resource fork, inflated back into the file's data.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char *kDecmpfsName = "com.apple.decmpfs";

enum : uint32_t {
    HFS_CMP_MAGIC = 0x636d7066,  // "fpmc" on disk: little-endian "cmpf"
    HFS_CMP_ZLIB_ATTR = 3,
    HFS_CMP_ZLIB_RSRC = 4,
    HFS_CMP_BLOCK = 65536,  // bytes of data per block of the resource form
};

struct HfsDecmpfsHeader {
    uint32_t type;
    uint64_t size;  // of the data once decompressed
};
// 0, or -1 when the bytes hold no header.
int hfs_decmpfs_header(const uint8_t *attr, size_t length, HfsDecmpfsHeader *out);
// Whether the type is one this system can decompress.
bool hfs_decmpfs_supported(uint32_t type);

// Reads length bytes at offset of the resource fork: 0 or -1.
typedef int (*hfs_cmp_read_fn)(void *ctx, uint8_t *buf, size_t length, uint64_t offset);
// Appends length bytes to the file's data: 0 or -1.
typedef int (*hfs_cmp_write_fn)(void *ctx, const uint8_t *buf, size_t length);

enum : int {
    HFS_CMP_OK = 0,
    HFS_CMP_DAMAGED = -1,      // malformed or cut: what was written stays
    HFS_CMP_UNSUPPORTED = -2,  // a type this system cannot decompress
    HFS_CMP_WRITE_FAILED = -3,
};
// Writes the file's data from its attribute and (types 4) its resource fork
// of fork_size bytes; exactly the header's size on success.
int hfs_decmpfs_decode(const uint8_t *attr, size_t length, uint64_t fork_size, hfs_cmp_read_fn read,
                       void *read_ctx, hfs_cmp_write_fn write, void *write_ctx);
