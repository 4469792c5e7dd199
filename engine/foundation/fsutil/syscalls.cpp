#include "engine/foundation/fsutil/syscalls.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/log/log.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

void *xcalloc(size_t count, size_t size) {
    void *p = calloc(count, size);
    if (!p) log_printf("Can't allocate %d x %d bytes", int(count), int(size));
    return p;
}

void *xmalloc(size_t size) {
    void *p = malloc(size);
    if (!p) log_printf("Can't allocate %d bytes", int(size));
    return p;
}

void *xrealloc(void *block, size_t size) {
    void *p = realloc(block, size);
    if (!p && size) log_printf("Can't realloc %d bytes", int(size));
    return p;
}

void free_clear(void **block) {
    if (!block) return;
    free(*block);
    *block = nullptr;
}

void xfclose(FILE **stream) {
    if (!stream || !*stream) return;
    if (fclose(*stream) != 0) perror("fclose");
    *stream = nullptr;
}

void xclose(int *fd) {
    if (!fd || *fd < 0) return;
    close(*fd);
    *fd = -1;
}

int64_t xfwrite(const void *data, size_t size, size_t count, FILE *stream) {
    size_t n = fwrite(data, size, count, stream);
    if (n < count) {
        log_printf("Can't write %lu x %lu: %d", (unsigned long)size, (unsigned long)count, errno);
        return -3;
    }
    return int64_t(n);
}

int64_t xwrite(int fd, const void *data, size_t length) {
    ssize_t n;
    do {
        n = write(fd, data, length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        int e = errno;
        log_printf("Can't write %u x %u: %d", unsigned(length), 1u, e);
        add_error(13);
        errno = e;
        return -3;
    }
    return n;
}

int64_t xfread(void *buffer, size_t size, size_t count, FILE *stream) {
    size_t n = fread(buffer, size, count, stream);
    if (n == 0 && ferror(stream)) return -1;
    return int64_t(n);
}

ssize_t xread(int fd, void *buffer, size_t length) {
    return read(fd, buffer, length);
}

int xfseek(FILE *stream, int64_t offset, int whence) {
    if (!stream) {
        log_printf("%s: file not open", "xfseek");
        return -1;
    }
    int r = fseeko(stream, offset, whence);
    if (r < 0) log_printf("Can't fseek to %lu", (unsigned long)offset);
    return r;
}

int64_t xlseek(int fd, int64_t offset, int whence) {
    if (fd < 0) {
        log_printf("%s: file not open", "xlseek");
        return -1;
    }
    off_t r = lseek(fd, offset, whence);
    if (r < 0) {
        int e = errno;
        log_printf("Can't lseek to %lld", (long long)offset);
        add_error(15);
        errno = e;
    }
    return r;
}

int xfsetpos(FILE *stream, const fpos_t *pos) {
    if (!stream) {
        log_printf("%s: file not open", "xfsetpos");
        return -1;
    }
    int r = fsetpos(stream, pos);
    if (r != 0) log_printf("Can't fsetpos");
    return r;
}

int xfgetpos(FILE *stream, fpos_t *pos) {
    if (!stream) {
        log_printf("%s: file not open", "xfgetpos");
        return -1;
    }
    int r = fgetpos(stream, pos);
    if (r != 0) log_printf("Can't fgetpos");
    return r;
}

FILE *fopen_logged(const char *path, const char *mode) {
    // "e": the stream's descriptor is close-on-exec.
    char m[16];
    snprintf(m, sizeof m, "%.8se", mode ? mode : "r");
    FILE *f = fopen(path, m);
    if (!f) {
        int e = errno;
        log_printf("Can't open %s mode %s: %s", path, mode, strerror(e));
        errno = e;
    }
    return f;
}

int open_logged(const char *path, int flags, int permission) {
    // A terminal opened here never becomes our controlling terminal.
    int fd = open(path, flags | O_CLOEXEC | O_NOCTTY, permission);
    if (fd < 0) {
        int e = errno;
        log_printf("Can't open %s mode %d: %s", path, permission, strerror(e));
        add_error(3);
        errno = e;
    }
    return fd;
}

int rename_logged(const char *from, const char *to) {
    int r = rename(from, to);
    if (r != 0) {
        int e = errno;
        log_printf("Can't rename %s to %s: %s", from, to, strerror(e));
        errno = e;
    }
    return r;
}
