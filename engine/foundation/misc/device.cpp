#include "engine/foundation/misc/device.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

int dev_block_size_probe(const char *path) {
    // Unbuffered reads are refused unless their size is a whole number of
    // the device's blocks; without them any size succeeds and 512 is the answer.
    int fd = open(path, O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0 && errno == EINVAL) fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    constexpr int kMax = 8192;
    void *buf = nullptr;
    if (posix_memalign(&buf, 4096, kMax) != 0) {
        close(fd);
        return -1;
    }
    int found = -1;
    for (int n = 512; n <= kMax && found < 0; ++n) {
        ssize_t r;
        do r = pread(fd, buf, size_t(n), 0);
        while (r < 0 && errno == EINTR);
        if (r == n) found = n;
    }
    free(buf);
    close(fd);
    return found;
}

int dev_sync_cache(const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int r = fsync(fd);
    close(fd);
    return r == 0 ? 0 : -1;
}
