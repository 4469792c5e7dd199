#include "engine/foundation/comm/ct.h"
#include "engine/foundation/comm/private_dir.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/membuf/membuf.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A uid for the real user that no other test process uses at the same time:
// the socket folder and the socket names in it follow from the uid, and the
// same test may run meanwhile in another build's process.
uid_t own_uid(unsigned k) {
    return static_cast<uid_t>(0x40000000u + (static_cast<unsigned>(getpid()) << 4) + k);
}

// Makes the real user a uid of the test's own as root (so that its socket
// folder is private to the test), or the caller otherwise; the folder made
// as root is removed afterwards.
class RealUser {
  public:
    explicit RealUser(uid_t as_root) {
        unsetenv("PKEXEC_UID");
        if (geteuid() == 0) {
            uid_ = as_root;
            setenv("SUDO_UID", std::to_string(as_root).c_str(), 1);
            setenv("SUDO_GID", std::to_string(as_root).c_str(), 1);
        } else {
            uid_ = getuid();
            unsetenv("SUDO_UID");
            unsetenv("SUDO_GID");
        }
        be_init_real_user();
        char d[128];
        if (private_socket_dir(d, sizeof(d)) == 0) dir_ = d;
    }
    ~RealUser() {
        std::error_code ec;
        if (geteuid() == 0 && !dir_.empty()) fs::remove_all(dir_, ec);
        unsetenv("SUDO_UID");
        unsetenv("SUDO_GID");
        be_init_real_user();
    }
    const std::string &dir() const { return dir_; }
    uid_t uid() const { return uid_; }

  private:
    uid_t uid_;
    std::string dir_;
};

MemBuf *message(int32_t element_size, const std::string &payload, uint8_t kind, int32_t w1,
                int32_t w2) {
    MemBuf *mb = membuf_new();
    mb->element_size = element_size;
    membuf_append(mb, payload.data(), static_cast<int32_t>(payload.size()) / element_size);
    mb->message_kind = kind;
    mb->message_word1 = w1;
    mb->message_word2 = w2;
    return mb;
}

std::string payload_of(const MemBuf *mb) {
    return std::string(mb->data ? mb->data : "", static_cast<size_t>(mb->count) * mb->element_size);
}

// Polls a queue from a thread of the test (which ct_receive never blocks).
MemBuf *wait_for(CtConnection *inbox, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (MemBuf *mb = ct_receive(inbox)) return mb;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return nullptr;
}

std::string header(int32_t n, int32_t s, uint8_t kind, int32_t w1, int32_t w2) {
    CtHeader h{};
    h.count = n;
    h.element_size = s;
    h.kind[0] = kind;
    h.word1 = w1;
    h.word2 = w2;
    return std::string(reinterpret_cast<const char *>(&h), sizeof(h));
}

sockaddr_un address_of(const std::string &path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    return a;
}

