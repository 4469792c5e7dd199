#include "engine/media/rawdisk/raw_disk.h"

#include "engine/foundation/devices/dev_names.h"
#include "engine/media/rawdisk/aio_read.h"
#include "engine/media/rawdisk/eintr_io.h"
#include "engine/media/rawdisk/vx_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace VX {

namespace {

constexpr uint64_t kDefaultMaxTransfer = 0x20000;

std::string device_path_for(const std::string &path) {
    if (path.empty() || path.find('/') != std::string::npos) return path;
    std::string candidate = "/dev/" + path;
    if (!dev_is_disk_path(candidate.c_str())) return path;
    char raw[kDevPathSize];
    dev_raw_path(candidate.c_str(), raw, sizeof raw);
    return raw[0] ? std::string(raw) : path;
}

// The whole disk's queue limit from sysfs, in bytes; 0 when unknown.
uint64_t sysfs_max_transfer(dev_t rdev) {
    char dev[kDevPathSize];
    if (dev_path_of_number(major(rdev), minor(rdev), dev, sizeof dev) != 0) return 0;
    dev_whole_disk_path(dev, sizeof dev);
    const char *name = strrchr(dev, '/');
    name = name ? name + 1 : dev;
    std::string file = std::string(dev_sysfs_root()) + "/block/" + name + "/queue/max_sectors_kb";
    FILE *f = fopen(file.c_str(), "re");
    if (!f) return 0;
    unsigned long long kb = 0;
    int got = fscanf(f, "%llu", &kb);
    fclose(f);
    return got == 1 ? uint64_t(kb) * 1024 : 0;
}

}  // namespace

RawDisk::RawDisk(const std::string &path) : path_(device_path_for(path)) {}

RawDisk::~RawDisk() {
    close();
    free(bounce_);
}

bool RawDisk::closedDisk() {
    lastErrno_ = EINVAL;
    return false;
}

bool RawDisk::fail(int err) {
    if (fd_ != -1) ::close(fd_);  // nothing was issued on it yet
    fd_ = -1;
    direct_ = false;
    lastErrno_ = err;
    errno = err;
    return false;
}

bool RawDisk::open(int flags) {
    lastErrno_ = 0;
    errno = 0;
    if (fd_ != -1) aio_close(fd_);
    fd_ = -1;
    direct_ = false;

    int fd = ::open(path_.c_str(), flags | O_CLOEXEC);
    if (fd == -1) return fail(errno ? errno : EIO);
    fd_ = fd;
    return setUp();
}

bool RawDisk::openDescriptor(int fd, int flags, int refusedErrno) {
    lastErrno_ = 0;
    errno = 0;
    if (fd_ != -1) aio_close(fd_);
    fd_ = -1;
    direct_ = false;

    const int held = fd < 0 ? -1 : fcntl(fd, F_GETFL);
    if (held == -1) return fail(EBADF);
    const int want = flags & O_ACCMODE;
    const int have = held & O_ACCMODE;
    if (want != O_RDONLY && have != O_RDWR && have != want)
        return fail(refusedErrno ? refusedErrno : EBADF);
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy == -1) return fail(errno ? errno : EBADF);
    fd_ = copy;
    return setUp();
}

