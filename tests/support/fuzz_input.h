// Fuzz inputs as the media layer's parsers meet them: a read-only byte
// stream over the input with a chosen block size, and a File over a memory
// file holding the input.
#pragma once

#include "engine/foundation/file/file.h"
#include "engine/media/bytestream/byte_stream.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace skfuzz {

class InputStream : public VX::ByteStream {
  public:
    InputStream(const uint8_t *data, size_t size, uint32_t block)
        : data_(data), size_(size), block_(block) {}

  protected:
    uint64_t doLength() override { return size_; }
    uint32_t blockSize() override { return block_; }
    bool doSeek(uint64_t position) override {
        if (position > size_) return false;
        at_ = position;
        return true;
    }
    int64_t doRead(void *dest, uint64_t count) override {
        const uint64_t n = std::min<uint64_t>(count, size_ - at_);
        if (n) memcpy(dest, data_ + at_, size_t(n));
        at_ += n;
        return int64_t(n);
    }

  private:
    const uint8_t *data_;
    size_t size_;
    uint32_t block_;
    uint64_t at_ = 0;
};

// A memory file holding the input, at its start; -1 when none can be made.
inline int input_memfd(const uint8_t *data, size_t size) {
    const int fd = memfd_create("fuzz", MFD_CLOEXEC);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    if (done != size || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A File reading the input; NULL when none can be made.
inline File *input_file(const uint8_t *data, size_t size) {
    const int fd = input_memfd(data, size);
    File *f = fd >= 0 ? file_from_fd(fd) : nullptr;
    if (!f && fd >= 0) close(fd);
    return f;
}

// The input in a memory file named by its /proc path, for readers that
// open a path; -1 when none can be made. The caller closes fd.
inline int input_path(const uint8_t *data, size_t size, char *path, size_t path_size) {
    const int fd = input_memfd(data, size);
    if (fd >= 0) snprintf(path, path_size, "/proc/self/fd/%d", fd);
    return fd;
}

}  // namespace skfuzz
