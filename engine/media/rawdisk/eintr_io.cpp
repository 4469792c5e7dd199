#include "engine/media/rawdisk/eintr_io.h"

#include <atomic>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::atomic<int32_t *> g_cancel_flag{nullptr};

bool cancelled() {
    int32_t *flag = g_cancel_flag.load(std::memory_order_acquire);
    return flag && std::atomic_ref<int32_t>(*flag).load(std::memory_order_relaxed) != 0;
}

template <class Call>
ssize_t repeat_while_interrupted(Call call) {
    for (;;) {
        ssize_t r = call();
        if (r >= 0 || errno != EINTR) return r;
        if (cancelled()) {
            errno = EINTR;
            return -1;
        }
    }
}

}  // namespace

void eintr_set_cancel_flag(int32_t *flag) { g_cancel_flag.store(flag, std::memory_order_release); }

ssize_t eintr_pread(int fd, void *buf, size_t count, off_t offset) {
    return repeat_while_interrupted([&] { return ::pread(fd, buf, count, offset); });
}

ssize_t eintr_pwrite(int fd, const void *buf, size_t count, off_t offset) {
    return repeat_while_interrupted([&] { return ::pwrite(fd, buf, count, offset); });
}

ssize_t eintr_read(int fd, void *buf, size_t count) {
    return repeat_while_interrupted([&] { return ::read(fd, buf, count); });
}

ssize_t eintr_write(int fd, const void *buf, size_t count) {
    return repeat_while_interrupted([&] { return ::write(fd, buf, count); });
}

ssize_t eintr_send(int sock, const void *buf, size_t count, int flags) {
    return repeat_while_interrupted([&] { return ::send(sock, buf, count, flags); });
}

ssize_t eintr_recv(int sock, void *buf, size_t count, int flags) {
    return repeat_while_interrupted([&] { return ::recv(sock, buf, count, flags); });
}
