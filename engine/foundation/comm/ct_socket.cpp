// Socket connections: the local socket, the receiver and the sender.
#include "engine/foundation/comm/ct.h"

#include "engine/foundation/comm/ct_internal.h"
#include "engine/foundation/comm/private_dir.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

namespace {

bool listens(const CtConnection *c) {
    return (c->flags & CT_LISTEN) != 0;
}

int data_socket_locked(const CtConnection *c) {
    return listens(c) ? c->peer : c->sock;
}

bool is_stopping(CtConnection *c) {
    ct_lock_q(c);
    const bool s = c->stopping != 0;
    ct_unlock_q(c);
    return s;
}

// Waits up to ms, less when the connection's state changes; true when the
// connection is being stopped.
bool pause_ms(CtConnection *c, int ms) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    ct_lock_q(c);
    if (!c->stopping) pthread_cond_timedwait(&c->cond, &c->mutex, &ts);
    const bool s = c->stopping != 0;
    ct_unlock_q(c);
    return s;
}

void report(CtConnection *c, int event) {
    ct_lock_q(c);
    const ct_event_fn fn = c->callback;
    void *user = c->user;
    const int wanted = c->event_mask &
                       (event == CT_EVENT_CONNECTED ? CT_EVENT_MASK_CONNECTED : CT_EVENT_MASK_GONE);
    ct_unlock_q(c);
    if (fn && wanted) fn(c, event, user);
}

// Reads exactly n bytes unless the peer closes first: the count read, or -1.
ssize_t read_full(int fd, void *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = recv(fd, static_cast<char *>(buf) + got, n - got, 0);
        if (r == 0) break;
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

// Skips a refused message's payload so that the next header is read in step.
bool discard(int fd, int64_t n) {
    char sink[4096];
    while (n > 0) {
        const size_t want =
            n < static_cast<int64_t>(sizeof(sink)) ? static_cast<size_t>(n) : sizeof(sink);
        const ssize_t r = read_full(fd, sink, want);
        if (r <= 0 || static_cast<size_t>(r) < want) return false;
        n -= r;
    }
    return true;
}

}  // namespace

void ct_read_messages(CtConnection *c, int fd) {
    for (;;) {
        CtHeader h;
        const ssize_t r = read_full(fd, &h, sizeof(h));
        if (r == 0) {
            log_printf("recvmsg( %s, PEEK) returned 0, connection closed", c->name);
            return;
        }
        if (r < 0) {
            if (!is_stopping(c)) log_printf_errno("recvmsg(%s,PEEK)", c->name);
            return;
        }
        if (r < static_cast<ssize_t>(sizeof(h))) {
            log_printf("recvmsg(%s) cc=%d", c->name, static_cast<int>(r));
            return;
        }
        const int64_t n = h.count;
        const int64_t s = h.element_size;
        // Both are 32-bit, so the product is exact in 64 bits.
        const bool sizes_known = n >= 0 && s >= 0;
        const int64_t bytes = sizes_known ? n * s : -1;
        if (!sizes_known || (s == 0 && n > 0) || bytes > c->max_payload) {
            log_printf("recvmsg(%s) bad header", c->name);
            // The whole message goes, payload included. A size that no
            // payload can have leaves no way to find the next header.
            if (!sizes_known || bytes > INT32_MAX) {
                log_printf("recvmsg(%s) cannot skip %lld x %lld bytes, connection closed", c->name,
                           static_cast<long long>(n), static_cast<long long>(s));
                return;
            }
            if (!discard(fd, bytes)) return;
            continue;
        }
        MemBuf *mb = membuf_new();
        if (bytes > 0 && membuf_reserve(mb, bytes) != 0) {
            log_printf("recvmsg(%s) no room for %lld bytes", c->name,
                       static_cast<long long>(bytes));
            membuf_free(mb);
            if (!discard(fd, bytes)) return;
            continue;
        }
        const ssize_t got = bytes > 0 ? read_full(fd, mb->data, static_cast<size_t>(bytes)) : 0;
        if (got < bytes) {
            if (got == 0)
                log_printf("recmsg(%s) returned 0, connection closed", c->name);
            else
                log_printf("recvmsg(%s) cc=%d", c->name, static_cast<int>(got));
            membuf_free(mb);
            return;
        }
        mb->count = static_cast<int32_t>(n);
        mb->element_size = static_cast<int32_t>(s);
        mb->message_kind = h.kind[0];
        mb->message_word1 = h.word1;
        mb->message_word2 = h.word2;
        if (c->inbox)
            ct_send(c->inbox, mb);
        else
            membuf_free(mb);
    }
}

