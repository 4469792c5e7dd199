#include "tools/vxdiskimager/operation/disk_writer.h"

#include "engine/media/bytestream/block_write.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace VX {

DiskWriter::DiskWriter(ByteStreamRawDisk &disk) : disk_(disk) {
    void *p = nullptr;
    if (posix_memalign(&p, 4096, kChunk) != 0) throw std::bad_alloc();
    buffer_ = static_cast<uint8_t *>(p);
}

DiskWriter::~DiskWriter() {
    free(buffer_);
}

bool DiskWriter::flush() {
    if (fill_ == 0) return true;
    const uint64_t block = disk_.rawDisk().blockSize() ? disk_.rawDisk().blockSize() : 512;
    const size_t whole = size_t(fill_ / block * block);
    if (whole > 0 && disk_.write(buffer_, whole) != int64_t(whole)) return false;
    const size_t rest = fill_ - whole;
    if (rest > 0 && !writeBytesAt(disk_, disk_.position(), buffer_ + whole, rest)) return false;
    fill_ = 0;
    return true;
}

bool DiskWriter::commit(size_t count) {
    fill_ += count;
    count_ += count;
    return fill_ < kChunk || flush();
}

bool DiskWriter::put(const void *data, size_t count) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (count > 0) {
        const size_t n = count < room() ? count : room();
        memcpy(space(), p, n);
        if (!commit(n)) return false;
        p += n;
        count -= n;
    }
    return true;
}

bool DiskWriter::finish() {
    return flush();
}

}  // namespace VX
