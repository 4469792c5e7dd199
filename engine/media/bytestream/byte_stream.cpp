#include "engine/media/bytestream/byte_stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace VX {

bool ByteStream::doOpen(int32_t) { return true; }
bool ByteStream::doClose() { return true; }
uint64_t ByteStream::doLength() { throw std::runtime_error("unimplemented length method"); }
uint32_t ByteStream::blockSize() { return 512; }
uint32_t ByteStream::ioAlignment() { return 0; }
bool ByteStream::doSeek(uint64_t) { throw std::runtime_error("unimplemented seek method"); }
int64_t ByteStream::doRead(void *, uint64_t) {
    throw std::runtime_error("unimplemented read method");
}
int64_t ByteStream::doWrite(const void *, uint64_t, uint64_t &) {
    throw std::runtime_error("unimplemented write method");
}

bool ByteStream::openWithMode(int32_t mode) {
    mode_ = mode;
    if (!doOpen(mode)) return false;
    length_ = doLength();
    open_ = true;
    position_ = 0;
    seekPending = false;
    blockSize_ = blockSize();
    alignment_ = ioAlignment();
    return true;
}

bool ByteStream::open(int32_t mode) {
    if (open_) return false;
    return openWithMode(mode);
}

bool ByteStream::reopen() {
    if (open_) return true;
    return openWithMode(mode_);
}

uint64_t ByteStream::refreshLength() {
    length_ = doLength();
    return length_;
}

bool ByteStream::syncLength() {
    refreshLength();
    return true;
}

bool ByteStream::containsRange(const ByteRange &range) {
    // Written so that a start near 2^64 (a corrupt partition entry) cannot
    // wrap around and pass.
    const uint64_t total = doLength();
    return range.length <= total && range.start <= total - range.length;
}

bool ByteStream::seek(uint64_t position) {
    if (position > length_ || mode_ == kAppend) return false;
    if (position != position_) {
        position_ = position;
        seekPending = true;
    }
    return true;
}

bool ByteStream::skip(int64_t delta) { return seek(position_ + uint64_t(delta)); }

int64_t ByteStream::readBuffered(void *dest, uint64_t count) {
    if (mode_ == kWrite || mode_ == kAppend) return -1;
    const uint64_t a = alignment_;
    if (a == 0 || (position_ % a == 0 && count % a == 0)) {
        // At the end there is nothing to read (a window refuses to seek to its
        // own end); anywhere else a refused seek is a failure, which 0 would
        // pass off as the end of the data.
        if (seekPending && !doSeek(position_)) return position_ >= length_ ? 0 : -1;
        seekPending = false;
        int64_t r = doRead(dest, count);
        if (r < 0) return -1;
        position_ += uint64_t(r);
        return r;
    }
    return readBlocks(static_cast<uint8_t *>(dest), count);
}

// Whole aligned blocks through the block buffer, copying out the bytes asked
// for. A block the medium answers short ends the read after its real bytes;
// the rest of the buffer would be stale data from an earlier block.
int64_t ByteStream::readBlocks(uint8_t *dest, uint64_t count) {
    const uint64_t a = alignment_;
    const uint64_t start = position_;
    uint64_t offset = start % a;
    const uint64_t base = start - offset;
    if (!doSeek(base)) return -1;
    position_ = base;
    blockBuffer_.resize(a);

    uint64_t copied = 0;
    uint64_t remaining = count;
    while (remaining > 0) {
        int64_t r = doRead(blockBuffer_.data(), a);
        if (r < 0) {
            position_ = start + copied;
            seekPending = true;
            return copied ? int64_t(copied) : -1;
        }
        const uint64_t got = uint64_t(r);
        uint64_t take = std::min(remaining, a - offset);
        if (got < a) take = std::min(take, got > offset ? got - offset : 0);
        memcpy(dest + copied, blockBuffer_.data() + offset, take);
        copied += take;
        remaining -= take;
        if (got < a) {
            position_ = start + copied;
            seekPending = true;
            return int64_t(copied);
        }
        position_ += a;
        offset = 0;
    }
    position_ = start + count;
    seekPending = false;
    return int64_t(copied);
}

bool ByteStream::readExact(void *dest, uint64_t count) {
    return readBuffered(dest, count) == int64_t(count);
}

int64_t ByteStream::readAt(uint64_t position, void *dest, uint64_t count) {
    if (position > length_ || mode_ == kAppend) return -1;
    seek(position);
    return readBuffered(dest, count);
}

int64_t ByteStream::peek(void *dest, uint64_t count) {
    const uint64_t here = position_;
    int64_t r = readBuffered(dest, count);
    if (!seek(here)) return -1;
    return r;
}

bool ByteStream::readUInt32(uint32_t &out) {
    uint32_t v;
    if (readBuffered(&v, sizeof v) != int64_t(sizeof v)) return false;
    out = v;
    return true;
}

bool ByteStream::readUInt64(uint64_t &out) {
    uint64_t v;
    if (readBuffered(&v, sizeof v) != int64_t(sizeof v)) return false;
    out = v;
    return true;
}

int64_t ByteStream::write(const void *src, uint64_t count) {
    if (count == 0 || mode_ == kRead) return -1;
    if (mode_ != kAppend && !doSeek(position_)) return -1;
    int64_t r = doWrite(src, count, length_);
    if (r > 0) position_ += uint64_t(r);
    return r;
}

bool ByteStream::writeUInt32(uint32_t value) {
    return write(&value, sizeof value) == int64_t(sizeof value);
}

bool ByteStream::writeUInt64(uint64_t value) {
    return write(&value, sizeof value) == int64_t(sizeof value);
}

}  // namespace VX
