// System calls that are repeated while a signal interrupts them (EINTR).
// One process-wide cancel flag lets a caller stop the repeating: while the
// flag is set and non-zero, an interrupted call gives -1 with errno EINTR.
// Any other failure gives -1 at once; success gives the call's own result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Stores the process-wide flag pointer; null switches cancelling off. The
// caller owns the flag and keeps it alive while it is installed.
void eintr_set_cancel_flag(int32_t *flag);

ssize_t eintr_pread(int fd, void *buf, size_t count, off_t offset);
ssize_t eintr_pwrite(int fd, const void *buf, size_t count, off_t offset);
ssize_t eintr_read(int fd, void *buf, size_t count);
ssize_t eintr_write(int fd, const void *buf, size_t count);
ssize_t eintr_send(int sock, const void *buf, size_t count, int flags);
ssize_t eintr_recv(int sock, void *buf, size_t count, int flags);
