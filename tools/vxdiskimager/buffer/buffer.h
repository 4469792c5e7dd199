// VX::Buffer: a byte vector and a count of the bytes in it that are valid.
// The storage may be larger than the count, so a buffer reused for chunks of
// different sizes allocates only when it meets a larger one.
#pragma once

#include <cstdint>
#include <vector>

namespace VX {

class Buffer {
  public:
    Buffer() = default;
    // count zero bytes, all valid.
    explicit Buffer(uint64_t count) : bytes_(count), count_(count) {}
    Buffer(const void *data, uint64_t count);

    uint8_t *data() { return bytes_.data(); }
    const uint8_t *data() const { return bytes_.data(); }
    // Valid bytes.
    uint64_t count() const { return count_; }
    uint64_t capacity() const { return bytes_.size(); }

    // Grows the storage to at least size bytes (it never shrinks).
    void reserve(uint64_t size);
    // Sets the count, growing the storage when needed; new bytes are zero.
    void setCount(uint64_t count);
    // Copies count bytes at the end of the valid ones.
    void append(const void *data, uint64_t count);

  private:
    std::vector<uint8_t> bytes_;
    uint64_t count_ = 0;
};

}  // namespace VX
