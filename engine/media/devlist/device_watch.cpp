#include "engine/media/devlist/device_watch.h"

#include "engine/foundation/log/log.h"
#include "engine/media/devlist/media_registry.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

struct DevWatch {
    devwatch_fn fn;
    void *user;
    int32_t poll_ms;
    int netlink;  // -1 when kernel events are not available
    int wake[2];  // stop requests
    pthread_t thread;
    std::vector<RegDiskKey> seen;
};

namespace {

int open_netlink() {
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) return -1;
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = 1;  // the kernel's own events
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string raw_path_of(const std::string &name) {
    std::string n = name;
    std::replace(n.begin(), n.end(), '!', '/');  // as sysfs writes "/" in names
    return "/dev/" + n;
}

bool contains(const std::vector<RegDiskKey> &keys, const RegDiskKey &k) {
    return std::find(keys.begin(), keys.end(), k) != keys.end();
}

// Reports the differences from the previous look and keeps the new one. A
// failed look keeps the previous one, so nothing is reported as gone.
void look(DevWatch *w, bool report) {
    std::vector<RegDiskKey> now;
    if (media_registry_disk_keys(&now) < 0) return;
    if (report) {
        for (const RegDiskKey &k : w->seen)
            if (!contains(now, k)) w->fn(0, raw_path_of(k.name).c_str(), w->user);
        for (const RegDiskKey &k : now)
            if (!contains(w->seen, k)) w->fn(1, raw_path_of(k.name).c_str(), w->user);
    }
    w->seen.swap(now);
}

// Empties the socket; true when a block device event was among the messages.
bool drain_events(int fd) {
    bool block = false;
    char buf[8192];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
        if (n <= 0) break;
        buf[n] = 0;
        // "action@devpath" then NUL-separated KEY=VALUE fields.
        for (ssize_t i = 0; i < n; i += ssize_t(strlen(buf + i)) + 1)
            if (strcmp(buf + i, "SUBSYSTEM=block") == 0) block = true;
    }
    return block;
}

void *watch_main(void *arg) {
    DevWatch *w = static_cast<DevWatch *>(arg);
    for (;;) {
        pollfd fds[2] = {{w->wake[0], POLLIN, 0}, {w->netlink, POLLIN, 0}};
        int r = poll(fds, w->netlink >= 0 ? 2 : 1, w->poll_ms);
        if (r < 0 && errno != EINTR) break;
        if (fds[0].revents) break;
        if (r > 0 && (fds[1].revents & POLLIN) && !drain_events(w->netlink)) continue;
        look(w, true);
    }
    return nullptr;
}

}  // namespace

DevWatch *devwatch_start(devwatch_fn fn, void *user, int report_present, int32_t poll_ms) {
    if (!fn) return nullptr;
    DevWatch *w = new DevWatch();
    w->fn = fn;
    w->user = user;
    w->poll_ms = poll_ms > 0 ? poll_ms : 2000;
    if (pipe2(w->wake, O_CLOEXEC) != 0) {
        delete w;
        return nullptr;
    }
    w->netlink = open_netlink();
    if (w->netlink < 0)
        log_printf("Device events unavailable; looking for devices every %d ms", w->poll_ms);
    look(w, false);
    if (report_present)
        for (const RegDiskKey &k : w->seen) fn(1, raw_path_of(k.name).c_str(), user);
    if (pthread_create(&w->thread, nullptr, watch_main, w) != 0) {
        if (w->netlink >= 0) close(w->netlink);
        close(w->wake[0]);
        close(w->wake[1]);
        delete w;
        return nullptr;
    }
    return w;
}

void devwatch_stop(DevWatch **watch) {
    if (!watch || !*watch) return;
    DevWatch *w = *watch;
    *watch = nullptr;
    char c = 0;
    while (write(w->wake[1], &c, 1) < 0 && errno == EINTR) {
    }
    pthread_join(w->thread, nullptr);
    if (w->netlink >= 0) close(w->netlink);
    close(w->wake[0]);
    close(w->wake[1]);
    delete w;
}

int devwatch_has_events(const DevWatch *watch) {
    return watch && watch->netlink >= 0 ? 1 : 0;
}
