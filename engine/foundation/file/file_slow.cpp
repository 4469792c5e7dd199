// Slow-read watchdogs of device Files and the cache-bypass of Files opened
// with FILE_OPT_NOCACHE.
#include "engine/foundation/file/file.h"

#include "engine/foundation/file/file_internal.h"
#include "engine/foundation/fsutil/sizes.h"
#include "engine/foundation/watchdog/vx_timer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <mutex>

namespace {

std::mutex hook_mutex;
file_slow_read_fn slow_read_fn = nullptr;
int32_t slow_read_ms = -1;

bool is_device_path(const char *path) {
    struct stat sb;
    return path && stat(path, &sb) == 0 && (S_ISBLK(sb.st_mode) || S_ISCHR(sb.st_mode));
}

}  // namespace

void file_set_slow_read_callback(file_slow_read_fn fn) {
    std::lock_guard<std::mutex> lock(hook_mutex);
    slow_read_fn = fn;
}

void file_set_slow_read_ms(int32_t ms) {
    std::lock_guard<std::mutex> lock(hook_mutex);
    slow_read_ms = ms;
}

// Held while the report runs, so that a new callback waits for it.
void file_slow_read_tick(vx_timer *, void *file, int32_t elapsed_ms) {
    File *f = static_cast<File *>(file);
    if (!f) return;
    std::lock_guard<std::mutex> lock(hook_mutex);
    if (slow_read_fn)
        slow_read_fn(f, f->watch_position.load(std::memory_order_relaxed), elapsed_ms);
}

int file_add_watchdog(File *f) {
    if (!f) return -1;
    file_drop_watchdog(f);
    int32_t ms;
    {
        std::lock_guard<std::mutex> lock(hook_mutex);
        if (!slow_read_fn) return -1;
        ms = slow_read_ms;
    }
    f->watchdog = vx_timer_create(ms, file_slow_read_tick, f);
    return f->watchdog ? 0 : -1;
}

void file_setup_watchdog(File *f) {
    file_drop_watchdog(f);
    if (is_device_path(f->path)) file_add_watchdog(f);
}

void file_drop_watchdog(File *f) {
    if (!f || !f->watchdog) return;
    vx_timer_free(f->watchdog);
    f->watchdog = nullptr;
}

void file_watch_start(File *f) {
    if (!f->watchdog) return;
    f->watch_position.store(f->position, std::memory_order_relaxed);
    vx_timer_start(f->watchdog);
}

void file_watch_stop(File *f) {
    if (f->watchdog) vx_timer_stop(f->watchdog);
}

void file_nocache_done(File *f, int64_t offset, int64_t length) {
    if (f->nocache && !f->direct && f->fd >= 0 && length > 0)
        posix_fadvise(f->fd, offset, length, POSIX_FADV_DONTNEED);
}

void file_update_direct(File *f) {
    if (!f || f->fd < 0) return;
    bool want = false;
    if (f->nocache && f->type == FILE_TYPE_BLOCK && f->block_buf && f->block_size > 0) {
        struct stat sb;
        int64_t logical = fd_block_size(f->fd);
        want = fstat(f->fd, &sb) == 0 && S_ISBLK(sb.st_mode) && logical > 0 &&
               f->block_size % logical == 0;
    }
    if (want == bool(f->direct)) return;
    int flags = fcntl(f->fd, F_GETFL);
    if (flags < 0) return;
    flags = want ? flags | O_DIRECT : flags & ~O_DIRECT;
    if (fcntl(f->fd, F_SETFL, flags) == 0) f->direct = want ? 1 : 0;
}
