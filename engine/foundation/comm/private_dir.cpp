#include "engine/foundation/comm/private_dir.h"

#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/log/log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

int private_socket_dir(char *out, size_t size) {
    const uid_t uid = be_real_uid();
    char run[64];
    snprintf(run, sizeof(run), "/run/user/%u", static_cast<unsigned>(uid));
    struct stat sb;
    char dir[128];
    if (stat(run, &sb) == 0 && S_ISDIR(sb.st_mode))
        snprintf(dir, sizeof(dir), "%s/skarvel", run);
    else
        snprintf(dir, sizeof(dir), "/tmp/skarvel-%u", static_cast<unsigned>(uid));

    const bool made = mkdir(dir, 0700) == 0;
    if (!made && errno != EEXIST) {
        log_printf_errno("mkdir(%s)", dir);
        return -1;
    }
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        log_printf_errno("open(%s)", dir);
        return -1;
    }
    // A folder we just made is ours to hand over; one found in place must
    // already be the real user's and private.
    if (made) {
        if (fchmod(fd, 0700) != 0) log_printf_errno("fchmod(%s)", dir);
        if (geteuid() == 0 && uid != 0 && fchown(fd, uid, be_real_gid()) != 0)
            log_printf_errno("fchown(%s)", dir);
    }
    const bool ok = fstat(fd, &sb) == 0 && S_ISDIR(sb.st_mode);
    close(fd);
    if (!ok || sb.st_uid != uid || (sb.st_mode & 077) != 0) {
        log_printf("%s: refused as a socket folder (owner %u, mode %o)", dir,
                   static_cast<unsigned>(sb.st_uid), static_cast<unsigned>(sb.st_mode & 07777));
        return -1;
    }
    const int n = snprintf(out, size, "%s", dir);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        log_printf("%s: socket folder path too long", dir);
        return -1;
    }
    return 0;
}

bool socket_peer_allowed(int fd, const char *what) {
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        log_printf_errno("getsockopt(%s, SO_PEERCRED)", what);
        return false;
    }
    if (cred.uid == be_real_uid() || cred.uid == 0) return true;
    log_printf("%s: peer uid %u pid %d refused", what, static_cast<unsigned>(cred.uid),
               static_cast<int>(cred.pid));
    return false;
}
