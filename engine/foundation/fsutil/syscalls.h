// System calls with a log line (and for some an anomalous-condition code)
// when they fail. Descriptors and streams opened here are close-on-exec.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>

void *xcalloc(size_t count, size_t size);
void *xmalloc(size_t size);
void *xrealloc(void *block, size_t size);
// Frees a non-null block and clears the pointer.
void free_clear(void **block);
// fclose of a non-null stream ("fclose" and the error text on failure);
// the pointer is cleared.
void xfclose(FILE **stream);
// close of a descriptor >= 0, which becomes -1.
void xclose(int *fd);

// count, or -3 when fewer items went out.
int64_t xfwrite(const void *data, size_t size, size_t count, FILE *stream);
// Bytes written (a short count unchanged), or -3 on failure (code 13).
int64_t xwrite(int fd, const void *data, size_t length);
// Items read, or -1 when none was read and the stream's error is set.
int64_t xfread(void *buffer, size_t size, size_t count, FILE *stream);
ssize_t xread(int fd, void *buffer, size_t length);
int xfseek(FILE *stream, int64_t offset, int whence);
// The new position, or negative (code 15 when lseek fails).
int64_t xlseek(int fd, int64_t offset, int whence);
int xfsetpos(FILE *stream, const fpos_t *pos);
int xfgetpos(FILE *stream, fpos_t *pos);

FILE *fopen_logged(const char *path, const char *mode);
// Code 3 on failure.
int open_logged(const char *path, int flags, int permission);
int rename_logged(const char *from, const char *to);
