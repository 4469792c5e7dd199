// The calling thread's count of read and write system calls, from
// /proc/thread-self/io, to tell how many transfers a piece of code made.
#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sktest {

struct IoCounts {
    int64_t reads = -1;
    int64_t writes = -1;
};

// One open, one read and one close of the counters file.
inline IoCounts thread_io_counts() {
    IoCounts c;
    int fd = open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return c;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return c;
    buf[n] = 0;
    const char *r = strstr(buf, "syscr: ");
    const char *w = strstr(buf, "syscw: ");
    if (r) c.reads = atoll(r + 7);
    if (w) c.writes = atoll(w + 7);
    return c;
}

// Counts the system calls that fn makes on this thread, without the ones
// taking the counts costs.
template <typename Fn>
IoCounts count_io(Fn &&fn) {
    IoCounts a = thread_io_counts(), b = thread_io_counts();
    const int64_t base_reads = b.reads - a.reads;
    fn();
    IoCounts c = thread_io_counts();
    return {c.reads - b.reads - base_reads, c.writes - b.writes};
}

}  // namespace sktest
