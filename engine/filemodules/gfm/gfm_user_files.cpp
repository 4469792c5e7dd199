/*
 * Reads, writes, tests, removes and opens paths with the rights of the real user, refusing
 * symbolic links on the way. An entry point has prepare fill an Op, adds what its kind needs and
 * hands it to run. That calls perform either in this process or in a forked child that has taken
 * the user's ids, which sends the result and any opened descriptor back over a socket pair.
 * Inside, a result is 0 or more, or -errno, and the entry points turn it into their own answers.
 * Nothing is remembered between calls.
 */
#include "engine/filemodules/gfm/gfm_user_files.h"

#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/membuf/membuf.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int open_no_links(int dirfd, const char *path, int flags, mode_t mode) {
    open_how how{};
    how.flags = uint64_t(flags | O_CLOEXEC | O_NOFOLLOW);
    // openat2 answers EINVAL for a non-zero mode without O_CREAT, so the mode is dropped then.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    do fd = syscall(SYS_openat2, dirfd, path, &how, sizeof how);
    while (fd < 0 && errno == EINTR);
    return int(fd);
}

// The folder part and the last component of path, into the two buffers.
bool split_path(const char *path, char *dir, size_t dir_size, char *name, size_t name_size) {
    const char *slash = std::strrchr(path, '/');
    const char *base = slash ? slash + 1 : path;
    if (!*base || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) return false;
    // "/etc/x" splits into "/etc" and "x", "/x" into "/" and "x", and a bare "x" into "." and "x";
    // the 1 is the length of that ".".
    size_t dlen = slash ? size_t(slash - path) : 1;
    if (dlen >= dir_size || std::strlen(base) >= name_size) return false;
    if (!slash)
        std::memcpy(dir, ".", 2);
    else if (dlen == 0)
        std::memcpy(dir, "/", 2);
    else {
        std::memcpy(dir, path, dlen);
        dir[dlen] = 0;
    }
    std::strcpy(name, base);
    return true;
}

// What one access does, run either here or in the child as the user. The
// child may use system calls only (the parent may hold library locks).
struct Op {
    int kind;  // 0 open for reading, 1 exists, 2 write, 3 unlink, 4 open folder, 5 make folders
    const char *path;
    char dir[4096];
    char name[256];
    char temp[300];
    const void *data;
    // Bytes at data for kind 2, but the number of components packed into dir for kind 5.
    size_t length;
    int replace;
    mode_t mode;
};

