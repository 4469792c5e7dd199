/*
 * Opens workspace files by descriptor first and only then wraps the descriptor in a File, so that
 * the open flags and the checks are settled before the file layer sees it. Creation removes the
 * old name and makes a new file; reading accepts regular files only. Failures come back as null
 * with errno set, which callers put into their error reports.
 */
#include "engine/control/search/ws_files.h"

#include "engine/foundation/file/file.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/tempfiles/tempfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr size_t kPath = 1100;

File *over_fd(const char *path, int fd, const char *mode, uint32_t type) {
    File *f = file_open_internal(nullptr, path, mode, type, 0, nullptr, nullptr, fd);
    if (!f) {
        // close may change errno, and the caller needs the reason the open failed.
        const int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}

}  // namespace

File *ws_create_file(TempFiles *root, const char *name, uint32_t type) {
    char path[kPath];
    if (tf_path_into(root, name, path, sizeof path) != 0) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    // unlink removes a link itself, not its target, and a missing name is fine. If something
    // appears at the name afterwards, O_EXCL makes the open fail.
    if (unlink(path) != 0 && errno != ENOENT) return nullptr;
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    if (geteuid() == 0 && fchown(fd, be_real_uid(), be_real_gid()) != 0) {
        // Still the engine's file; the application may not read it, which
        // its reader reports.
    }
    return over_fd(path, fd, "w", type);
}

File *ws_open_file(TempFiles *root, const char *name, uint32_t type) {
    char path[kPath];
    if (tf_path_into(root, name, path, sizeof path) != 0) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    // O_NONBLOCK keeps the open from waiting on a pipe; fstat then refuses it.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat sb;
    if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    return over_fd(path, fd, "r", type);
}

int ws_regular_file_exists(TempFiles *root, const char *name) {
    File *f = ws_open_file(root, name, FILE_TYPE_STDIO);
    if (!f) return 0;
    file_free(&f);
    return 1;
}