namespace {

// A connected socket to the listener, or -1 when stopping or out of sockets.
int connect_to_listener(CtConnection *c) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, c->address, sizeof(c->address));
    for (;;) {
        if (is_stopping(c)) return -1;
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            log_printf_errno("socket(AF_UNIX)");
            return -1;
        }
        // Non-blocking, so that a listener with a full backlog is retried
        // rather than waited for.
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
            socket_peer_allowed(fd, c->address)) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        close(fd);
        if (pause_ms(c, 1000)) return -1;
    }
}

int accept_peer(CtConnection *c) {
    for (;;) {
        ct_lock_q(c);
        const int lfd = c->stopping ? -1 : c->sock;
        ct_unlock_q(c);
        if (lfd < 0) return -1;
        const int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (!is_stopping(c)) log_printf_errno("accept()");
            return -1;
        }
        if (socket_peer_allowed(fd, c->address)) return fd;
        close(fd);
    }
}

void receiver(CtConnection *c) {
    for (;;) {
        const int fd = listens(c) ? accept_peer(c) : connect_to_listener(c);
        if (fd < 0) return;
        ct_lock_q(c);
        if (c->stopping) {
            ct_unlock_q(c);
            close(fd);
            return;
        }
        if (listens(c))
            c->peer = fd;
        else
            c->sock = fd;
        pthread_cond_broadcast(&c->cond);  // a sender waiting for a peer goes on
        ct_unlock_q(c);
        report(c, CT_EVENT_CONNECTED);

        ct_read_messages(c, fd);

        // The data socket is closed only once the sender no longer writes on it.
        shutdown(fd, SHUT_RDWR);
        ct_lock_q(c);
        if (listens(c))
            c->peer = -1;
        else
            c->sock = -1;
        while (c->writing) pthread_cond_wait(&c->cond, &c->mutex);
        ct_unlock_q(c);
        close(fd);
        const bool stop = pause_ms(c, 10);
        report(c, CT_EVENT_GONE);
        if (stop) return;
    }
}

bool write_message(int fd, const MemBuf *mb) {
    CtHeader h{};
    h.count = mb->count > 0 ? mb->count : 0;
    h.element_size = mb->element_size > 0 ? mb->element_size : 1;
    h.kind[0] = mb->message_kind;
    h.word1 = mb->message_word1;
    h.word2 = mb->message_word2;
    const size_t bytes = static_cast<size_t>(h.count) * static_cast<size_t>(h.element_size);
    iovec iov[2] = {{&h, sizeof(h)}, {mb->data, bytes}};
    const size_t expected = sizeof(h) + bytes;
    size_t sent = 0;
    while (sent < expected) {
        msghdr msg{};
        iovec part[2];
        int parts = 0;
        size_t skip = sent;
        for (const iovec &v : iov) {
            if (skip >= v.iov_len) {
                skip -= v.iov_len;
                continue;
            }
            part[parts++] = {static_cast<char *>(v.iov_base) + skip, v.iov_len - skip};
            skip = 0;
        }
        msg.msg_iov = part;
        msg.msg_iovlen = static_cast<size_t>(parts);
        const ssize_t r = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            log_printf("fd_sender: cc=%d, n=%d", static_cast<int>(sent),
                       static_cast<int>(expected));
            return false;
        }
        sent += static_cast<size_t>(r);
    }
    return true;
}

void sender(CtConnection *c) {
    for (;;) {
        MemBuf *mb = ct_receive(c);
        ct_lock_q(c);
        if (c->stopping) {
            ct_unlock_q(c);
            membuf_free(mb);
            return;
        }
        if (!mb) {
            ct_unlock_q(c);
            continue;
        }
        const int fd = data_socket_locked(c);
        if (fd < 0) {
            ct_put_back_locked(c, mb);
            ct_unlock_q(c);
            if (pause_ms(c, 1000)) return;
            continue;
        }
        c->writing = 1;
        ct_unlock_q(c);
        const bool ok = write_message(fd, mb);
        // A message cut short leaves the peer out of step: start the
        // connection over and send the message again on the next one.
        if (!ok) shutdown(fd, SHUT_RDWR);
        ct_lock_q(c);
        c->writing = 0;
        pthread_cond_broadcast(&c->cond);
        if (!ok) {
            ct_put_back_locked(c, mb);
            mb = nullptr;
        }
        ct_unlock_q(c);
        membuf_free(mb);
    }
}

