// An in-memory stream with a settable alignment and injected faults, which
// records every seek and read the base class makes.
#pragma once

#include "engine/media/bytestream/byte_stream.h"

#include "tests/support/loop_device.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace sktest {

class MemStream : public VX::ByteStream {
public:
    struct Faults {
        uint64_t failFrom = UINT64_MAX;   // reads starting here or later fail
        uint64_t shortFrom = UINT64_MAX;  // reads starting here stop at the end
        bool refuseSeek = false;
        bool refuseOpen = false;
    };
    using Read = std::pair<uint64_t, uint64_t>;

    MemStream(size_t size, uint32_t alignment)
        : bytes(pattern_bytes(size, 3)), alignment_of_(alignment) {}

    std::vector<uint8_t> bytes;
    Faults faults;
    std::vector<uint64_t> seeks;
    std::vector<Read> reads;

protected:
    bool doOpen(int32_t) override { return !faults.refuseOpen; }
    uint64_t doLength() override { return bytes.size(); }
    uint32_t ioAlignment() override { return alignment_of_; }
    bool doSeek(uint64_t position) override {
        if (faults.refuseSeek || position > bytes.size()) return false;
        seeks.push_back(position);
        at_ = position;
        return true;
    }
    int64_t doRead(void *dest, uint64_t count) override {
        reads.emplace_back(at_, count);
        if (at_ >= faults.failFrom) return -1;
        uint64_t n = at_ < bytes.size() ? std::min<uint64_t>(count, bytes.size() - at_) : 0;
        if (at_ < faults.shortFrom && n < count && alignment_of_) {
            // A medium of whole blocks: a full block read past the end of the
            // data gives zeros, never a short count, unless asked to.
            memcpy(dest, bytes.data() + at_, n);
            memset(static_cast<uint8_t *>(dest) + n, 0, count - n);
            at_ += count;
            return int64_t(count);
        }
        memcpy(dest, bytes.data() + at_, n);
        at_ += n;
        return int64_t(n);
    }
    int64_t doWrite(const void *src, uint64_t count, uint64_t &length) override {
        if (mode_ == kAppend) at_ = bytes.size();
        if (bytes.size() < at_ + count) bytes.resize(at_ + count);
        memcpy(bytes.data() + at_, src, count);
        at_ += count;
        length = std::max<uint64_t>(length, bytes.size());
        return int64_t(count);
    }

private:
    uint32_t alignment_of_;
    uint64_t at_ = 0;
};

}  // namespace sktest
