// Helpers of the disk-image tests: image files opened through the imager's
// own file stream, a stream that counts what is read from it, and a whole
// image read the way the copy to a disk reads it.
#pragma once

#include "tests/support/bytes.h"
#include "tests/support/loop_device.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_files.h"
#include "tools/vxdiskimager/diskimage/byte_stream_disk_image.h"
#include "tools/vxdiskimager/diskimage/byte_stream_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace sktest {

// A file stream that counts the bytes its reads returned.
class CountingFile : public VX::ByteStreamFile {
  public:
    using VX::ByteStreamFile::ByteStreamFile;
    uint64_t bytesRead = 0;
    uint64_t reads = 0;

  protected:
    int64_t doRead(void *dest, uint64_t count) override {
        const int64_t r = VX::ByteStreamFile::doRead(dest, count);
        ++reads;
        if (r > 0) bytesRead += uint64_t(r);
        return r;
    }
};

inline std::shared_ptr<CountingFile> open_file(const std::string &path) {
    auto s = std::make_shared<CountingFile>(quorbit::u8string(path));
    return s->open(VX::ByteStream::kRead) ? s : nullptr;
}

// Every byte of the image through VX::ByteStreamDiskImage in 2 MiB reads;
// false when a read fails.
inline bool read_image(const std::shared_ptr<VX::DiskImage> &image, Bytes &out) {
    VX::ByteStreamDiskImage s(image);
    if (!s.open(VX::ByteStream::kRead)) return false;
    out.clear();
    Bytes piece(2 << 20);
    for (;;) {
        const int64_t r = s.readBuffered(piece.data(), piece.size());
        if (r < 0) return false;
        if (r == 0) return true;
        out.insert(out.end(), piece.begin(), piece.begin() + r);
    }
}

inline Bytes sector_of(const std::shared_ptr<VX::DiskImage> &image, uint64_t sector, bool &ok) {
    Bytes b(image->sectorSize());
    ok = image->readSector(sector, b.data(), b.size());
    return b;
}

// Sectors of bytes that differ from sector to sector.
inline Bytes pattern_sectors(uint64_t sectors, uint32_t seed = 7) {
    return pattern_bytes(size_t(sectors) * 512, seed);
}

inline bool have_tool(const char *name) {
    return run_quiet(std::string("command -v ") + name) == 0;
}

}  // namespace sktest

namespace sktest {

inline uint32_t le32_at(const Bytes &b, uint64_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
inline uint64_t le_at(const Bytes &b, uint64_t at) {
    return le32_at(b, at) | uint64_t(le32_at(b, at + 4)) << 32;
}

}  // namespace sktest
