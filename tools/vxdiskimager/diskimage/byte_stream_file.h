// VX::ByteStreamFile: a byte stream over a plain file through C stdio, with
// which the imager opens an image file.
#pragma once

#include "engine/foundation/u8string/u8string.h"
#include "engine/media/bytestream/byte_stream.h"

#include <cstdio>

namespace VX {

class ByteStreamFile : public ByteStream {
  public:
    explicit ByteStreamFile(quorbit::u8string path);
    ~ByteStreamFile() override;

    bool doClose() override;

  protected:
    // 1 "rb", 2 "wb", 3 "r+b", 4 "ab"; other modes open nothing.
    bool doOpen(int32_t mode) override;
    // Flushes first, so bytes stdio still holds are counted.
    uint64_t doLength() override;
    bool doSeek(uint64_t position) override;
    // Bytes read, 0 at the end of the file, -1 on a read error (a failed
    // read must never pass for the end of the image).
    int64_t doRead(void *dest, uint64_t count) override;
    int64_t doWrite(const void *src, uint64_t count, uint64_t &length) override;

  private:
    quorbit::u8string path_;
    FILE *file_ = nullptr;
};

}  // namespace VX
