#include "engine/media/bytestream/byte_stream_range.h"

#include <algorithm>

namespace VX {

ByteStreamRange::ByteStreamRange(std::shared_ptr<ByteStream> parent, const ByteRange &range)
    : parent_(std::move(parent)), start_(range.start), windowLength_(range.length) {
    open(parent_->mode());
}

bool ByteStreamRange::doSeek(uint64_t position) {
    if (position >= windowLength_ || !parent_->seek(start_ + position)) return false;
    windowPosition_ = position;
    return true;
}

int64_t ByteStreamRange::doRead(void *dest, uint64_t count) {
    if (windowPosition_ >= windowLength_) return -1;
    uint64_t n = std::min(count, windowLength_ - windowPosition_);
    int64_t r = parent_->readAt(start_ + windowPosition_, dest, n);
    if (r > 0) windowPosition_ += uint64_t(r);
    return r;
}

}  // namespace VX
