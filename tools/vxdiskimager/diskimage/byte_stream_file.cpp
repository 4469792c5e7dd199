/*
 * Maps the stream's open, seek, read, write and close onto one stdio FILE handle. Without an open
 * handle, seeks, reads and writes fail and the length is 0, while closing succeeds.
 */
#include "tools/vxdiskimager/diskimage/byte_stream_file.h"

#include <sys/stat.h>

#include <cerrno>

namespace VX {

ByteStreamFile::ByteStreamFile(quorbit::u8string path) : path_(std::move(path)) {}

ByteStreamFile::~ByteStreamFile() {
    ByteStreamFile::doClose();
}

bool ByteStreamFile::doOpen(int32_t mode) {
    const char *how = nullptr;
    switch (mode) {
        case kRead:
            how = "rb";
            break;
        case kWrite:
            how = "wb";
            break;
        case kReadWrite:
            how = "r+b";
            break;
        case kAppend:
            how = "ab";
            break;
        default:
            return false;
    }
    // A second open is refused, since overwriting the handle would leak the file already open.
    if (file_ != nullptr) return false;
    file_ = fopen(path_.c_str(), how);
    if (file_ == nullptr) {
        lastError = Error::fromErrno(errno);
        return false;
    }
    return true;
}

bool ByteStreamFile::doClose() {
    if (file_ == nullptr) return true;
    const bool ok = fclose(file_) == 0;
    // Cleared even when fclose fails, because the handle may not be used again after fclose; the
    // destructor then finds nothing to close.
    file_ = nullptr;
    open_ = false;
    return ok;
}

uint64_t ByteStreamFile::doLength() {
    if (file_ == nullptr) return 0;
    fflush(file_);
    struct stat st;
    if (fstat(fileno(file_), &st) != 0) return 0;
    return uint64_t(st.st_size);
}

bool ByteStreamFile::doSeek(uint64_t position) {
    if (file_ == nullptr || position > uint64_t(INT64_MAX)) return false;
    return fseeko(file_, off_t(position), SEEK_SET) == 0;
}

int64_t ByteStreamFile::doRead(void *dest, uint64_t count) {
    if (file_ == nullptr) return -1;
    const size_t got = fread(dest, 1, count, file_);
    if (got < count && ferror(file_)) {
        // The error flag is sticky: left set, it would make a later short read at the end of the
        // file look like a failure.
        clearerr(file_);
        return -1;
    }
    return int64_t(got);
}

int64_t ByteStreamFile::doWrite(const void *src, uint64_t count, uint64_t &length) {
    if (file_ == nullptr) return -1;
    const size_t put = fwrite(src, 1, count, file_);
    // Only a write that passes the old end grows the length: 100 bytes put at 950 of 1000 make it
    // 1050.
    if (put > 0 && position_ + put > length) length = position_ + put;
    return int64_t(put);
}

}  // namespace VX
