#include "platform/link/registry.h"

#include "platform/identity/real_user.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/fsuid.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sklink {

Registry Registry::user() {
    const unsigned uid = unsigned(real_user_uid());
    char run[64];
    snprintf(run, sizeof run, "/run/user/%u", uid);
    struct stat st;
    if (stat(run, &st) == 0 && S_ISDIR(st.st_mode)) return Registry(std::string(run) + "/skarvel");
    snprintf(run, sizeof run, "/tmp/skarvel-%u", uid);
    return Registry(run);
}

bool Registry::check(bool create, std::string *why, bool *missing) const {
    if (missing) *missing = false;
    auto refuse = [&](const std::string &what) {
        if (why) *why = "link folder " + dir_ + " refused: " + what;
        return false;
    };
    struct stat st;
    if (lstat(dir_.c_str(), &st) != 0) {
        if (errno == ENOENT && missing) *missing = !create;
        if (errno != ENOENT || !create) return refuse(strerror(errno));
        AsRealUser as_user;
        if (mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) return refuse(strerror(errno));
        if (lstat(dir_.c_str(), &st) != 0) return refuse(strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) return refuse("not a folder");
    const uid_t uid = real_user_uid();
    if (st.st_uid != uid)
        // Anyone can make the /tmp fallback first: say what to do about it.
        return refuse("owned by uid " + std::to_string(st.st_uid) + ", not by the user " + std::to_string(uid) +
                      "; another user may have made it to catch this program's connections: have an administrator "
                      "remove " + dir_ + " (or log in so that /run/user/" + std::to_string(uid) + " exists)");
    if ((st.st_mode & 07777) != 0700) {
        char mode[16];
        snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        return refuse(std::string("mode ") + mode + ", not 0700");
    }
    return true;
}

bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > 100 || name.front() == '.') return false;
    if (name.size() >= 5 && name.substr(name.size() - 5) == ".lock") return false;  // our lock files
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

bool Registry::socket_path(std::string_view name, std::string *path, std::string *why) const {
    if (!valid_name(name)) {
        if (why) *why = "invalid link name \"" + std::string(name) + "\"";
        return false;
    }
    std::string p = dir_ + "/" + std::string(name);
    if (p.size() + 5 >= sizeof(sockaddr_un::sun_path)) {  // room for the lock file's name too
        if (why) *why = "link path too long: " + p;
        return false;
    }
    *path = std::move(p);
    return true;
}

AsRealUser::AsRealUser() {
    const uid_t uid = real_user_uid();
    if (geteuid() != 0 || uid == 0) return;
    old_gid_ = gid_t(setfsgid(real_user_gid()));
    old_uid_ = uid_t(setfsuid(uid));
    switched_ = true;
}

AsRealUser::~AsRealUser() {
    if (!switched_) return;
    setfsuid(old_uid_);
    setfsgid(old_gid_);
}

std::string make_token() {
    unsigned char raw[32];
    size_t got = 0;
    while (got < sizeof raw) {
        const ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
        if (n > 0) got += size_t(n);
        else if (errno != EINTR) break;
    }
    if (got < sizeof raw) {
        const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        while (fd >= 0 && got < sizeof raw) {
            const ssize_t n = read(fd, raw + got, sizeof raw - got);
            if (n > 0) got += size_t(n);
            else if (n == 0 || errno != EINTR) break;
        }
        if (fd >= 0) close(fd);
    }
    if (got < sizeof raw) return {};  // no randomness: no token rather than a guessable one
    static const char hex[] = "0123456789abcdef";
    std::string t;
    for (unsigned char c : raw) {
        t += hex[c >> 4];
        t += hex[c & 15];
    }
    return t;
}

bool write_token(int fd, std::string_view token) {
    std::string line(token);
    line += '\n';
    // A launcher that ended at once (a dismissed password prompt) closed the
    // pipe: that is a failed launch, not the end of this process. SIGPIPE is
    // held on this thread for the write and any it raised is taken back.
    sigset_t pipeSet, oldMask;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
    bool ok = true, broken = false;
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n > 0) done += size_t(n);
        else if (n < 0 && errno == EINTR) continue;
        else {
            broken = n < 0 && errno == EPIPE;
            ok = false;
            break;
        }
    }
    if (broken && !sigismember(&oldMask, SIGPIPE)) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    return ok;
}

bool read_token(int fd, std::string *token, std::string *why) {
    auto refuse = [&](const char *what) {
        if (why) *why = what;
        return false;
    };
    std::string t;
    // One byte at a time: whatever follows the line stays for its reader.
    for (;;) {
        char c;
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse("cannot read the token");
        if (n == 0 || c == '\n') break;
        if (t.size() == 256) return refuse("token too long");
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return refuse("token holds a character that is not a letter or digit");
        t += c;
    }
    if (t.empty()) return refuse("no token given");
    *token = std::move(t);
    return true;
}

}  // namespace sklink
