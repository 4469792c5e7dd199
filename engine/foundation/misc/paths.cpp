#include "engine/foundation/misc/paths.h"

#include "engine/foundation/misc/timeconv.h"
#include "engine/foundation/misc/tree_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kPathBytes = 1024;

bool stat_ok(const char *path, struct stat *st) {
    return path && stat(path, st) == 0;
}

// folder + "/" + name into buf; false when it does not fit.
bool join(const char *folder, const char *name, char *buf, size_t size) {
    size_t f = strlen(folder);
    const char *sep = (f && folder[f - 1] == '/') ? "" : "/";
    int n = snprintf(buf, size, "%s%s%s", folder, sep, name);
    return n >= 0 && size_t(n) < size;
}

}  // namespace

const char *path_join_static(const char *folder, const char *name) {
    thread_local char buf[kPathBytes];
    // A cut path could name another file: give the empty path instead.
    if (!join(folder, name, buf, sizeof buf)) buf[0] = 0;
    return buf;
}

const char *path_basename(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

const char *path_base_name(const char *path, const char * /*suffix*/) {
    thread_local char buffers[4][256];
    thread_local unsigned next = 0;
    char *b = buffers[next++ & 3];
    const char *base = path_basename(path);
    size_t n = strnlen(base, 255);
    memcpy(b, base, n);
    b[n] = 0;
    return b;
}

const char *path_extension(const char *path) {
    const char *dot = strrchr(path, '.');
    const char *slash = strrchr(path, '/');
    return (dot && (!slash || dot > slash)) ? dot + 1 : nullptr;
}

int path_dirname(const char *path, char *dst, size_t size) {
    if (!dst || size < 2) return -1;
    size_t n = path ? strlen(path) : 0;
    while (n > 1 && path[n - 1] == '/') --n;  // trailing "/" ignored
    while (n && path[n - 1] != '/') --n;      // the last component
    if (n == 0) {
        strcpy(dst, ".");
        return 0;
    }
    while (n > 1 && path[n - 1] == '/') --n;  // the separator(s) before it
    if (n >= size) {
        dst[0] = 0;
        return -1;
    }
    memcpy(dst, path, n);
    dst[n] = 0;
    return 0;
}

const char *path_dirname_static(const char *path) {
    thread_local char buf[kPathBytes];
    return path_dirname(path, buf, sizeof buf) == 0 ? buf : nullptr;
}

const char *path_first_component(const char *path, char *dst, size_t size) {
    const char *slash = strchr(path, '/');
    size_t n = slash ? size_t(slash - path) : strlen(path);
    if (size) {
        if (n > size - 1) n = size - 1;
        memcpy(dst, path, n);
        dst[n] = 0;
    }
    return slash ? slash + 1 : nullptr;
}

int path_is_dir(const char *path) {
    struct stat st;
    return stat_ok(path, &st) && S_ISDIR(st.st_mode);
}

int path_is_file(const char *path) {
    struct stat st;
    return stat_ok(path, &st) && S_ISREG(st.st_mode);
}

int path_is_dir_in(const char *folder, const char *name) {
    char buf[kPathBytes];
    return join(folder, name, buf, sizeof buf) && path_is_dir(buf);
}

int path_is_file_in(const char *folder, const char *name) {
    char buf[kPathBytes];
    return join(folder, name, buf, sizeof buf) && path_is_file(buf);
}

int path_is_writable_dir(const char *path) {
    return path_is_dir(path) && access(path, W_OK | X_OK) == 0;
}

int path_is_regular(const char *path) {
    return path_is_file(path);
}

int path_is_device(const char *path) {
    struct stat st;
    return stat_ok(path, &st) && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode));
}

int path_same_file(const char *a, const char *b) {
    struct stat sa, sb;
    return stat_ok(a, &sa) && stat_ok(b, &sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int path_same_entry(const char *a, const char *b) {
    struct stat sa, sb;
    int ra = stat(a, &sa), ea = ra ? errno : 0;
    int rb = stat(b, &sb), eb = rb ? errno : 0;
    if (ra == 0 && rb == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (ea == ENOENT && rb == 0) return 0;
    if (ra == 0 && eb == ENOENT) return 0;
    if (ea == ENOENT && eb == ENOENT) {
        char da[kPathBytes], db[kPathBytes];
        if (path_dirname(a, da, sizeof da) || path_dirname(b, db, sizeof db)) return -1;
        int same = path_same_entry(da, db);
        if (same != 1) return same;
        return strcmp(path_basename(a), path_basename(b)) == 0;
    }
    return -1;
}

int path_chown_chmod(const char *path, uid_t user, gid_t group, mode_t mode) {
    // Through a descriptor of the entry itself, so that a link planted in a
    // folder the user controls cannot redirect a root process.
    int fd = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    int failed = fchownat(fd, "", user, group, AT_EMPTY_PATH) != 0;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        failed = 1;
    } else if (!S_ISLNK(st.st_mode)) {
        char proc[64];
        snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        if (chmod(proc, mode) != 0) failed = 1;
    }
    close(fd);
    return failed;
}

int path_set_times_hfs(const char *path, uint32_t access_time, uint32_t modification_time) {
    struct timespec ts[2] = {};
    ts[0].tv_sec = time_t(hfs_time_to_unix(access_time));
    ts[1].tv_sec = time_t(hfs_time_to_unix(modification_time));
    return utimensat(AT_FDCWD, path, ts, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
}

int64_t path_disk_usage(const char *path) {
    int64_t total = 0;
    auto add = [](const struct stat *st, void *ctx) {
        if (S_ISREG(st->st_mode)) *static_cast<int64_t *>(ctx) += int64_t(st->st_blocks) * 512;
    };
    if (tree_walk(path, add, &total) != 0) return -1;
    return total;
}

int unique_name(const char *path, char *dst, size_t size) {
    struct stat st;
    if (!dst || !size) return -1;
    if (stat(path, &st) != 0) {
        if (errno != ENOENT) {
            dst[0] = 0;
            return -1;
        }
        size_t n = strnlen(path, size - 1);
        memcpy(dst, path, n);
        dst[n] = 0;
        return 0;
    }
    const size_t len = strlen(path);
    if (size < len + 4) return -1;
    const char *ext = path_extension(path);
    const size_t stem = ext ? size_t(ext - 1 - path) : len;
    for (int i = 1; i <= 99; ++i) {
        snprintf(dst, size, "%.*s-%02d%s", int(stem), path, i, path + stem);
        if (stat(dst, &st) != 0) return errno == ENOENT ? 1 : -1;
    }
    return -1;
}

int path_move_aside(const char *path) {
    char free_name[kPathBytes];
    int r = unique_name(path, free_name, sizeof free_name);
    if (r == 0) return 0;
    if (r < 0) return -1;
    // Never replace a file that appeared under the free name meanwhile.
    if (renameat2(AT_FDCWD, path, AT_FDCWD, free_name, RENAME_NOREPLACE) == 0) return 0;
    if (errno == EINVAL || errno == ENOSYS) return rename(path, free_name) == 0 ? 0 : -1;
    return -1;
}

int path_is_contained_name(const char *name) {
    if (!name || !name[0] || name[0] == '/') return 0;
    for (const char *p = name; *p;) {
        const char *end = strchr(p, '/');
        size_t n = end ? size_t(end - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.') return 0;
        if (!end) break;
        p = end + 1;
    }
    return 1;
}
