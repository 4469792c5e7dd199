#include "engine/foundation/file/fault_file.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/file/file_internal.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/watchdog/sre.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <vector>

struct FaultFile {
    struct Range {
        int64_t start, end;
        int32_t value;  // failures left (< 0: always), or delay in ms (< 0: hold)
    };
    std::string name, image;
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::vector<Range> errors, delays;
    uint64_t releases = 0;
    int32_t held = 0;
    bool closing = false;
    int32_t device_block_size = -1;  // -1: not a device
    FaultFileCounts counts{};
    faultfile_observer_fn observer = nullptr;
    void *observer_data = nullptr;
};

namespace {

FaultFile *owner(File *f) {
    return static_cast<FaultFile *>(f->vf->data);
}

bool overlaps(const FaultFile::Range &r, int64_t offset, int64_t length) {
    return std::max(r.start, offset) < std::min(r.end, offset + length);
}

// The delay of a read, then whether it fails; both under the lock.
void wait_delay(FaultFile *ff, std::unique_lock<std::mutex> &lock, int64_t offset, int64_t length) {
    bool hold = false;
    int32_t ms = 0;
    for (const FaultFile::Range &r : ff->delays) {
        if (!overlaps(r, offset, length)) continue;
        if (r.value < 0) hold = true;
        ms = std::max(ms, r.value);
    }
    if (!hold && ms == 0) return;
    ff->counts.delayed++;
    if (hold) {
        const uint64_t seen = ff->releases;
        ff->held++;
        ff->cv.notify_all();
        ff->cv.wait(lock, [&] { return ff->closing || ff->releases != seen; });
        ff->held--;
        return;
    }
    ff->cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return ff->closing; });
}

bool take_failure(FaultFile *ff, int64_t offset, int64_t length) {
    for (FaultFile::Range &r : ff->errors) {
        if (r.value == 0 || !overlaps(r, offset, length)) continue;
        if (r.value > 0) r.value--;
        return true;
    }
    return false;
}

int32_t ff_read(File *f, void *buf, int32_t length) {
    FaultFile *ff = owner(f);
    if (!buf || length < 0 || f->position < 0 || f->fd < 0) return -1;
    if (length == 0) return 0;
    if (f->type == FILE_TYPE_BLOCK && f->any_dirty && file_flush_blocks(f) != 0) return -1;
    const int64_t offset = f->position;
    ssize_t n = -1;
    bool failed = f->sre && sre_hit(f->sre, offset, length);
    file_watch_start(f);
    {
        std::unique_lock<std::mutex> lock(ff->mutex);
        ff->counts.reads++;
        wait_delay(ff, lock, offset, length);
        failed = take_failure(ff, offset, length) || failed;
    }
    if (!failed) {
        do {
            n = pread(f->fd, buf, size_t(length), offset);
        } while (n < 0 && errno == EINTR);
    }
    int e = failed ? EIO : errno;
    file_watch_stop(f);
    faultfile_observer_fn observer;
    void *data;
    {
        std::lock_guard<std::mutex> lock(ff->mutex);
        if (n < 0)
            ff->counts.failed++;
        else
            ff->counts.bytes += n;
        observer = ff->observer;
        data = ff->observer_data;
    }
    if (n < 0) {
        log_printf("Can't read %d @ %llx from %s", length, (unsigned long long)offset, f->path);
        errno = e;
        add_error_errno(480);
        f->last_error = e;
        if (observer) observer(data, offset, length, -1);
        return -1;
    }
    if (n < length) f->eof = 1;
    f->position += n;
    if (f->type == FILE_TYPE_FD) lseek(f->fd, f->position, SEEK_SET);
    if (observer) observer(data, offset, length, int32_t(n));
    return int32_t(n);
}

File *open_image(File *f, const char *mode, uint32_t type) {
    FaultFile *ff = owner(f);
    const uint32_t base = type & ~FILE_OPT_NOCACHE;
    if (base != FILE_TYPE_FD && base != FILE_TYPE_BLOCK) return nullptr;
    // The image is the medium: an open for writing never truncates it.
    std::string m = mode;
    if (!m.empty() && (m[0] == 'w' || m[0] == 'a')) m[0] = 'W';
    int32_t block_size;
    {
        std::lock_guard<std::mutex> lock(ff->mutex);
        block_size = ff->device_block_size;
    }
    if (!file_open_backing(f, ff->image.c_str(), m.c_str(), type,
                           block_size > 0 ? block_size : 512))
        return nullptr;
    if (block_size >= 0) file_add_watchdog(f);
    return f;
}

