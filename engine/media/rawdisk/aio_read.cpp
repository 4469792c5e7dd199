#include "engine/media/rawdisk/aio_read.h"

#include <aio.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <mutex>
#include <new>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<int32_t> g_live{0};

int64_t whole_seconds_since(const timespec &start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t s = now.tv_sec - start.tv_sec;
    if (now.tv_nsec < start.tv_nsec) --s;
    return s;
}

}  // namespace

// One request and the buffer the transfer goes into. Always held by shared
// pointer; it dies only when the transfer is known to be over.
struct AIOControlBlock {
    aiocb request{};
    uint8_t *buffer = nullptr;

    AIOControlBlock(int fd, off_t offset, size_t size, size_t alignment) {
        void *p = nullptr;
        if (posix_memalign(&p, alignment, size ? size : alignment) != 0) throw std::bad_alloc();
        buffer = static_cast<uint8_t *>(p);
        memset(buffer, 0, size);
        request.aio_fildes = fd;
        request.aio_offset = offset;
        request.aio_buf = buffer;
        request.aio_nbytes = size;
        request.aio_sigevent.sigev_notify = SIGEV_NONE;
        g_live.fetch_add(1);
    }
    ~AIOControlBlock() {
        free(buffer);
        g_live.fetch_sub(1);
    }
    AIOControlBlock(const AIOControlBlock &) = delete;
    AIOControlBlock &operator=(const AIOControlBlock &) = delete;
};

namespace {

// Holds abandoned requests until the kernel is done with them. One thread for
// the process, started on first use; it and its list are never destroyed, so
// a transfer still running at exit never finds its buffer gone.
class Drainer {
public:
    static Drainer &instance() {
        static Drainer *d = new Drainer;
        return *d;
    }

    void add(std::shared_ptr<AIOControlBlock> block) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(std::move(block));
        if (!started_) {
            started_ = true;
            std::thread([this] { run(); }).detach();
        }
        wake_.notify_one();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (pending_.empty()) {
                wake_.wait(lock, [this] { return !pending_.empty(); });
            } else {
                wake_.wait_for(lock, std::chrono::milliseconds(200));
            }
            for (size_t i = 0; i < pending_.size();) {
                aiocb *r = &pending_[i]->request;
                if (aio_error(r) == EINPROGRESS) {
                    ++i;
                    continue;
                }
                aio_return(r);
                pending_[i] = std::move(pending_.back());
                pending_.pop_back();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<AIOControlBlock>> pending_;
    bool started_ = false;
};

uint32_t descriptor_alignment(int fd) {
    int fl = fcntl(fd, F_GETFL);
    if (fl == -1 || !(fl & O_DIRECT)) return 1;
    int bs = 0;
    if (ioctl(fd, BLKSSZGET, &bs) == 0 && bs > 0) return uint32_t(bs);
    return 4096;
}

}  // namespace

int32_t aio_live_count() { return g_live.load(); }

int64_t aio_read_with_timeout_aligned(int fd, void *dest, size_t count, off_t offset,
                                      const struct timespec *limit, const int32_t *cancel,
                                      uint32_t alignment) {
    if (!limit) {
        errno = EINVAL;
        return -1;
    }
    if (alignment == 0) alignment = 1;
    const off_t first = offset - offset % alignment;
    const size_t skip = size_t(offset - first);
    size_t span = skip + count;
    if (span % alignment) span += alignment - span % alignment;

    std::shared_ptr<AIOControlBlock> block;
    try {
        block = std::make_shared<AIOControlBlock>(fd, first, span,
                                                  alignment < 16 ? 16 : alignment);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);

    int queued;
    while ((queued = aio_read(&block->request)) == -1 && errno == EAGAIN &&
           whole_seconds_since(start) < limit->tv_sec) {
        sleep(1);
    }
    if (queued == -1) {
        if (errno == EAGAIN) errno = EIO;
        return -1;
    }

    const aiocb *list[1] = {&block->request};
    int code;
    if (aio_suspend(list, 1, limit) == 0) {
        int err = aio_error(&block->request);
        ssize_t r = aio_return(&block->request);
        if (err == 0 && r != -1) {
            memcpy(dest, block->buffer + skip, count);
            if (alignment == 1) return r;
            if (size_t(r) <= skip) return 0;
            return int64_t(size_t(r) - skip < count ? size_t(r) - skip : count);
        }
        errno = err;
        return -1;
    }
    code = errno;
    // A request the C library has not started yet is dropped; one already
    // running cannot be stopped and goes to the drainer.
    aio_cancel(fd, &block->request);
    int state = aio_error(&block->request);
    if (state == EINPROGRESS) {
        Drainer::instance().add(block);
        if (whole_seconds_since(start) >= limit->tv_sec - 1) code = EAGAIN;
    } else {
        aio_return(&block->request);
    }
    block.reset();

    if (code == EINTR) {
        bool flag_clear = !cancel || std::atomic_ref<const int32_t>(*cancel).load() == 0;
        if (flag_clear && limit->tv_sec >= 2) {
            timespec half{limit->tv_sec / 2, 0};
            return aio_read_with_timeout_aligned(fd, dest, count, offset, &half, nullptr,
                                                 alignment);
        }
        errno = EINTR;
        return -1;
    }
    errno = code == EAGAIN ? EIO : code;
    return -1;
}

int64_t aio_read_with_timeout(int fd, void *dest, size_t count, off_t offset,
                              const struct timespec *limit, const int32_t *cancel) {
    return aio_read_with_timeout_aligned(fd, dest, count, offset, limit, cancel,
                                         descriptor_alignment(fd));
}

int64_t aio_read_10s(int fd, void *dest, size_t count, off_t offset, const int32_t *cancel) {
    const timespec limit{10, 0};
    return aio_read_with_timeout(fd, dest, count, offset, &limit, cancel);
}

int64_t aio_read_5s(int fd, void *dest, size_t count, off_t offset, const int32_t *cancel) {
    const timespec limit{5, 0};
    return aio_read_with_timeout(fd, dest, count, offset, &limit, cancel);
}

int aio_close(int fd) {
    while (g_live.load() > 0) sleep(1);
    return ::close(fd);
}