int raw_connect(const std::string &path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un a = address_of(path);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool write_all(int fd, const std::string &bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Bytes read before the timeout or the end of the stream; *closed tells which.
std::string read_some(int fd, size_t want, int ms, bool *closed = nullptr) {
    std::string out;
    if (closed) *closed = false;
    while (out.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) break;
        char buf[256];
        const ssize_t r = recv(fd, buf, std::min(sizeof(buf), want - out.size()), 0);
        if (r <= 0) {
            if (closed) *closed = true;
            break;
        }
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

struct Waiter {
    CtConnection *queue;
    MemBuf *got = nullptr;
};
Waiter *waiters[2];

void take_first(CtConnection *) {
    waiters[0]->got = ct_receive(waiters[0]->queue);
}
void take_second(CtConnection *) {
    waiters[1]->got = ct_receive(waiters[1]->queue);
}

int waiting_count(CtConnection *c) {
    pthread_mutex_lock(&c->mutex);
    int n = 0;
    for (CtThread *t = c->wait_head; t; t = t->next) ++n;
    pthread_mutex_unlock(&c->mutex);
    return n;
}

void wait_until(const std::function<bool()> &cond, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::atomic<int> connected_events{0};
std::atomic<int> gone_events{0};

void count_events(CtConnection *, int event, void *) {
    (event == CT_EVENT_CONNECTED ? connected_events : gone_events)++;
}

}  // namespace

TEST(Ct, PlainQueueHandsToWaitersInOrder) {
    CtConnection *q = ct_new("plain.queue", 0);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(ct_find("plain.queue"), q);
    EXPECT_EQ(ct_receive(q), nullptr);  // a thread of the test never waits

    Waiter a{q}, b{q};
    waiters[0] = &a;
    waiters[1] = &b;
    CtThread *first = ct_thread_start(take_first, "first", q, CT_OWN_QUEUE);
    ASSERT_NE(first, nullptr);
    wait_until([&] { return waiting_count(q) == 1; });
    CtThread *second = ct_thread_start(take_second, "second", q, 0);
    wait_until([&] { return waiting_count(q) == 2; });
    ASSERT_EQ(waiting_count(q), 2);
    EXPECT_NE(ct_find("first"), nullptr);  // the own queue, named like the thread

    MemBuf *m1 = message(1, "one", 1, 0, 0);
    MemBuf *m2 = message(1, "two", 2, 0, 0);
    EXPECT_EQ(ct_send(q, m1), 0);
    EXPECT_EQ(ct_send(q, m2), 0);
    EXPECT_EQ(ct_join(first), 0);
    EXPECT_EQ(ct_join(second), 0);
    EXPECT_EQ(a.got, m1);
    EXPECT_EQ(b.got, m2);
    EXPECT_EQ(ct_find("first"), nullptr);

    MemBuf *m3 = message(1, "three", 3, 0, 0);
    ct_send(q, m3);
    EXPECT_EQ(ct_receive(q), m3);
    membuf_free(m1);
    membuf_free(m2);
    membuf_free(m3);
    ct_send(q, message(1, "left", 4, 0, 0));  // freed with the queue
    ct_free(q);
    EXPECT_EQ(ct_find("plain.queue"), nullptr);
}

TEST(Ct, SocketRoundTripBetweenThreads) {
    RealUser user(own_uid(1));
    ASSERT_FALSE(user.dir().empty());
    CtConnection *in_l = ct_new("rt.in.l", 0);
    CtConnection *in_c = ct_new("rt.in.c", 0);
    CtConnection *l = ct_open("rt", 1024, in_l, CT_LISTEN);
    ASSERT_NE(l, nullptr);
    ct_set_event_callback(l, count_events, CT_EVENT_MASK_CONNECTED | CT_EVENT_MASK_GONE, nullptr);
    const std::string path = user.dir() + "/.rt";
    struct stat sb;
    ASSERT_EQ(lstat(path.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISSOCK(sb.st_mode));
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    EXPECT_EQ(sb.st_uid, user.uid());

    CtConnection *c = ct_open("rt", 1024, in_c, 0);
    ASSERT_NE(c, nullptr);
    const std::string data = "AAAAAAAABBBBBBBBCCCCCCCC";
    ct_send(c, message(8, data, 7, 1, 2));
    MemBuf *got = wait_for(in_l);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->count, 3);
    EXPECT_EQ(got->element_size, 8);
    EXPECT_EQ(got->message_kind, 7);
    EXPECT_EQ(got->message_word1, 1);
    EXPECT_EQ(got->message_word2, 2);
    EXPECT_EQ(payload_of(got), data);
    membuf_free(got);
    EXPECT_EQ(ct_is_connected(l), 1);
    EXPECT_EQ(ct_is_connected(c), 1);
    EXPECT_EQ(connected_events.load(), 1);

    ct_send(l, message(4, "back", 9, -5, 6));
    got = wait_for(in_c);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(payload_of(got), "back");
    EXPECT_EQ(got->message_kind, 9);
    EXPECT_EQ(got->message_word1, -5);
    membuf_free(got);

    ct_free(c);
    wait_until([] { return gone_events.load() == 1; });
    EXPECT_EQ(gone_events.load(), 1);
    EXPECT_EQ(ct_is_connected(l), 0);
    ct_free(l);
    EXPECT_NE(lstat(path.c_str(), &sb), 0);  // the listener removes its socket file
    ct_free(in_l);
    ct_free(in_c);
}

TEST(Ct, MessagesWaitForThePeerInOrder) {
    RealUser user(own_uid(2));
    ASSERT_FALSE(user.dir().empty());
    CtConnection *inbox = ct_new("early.in", 0);
    CtConnection *c = ct_open("early", 1024, nullptr, 0);
    ASSERT_NE(c, nullptr);
    for (int i = 1; i <= 3; ++i) ct_send(c, message(1, "m" + std::to_string(i), uint8_t(i), i, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ct_is_connected(c), 0);
    CtConnection *l = ct_open("early", 1024, inbox, CT_LISTEN);
    ASSERT_NE(l, nullptr);
    for (int i = 1; i <= 3; ++i) {
        MemBuf *got = wait_for(inbox);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(payload_of(got), "m" + std::to_string(i));
        EXPECT_EQ(got->message_word1, i);
        membuf_free(got);
    }
    ct_free(c);
    ct_free(l);
    ct_free(inbox);
}

TEST(Ct, WireRecordOfAMessage) {
    RealUser user(own_uid(3));
    ASSERT_FALSE(user.dir().empty());
    const std::string path = user.dir() + "/.wire";
    const int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un a = address_of(path);
    ASSERT_EQ(bind(lfd, reinterpret_cast<const sockaddr *>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(lfd, 1), 0);
    CtConnection *c = ct_open("wire", 0, nullptr, 0);
    ASSERT_NE(c, nullptr);
    ct_send(c, message(8, "AAAAAAAABBBBBBBBCCCCCCCC", 7, 1, 2));
    pollfd p{lfd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    const int fd = accept(lfd, nullptr, nullptr);
    std::string wire = read_some(fd, 44, 5000);
    wire += read_some(fd, 1, 100);  // and nothing after the message
    const std::string expected =
        std::string("\x03\0\0\0\x08\0\0\0\x07\0\0\0\x01\0\0\0\x02\0\0\0", 20) +
        "AAAAAAAABBBBBBBBCCCCCCCC";
    EXPECT_EQ(wire.size(), 44u);
    EXPECT_EQ(wire, expected);
    close(fd);
    ct_free(c);
    close(lfd);
    unlink(path.c_str());
}

TEST(Ct, RefusedHeadersDropTheWholeMessage) {
    RealUser user(own_uid(4));
    ASSERT_FALSE(user.dir().empty());
    CtConnection *inbox = ct_new("hdr.in", 0);
    CtConnection *l = ct_open("hdr", 16, inbox, CT_LISTEN);
    ASSERT_NE(l, nullptr);
    const std::string path = user.dir() + "/.hdr";
    // Looks like a whole message of its own if it were read as headers.
    const std::string decoy = header(1, 4, 6, 0, 0) + "EVIL";
    const std::string good = header(1, 4, 5, 0, 0) + "GOOD";
    struct Case {
        const char *name;
        std::string bad;
        bool closes;
        std::vector<std::string> arrives;
    };
    const Case cases[] = {
        {"over the maximum", header(3, 8, 6, 0, 0) + decoy, false, {"GOOD"}},
        {"zero-size elements", header(5, 0, 6, 0, 0), false, {"GOOD"}},
        {"at the maximum",
         header(4, 4, 8, 0, 0) + "0123456789abcdef",
         false,
         {"0123456789abcdef", "GOOD"}},
        {"empty", header(0, 4, 8, 0, 0), false, {"", "GOOD"}},
        {"negative count", header(-1, 8, 6, 0, 0) + decoy, true, {}},
        {"negative size", header(2, -12, 6, 0, 0) + decoy, true, {}},
        {"product past 32 bits", header(0x10000, 0x10000, 6, 0, 0) + decoy, true, {}},
        {"largest product", header(0x7fffffff, 0x7fffffff, 6, 0, 0) + decoy, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = raw_connect(path);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(write_all(fd, c.bad + good));
        std::vector<std::string> arrived;
        while (MemBuf *mb = wait_for(inbox, arrived.size() < c.arrives.size() ? 5000 : 150)) {
            arrived.push_back(payload_of(mb));
            membuf_free(mb);
        }
        EXPECT_EQ(arrived, c.arrives);
        bool closed = false;
        read_some(fd, 1, c.closes ? 5000 : 50, &closed);
        EXPECT_EQ(closed, c.closes);
        close(fd);
    }
    ct_free(l);
    ct_free(inbox);
}

TEST(Ct, PeerOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    struct Case {
        const char *name;
        uid_t child_uid;  // 0: the real user
        bool accepted;
    };
    const Case cases[] = {{"another user", 65534, false}, {"the real user", 0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RealUser user(own_uid(5));
        ASSERT_FALSE(user.dir().empty());
        const uid_t uid = c.child_uid ? c.child_uid : user.uid();
        const bool accepted = c.accepted;
        const std::string path = user.dir() + "/.peer";
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        // The child drops its rights before any thread of ours exists.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(go[1]);
            if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(10);
            char b;
            if (read(go[0], &b, 1) != 1) _exit(11);
            const int fd = raw_connect(path);
            if (fd < 0) _exit(12);
            const std::string m = header(1, 4, 3, 0, 0) + "PEER";
            // A refused peer may find the socket closed already when it writes.
            if (send(fd, m.data(), m.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(m.size()))
                _exit(errno == EPIPE || errno == ECONNRESET ? 0 : 13);
            // A refused peer sees the end of the stream; an accepted one is
            // kept until it gives up.
            bool closed = false;
            read_some(fd, 1, accepted ? 300 : 5000, &closed);
            _exit(closed ? 0 : 1);
        }
        close(go[0]);
        connected_events = 0;
        CtConnection *inbox = ct_new("peer.in", 0);
        CtConnection *l = ct_open("peer", 64, inbox, CT_LISTEN);
        ASSERT_NE(l, nullptr);
        ct_set_event_callback(l, count_events, CT_EVENT_MASK_CONNECTED, nullptr);
        if (!c.accepted) {
            // Let the other user reach the socket, as if the folder had been
            // opened up: the peer check still stands.
            chmod(user.dir().c_str(), 0711);
            chmod(path.c_str(), 0666);
        }
        ASSERT_EQ(write(go[1], "g", 1), 1);
        close(go[1]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        MemBuf *got = wait_for(inbox, c.accepted ? 5000 : 200);
        if (c.accepted) {
            EXPECT_EQ(WEXITSTATUS(status), 1);  // kept open
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(payload_of(got), "PEER");
            EXPECT_EQ(connected_events.load(), 1);
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 0);  // closed on it
            EXPECT_EQ(got, nullptr);
            EXPECT_EQ(connected_events.load(), 0);
            // The listener goes on serving the peers it accepts.
            const int fd = raw_connect(path);
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(write_all(fd, header(1, 4, 3, 0, 0) + "ROOT"));
            got = wait_for(inbox);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(payload_of(got), "ROOT");
            close(fd);
        }
        membuf_free(got);
        ct_free(l);
        ct_free(inbox);
    }
}

TEST(Ct, SocketFolderMustBePrivate) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make folders of other owners";
    const uid_t uid = own_uid(6);
    ASSERT_FALSE(fs::exists("/run/user/" + std::to_string(uid)));
    const std::string dir = "/tmp/skarvel-" + std::to_string(uid);
    const std::string elsewhere = dir + "-elsewhere";
    struct Case {
        const char *name;
        std::function<void()> setup;
        bool refused;
    };
    const Case cases[] = {
        {"made afresh", [] {}, false},
        {"kept when private",
         [&] {
             mkdir(dir.c_str(), 0700);
             (void)!chown(dir.c_str(), uid, uid);
         },
         false},
        {"another owner",
         [&] {
             mkdir(dir.c_str(), 0700);
             (void)!chown(dir.c_str(), uid + 1, uid);
         },
         true},
        {"open to the group",
         [&] {
             mkdir(dir.c_str(), 0700);
             (void)!chown(dir.c_str(), uid, uid);
             chmod(dir.c_str(), 0750);
         },
         true},
        {"a link",
         [&] {
             mkdir(elsewhere.c_str(), 0700);
             (void)!chown(elsewhere.c_str(), uid, uid);
             (void)!symlink(elsewhere.c_str(), dir.c_str());
         },
         true},
        {"a file",
         [&] {
             close(open(dir.c_str(), O_CREAT | O_WRONLY, 0600));
             (void)!chown(dir.c_str(), uid, uid);
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(dir, ec);
        fs::remove_all(elsewhere, ec);
        c.setup();
        {
            RealUser user(uid);
            CtConnection *l = ct_open("folder", 64, nullptr, CT_LISTEN);
            EXPECT_EQ(l == nullptr, c.refused);
            if (l) {
                struct stat sb;
                ASSERT_EQ(lstat(dir.c_str(), &sb), 0);
                EXPECT_EQ(sb.st_uid, uid);
                EXPECT_EQ(sb.st_mode & 0777, 0700u);
                ct_free(l);
            }
        }
        fs::remove(dir, ec);
        fs::remove_all(elsewhere, ec);
    }
}

TEST(Ct, BadNamesAreRefused) {
    RealUser user(own_uid(7));
    for (const char *name : {"", "a/b", "..", "."})
        EXPECT_EQ(ct_open(name, 0, nullptr, 0), nullptr) << name;
    EXPECT_EQ(ct_open(nullptr, 0, nullptr, 0), nullptr);
    EXPECT_EQ(ct_new(nullptr, 0), nullptr);
}
