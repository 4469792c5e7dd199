// Writes a run of bytes from the start of a disk stream in whole aligned
// chunks of 2 MiB (the disk is opened for direct I/O); the last piece that is
// not a whole number of blocks goes through writeBytesAt.
#pragma once

#include "engine/media/bytestream/byte_stream_raw_disk.h"

#include <cstddef>
#include <cstdint>

namespace VX {

class DiskWriter {
  public:
    static constexpr size_t kChunk = 0x200000;

    explicit DiskWriter(ByteStreamRawDisk &disk);
    ~DiskWriter();
    DiskWriter(const DiskWriter &) = delete;
    DiskWriter &operator=(const DiskWriter &) = delete;

    // Room for the next bytes, to be read straight into it.
    uint8_t *space() { return buffer_ + fill_; }
    size_t room() const { return kChunk - fill_; }
    // count bytes were placed at space(); a full chunk is written. False
    // when the disk took less.
    bool commit(size_t count);
    // Copies bytes in and commits them.
    bool put(const void *data, size_t count);
    // Writes what is held. False when the disk took less.
    bool finish();
    // Bytes handed over so far.
    uint64_t count() const { return count_; }
    // An aligned buffer of kChunk bytes for reading the disk back.
    uint8_t *buffer() { return buffer_; }

  private:
    bool flush();
    ByteStreamRawDisk &disk_;
    uint8_t *buffer_ = nullptr;
    size_t fill_ = 0;
    uint64_t count_ = 0;
};

}  // namespace VX