// The result (>= 0 or -errno) and, for the opening kinds, *fd.
int perform(const Op &op, int *fd) {
    *fd = -1;
    switch (op.kind) {
        case 0: {
            // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the callers
            // clear it afterwards.
            int f = open_no_links(AT_FDCWD, op.path, O_RDONLY | O_NONBLOCK, 0);
            if (f < 0) return -errno;
            *fd = f;
            return 0;
        }
        case 4: {
            int f = open_no_links(AT_FDCWD, op.path, O_RDONLY | O_DIRECTORY, 0);
            if (f < 0) return -errno;
            *fd = f;
            return 0;
        }
        case 1: {
            int d = open_no_links(AT_FDCWD, op.dir, O_PATH | O_DIRECTORY, 0);
            if (d < 0) return 0;
            struct stat st;
            int r = fstatat(d, op.name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? 1 : 0;
            close(d);
            return r;
        }
        case 2: {
            int d = open_no_links(AT_FDCWD, op.dir, O_PATH | O_DIRECTORY, 0);
            if (d < 0) return -errno;
            // The data goes to a temporary file in the target's own folder, because rename works
            // only within one file system. Readers then see either the old file or the complete
            // new one.
            int f =
                openat(d, op.temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, op.mode);
            if (f < 0) {
                int e = errno;
                close(d);
                return -e;
            }
            const char *p = static_cast<const char *>(op.data);
            size_t left = op.length;
            int rc = 0;
            // write may take fewer bytes than asked, so p and left move by what went out. A return
            // of 0 sets no errno and would repeat for ever, hence -EIO.
            while (left) {
                ssize_t w = write(f, p, left);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    rc = w < 0 ? -errno : -EIO;
                    break;
                }
                p += w;
                left -= size_t(w);
            }
            // Flushed before the rename, so the final name does not come to stand for data that
            // never reached the disk.
            if (rc == 0 && fsync(f) != 0) rc = -errno;
            if (rc == 0 && fchown(f, be_real_uid(), be_real_gid()) != 0 && geteuid() == 0)
                rc = -errno;
            close(f);
            if (rc == 0) {
                // RENAME_NOREPLACE makes the check for an existing name and the rename one step: a
                // file that appears at the last moment is kept and -EEXIST returned.
                if (op.replace)
                    rc = renameat(d, op.temp, d, op.name) == 0 ? 0 : -errno;
                else
                    rc = syscall(SYS_renameat2, d, op.temp, d, op.name, RENAME_NOREPLACE) == 0
                             ? 0
                             : -errno;
            }
            if (rc != 0) unlinkat(d, op.temp, 0);
            close(d);
            return rc;
        }
        case 5: {
            // op.dir holds the components separated by NULs, op.length of them.
            int d = open_no_links(AT_FDCWD, op.dir[0] == 0 ? "/" : ".", O_PATH | O_DIRECTORY, 0);
            // A leading NUL marks an absolute path: "/a/b" arrives as NUL a NUL b NUL with length
            // 2, "a/b" as a NUL b NUL.
            const char *comp = op.dir[0] == 0 ? op.dir + 1 : op.dir;
            for (size_t i = 0; d >= 0 && i < op.length; ++i) {
                // EEXIST is accepted because the openat below tests what is there: a plain file or
                // a link makes it fail and ends the walk.
                if (*comp && mkdirat(d, comp, 0755) != 0 && errno != EEXIST) {
                    int e = errno;
                    close(d);
                    return -e;
                }
                int next =
                    *comp ? openat(d, comp, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : d;
                if (next < 0) {
                    int e = errno;
                    close(d);
                    return -e;
                }
                if (next != d) close(d);
                d = next;
                while (*comp) ++comp;
                ++comp;
            }
            // d is negative here only when the first open failed, since failures inside the loop
            // return on their own.
            if (d < 0) return -errno;
            close(d);
            return 0;
        }
        case 3: {
            int d = open_no_links(AT_FDCWD, op.dir, O_PATH | O_DIRECTORY, 0);
            if (d < 0) return -errno;
            int rc = unlinkat(d, op.name, 0) == 0 ? 0 : -errno;
            close(d);
            return rc;
        }
    }
    return -EINVAL;
}

bool needs_child() {
    return geteuid() == 0 && be_real_uid() != 0;
}

// The result is the ordinary payload and the descriptor rides along as SCM_RIGHTS, for which the
// kernel gives the receiver a descriptor of its own. MSG_NOSIGNAL turns a vanished reader into an
// error instead of SIGPIPE.
int send_result(int sock, int result, int fd) {
    msghdr msg{};
    iovec iov{&result, sizeof result};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    return sendmsg(sock, &msg, MSG_NOSIGNAL) == ssize_t(sizeof result) ? 0 : -1;
}

int run(const Op &op, int *fd, bool as_user = true) {
    if (!as_user || !needs_child()) return perform(op, fd);
    *fd = -1;
    const uid_t uid = be_real_uid();
    const gid_t gid = be_real_gid();
    gid_t groups[256];
    int ngroups = 256;
    char buf[4096];
    passwd pw{}, *found = nullptr;
    // Looked up before the fork, as these calls may take library locks. If the user is not found
    // or has more than 256 groups, the real gid alone is used.
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) != 0 || !found ||
        getgrouplist(found->pw_name, gid, groups, &ngroups) < 0) {
        groups[0] = gid;
        ngroups = 1;
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -errno;
    pid_t pid = fork();
    if (pid < 0) {
        int e = errno;
        close(sv[0]);
        close(sv[1]);
        return -e;
    }
    if (pid == 0) {
        close(sv[0]);
        int result = -EPERM, f = -1;
        // Groups and gid come first, because after setresuid has given up root they can no longer
        // be changed freely. Setting the real, effective and saved ids leaves no way back. If a
        // step fails, perform is skipped and -EPERM is sent.
        if (setgroups(size_t(ngroups), groups) == 0 && setresgid(gid, gid, gid) == 0 &&
            setresuid(uid, uid, uid) == 0 && geteuid() == uid)
            result = perform(op, &f);
        send_result(sv[1], result, f);
        _exit(0);
    }
    // With this copy of the child's end closed, a child that dies without answering shows up as
    // end of file: recvmsg returns 0 and the result becomes -EIO.
    close(sv[1]);
    int result = -EIO;
    msghdr msg{};
    iovec iov{&result, sizeof result};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t got;
    do got = recvmsg(sv[0], &msg, MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    if (got != ssize_t(sizeof result)) result = -EIO;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); got > 0 && c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
            std::memcpy(fd, CMSG_DATA(c), sizeof(int));
    close(sv[0]);
    int status;
    // Reaps the child so that no zombie stays; the exit status is ignored, since the message
    // carries the outcome.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (result < 0 && *fd >= 0) {
        close(*fd);
        *fd = -1;
    }
    return result;
}

// Read without changing it: umask(2) would open a window for other threads.
mode_t current_umask() {
    mode_t mask = 022;
    if (FILE *f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "Umask:", 6) == 0) {
                mask = mode_t(std::strtoul(line + 6, nullptr, 8)) & 0777;
                break;
            }
        std::fclose(f);
    }
    return mask;
}

// Kinds 1, 2 and 3 act on an entry within its folder and need the split; 0 and 4 use the path
// whole, and gfm_user_make_dirs fills dir for 5. Zeroing first lets callers set just the fields of
// their kind.
bool prepare(Op &op, int kind, const char *path) {
    std::memset(&op, 0, sizeof op);
    op.kind = kind;
    op.path = path;
    if (!path || !*path) return false;
    if (kind == 1 || kind == 2 || kind == 3)
        return split_path(path, op.dir, sizeof op.dir, op.name, sizeof op.name);
    return true;
}

}  // namespace