File *ff_open(File *f, const char *mode, uint32_t type) {
    return open_image(f, mode, type);
}

int ff_reopen(File *f, const char *mode, uint32_t type) {
    if (f->fd != -1) {
        log_printf("file_reopen: already open");
        return FILE_ERR_OPEN;
    }
    const int64_t position = f->position;
    char kept[8];
    snprintf(kept, sizeof kept, "%s", f->mode);
    if (!open_image(f, mode ? mode : kept, mode ? type : f->options)) return -1;
    f->position = position;
    if (f->type == FILE_TYPE_FD) lseek(f->fd, position, SEEK_SET);
    return 0;
}

int64_t ff_size(File *f) {
    FaultFile *ff = owner(f);
    struct stat sb;
    if (f->fd >= 0 ? fstat(f->fd, &sb) != 0 : stat(ff->image.c_str(), &sb) != 0) return -1;
    return sb.st_size;
}

const FileVfOps kFaultOps = {
    ff_open, nullptr, nullptr, nullptr, ff_read,   nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, ff_reopen, nullptr, ff_size, nullptr,
};

bool valid_range(int64_t start, int64_t end) {
    return start >= 0 && end > start;
}

}  // namespace

FaultFile *faultfile_new(const char *name, const char *image_path) {
    if (!name || !*name || !image_path) return nullptr;
    struct stat sb;
    if (stat(image_path, &sb) != 0 || access(image_path, R_OK) != 0) return nullptr;
    FaultFile *ff = new (std::nothrow) FaultFile();
    if (!ff) return nullptr;
    ff->name = name;
    ff->image = image_path;
    if (!file_vf_register(name, &kFaultOps, ff)) {
        delete ff;
        return nullptr;
    }
    return ff;
}

void faultfile_free(FaultFile **ffp) {
    if (!ffp || !*ffp) return;
    FaultFile *ff = *ffp;
    *ffp = nullptr;
    {
        std::lock_guard<std::mutex> lock(ff->mutex);
        ff->closing = true;
        ff->cv.notify_all();
    }
    file_vf_unregister(ff->name.c_str());
    delete ff;
}

const char *faultfile_name(const FaultFile *ff) {
    return ff ? ff->name.c_str() : nullptr;
}

int faultfile_add_error(FaultFile *ff, int64_t start, int64_t end, int32_t times) {
    if (!ff || !valid_range(start, end) || times == 0) return -1;
    std::lock_guard<std::mutex> lock(ff->mutex);
    ff->errors.push_back({start, end, times});
    return 0;
}

int faultfile_add_delay(FaultFile *ff, int64_t start, int64_t end, int32_t ms) {
    if (!ff || !valid_range(start, end) || ms == 0) return -1;
    std::lock_guard<std::mutex> lock(ff->mutex);
    ff->delays.push_back({start, end, ms});
    return 0;
}

void faultfile_clear(FaultFile *ff) {
    if (!ff) return;
    std::lock_guard<std::mutex> lock(ff->mutex);
    ff->errors.clear();
    ff->delays.clear();
    ff->releases++;
    ff->cv.notify_all();
}

void faultfile_release(FaultFile *ff) {
    if (!ff) return;
    std::lock_guard<std::mutex> lock(ff->mutex);
    ff->releases++;
    ff->cv.notify_all();
}

int32_t faultfile_held(const FaultFile *ff) {
    if (!ff) return 0;
    std::lock_guard<std::mutex> lock(ff->mutex);
    return ff->held;
}

void faultfile_set_device(FaultFile *ff, int32_t block_size) {
    if (!ff) return;
    std::lock_guard<std::mutex> lock(ff->mutex);
    ff->device_block_size = block_size > 0 ? block_size : 0;
}

FaultFileCounts faultfile_counts(const FaultFile *ff) {
    if (!ff) return {};
    std::lock_guard<std::mutex> lock(ff->mutex);
    return ff->counts;
}

void faultfile_reset_counts(FaultFile *ff) {
    if (!ff) return;
    std::lock_guard<std::mutex> lock(ff->mutex);
    ff->counts = {};
}

void faultfile_set_observer(FaultFile *ff, faultfile_observer_fn fn, void *data) {
    if (!ff) return;
    std::lock_guard<std::mutex> lock(ff->mutex);
    ff->observer = fn;
    ff->observer_data = data;
}
