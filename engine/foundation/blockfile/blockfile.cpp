// Block windows: type 3 Files read and write a device at any offset and
// length while the device sees only whole, aligned blocks.
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/file/file_internal.h"
#include "engine/foundation/fsutil/syscalls.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/watchdog/sre.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// O_DIRECT wants buffers aligned to the device's logical block.
constexpr size_t kBufferAlignment = 4096;

ssize_t read_at(int fd, void *buf, size_t length, int64_t offset) {
    if (lseek(fd, offset, SEEK_SET) < 0) return -1;
    ssize_t n;
    do {
        n = read(fd, buf, length);
    } while (n < 0 && errno == EINTR);
    return n;
}

void mark_dirty(File *f, int64_t pos, int64_t length) {
    const int64_t bs = f->block_size;
    int64_t first = (pos - f->win_start) / bs;
    int64_t last = (pos + length - f->win_start - 1) / bs;
    for (int64_t i = first; i <= last && i < f->dirty_count; i++) f->dirty[i] = 1;
    f->any_dirty = 1;
}

// A window wholly past the end of a regular file holds nothing to keep: it
// needs no read, which a write-only File could not make.
bool beyond_end(const File *f) {
    struct stat sb;
    return fstat(f->fd, &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size <= f->win_start;
}

// Written back before the window moves; when that fails the window stays
// where it is, so the changed blocks are not lost.
bool flush_before_move(File *f) {
    return !f->any_dirty || file_flush_blocks(f) == 0;
}

int32_t fail_transfer(File *f, int32_t total, int64_t length, int64_t offset) {
    int e = errno;
    f->win_end = f->win_start;
    if (total > 0) return total;
    log_printf("Can't read %d @ %llx", int(length), (unsigned long long)offset);
    errno = e;
    add_error_errno(481);
    f->last_error = e;
    return -1;
}

// A read of at least a window's worth from a block boundary goes into the
// caller's buffer whole: one read, not one per window and a copy out of
// each. A short read's last part block becomes the window, zero-filled to
// the block's end as a window read would have left it. A failure or a
// simulated error is left to the window, which reads and reports it as it
// always has. The bytes of whole blocks read (0: none, use the window).
int32_t read_blocks_direct(File *f, char *out, int32_t left) {
    const int64_t bs = f->block_size;
    const int64_t pos = f->position;
    if (f->direct || f->sre || pos % bs != 0 || left < f->buffer_size) return 0;
    file_watch_start(f);
    const ssize_t n = read_at(f->fd, out, size_t(left / bs * bs), pos);
    const int e = errno;
    file_watch_stop(f);
    errno = e;
    if (n <= 0) return 0;
    file_nocache_done(f, pos, n);
    const int64_t whole = n / bs * bs;
    if (n > whole) {
        f->win_start = pos + whole;
        f->win_end = f->win_start + bs;
        memcpy(f->block_buf, out + whole, size_t(n - whole));
        memset(f->block_buf + (n - whole), 0, size_t(bs - (n - whole)));
    }
    f->position += whole;
    return int32_t(whole);
}

}  // namespace

int file_block_alloc(File *f, int32_t block_size, int32_t buffer_size) {
    if (block_size <= 0 || buffer_size <= 0) return -1;
    int64_t blocks = (int64_t(buffer_size) + block_size - 1) / block_size;
    if (blocks * block_size > INT32_MAX) return FILE_ERR_NOMEM;
    file_block_release(f);
    void *buf = nullptr;
    size_t bytes = size_t(blocks * block_size);
    if (posix_memalign(&buf, kBufferAlignment, bytes) != 0) buf = nullptr;
    uint8_t *dirty = static_cast<uint8_t *>(calloc(size_t(blocks), 1));
    if (!buf || !dirty) {
        free(buf);
        free(dirty);
        return FILE_ERR_NOMEM;
    }
    memset(buf, 0, bytes);
    f->block_buf = static_cast<uint8_t *>(buf);
    f->dirty = dirty;
    f->dirty_count = int32_t(blocks);
    f->block_size = block_size;
    f->buffer_size = int32_t(bytes);
    f->win_start = f->win_end = 0;
    f->any_dirty = 0;
    return 0;
}

void file_block_release(File *f) {
    free(f->block_buf);
    free(f->dirty);
    f->block_buf = nullptr;
    f->dirty = nullptr;
    f->dirty_count = 0;
    f->any_dirty = 0;
    f->win_start = f->win_end = 0;
}

int file_flush_blocks(File *f) {
    if (!f) return FILE_ERR_NULL;
    if (f->type != FILE_TYPE_BLOCK || !f->any_dirty || !f->dirty) return 0;
    const int64_t bs = f->block_size;
    for (int32_t i = 0; i < f->dirty_count;) {
        if (!f->dirty[i]) {
            i++;
            continue;
        }
        int32_t first = i;
        while (i < f->dirty_count && f->dirty[i]) i++;
        const int64_t offset = f->win_start + first * bs;
        const int64_t length = (i - first) * bs;
        int64_t n = -1;
        if (xlseek(f->fd, offset, SEEK_SET) >= 0)
            n = xwrite(f->fd, f->block_buf + first * bs, size_t(length));
        if (n != length) {
            if (n >= 0) errno = EIO;
            int e = errno;
            log_printf("Can't write %d @ %llx", int(length), (unsigned long long)offset);
            errno = e;
            add_error_errno(534);
            f->last_error = e;
            return -1;
        }
        memset(f->dirty + first, 0, size_t(i - first));
        file_nocache_done(f, offset, length);
    }
    f->any_dirty = 0;
    return 0;
}

