#include "engine/foundation/fsutil/sizes.h"

#include "engine/foundation/log/log.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>

namespace {

// Character and block devices, and folders too, carry one of these bits.
constexpr mode_t kDeviceBits = 0x6000;

bool device_geometry(int fd, int64_t *block_size, int64_t *bytes) {
    int bs = 0;
    uint64_t total = 0;
    if (fd < 0 || ioctl(fd, BLKSSZGET, &bs) != 0 || bs <= 0) return false;
    if (ioctl(fd, BLKGETSIZE64, &total) != 0) return false;
    *block_size = bs;
    *bytes = int64_t(total);
    return true;
}

int64_t path_query(const char *path, int64_t (*query)(int)) {
    if (!path) return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int64_t r = query(fd);
    close(fd);
    return r;
}

}  // namespace

int64_t path_size(const char *path) {
    struct stat sb;
    if (!path || stat(path, &sb) != 0) {
        log_printf("Can't get size for %s", path ? path : "(null)");
        return 0;
    }
    if (!(sb.st_mode & kDeviceBits)) return sb.st_size;
    int64_t bs = 0, bytes = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    bool ok = device_geometry(fd, &bs, &bytes);
    if (fd >= 0) close(fd);
    if (!ok) {
        log_printf("Can't get block size and count for %s", path);
        return 0;
    }
    return bytes / bs * bs;
}

int64_t path_size_in_dir(const char *folder, const char *name) {
    char path[1024];
    snprintf(path, sizeof path, "%s/%s", folder ? folder : "", name ? name : "");
    return path_size(path);
}

int64_t fd_size(int fd) {
    struct stat sb;
    if (fd < 0 || fstat(fd, &sb) != 0) {
        log_printf("Can't get size for fd %d", fd);
        return 0;
    }
    if (!(sb.st_mode & kDeviceBits)) return sb.st_size;
    int64_t bs = 0, bytes = 0;
    if (!device_geometry(fd, &bs, &bytes)) {
        log_printf("Can't get block size and count for fd %d", fd);
        return 0;
    }
    return bytes / bs * bs;
}

int64_t fd_block_size(int fd) {
    int bs = 0;
    if (fd < 0 || ioctl(fd, BLKSSZGET, &bs) != 0 || bs <= 0) return -1;
    return bs;
}

int64_t fd_block_count(int fd) {
    int64_t bs = 0, bytes = 0;
    if (!device_geometry(fd, &bs, &bytes)) return -1;
    return bytes / bs;
}

int64_t fd_physical_block_size(int fd) {
    unsigned int bs = 0;
    if (fd < 0 || ioctl(fd, BLKPBSZGET, &bs) != 0 || bs == 0) return -1;
    return bs;
}

int64_t dev_block_size(const char *path) {
    return path_query(path, fd_block_size);
}

int64_t dev_block_count(const char *path) {
    return path_query(path, fd_block_count);
}

int64_t dev_physical_block_size(const char *path) {
    return path_query(path, fd_physical_block_size);
}
