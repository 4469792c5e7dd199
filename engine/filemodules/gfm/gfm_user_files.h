// Files of the user's definition folder and the files a user names, reached
// with exactly the real user's rights: when the backend runs as root for
// another user, each access runs in a short-lived child that takes the
// user's uid, gid and groups (and hands an opened descriptor back). No
// symbolic link is followed in any component of these paths.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct MemBuf;

enum : int64_t { kGfmMaxFileBytes = 16 << 20 };

// Reads a regular file of at most max_bytes into out (element size 1): 0,
// or -4 (missing, a link on the way, not regular, too large, not readable).
int gfm_user_read_file(const char *path, int64_t max_bytes, MemBuf *out);
// Opens path for reading as the user, no link followed (a folder opens
// too; check what it is with fstat): a descriptor to close, or -errno.
int gfm_user_open_read(const char *path);
// The same with the backend's own rights (the installed resources).
int gfm_own_read_file(const char *path, int64_t max_bytes, MemBuf *out);
// 1 when something (a link included) exists at path for the user, else 0.
int gfm_user_exists(const char *path);
// Writes data as a new file at path, mode 0666 less the umask, owned by the
// real user: it is made under a fresh name beside path (O_EXCL, no link
// followed) and renamed into place; with replace 0 an existing path is
// kept and -17 answered. 0, or a negative errno.
int gfm_user_write_file(const char *path, const void *data, size_t length, int replace);
// Removes the file at path (a link itself, never its target): 0 or a
// negative errno.
int gfm_user_unlink(const char *path);
// Makes every missing folder of path (0755, the user's), no link followed:
// 0 or a negative errno.
int gfm_user_make_dirs(const char *path);
// Opens a folder for listing: a descriptor (close it) or -1.
int gfm_user_open_dir(const char *path);
