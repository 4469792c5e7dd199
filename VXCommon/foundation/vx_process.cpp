#include "VXCommon/foundation/vx_process.h"

#include "engine/foundation/globals/be_globals.h"
#include "platform/link/registry.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::mutex g_lock_mutex;
QString g_lock_folder;
int g_lock_fd = -1;
bool g_other_copy = false;
bool g_lock_checked = false;

std::string commOf(const char *pid) {
    std::ifstream f(std::string("/proc/") + pid + "/comm");
    std::string name;
    std::getline(f, name);
    return name;
}

bool isPid(const char *s) {
    if (!*s) return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9') return false;
    return true;
}

uid_t ownerOf(const char *pid) {
    struct stat st;
    const std::string dir = std::string("/proc/") + pid;
    return stat(dir.c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
}

// The processes whose command name is name, optionally only those of uid.
std::vector<pid_t> matching(const std::string &name, bool onlyRealUser) {
    std::vector<pid_t> out;
    if (name.empty() || name.size() > 15) return out;
    DIR *d = opendir("/proc");
    if (!d) return out;
    const uid_t me = be_real_uid();
    while (dirent *e = readdir(d)) {
        if (!isPid(e->d_name)) continue;
        if (onlyRealUser && ownerOf(e->d_name) != me) continue;
        if (commOf(e->d_name) == name) out.push_back(pid_t(atoi(e->d_name)));
    }
    closedir(d);
    return out;
}

bool gone(pid_t pid) {
    // A child of ours that ended is reaped here; anyone else's is gone when
    // signal 0 no longer reaches it.
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

namespace VXProcess {

bool isProcessRunning(const QString &name) {
    return !matching(name.toStdString(), false).empty();
}

void setLockFolder(const QString &folder) {
    std::lock_guard<std::mutex> lock(g_lock_mutex);
    g_lock_folder = folder;
    if (g_lock_fd >= 0) close(g_lock_fd);
    g_lock_fd = -1;
    g_lock_checked = false;
    g_other_copy = false;
}

bool isAnotherCopyRunning() {
    std::lock_guard<std::mutex> lock(g_lock_mutex);
    if (g_lock_checked && !g_other_copy) return false;
    std::string folder = g_lock_folder.toStdString();
    if (folder.empty()) {
        const sklink::Registry reg = sklink::Registry::user();
        std::string why;
        if (!reg.check(true, &why)) return false;
        folder = reg.dir();
    }
    const std::string path = folder + "/Skarvel.lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    g_lock_checked = true;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Held for the life of the process.
        if (g_lock_fd >= 0) close(g_lock_fd);
        g_lock_fd = fd;
        g_other_copy = false;
        return false;
    }
    close(fd);
    g_other_copy = true;
    return true;
}

bool kill(const QString &name) {
    const std::vector<pid_t> pids = matching(name.toStdString(), true);
    if (pids.empty()) return false;
    bool ended = false;
    for (pid_t pid : pids) {
        if (pid == getpid()) continue;
        if (::kill(pid, SIGTERM) != 0) continue;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!gone(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!gone(pid)) {
            ::kill(pid, SIGKILL);
            for (int i = 0; i < 100 && !gone(pid); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ended = ended || gone(pid);
    }
    return ended;
}

}  // namespace VXProcess

namespace VX {

void random_bytes(void *buffer, size_t length) {
    auto *out = static_cast<unsigned char *>(buffer);
    size_t done = 0;
    while (done < length) {
        const ssize_t got = getrandom(out + done, length - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            fprintf(stderr, "random_bytes: the system gives no random bytes: %s\n", strerror(errno));
            abort();
        }
        done += size_t(got);
    }
}

std::string executable_path() {
    std::vector<char> buf(4096);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return std::string();
        if (size_t(n) < buf.size()) return std::string(buf.data(), size_t(n));
        if (buf.size() > (1u << 20)) return std::string();
        buf.resize(buf.size() * 2);
    }
}

}  // namespace VX
