// A byte stream over a plain image file, with the block size of the disk the
// image stands for, so readers can be run on images that partitioning tools
// made without a loop device (and without root).
#pragma once

#include "engine/media/bytestream/byte_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace sktest {

class ImageStream : public VX::ByteStream {
  public:
    explicit ImageStream(std::string path, uint32_t blockSize = 512)
        : path_(std::move(path)), block_(blockSize) {}
    ~ImageStream() override { ImageStream::doClose(); }

    bool doClose() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return true;
    }

  protected:
    bool doOpen(int32_t mode) override {
        fd_ = ::open(path_.c_str(), mode == kRead ? O_RDONLY : mode == kWrite ? O_WRONLY : O_RDWR);
        return fd_ >= 0;
    }
    uint64_t doLength() override {
        struct stat st;
        return fd_ >= 0 && fstat(fd_, &st) == 0 ? uint64_t(st.st_size) : 0;
    }
    uint32_t blockSize() override { return block_; }
    bool doSeek(uint64_t position) override {
        if (position > doLength()) return false;
        at_ = position;
        return true;
    }
    int64_t doRead(void *dest, uint64_t count) override {
        ssize_t r = pread(fd_, dest, count, off_t(at_));
        if (r > 0) at_ += uint64_t(r);
        return r;
    }
    int64_t doWrite(const void *src, uint64_t count, uint64_t &length) override {
        ssize_t r = pwrite(fd_, src, count, off_t(at_));
        if (r > 0) at_ += uint64_t(r);
        length = std::max(length, at_);
        return r;
    }

  private:
    std::string path_;
    uint32_t block_;
    int fd_ = -1;
    uint64_t at_ = 0;
};

// An open stream over the image, or null.
inline std::shared_ptr<VX::ByteStream> open_image(const std::string &path,
                                                  int32_t mode = VX::ByteStream::kRead,
                                                  uint32_t blockSize = 512) {
    auto s = std::make_shared<ImageStream>(path, blockSize);
    return s->open(mode) ? s : nullptr;
}

// Bytes of an image file read or patched in place (fewer at its end).
inline std::vector<uint8_t> read_bytes(const std::string &path, uint64_t offset, size_t count) {
    std::vector<uint8_t> v(count);
    std::ifstream f(path, std::ios::binary);
    f.seekg(std::streamoff(offset));
    f.read(reinterpret_cast<char *>(v.data()), std::streamsize(count));
    v.resize(size_t(f.gcount()));
    return v;
}

inline void write_bytes(const std::string &path, uint64_t offset, const void *data, size_t count) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(offset));
    f.write(static_cast<const char *>(data), std::streamsize(count));
}

}  // namespace sktest
