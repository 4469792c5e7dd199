// VX::ByteStream: reads and writes a device, a window of one, or an image
// through a few raw operations that subclasses supply. The base keeps the
// position, the open mode and a one-block buffer, so callers may read any
// range even when the medium only moves whole aligned blocks.
//
// Failures answer false or -1; the cause of a failed open is in lastError.
// Calling an operation a subclass does not supply is a programming error
// (std::runtime_error).
#pragma once

#include "fslib/error/error.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace VX {

struct ByteRange {
    uint64_t start = 0;
    uint64_t length = 0;
};

class ByteStream {
public:
    enum Mode : int32_t { kRead = 1, kWrite = 2, kReadWrite = 3, kAppend = 4 };

    ByteStream() = default;
    virtual ~ByteStream() = default;
    ByteStream(const ByteStream &) = delete;
    ByteStream &operator=(const ByteStream &) = delete;

    // False when already open or when the subclass refuses.
    bool open(int32_t mode);
    // Opens again with the stored mode; true at once when open.
    bool reopen();
    bool isOpen() const { return open_; }

    // The length asked anew; refreshLength and syncLength also cache it.
    uint64_t length() { return doLength(); }
    uint64_t refreshLength();
    bool syncLength();
    // The range lies inside the stream.
    bool containsRange(const ByteRange &range);

    uint32_t alignment() { return ioAlignment(); }
    uint32_t effectiveBlockSize() const { return blockSize_ ? blockSize_ : 512; }
    int32_t mode() const { return mode_; }
    uint64_t position() const { return position_; }

    // Refused past the cached length and in append mode.
    bool seek(uint64_t position);
    bool skip(int64_t delta);

    // Bytes read (fewer at the end of the medium), or -1. A read that the
    // medium answers short stops there: only bytes really read are given.
    int64_t readBuffered(void *dest, uint64_t count);
    bool readExact(void *dest, uint64_t count);
    int64_t readAt(uint64_t position, void *dest, uint64_t count);
    // Reads without moving the position.
    int64_t peek(void *dest, uint64_t count);
    // Machine byte order; the variable is set only when every byte was read.
    bool readUInt32(uint32_t &out);
    bool readUInt64(uint64_t &out);

    int64_t write(const void *src, uint64_t count);
    bool writeUInt32(uint32_t value);
    bool writeUInt64(uint64_t value);

    // Why the last open failed (empty until then).
    std::shared_ptr<Error> lastError;

    // Closes the medium (the stream closes it itself when destroyed).
    virtual bool doClose();

protected:
    virtual bool doOpen(int32_t mode);
    virtual uint64_t doLength();
    virtual uint32_t blockSize();
    virtual uint32_t ioAlignment();
    virtual bool doSeek(uint64_t position);
    virtual int64_t doRead(void *dest, uint64_t count);
    // length is the stream's cached length; a write past the end raises it.
    virtual int64_t doWrite(const void *src, uint64_t count, uint64_t &length);

    bool open_ = false;
    uint64_t position_ = 0;
    uint64_t length_ = 0;
    std::vector<uint8_t> blockBuffer_;
    int32_t mode_ = 0;
    // The position changed; the next direct read applies it with doSeek.
    bool seekPending = false;
    uint32_t blockSize_ = 0;
    uint32_t alignment_ = 0;

private:
    bool openWithMode(int32_t mode);
    int64_t readBlocks(uint8_t *dest, uint64_t count);
};

}  // namespace VX
