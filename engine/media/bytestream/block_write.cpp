#include "engine/media/bytestream/block_write.h"

#include <cstring>
#include <vector>

namespace VX {

bool writeBytesAt(ByteStream &stream, uint64_t offset, const void *src, uint64_t count) {
    if (count == 0) return true;
    const uint64_t a = stream.alignment();
    if (a <= 1 || (offset % a == 0 && count % a == 0)) {
        return stream.seek(offset) && stream.write(src, count) == int64_t(count);
    }
    const uint64_t length = stream.length();
    if (count > length || offset > length - count) return false;
    const uint64_t base = offset - offset % a;
    const uint64_t end = offset + count;
    const uint64_t top = end % a ? end + (a - end % a) : end;
    if (top > length) return false;  // a partial last block that cannot be written whole

    std::vector<uint8_t> span(top - base, 0);
    const bool readable =
        stream.mode() == ByteStream::kRead || stream.mode() == ByteStream::kReadWrite;
    if (readable) {
        // Only the edge blocks keep bytes of their own; the rest is replaced.
        if (stream.readAt(base, span.data(), a) != int64_t(a)) return false;
        if (top - a > base &&
            stream.readAt(top - a, span.data() + (top - a - base), a) != int64_t(a))
            return false;
    }
    memcpy(span.data() + (offset - base), src, count);
    if (!stream.seek(base) || stream.write(span.data(), span.size()) != int64_t(span.size()))
        return false;
    return stream.seek(end);
}

}  // namespace VX
