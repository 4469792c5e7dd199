// A read-only byte stream over bytes in memory, for the image readers' fuzz
// targets: nothing of the input reaches a file.
#pragma once

#include "engine/media/bytestream/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace sktest {

class MemoryStream : public VX::ByteStream {
  public:
    MemoryStream(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  protected:
    uint64_t doLength() override { return size_; }
    bool doSeek(uint64_t position) override {
        if (position > size_) return false;
        at_ = position;
        return true;
    }
    int64_t doRead(void *dest, uint64_t count) override {
        const uint64_t n = std::min<uint64_t>(count, size_ - at_);
        if (n) memcpy(dest, data_ + at_, n);
        at_ += n;
        return int64_t(n);
    }

  private:
    const uint8_t *data_;
    size_t size_;
    uint64_t at_ = 0;
};

}  // namespace sktest