bool RawDisk::setUp() {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return fail(errno);
    if (!S_ISBLK(st.st_mode) && !S_ISCHR(st.st_mode)) return fail(EINVAL);

    int bs = 0;
    if (ioctl(fd_, BLKSSZGET, &bs) != 0) return fail(errno);
    uint64_t bytes = 0;
    if (ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return fail(errno);
    const uint32_t block_size = bs > 0 ? uint32_t(bs) : 0;
    const uint64_t block_count = block_size ? bytes / block_size : 0;
    if (block_size == 0 || block_count == 0) {
        log(2, "%s: Failed to get drive block counts: %u, %llu", path_.c_str(), block_size,
            (unsigned long long)block_count);
        return fail(EINVAL);
    }
    uint64_t max_transfer = S_ISBLK(st.st_mode) ? sysfs_max_transfer(st.st_rdev) : 0;
    if (max_transfer == 0) max_transfer = kDefaultMaxTransfer;

    if (block_size != blockSize_) {
        free(bounce_);
        bounce_ = nullptr;
        bounceSize_ = 0;
    }
    blockSize_ = block_size;
    blockCount_ = block_count;
    maxTransfer_ = max_transfer;
    if (S_ISBLK(st.st_mode)) {
        // Without O_DIRECT (a device that refuses it) reads stay correct,
        // only cached.
        setDirect(true);
        posix_fadvise(fd_, 0, 0, POSIX_FADV_RANDOM);
    }
    lastErrno_ = 0;
    errno = 0;
    return true;
}

bool RawDisk::openRead() { return open(O_RDONLY); }
bool RawDisk::openWrite() { return open(O_WRONLY); }
bool RawDisk::openReadWrite() { return open(O_RDWR); }

bool RawDisk::close() {
    lastErrno_ = 0;
    if (fd_ == -1) return true;
    int r = aio_close(fd_);
    if (r != 0) lastErrno_ = errno;
    fd_ = -1;
    direct_ = false;
    return r == 0;
}

bool RawDisk::setDirect(bool on) {
    int fl = fcntl(fd_, F_GETFL);
    if (fl == -1) return false;
    int want = on ? (fl | O_DIRECT) : (fl & ~O_DIRECT);
    if (want != fl && fcntl(fd_, F_SETFL, want) == -1) return false;
    direct_ = on;
    return true;
}

bool RawDisk::aligned(const void *p, uint64_t count, uint64_t offset) const {
    return uintptr_t(p) % blockSize_ == 0 && count % blockSize_ == 0 && offset % blockSize_ == 0;
}

bool RawDisk::ensureBounce() {
    if (bounce_) return true;
    size_t size = size_t(std::max<uint64_t>(maxTransfer_, blockSize_));
    size += (blockSize_ - size % blockSize_) % blockSize_;
    void *p = nullptr;
    if (posix_memalign(&p, std::max<size_t>(blockSize_, 4096), size) != 0) {
        errno = ENOMEM;
        return false;
    }
    bounce_ = static_cast<uint8_t *>(p);
    bounceSize_ = size;
    return true;
}

int64_t RawDisk::readThroughBounce(uint8_t *dest, uint64_t count, uint64_t offset) {
    if (!ensureBounce()) return -1;
    uint64_t done = 0;
    while (done < count) {
        const uint64_t at = offset + done;
        const uint64_t first = at - at % blockSize_;
        const uint64_t skip = at - first;
        uint64_t want = skip + (count - done);
        want += (blockSize_ - want % blockSize_) % blockSize_;
        want = std::min<uint64_t>(want, bounceSize_);
        ssize_t r = eintr_pread(fd_, bounce_, size_t(want), off_t(first));
        if (r < 0) return done ? int64_t(done) : -1;
        if (uint64_t(r) <= skip) break;
        uint64_t n = std::min<uint64_t>(uint64_t(r) - skip, count - done);
        memcpy(dest + done, bounce_ + skip, size_t(n));
        done += n;
        if (uint64_t(r) < want) break;
    }
    return int64_t(done);
}

int64_t RawDisk::writeThroughBounce(const uint8_t *src, uint64_t count, uint64_t offset) {
    if (!ensureBounce()) return -1;
    uint64_t done = 0;
    while (done < count) {
        uint64_t n = std::min<uint64_t>(count - done, bounceSize_);
        memcpy(bounce_, src + done, size_t(n));
        ssize_t r = eintr_pwrite(fd_, bounce_, size_t(n), off_t(offset + done));
        if (r < 0) return done ? int64_t(done) : -1;
        done += uint64_t(r);
        if (uint64_t(r) < n) break;
    }
    return int64_t(done);
}

// A transfer on an open disk; lastErrno takes the errno it leaves.
template <class Transfer>
int64_t RawDisk::guarded(Transfer transfer) {
    if (fd_ == -1) {
        lastErrno_ = EINVAL;
        return -1;
    }
    lastErrno_ = 0;
    errno = 0;
    int64_t r = transfer();
    lastErrno_ = errno;
    return r;
}

int64_t RawDisk::read(void *dest, uint64_t count, uint64_t offset) {
    return guarded([&]() -> int64_t {
        if (!direct_ || aligned(dest, count, offset)) {
            return eintr_pread(fd_, dest, size_t(count), off_t(offset));
        }
        return readThroughBounce(static_cast<uint8_t *>(dest), count, offset);
    });
}

int64_t RawDisk::write(const void *src, uint64_t count, uint64_t offset) {
    return guarded([&]() -> int64_t {
        if (!direct_ || aligned(src, count, offset)) {
            return eintr_pwrite(fd_, src, size_t(count), off_t(offset));
        }
        if (count % blockSize_ != 0 || offset % blockSize_ != 0) {
            errno = EINVAL;  // O_DIRECT moves whole blocks only
            return -1;
        }
        return writeThroughBounce(static_cast<const uint8_t *>(src), count, offset);
    });
}

int64_t RawDisk::timedRead(void *dest, uint64_t count, uint64_t offset, const int32_t *cancel,
                           long seconds) {
    return guarded([&]() -> int64_t {
        const timespec limit{seconds, 0};
        int64_t r = aio_read_with_timeout_aligned(fd_, dest, size_t(count), off_t(offset),
                                                  &limit, cancel, direct_ ? blockSize_ : 1);
        if (r >= 0) errno = 0;
        return r;
    });
}

int64_t RawDisk::readWithTimeout(void *dest, uint64_t count, uint64_t offset,
                                 const int32_t *cancel) {
    return timedRead(dest, count, offset, cancel, 10);
}

int64_t RawDisk::readWithShortTimeout(void *dest, uint64_t count, uint64_t offset,
                                      const int32_t *cancel) {
    return timedRead(dest, count, offset, cancel, 5);
}

bool RawDisk::switchCache(bool bypass) {
    if (fd_ == -1) return closedDisk();
    errno = 0;
    bool ok = setDirect(bypass);
    lastErrno_ = ok ? 0 : errno;
    return ok;
}

bool RawDisk::advise(int advice) {
    if (fd_ == -1) return closedDisk();
    lastErrno_ = posix_fadvise(fd_, 0, 0, advice);
    return lastErrno_ == 0;
}

bool RawDisk::enableCache() { return switchCache(false); }
bool RawDisk::disableCache() { return switchCache(true); }
bool RawDisk::enableReadAhead() { return advise(POSIX_FADV_NORMAL); }
bool RawDisk::disableReadAhead() { return advise(POSIX_FADV_RANDOM); }

bool RawDisk::fullSync() {
    if (fd_ == -1) return closedDisk();
    errno = 0;
    bool ok = fsync(fd_) == 0;
    lastErrno_ = ok ? 0 : errno;
    return ok;
}

}  // namespace VX