bool valid_name(const char *name) {
    return name && name[0] && !std::strchr(name, '/') && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

int listen_at(CtConnection *c, int fd) {
    const int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0)
        log_printf_errno("setsockopt(%s, SO_REUSEADDR)", c->address);
    // An old socket of ours is replaced; anything else under the name is not
    // ours to remove.
    struct stat sb;
    if (lstat(c->address, &sb) == 0 && S_ISSOCK(sb.st_mode)) unlink(c->address);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, c->address, sizeof(c->address));
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        log_printf_errno("bind(%s)", c->address);
        return -1;
    }
    if (chmod(c->address, 0600) != 0) log_printf_errno("chmod(%s)", c->address);
    const uid_t uid = be_real_uid();
    if (geteuid() == 0 && uid != 0 && lchown(c->address, uid, be_real_gid()) != 0)
        log_printf_errno("lchown(%s)", c->address);
    if (lstat(c->address, &sb) == 0) {
        c->bound_dev = sb.st_dev;
        c->bound_ino = sb.st_ino;
    }
    if (listen(fd, 1) != 0) {
        log_printf_errno("listen(%s)", c->address);
        unlink(c->address);
        return -1;
    }
    return 0;
}

}  // namespace

CtConnection *ct_open(const char *name, int32_t max_payload, CtConnection *inbox, int32_t flags) {
    if (!valid_name(name)) {
        log_printf("ct_open: bad connection name");
        return nullptr;
    }
    char dir[128];
    if (private_socket_dir(dir, sizeof(dir)) != 0) return nullptr;
    CtConnection *c = ct_new(name, max_payload);
    if (!c) return nullptr;
    c->flags = flags;
    const int n = snprintf(c->address, sizeof(c->address), "%s/.%s", dir, c->name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(c->address)) {
        log_printf("ct_open: socket path for %s too long", c->name);
        ct_free(c);
        return nullptr;
    }
    if (listens(c)) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            log_printf_errno("socket(AF_UNIX)");
            ct_free(c);
            return nullptr;
        }
        if (listen_at(c, fd) != 0) {
            close(fd);
            ct_free(c);
            return nullptr;
        }
        c->sock = fd;
    }
    c->inbox = inbox;
    c->kind = 1;
    char tname[CT_NAME_SIZE + 2];
    snprintf(tname, sizeof(tname), "%.29s.r", c->name);
    c->receiver = ct_thread_start(receiver, tname, c, 0);
    tname[strlen(tname) - 1] = 's';
    c->sender = ct_thread_start(sender, tname, c, 0);
    if (!c->receiver || !c->sender) {
        ct_free(c);
        return nullptr;
    }
    return c;
}

int ct_is_connected(CtConnection *c) {
    if (!c || c->kind != 1) return 0;
    ct_lock_q(c);
    const int fd = data_socket_locked(c);
    ct_unlock_q(c);
    return fd >= 0 ? 1 : 0;
}

void ct_socket_stop(CtConnection *c) {
    ct_lock_q(c);
    c->stopping = 1;
    if (c->sock >= 0) shutdown(c->sock, SHUT_RDWR);
    if (c->peer >= 0) shutdown(c->peer, SHUT_RDWR);
    ct_wake_waiters_locked(c);
    pthread_cond_broadcast(&c->cond);
    ct_unlock_q(c);
    const pthread_t self = pthread_self();
    for (CtThread **t : {&c->receiver, &c->sender}) {
        if (*t && !pthread_equal((*t)->tid, self)) ct_join(*t);
        *t = nullptr;
    }
    if (listens(c) && c->bound_ino) {
        struct stat sb;
        if (lstat(c->address, &sb) == 0 && sb.st_dev == c->bound_dev && sb.st_ino == c->bound_ino)
            unlink(c->address);
    }
    if (c->sock >= 0) close(c->sock);
    if (c->peer >= 0) close(c->peer);
    c->sock = c->peer = -1;
}
