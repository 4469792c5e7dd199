#include "platform/link/server.h"

#include "platform/identity/real_user.h"
#include "platform/link/log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sklink {

namespace {

// Holds "<name>.lock" for the server's life: only one process can own a name,
// and a socket file left by a server that ended can be taken over safely.
int lock_name(const std::string &lock_path, std::string *why) {
    for (int tries = 0; tries < 5; ++tries) {
        const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            *why = lock_path + ": " + strerror(errno);
            return -1;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            *why = err == EWOULDBLOCK ? "the name is already registered" : lock_path + ": " + strerror(err);
            return -1;
        }
        // The previous owner may have unlinked the file between our open and
        // our lock: then the lock is on a file nobody else will see.
        struct stat held, named;
        if (fstat(fd, &held) == 0 && lstat(lock_path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    *why = "the name's lock file keeps changing";
    return -1;
}

constexpr Millis kAcceptPause{250};

}  // namespace

std::shared_ptr<Server> Server::register_name(std::string_view name, std::shared_ptr<Receiver> root,
                                              const Options &options, std::string *why, const Registry &registry) {
    std::string path, reason;
    auto refuse = [&](const std::string &r) -> std::shared_ptr<Server> {
        log_line("cannot register %s: %s", std::string(name).c_str(), r.c_str());
        if (why) *why = r;
        return nullptr;
    };
    if (options.token.empty() && !options.without_token)
        return refuse("no token given; a server that admits any process of the user must set without_token");
    if (geteuid() == 0 && real_user_uid() != 0) {
        // Root on behalf of a uid unknown to the password database would act
        // with group 0 for it.
        passwd pw{}, *found = nullptr;
        char buf[4096];
        if (getpwuid_r(real_user_uid(), &pw, buf, sizeof buf, &found) != 0 || !found)
            return refuse("uid " + std::to_string(real_user_uid()) +
                          " has no password entry, so its group is unknown; not serving as root for it");
    }
    if (!registry.socket_path(name, &path, &reason) || !registry.check(true, &reason)) return refuse(reason);

    AsRealUser as_user;  // the socket and its lock belong to the user, also for a backend running as root
    const int lock_fd = lock_name(path + ".lock", &reason);
    if (lock_fd < 0) return refuse(reason);
    auto give_up = [&](const std::string &what, int fd) {
        const std::string r = what + ": " + strerror(errno);
        if (fd >= 0) ::close(fd);
        unlink((path + ".lock").c_str());
        ::close(lock_fd);
        return refuse(r);
    };
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return give_up("cannot remove the stale " + path, -1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return give_up("socket", -1);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return give_up("bind " + path, fd);
    if (listen(fd, 64) != 0) return give_up("listen " + path, fd);
    return std::make_shared<Server>(Private{}, std::string(name), path, fd, lock_fd, std::move(root), options);
}

Server::Server(Private, std::string name, std::string path, int fd, int lock_fd, std::shared_ptr<Receiver> root,
               const Options &options)
    : name_(std::move(name)), path_(std::move(path)), fd_(fd), lock_fd_(lock_fd), root_(std::move(root)),
      options_(options) {}

Server::~Server() { close(); }

void Server::close() {
    auto conns = std::move(conns_);
    conns_.clear();
    for (auto &c : conns) c->close();
    if (fd_ < 0) return;
    if (hooks_.closing) hooks_.closing();
    hooks_ = {};
    ::close(fd_);
    fd_ = -1;
    AsRealUser as_user;
    unlink(path_.c_str());
    unlink((path_ + ".lock").c_str());  // still held: a racing server re-checks the file after locking
    ::close(lock_fd_);
    lock_fd_ = -1;
}

ObserverId Server::add_observer(Observer o) {
    observers_.emplace_back(next_observer_, std::move(o));
    return next_observer_++;
}

void Server::remove_observer(ObserverId id) {
    std::erase_if(observers_, [id](const auto &p) { return p.first == id; });
}

void Server::forward(Connection &c, Event e, const std::string &why) {
    if (e == Event::died) std::erase_if(conns_, [&c](const auto &p) { return p.get() == &c; });
    auto copy = observers_;
    for (auto &[id, o] : copy) o(c, e, why);
}

void Server::accept_pending() {
    if (fd_ < 0 || accept_paused()) return;
    auto self = shared_from_this();
    for (;;) {
        const int cfd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (cfd < 0) {
            const int err = errno;
            if (err == EINTR || err == ECONNABORTED) continue;
            if (err == EAGAIN || err == EWOULDBLOCK) return;
            // Out of descriptors (or memory): the waiting client stays queued
            // and would wake the loop at once; wait a moment instead.
            log_limited(*log_limit_, "accept on %s: %s; pausing %lld ms", name_.c_str(), strerror(err),
                        (long long)kAcceptPause.count());
            paused_until_ = std::chrono::steady_clock::now() + kAcceptPause;
            if (hooks_.paused) hooks_.paused();
            return;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(cfd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
            log_limited(*log_limit_, "refused a connection to %s: cannot learn its peer: %s", name_.c_str(),
                        strerror(errno));
            ::close(cfd);
            continue;
        }
        if (cred.uid != real_user_uid() && cred.uid != 0) {
            log_limited(*log_limit_,
                        "refused a connection to %s from uid %u (pid %d): neither the user (uid %u) nor root",
                        name_.c_str(), unsigned(cred.uid), int(cred.pid), unsigned(real_user_uid()));
            ::close(cfd);
            continue;
        }
        if (options_.peer_pid != 0 && cred.pid != options_.peer_pid) {
            log_limited(*log_limit_, "refused a connection to %s from pid %d: only pid %d may connect",
                        name_.c_str(), int(cred.pid), int(options_.peer_pid));
            ::close(cfd);
            continue;
        }
        // A real client sends its hello at once; one that holds its turn is
        // the first to give way to a newcomer of the same uid.
        std::shared_ptr<Connection> oldest;
        size_t unaccepted = 0;
        for (const auto &c : conns_) {
            if (c->accepted() || !c->is_open() || c->peer_uid() != cred.uid) continue;
            if (!oldest) oldest = c;
            ++unaccepted;
        }
        if (oldest && unaccepted >= kMaxUnacceptedPerUid)
            oldest->fail(std::to_string(unaccepted) + " clients of uid " + std::to_string(cred.uid) +
                         " awaited their hello; the oldest gave way");
        auto c = std::make_shared<Connection>(Connection::Private{}, cfd, true, options_, cred.pid, cred.uid);
        c->root_ = root_;
        c->log_limit_ = log_limit_;
        std::weak_ptr<Server> weak = self;
        c->add_observer([weak](Connection &conn, Event e, const std::string &why) {
            if (auto s = weak.lock()) s->forward(conn, e, why);
        });
        conns_.push_back(c);
        if (hooks_.accepted) hooks_.accepted(c);
    }
}

std::chrono::steady_clock::time_point Server::check_deadlines() {
    auto next = std::chrono::steady_clock::time_point::max();
    for (auto &c : std::vector(conns_)) next = std::min(next, c->check_deadlines());
    if (accept_paused()) next = std::min(next, paused_until_);
    return next;
}

bool Server::run_until(const std::function<bool()> &done, Millis timeout) {
    auto self = shared_from_this();
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Connection>> polled;
    while (!done()) {
        if (fd_ < 0) return done();
        bool served = false;
        for (auto c : std::vector(conns_)) {
            if (c->has_buffered_frames() && c->wants_read()) {
                c->pump();
                served = true;
            }
        }
        if (served) continue;
        const auto wake = std::min(deadline, check_deadlines());
        const auto now = Clock::now();
        if (now >= deadline) return done();
        const auto left = wake > now ? std::chrono::ceil<Millis>(wake - now) : Millis(0);
        const bool listening = !accept_paused();
        fds.assign(1, pollfd{listening ? fd_ : -1, POLLIN, 0});
        polled = conns_;
        for (auto &c : polled)
            fds.push_back(pollfd{c->fd(), short((c->wants_read() ? POLLIN : 0) | (c->wants_write() ? POLLOUT : 0)), 0});
        if (poll(fds.data(), fds.size(), int(std::min<int64_t>(left.count(), INT_MAX))) <= 0) continue;
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents) polled[i - 1]->pump();
        if (fds[0].revents) accept_pending();
    }
    return true;
}

}  // namespace sklink
