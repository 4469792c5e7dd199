// MemBufs read from Files and paths, and written to paths.
#include "engine/foundation/membuf/membuf_io.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/membuf/membuf_internal.h"
#include "engine/foundation/membuf/membuf_text.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int32_t membuf_append_from_file(MemBuf *mb, File *f, int32_t n) {
    if (!mb || n < 0) return -1;
    if (membuf_grow(mb, int64_t(mb->count) + n, 0) != 0) return -10;
    int32_t got = file_read(f, mb->data + mb->count, n);
    if (got > 0) mb->count += got;
    return got;
}

MemBuf *membuf_new_from_file(File *f, int32_t n) {
    MemBuf *mb = membuf_new();
    if (membuf_append_from_file(mb, f, n) < 0) {
        membuf_free(mb);
        return nullptr;
    }
    return mb;
}

void *membuf_read_element(MemBuf *mb, File *f) {
    if (!mb) return nullptr;
    const int64_t esize = membuf_esize(mb);
    const int64_t at = int64_t(mb->count) * esize;
    if (membuf_grow(mb, at + esize, 0) != 0) return nullptr;
    if (file_read_full(f, mb->data + at, int32_t(esize)) != 0) return nullptr;
    mb->count++;
    return mb->data + at;
}

int membuf_read_file(MemBuf *mb, const char *path) {
    if (!mb || !path) return -1;
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    const int64_t size = st.st_size;
    int64_t wanted = size;
    if (mb->limit > 0 && mb->limit < wanted) wanted = mb->limit;
    // Single transfers are 32-bit; the NUL needs one byte more.
    if (wanted >= INT32_MAX) {
        membuf_record_error(538);
        return -1;
    }
    File *f = file_open(path, "r", FILE_TYPE_STDIO);
    if (!f) return -1;
    if (membuf_reserve(mb, wanted + 1) != 0) {
        file_free(&f);
        return -1;
    }
    mb->count = 0;
    mb->data[wanted] = 0;
    int32_t got = wanted > 0 ? file_read(f, mb->data, int32_t(wanted)) : 0;
    if (got >= 0 && got < size) add_error(387);
    file_free(&f);
    if (got < 0) return -1;
    mb->data[got] = 0;
    mb->position = 0;
    mb->count = mb->element_size > 0 ? got / mb->element_size : got;
    return 0;
}

int membuf_read_file_in_dir(MemBuf *mb, const char *dir, const char *name) {
    if (!dir || !name) return -1;
    MemBuf *path = membuf_new();
    int rc = -1;
    if (membuf_path_append(path, dir) && membuf_path_append(path, name))
        rc = membuf_read_file(mb, path->data);
    membuf_free(path);
    return rc;
}

namespace {

MemBuf *read_into(MemBuf *mb, int rc) {
    if (rc == 0) return mb;
    membuf_free(mb);
    return nullptr;
}

}  // namespace

MemBuf *membuf_new_read_file(const char *path) {
    MemBuf *mb = membuf_new();
    return read_into(mb, membuf_read_file(mb, path));
}

MemBuf *membuf_alloc_read_file(const char *path) {
    MemBuf *mb = membuf_alloc(0, 0);
    if (!mb) return nullptr;
    return read_into(mb, membuf_read_file(mb, path));
}

MemBuf *membuf_new_read_file_in_dir(const char *dir, const char *name) {
    MemBuf *mb = membuf_new();
    return read_into(mb, membuf_read_file_in_dir(mb, dir, name));
}

MemBuf *membuf_alloc_read_file_in_dir(const char *dir, const char *name) {
    MemBuf *mb = membuf_alloc(0, 0);
    if (!mb) return nullptr;
    return read_into(mb, membuf_read_file_in_dir(mb, dir, name));
}

int membuf_write_file(const MemBuf *mb, const char *path, mode_t mode) {
    if (!mb || !path) return -1;
    // A link at the name is not followed: it could point anywhere.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    const char *p = mb->data;
    size_t left = size_t(membuf_used_bytes(mb));
    // A large buffer or a signal may split the write; only a write that
    // stops short of the end is a failure.
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= size_t(n);
    }
    // Delayed write errors surface at close.
    if (close(fd) != 0) return -1;
    return left == 0 ? 0 : -1;
}
