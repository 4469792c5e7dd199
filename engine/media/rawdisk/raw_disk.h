// VX::RawDisk: one disk device node, read and written at absolute byte
// offsets. On Linux the raw device is the block device itself. Block devices
// are read with O_DIRECT, so nothing passes through the page cache and kernel
// read-ahead never multiplies the reads of a failing disk; a caller's range
// or buffer that is not block-aligned goes through an aligned buffer of the
// disk's own. Failures answer false or -1 and keep their errno in lastErrno().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace VX {

class RawDisk {
public:
    // A bare device name ("sdb", "loop3") stands for its device under /dev;
    // any other path is kept as given.
    explicit RawDisk(const std::string &path);
    virtual ~RawDisk();
    RawDisk(const RawDisk &) = delete;
    RawDisk &operator=(const RawDisk &) = delete;

    // Opens the node with the given open(2) flags; it must be a device whose
    // block size and block count the driver reports. A failed open leaves the
    // disk closed.
    bool open(int flags);
    // Works through a copy of a descriptor the caller already holds (a
    // claimed disk) instead of opening the path again. flags gives the access
    // wanted; a descriptor that lacks it fails with refusedErrno (EBADF when
    // 0), the error its own open for that access would have given.
    bool openDescriptor(int fd, int flags, int refusedErrno = 0);
    bool openRead();
    bool openWrite();
    bool openReadWrite();
    // Closing a closed disk is true.
    bool close();

    bool isOpen() const { return fd_ != -1; }
    int descriptor() const { return fd_; }
    std::string path() const { return path_; }

    uint32_t blockSize() const { return blockSize_; }
    uint64_t blockCount() const { return blockCount_; }
    // Largest single transfer in bytes (128 KB when the driver does not say).
    uint64_t maxTransfer() const { return maxTransfer_; }
    uint64_t size() const { return uint64_t(blockSize_) * blockCount_; }

    // Bytes read or written, or -1. Reads may start and end anywhere; writes
    // to a device read with O_DIRECT must cover whole blocks (EINVAL).
    int64_t read(void *dest, uint64_t count, uint64_t offset);
    int64_t write(const void *src, uint64_t count, uint64_t offset);
    // Reads bounded by 10 s and 5 s; a read that runs out of time gives -1
    // with lastErrno EIO.
    int64_t readWithTimeout(void *dest, uint64_t count, uint64_t offset, const int32_t *cancel);
    int64_t readWithShortTimeout(void *dest, uint64_t count, uint64_t offset,
                                 const int32_t *cancel);

    int lastErrno() const { return lastErrno_; }

    // enableCache reads through the page cache, disableCache bypasses it
    // (O_DIRECT); the read-ahead switches set the kernel's read-ahead advice;
    // fullSync flushes the device's write cache.
    bool enableCache();
    bool disableCache();
    bool enableReadAhead();
    bool disableReadAhead();
    bool fullSync();

private:
    bool fail(int err);
    bool setUp();
    bool closedDisk();
    bool setDirect(bool on);
    bool switchCache(bool bypass);
    bool advise(int advice);
    bool aligned(const void *p, uint64_t count, uint64_t offset) const;
    bool ensureBounce();
    int64_t readThroughBounce(uint8_t *dest, uint64_t count, uint64_t offset);
    int64_t writeThroughBounce(const uint8_t *src, uint64_t count, uint64_t offset);
    template <class Transfer>
    int64_t guarded(Transfer transfer);
    int64_t timedRead(void *dest, uint64_t count, uint64_t offset, const int32_t *cancel,
                      long seconds);

    std::string path_;
    int fd_ = -1;
    int lastErrno_ = 0;
    uint32_t blockSize_ = 0;
    uint64_t blockCount_ = 0;
    uint64_t maxTransfer_ = 0;
    bool direct_ = false;
    uint8_t *bounce_ = nullptr;
    size_t bounceSize_ = 0;
};

}  // namespace VX
