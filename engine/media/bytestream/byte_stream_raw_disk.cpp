#include "engine/media/bytestream/byte_stream_raw_disk.h"

#include <fcntl.h>

namespace VX {

ByteStreamRawDisk::ByteStreamRawDisk(const std::string &devicePath) : rawDisk_(devicePath) {}

bool ByteStreamRawDisk::doOpen(int32_t mode) {
    bool ok;
    if (held_) {
        const int flags = mode == kWrite || mode == kAppend ? O_WRONLY
                          : mode == kReadWrite              ? O_RDWR
                                                            : O_RDONLY;
        ok = rawDisk_.openDescriptor(heldFd_, flags, refusedErrno_);
    } else if (mode == kWrite || mode == kAppend) {
        ok = rawDisk_.openWrite();
    } else if (mode == kReadWrite) {
        ok = rawDisk_.openReadWrite();
    } else {
        ok = rawDisk_.openRead();
    }
    if (!ok) lastError = Error::fromErrno(rawDisk_.lastErrno());
    return ok;
}

bool ByteStreamRawDisk::doClose() {
    if (rawDisk_.close()) return true;
    lastError = Error::fromErrno(rawDisk_.lastErrno());
    return false;
}

int64_t ByteStreamRawDisk::doRead(void *dest, uint64_t count) {
    return rawDisk_.read(dest, count, position_);
}

int64_t ByteStreamRawDisk::doWrite(const void *src, uint64_t count, uint64_t &) {
    return rawDisk_.write(src, count, position_);
}

}  // namespace VX
