// Reads bounded by a time limit, through POSIX asynchronous I/O.
//
// The kernel (or the C library's I/O thread) reads into a buffer owned by a
// shared AIOControlBlock, never into the caller's memory. When the limit runs
// out the caller gets EIO at once, while a background drainer keeps the
// control block alive until the transfer is done, so an abandoned read can
// never write into freed memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/types.h>

// Number of control blocks alive in the process (in flight or being drained).
int32_t aio_live_count();

// Reads count bytes at offset within limit. Returns the bytes read, or -1 with
// errno: EINVAL for a null limit, ENOMEM, EIO when the limit ran out (or the
// request could not be queued), EINTR when interrupted with the cancel flag
// set (or a limit under 2 s), else the request's own error. An interrupted
// wait without a set cancel flag is issued once more with half the limit.
// On a descriptor opened with O_DIRECT the transfer covers whole blocks and
// only the requested bytes are copied out.
int64_t aio_read_with_timeout(int fd, void *dest, size_t count, off_t offset,
                              const struct timespec *limit, const int32_t *cancel);
// The same with the blocks' alignment given (1 for none).
int64_t aio_read_with_timeout_aligned(int fd, void *dest, size_t count, off_t offset,
                                      const struct timespec *limit, const int32_t *cancel,
                                      uint32_t alignment);
int64_t aio_read_10s(int fd, void *dest, size_t count, off_t offset, const int32_t *cancel);
int64_t aio_read_5s(int fd, void *dest, size_t count, off_t offset, const int32_t *cancel);

// close(fd), once no asynchronous transfer of the process is alive any more
// (waiting 1 s at a time).
int aio_close(int fd);
