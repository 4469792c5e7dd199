// VX::ByteStreamRawDisk: a byte stream over a whole disk device. Its block
// size and alignment are the disk's, so every transfer it makes is
// block-aligned; reads of other ranges go through the base's block buffer.
// The disk is opened by open() and closed when the stream is destroyed.
#pragma once

#include "engine/media/bytestream/byte_stream.h"
#include "engine/media/rawdisk/raw_disk.h"

#include <string>

namespace VX {

class ByteStreamRawDisk : public ByteStream {
public:
    explicit ByteStreamRawDisk(const std::string &devicePath);

    RawDisk &rawDisk() { return rawDisk_; }
    // open() then works through a copy of fd (a disk held claimed) and never
    // opens the path (-1: open fails); refusedErrno as
    // RawDisk::openDescriptor.
    void useDescriptor(int fd, int refusedErrno = 0) {
        held_ = true;
        heldFd_ = fd;
        refusedErrno_ = refusedErrno;
    }
    // A failed close also sets lastError.
    bool doClose() override;

protected:
    // Modes 2 and 4 open the disk write-only, 3 read-write, others read-only.
    // A failure leaves lastError (domain "VX::SYSTEM", the disk's errno).
    bool doOpen(int32_t mode) override;
    uint64_t doLength() override { return rawDisk_.size(); }
    uint32_t blockSize() override { return rawDisk_.blockSize(); }
    uint32_t ioAlignment() override { return rawDisk_.blockSize(); }
    bool doSeek(uint64_t position) override { return position <= rawDisk_.size(); }
    int64_t doRead(void *dest, uint64_t count) override;
    int64_t doWrite(const void *src, uint64_t count, uint64_t &length) override;

private:
    RawDisk rawDisk_;
    bool held_ = false;
    int heldFd_ = -1;
    int refusedErrno_ = 0;
};

}  // namespace VX
