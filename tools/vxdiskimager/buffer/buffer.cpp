/*
 * Copies bytes into storage that grows to just the size asked for, tracking the valid count
 * separately.
 */
#include "tools/vxdiskimager/buffer/buffer.h"

#include <cstring>

namespace VX {

Buffer::Buffer(const void *data, uint64_t count) : bytes_(count), count_(count) {
    if (count) memcpy(bytes_.data(), data, count);
}

void Buffer::reserve(uint64_t size) {
    if (size > bytes_.size()) bytes_.resize(size);
}

void Buffer::setCount(uint64_t count) {
    reserve(count);
    count_ = count;
}

void Buffer::append(const void *data, uint64_t count) {
    if (count == 0) return;
    // Comes before data() is read, since growing may move the bytes.
    reserve(count_ + count);
    memcpy(bytes_.data() + count_, data, count);
    count_ += count;
}

}  // namespace VX