int32_t file_block_read(File *f, void *buf, int32_t length) {
    if (!f->block_buf) return -1;
    char *out = static_cast<char *>(buf);
    int32_t total = 0, left = length;
    const int64_t bs = f->block_size;
    while (left > 0) {
        const int64_t pos = f->position;
        if (pos < f->win_start || pos >= f->win_end) {
            if (!flush_before_move(f)) return total > 0 ? total : -1;
            const int32_t n = read_blocks_direct(f, out, left);
            out += n;
            total += n;
            left -= n;
            if (n > 0 || (f->position >= f->win_start && f->position < f->win_end)) continue;
            f->win_start = f->win_end = pos / bs * bs;
        } else {
            const int64_t avail = f->win_end - pos;
            const uint8_t *src = f->block_buf + (pos - f->win_start);
            if (avail >= left) {
                memcpy(out, src, size_t(left));
                f->position += left;
                return total + left;
            }
            memcpy(out, src, size_t(avail));
            out += avail;
            total += int32_t(avail);
            left -= int32_t(avail);
            f->position += avail;
            continue;  // from the window's end
        }
        ssize_t n;
        if (f->sre && sre_hit(f->sre, f->win_start, f->buffer_size)) {
            errno = EIO;
            n = -1;
        } else {
            file_watch_start(f);
            n = read_at(f->fd, f->block_buf, size_t(f->buffer_size), f->win_start);
            int e = errno;
            file_watch_stop(f);
            errno = e;
        }
        if (n < 0) return fail_transfer(f, total, f->buffer_size, f->win_start);
        if (n == 0) {
            f->win_end = f->win_start;
            return total;
        }
        file_nocache_done(f, f->win_start, n);
        f->win_end = f->win_start + n;
        if (n % bs) {
            const int64_t end = (n + bs - 1) / bs * bs;
            memset(f->block_buf + n, 0, size_t(end - n));
            f->win_end = f->win_start + end;
        }
    }
    return total;
}

int32_t file_block_write(File *f, const void *data, int32_t length) {
    if (length == 0) return 0;
    const char *in = static_cast<const char *>(data);
    int32_t total = 0, left = length;
    const int64_t bs = f->block_size;
    for (;;) {
        const int64_t pos = f->position;
        if (pos >= f->win_start && pos < f->win_end) {
            if (pos + left <= f->win_end) {
                memcpy(f->block_buf + (pos - f->win_start), in, size_t(left));
                mark_dirty(f, pos, left);
                f->position += left;
                return total + left;
            }
            const int64_t part = f->win_end - pos;
            memcpy(f->block_buf + (pos - f->win_start), in, size_t(part));
            mark_dirty(f, pos, part);
            in += part;
            total += int32_t(part);
            left -= int32_t(part);
            f->position += part;
            if (file_flush_blocks(f) != 0) return total;
            f->win_start = f->win_end;
            continue;
        }
        if (!flush_before_move(f)) return total > 0 ? total : -1;
        f->win_start = f->win_end = pos / bs * bs;
        // Load the window the rest of the write falls in. A write that
        // covers it whole needs no read; any other must read the device
        // bytes it keeps, and a failed read fails the write rather than
        // writing zeros over them.
        const int64_t e = pos + left;
        const int64_t we = e - f->win_start > f->buffer_size ? f->win_start + f->buffer_size
                                                             : (e + bs - 1) / bs * bs;
        const bool whole =
            pos == f->win_start && (we - f->win_start == f->buffer_size || e % bs == 0);
        if (!whole) {
            const int64_t want = we - f->win_start;
            ssize_t n =
                beyond_end(f) ? 0 : read_at(f->fd, f->block_buf, size_t(want), f->win_start);
            if (n < 0) return fail_transfer(f, total, want, f->win_start);
            memset(f->block_buf + n, 0, size_t(want - n));
        }
        f->win_end = we;
    }
}

int32_t file_get_block_size(File *f) {
    return f && f->type == FILE_TYPE_BLOCK && f->block_size > 0 ? f->block_size : 512;
}

int file_set_block_size(File *f, int32_t size) {
    if (!f) return FILE_ERR_NULL;
    if (f->vf && f->vf->ops && f->vf->ops->set_block_size)
        return f->vf->ops->set_block_size(f, size);
    if (size <= 0) return -1;
    if (f->type != FILE_TYPE_BLOCK) {
        f->block_size = size;
        return 0;
    }
    if (size == f->block_size && f->block_buf) return 0;
    if (!flush_before_move(f)) return -1;
    if (size > INT32_MAX / kFileWindowBlocks) return FILE_ERR_NOMEM;
    int r = file_block_alloc(f, size, size * kFileWindowBlocks);
    file_update_direct(f);
    return r;
}

int file_set_buffer_size(File *f, int32_t size) {
    if (!f) return FILE_ERR_NULL;
    if (f->vf && f->vf->ops && f->vf->ops->set_buffer_size)
        return f->vf->ops->set_buffer_size(f, size);
    if (size <= 0) return -1;
    if (f->type == FILE_TYPE_STDIO) {
        if (!f->stream) return -1;
        return setvbuf(f->stream, nullptr, _IOFBF, size_t(size)) == 0 ? 0 : -1;
    }
    if (f->type != FILE_TYPE_BLOCK) return FILE_ERR_UNSUPPORTED;
    if (size == f->buffer_size && f->block_buf) return 0;
    if (!flush_before_move(f)) return -1;
    int32_t bs = f->block_size > 0 ? f->block_size : 512;
    return file_block_alloc(f, bs, size);
}
