// Writes of any byte range to a stream, also to one whose medium takes only
// whole aligned blocks (a raw disk opened for direct I/O, where a 92-byte
// header write would be refused): the blocks the range touches are read,
// patched and written back whole, so the bytes around the range keep their
// content.
#pragma once

#include "engine/media/bytestream/byte_stream.h"

#include <cstdint>

namespace VX {

// Writes count bytes at offset; the position then follows them. A stream
// opened write-only cannot be read back, so there the untouched bytes of the
// edge blocks become zero. False for a refused seek or a short write.
bool writeBytesAt(ByteStream &stream, uint64_t offset, const void *src, uint64_t count);

}  // namespace VX
