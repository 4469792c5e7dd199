#include "tools/vxdiskimager/userfile/user_file.h"

#include "engine/foundation/globals/be_globals.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <unistd.h>
#include <cerrno>

namespace VX {

AsRealUserFiles::AsRealUserFiles() {
    const uid_t uid = be_real_uid();
    if (geteuid() != 0 || uid == 0) return;
    oldGid_ = gid_t(setfsgid(be_real_gid()));
    oldUid_ = uid_t(setfsuid(uid));
    switched_ = true;
}

AsRealUserFiles::~AsRealUserFiles() {
    if (!switched_) return;
    setfsuid(oldUid_);
    setfsgid(oldGid_);
}

namespace {

// Walks the path one component at a time, each with O_NOFOLLOW, so a link
// anywhere in it is refused (ELOOP or ENOTDIR).
int openWithoutLinks(const std::string &path, int flags, mode_t mode) {
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    int dir = ::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    size_t pos = 0;
    for (;;) {
        while (pos < path.size() && path[pos] == '/') ++pos;
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        size_t next = end;
        while (next < path.size() && path[next] == '/') ++next;
        const std::string component = path.substr(pos, end - pos);
        if (next >= path.size()) {
            // The last component ("a/" names a folder, which no caller opens).
            const int fd = component.empty() ? (errno = EISDIR, -1)
                                             : ::openat(dir, component.c_str(),
                                                        flags | O_NOFOLLOW | O_CLOEXEC, mode);
            const int saved = errno;
            ::close(dir);
            errno = saved;
            return fd;
        }
        const int sub =
            ::openat(dir, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        ::close(dir);
        if (sub < 0) {
            errno = saved;
            return -1;
        }
        dir = sub;
        pos = next;
    }
}

}  // namespace

int openUserPath(const std::string &path, int flags, mode_t mode) {
    AsRealUserFiles as;
    if (geteuid() == 0) return openWithoutLinks(path, flags, mode);
    return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}

UserFile::~UserFile() {
    close();
}

bool UserFile::open(const std::string &path, int flags, mode_t mode) {
    close();
    fd_ = openUserPath(path, flags, mode);
    return fd_ >= 0;
}

void UserFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string UserFile::procPath() const {
    return "/proc/self/fd/" + std::to_string(fd_);
}

}  // namespace VX