namespace {

int read_file(const char *path, int64_t max_bytes, MemBuf *out, bool as_user) {
    Op op;
    if (!out || !prepare(op, 0, path)) return -4;
    int fd;
    if (run(op, &fd, as_user) != 0 || fd < 0) return -4;
    struct stat st;
    int rc = -4;
    // Type and size are taken from the open descriptor, not from the path, so they describe the
    // very file that is read.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= max_bytes) {
        // The descriptor is non-blocking only for the open; read normally.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        out->element_size = 1;
        out->count = 0;
        if (membuf_reserve(out, st.st_size + 1) == 0) {
            int64_t got = 0;
            rc = 0;
            while (true) {
                // Tested again while reading, because the file may grow after fstat. With
                // max_bytes 100, having read 101 bytes ends in -4, while exactly 100 followed by
                // end of file succeeds.
                if (got >= max_bytes + 1 || membuf_reserve(out, got + 4096) != 0) {
                    rc = -4;
                    break;
                }
                ssize_t r = read(fd, out->data + got, size_t(out->capacity - got));
                if (r < 0 && errno == EINTR) continue;
                if (r < 0) {
                    rc = -4;
                    break;
                }
                if (r == 0) break;
                got += r;
            }
            if (got > max_bytes) rc = -4;
            out->count = rc == 0 ? int32_t(got) : 0;
        }
    }
    close(fd);
    return rc;
}

}  // namespace

int gfm_user_read_file(const char *path, int64_t max_bytes, MemBuf *out) {
    return read_file(path, max_bytes, out, true);
}

int gfm_user_open_read(const char *path) {
    Op op;
    if (!prepare(op, 0, path)) return -EINVAL;
    int fd;
    const int rc = run(op, &fd);
    if (rc != 0 || fd < 0) return rc < 0 ? rc : -EIO;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int gfm_own_read_file(const char *path, int64_t max_bytes, MemBuf *out) {
    return read_file(path, max_bytes, out, false);
}

int gfm_user_exists(const char *path) {
    Op op;
    if (!prepare(op, 1, path)) return 0;
    int fd;
    return run(op, &fd) == 1 ? 1 : 0;
}

int gfm_user_write_file(const char *path, const void *data, size_t length, int replace) {
    Op op;
    if (!prepare(op, 2, path)) return -EINVAL;
    op.data = data;
    op.length = length;
    op.replace = replace;
    // A umask of 022 gives 0666 & ~022 = 0644. It is worked out before run because reading it uses
    // stdio, which the child must not.
    op.mode = 0666 & ~current_umask();
    // Short and unguessable, so a long name still fits and a planted file
    // cannot be waiting under it.
    uint32_t salt = 0;
    if (getrandom(&salt, sizeof salt, 0) != ssize_t(sizeof salt)) salt = uint32_t(getpid());
    std::snprintf(op.temp, sizeof op.temp, ".gfm-%d-%08x.tmp", int(getpid()), salt);
    int fd;
    return run(op, &fd);
}

int gfm_user_unlink(const char *path) {
    Op op;
    if (!prepare(op, 3, path)) return -EINVAL;
    int fd;
    return run(op, &fd);
}

// Turns path into the packed form that kind 5 walks, before any fork. "/a//b/" becomes NUL a NUL
// NUL b NUL, n counts 2 components, and packing leaves NUL a NUL b NUL.
int gfm_user_make_dirs(const char *path) {
    Op op;
    if (!prepare(op, 5, path) || std::strlen(path) >= sizeof op.dir) return -EINVAL;
    std::strcpy(op.dir, path);
    size_t n = 0;
    for (char *p = op.dir; *p; ++p)
        if (*p == '/') *p = 0;
    // Components: the runs between NULs (empty ones from "//" are skipped).
    const size_t len = std::strlen(path);
    for (size_t i = 0; i < len; ++i)
        if (op.dir[i] && (i == 0 || op.dir[i - 1] == 0)) ++n;
    if (n == 0) return 0;
    // Rebuild as consecutive NUL-terminated names after the leading marker.
    char packed[sizeof op.dir];
    // w ends at len + 1 at most, since each NUL but the last stands for a slash of path; the
    // length test above therefore keeps packed within its size.
    size_t w = 0;
    if (path[0] == '/') packed[w++] = 0;
    for (size_t i = 0; i < len; ++i) {
        if (!op.dir[i]) continue;
        packed[w++] = op.dir[i];
        if (i + 1 == len || op.dir[i + 1] == 0) packed[w++] = 0;
    }
    std::memcpy(op.dir, packed, w);
    op.length = n;
    int fd;
    return run(op, &fd);
}

int gfm_user_open_dir(const char *path) {
    Op op;
    if (!prepare(op, 4, path)) return -1;
    int fd;
    const int rc = run(op, &fd);
    if (rc == 0) return fd;
    // The failure may have happened in the child, whose errno does not reach this process, so it
    // is restored from the result.
    errno = -rc;
    return -1;
}
