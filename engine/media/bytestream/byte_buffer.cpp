#include "engine/media/bytestream/byte_buffer.h"

#include <algorithm>
#include <cstring>

ByteBuffer::ByteBuffer(uint64_t size) : bytes_(size_t(size), 0) {}

ByteBuffer::ByteBuffer(const void *data, uint64_t count) {
    if (data && count) {
        const auto *p = static_cast<const uint8_t *>(data);
        bytes_.assign(p, p + count);
    }
}

ByteBuffer::ByteBuffer(ByteBuffer &&other) noexcept : bytes_(std::move(other.bytes_)) {
    other.bytes_.clear();
}

ByteBuffer &ByteBuffer::operator=(ByteBuffer &&other) noexcept {
    if (this != &other) {
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

void ByteBuffer::append(const void *data, uint64_t count) {
    if (!data || !count) return;
    const auto *p = static_cast<const uint8_t *>(data);
    bytes_.insert(bytes_.end(), p, p + count);
}

void ByteBuffer::append(const ByteBuffer &other) {
    if (&other == this || other.empty()) return;
    append(other.data(), other.size());
}

void ByteBuffer::append(const ByteBuffer &other, uint64_t maxCount) {
    if (&other == this || other.empty()) return;
    append(other.data(), maxCount < other.size() ? maxCount : other.size());
}

void ByteBuffer::resize(uint64_t size) { bytes_.resize(size_t(size), 0); }

void ByteBuffer::reserve(uint64_t size) { bytes_.reserve(size_t(size)); }

uint64_t ByteBuffer::extend(uint64_t count) {
    bytes_.resize(bytes_.size() + size_t(count), 0);
    return bytes_.size();
}

uint64_t ByteBuffer::copyOut(uint64_t offset, uint64_t count, void *dest) const {
    if (!dest || offset >= size()) return 0;
    uint64_t n = count < size() - offset ? count : size() - offset;
    memcpy(dest, bytes_.data() + offset, size_t(n));
    return n;
}

bool ByteBuffer::replace(uint64_t position, uint64_t count, const void *source,
                         uint64_t sourceCount) {
    if (!source || !sourceCount || position > size() || count > size() - position) return false;
    const auto *p = static_cast<const uint8_t *>(source);
    auto at = bytes_.begin() + ptrdiff_t(position);
    uint64_t common = count < sourceCount ? count : sourceCount;
    std::copy(p, p + common, at);
    if (sourceCount > count) {
        bytes_.insert(at + ptrdiff_t(common), p + common, p + sourceCount);
    } else if (count > sourceCount) {
        bytes_.erase(at + ptrdiff_t(common), at + ptrdiff_t(count));
    }
    return true;
}

void ByteBuffer::erase(uint64_t position, uint64_t count) {
    if (position > size() || count > size() - position) return;
    auto at = bytes_.begin() + ptrdiff_t(position);
    bytes_.erase(at, at + ptrdiff_t(count));
}

std::istream &ByteBuffer::readFrom(std::istream &in) {
    for (;;) {
        std::streamsize avail = in.rdbuf() ? in.rdbuf()->in_avail() : 0;
        if (avail >= 2) {
            size_t old = bytes_.size();
            bytes_.resize(old + size_t(avail));
            in.read(reinterpret_cast<char *>(bytes_.data() + old), avail);
            bytes_.resize(old + size_t(in.gcount()));
            if (!in) return in;
            continue;
        }
        int c = in.get();
        if (c == std::char_traits<char>::eof() || c == 0) return in;
        bytes_.push_back(uint8_t(c));
    }
}
