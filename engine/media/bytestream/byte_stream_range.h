// VX::ByteStreamRange: a window of another stream seen as a stream of its own
// (a partition inside a disk). It keeps its parent alive and moves the
// parent's position, so two windows over one parent must not be used at the
// same time. Whether the window lies inside the parent is the caller's check
// (containsRange on the parent).
#pragma once

#include "engine/media/bytestream/byte_stream.h"

#include <memory>

namespace VX {

class ByteStreamRange : public ByteStream {
public:
    // Opens at once in the parent's mode.
    ByteStreamRange(std::shared_ptr<ByteStream> parent, const ByteRange &range);

protected:
    uint64_t doLength() override { return windowLength_; }
    // The window's end itself is refused.
    bool doSeek(uint64_t position) override;
    // Clipped to the window; -1 at or past its end.
    int64_t doRead(void *dest, uint64_t count) override;

private:
    std::shared_ptr<ByteStream> parent_;
    uint64_t start_;
    uint64_t windowLength_;
    uint64_t windowPosition_ = 0;
};

}  // namespace VX
