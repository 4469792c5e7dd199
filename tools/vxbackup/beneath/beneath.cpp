/*
 * Resolves and creates paths relative to a folder descriptor instead of the working directory.
 * open passes the whole cleaned path to the kernel in one openat2 call, while makeFolders walks
 * the path itself and holds one folder descriptor at a time. Both split the path through
 * components, which drops empty and "." parts but keeps "..", so that each caller decides what a
 * ".." means.
 */
#include "tools/vxbackup/beneath/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <vector>

namespace VX::beneath {

namespace {

std::vector<std::string> components(const std::string &path) {
    std::vector<std::string> parts;
    std::stringstream in(path);
    std::string part;
    while (std::getline(in, part, '/'))
        if (!part.empty() && part != ".") parts.push_back(part);
    return parts;
}

}  // namespace

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

int openRoot(const std::string &path) {
    return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int open(int root, const std::string &relative, int flags, mode_t mode) {
    std::string rel = relativeOf(relative);
    // An empty path makes openat2 fail with ENOENT, while "." names the root itself.
    if (rel.empty()) rel = ".";
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        long fd = syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // The kernel asks for a retry when a rename raced the walk.
        if (errno != EAGAIN && errno != EINTR) return -1;
    }
}

int makeFolders(int root, const std::string &relative, mode_t mode) {
    // The loop closes dir at each step, so it starts from a duplicate and the caller's root stays
    // open. With no components the duplicate is returned, so the result is the caller's to close
    // in that case too.
    int dir = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    if (dir < 0) return -1;
    for (const std::string &name : components(relative)) {
        if (name == "..") {
            ::close(dir);
            errno = EINVAL;
            return -1;
        }
        // EEXIST also covers a file or a link of that name; the openat below then refuses it
        // through O_DIRECTORY and O_NOFOLLOW.
        if (mkdirat(dir, name.c_str(), mode) != 0 && errno != EEXIST) {
            const int e = errno;
            ::close(dir);
            errno = e;
            return -1;
        }
        const int next = openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close may change errno, so the value is taken before it.
        const int e = errno;
        ::close(dir);
        if (next < 0) {
            errno = e;
            return -1;
        }
        dir = next;
    }
    return dir;
}

std::string fdPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

std::string inFolder(int fd, const std::string &name) {
    // For descriptor 7 and name "a" this is "/proc/self/fd/7/./a".
    return fdPath(fd) + "/./" + name;
}

bool hasDotDot(const std::string &path) {
    for (const std::string &part : components(path))
        if (part == "..") return true;
    return false;
}

// "//a/./b/" becomes "a/b" and "/" becomes empty; ".." is kept.
std::string relativeOf(const std::string &path) {
    std::string out;
    for (const std::string &part : components(path)) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

}  // namespace VX::beneath
