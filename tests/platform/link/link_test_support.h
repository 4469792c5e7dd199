// Helpers for the link's tests: a private registry folder, a captured link
// log, child processes, and a toy protocol served by a child.
#pragma once

#include "platform/identity/real_user.h"
#include "platform/link/connection.h"
#include "platform/link/log.h"
#include "platform/link/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace linktest {

using namespace std::chrono_literals;
using sklink::Args;
using sklink::Kind;
using sklink::Method;
using sklink::Value;

// A fresh 0700 folder for registered names, removed at the end.
struct TempRegistry {
    std::string dir;
    TempRegistry() {
        char tmpl[] = "/tmp/sklt-XXXXXX";
        const char *d = mkdtemp(tmpl);
        EXPECT_NE(d, nullptr);
        dir = d ? d : "";
        // The folder must be the real user's, also when tests run under sudo.
        if (d && geteuid() == 0) {
            EXPECT_EQ(chown(d, real_user_uid(), real_user_gid()), 0);
        }
    }
    ~TempRegistry() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    sklink::Registry registry() const { return sklink::Registry(dir); }
};

// Collects the link's log lines of this process.
class LogCapture {
public:
    LogCapture() {
        sklink::set_log_sink([this](std::string_view line) {
            std::lock_guard lock(m_);
            lines_.emplace_back(line);
        });
    }
    ~LogCapture() { sklink::set_log_sink({}); }
    bool has(std::string_view part) const {
        std::lock_guard lock(m_);
        for (const auto &l : lines_)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::string all() const {
        std::lock_guard lock(m_);
        std::string s;
        for (const auto &l : lines_) s += l + "\n";
        return s;
    }

private:
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

// Runs body in a forked child that exits with its result.
inline pid_t spawn(const std::function<int()> &body) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        sklink::set_log_sink([](std::string_view) {});  // the parent's checks read only its own log
        int rc = 1;
        try {
            rc = body();
        } catch (...) {
            rc = 99;
        }
        _exit(rc);
    }
    EXPECT_GT(pid, 0);
    return pid;
}

// The child's exit status, or -1 when it had to be killed after the time-out.
inline int reap(pid_t pid, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0) return -2;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(2ms);
    }
}

inline const sklink::Retry kTestRetry{10ms, INT_MAX, 5000ms};

// Server options for tests that do not exercise the token.
inline sklink::Options tokenless(sklink::Options o = {}) {
    o.without_token = true;
    return o;
}

// Waits (sleeping) until pred holds.
inline bool eventually(const std::function<bool()> &pred, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A client that writes whatever bytes a test wants.
struct RawClient {
    int fd = -1;
    explicit RawClient(const std::string &path) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~RawClient() {
        if (fd >= 0) ::close(fd);
    }
    bool write(const void *p, size_t n) { return fd >= 0 && ::send(fd, p, n, MSG_NOSIGNAL) == ssize_t(n); }
    bool write(const sklink::wire::Buffer &b) { return write(b.data(), b.size()); }
    // Reads until the peer closes (true) or the time is up (false).
    bool closed_by_peer(std::chrono::milliseconds timeout = 3s, std::vector<uint8_t> *got = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return false;
            uint8_t buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return true;
            if (got) got->insert(got->end(), buf, buf + n);
        }
    }
};


// Refs for frames written by hand: no object travels.
struct NoRefs : sklink::wire::RefCodec {
    bool put(const std::shared_ptr<sklink::Object> &, uint8_t *, uint32_t *, std::string *) override { return false; }
    std::shared_ptr<sklink::Object> get(uint8_t, uint32_t) override { return nullptr; }
};

// ---- the toy protocol

inline const sklink::Protocol &toy_protocol() {
    static const sklink::Protocol p("Toy", {
        {"echo:", "*"},
        {"every:int:uint:long:real:text:data:list:dict:obj:", "biIqdsyamo"},
        {"note:", "i", Kind::oneway},
        {"notes", ""},
        {"call_back:with:", "oi"},
        {"keep:", "o", Kind::oneway},
        {"poke:", "i", Kind::oneway},
        {"ping:depth:", "oi"},
        {"sleep:", "i"},
        {"fail:", "s"},
        {"peer_pid", ""},
        {"quit", "", Kind::oneway},
    });
    return p;
}

inline const sklink::Protocol &toy_client_protocol() {
    static const sklink::Protocol p("ToyClient", {
        {"answer:", "i"},
        {"pong:", "i"},
        {"poked:", "i", Kind::oneway},
    });
    return p;
}

// The toy server's object. Calls back go to the object given as argument.
struct Toy {
    std::shared_ptr<sklink::Servant> servant = std::make_shared<sklink::Servant>(toy_protocol());
    std::vector<int32_t> notes;
    std::shared_ptr<sklink::Proxy> kept;
    bool quit = false;

    Toy() {
        auto &s = *servant;
        s.on("echo:", [](sklink::Invocation &c) { return c.take(0); });
        s.on("every:int:uint:long:real:text:data:list:dict:obj:", [](sklink::Invocation &c) {
            return Value(sklink::Array(c.args().begin(), c.args().end()));
        });
        s.on("note:", [this](sklink::Invocation &c) {
            notes.push_back(c.arg(0).as_i32());
            return Value();
        });
        s.on("notes", [this](sklink::Invocation &) {
            sklink::Array a;
            for (int32_t n : notes) a.emplace_back(n);
            return Value(std::move(a));
        });
        s.on("call_back:with:", [](sklink::Invocation &c) {
            auto p = c.arg(0).as_proxy();
            sklink::Result r = p ? p->call("answer:", {c.arg(1)}) : sklink::Result{sklink::Status::refused, "no object", {}};
            if (!r.ok()) c.fail("call back failed: " + r.message);
            return Value(r.value.as_i32() + 1);
        });
        s.on("keep:", [this](sklink::Invocation &c) {
            kept = c.arg(0).as_proxy();
            return Value();
        });
        s.on("poke:", [this](sklink::Invocation &c) {
            if (kept) kept->send("poked:", {c.arg(0)});
            return Value();
        });
        s.on("ping:depth:", [](sklink::Invocation &c) {
            const int32_t n = c.arg(1).as_i32();
            if (n == 0) return Value(int32_t(0));
            auto p = c.arg(0).as_proxy();
            sklink::Result r = p ? p->call("pong:", {int32_t(n - 1)}) : sklink::Result{sklink::Status::refused, "no object", {}};
            if (!r.ok()) c.fail(r.message);
            return Value(r.value.as_i32() + 1);
        });
        s.on("sleep:", [](sklink::Invocation &c) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.arg(0).as_i32()));
            return Value(true);
        });
        s.on("fail:", [](sklink::Invocation &c) {
            c.fail(c.arg(0).as_string());
            return Value();
        });
        s.on("peer_pid", [](sklink::Invocation &c) { return Value(int32_t(c.connection().peer_pid())); });
        s.on("quit", [this](sklink::Invocation &) {
            quit = true;
            return Value();
        });
    }
};

// Body of a child that serves the toy under `name` until told to quit
// (exit 0), or 3 on a failed registration.
inline int serve_toy(const std::string &dir, const std::string &name, sklink::Options options = tokenless()) {
    Toy toy;
    auto server = sklink::Server::register_name(name, toy.servant, options, nullptr, sklink::Registry(dir));
    if (!server) return 3;
    server->run_until([&] { return toy.quit; }, 20s);
    return toy.quit ? 0 : 4;
}

// A toy server in a child process, and this process's connection to it.
struct ToyChild {
    pid_t pid = -1;
    std::shared_ptr<sklink::Connection> conn;
    std::shared_ptr<sklink::Proxy> root;
    std::string why;

    bool start(const TempRegistry &reg) {
        const std::string dir = reg.dir;
        pid = spawn([dir] { return serve_toy(dir, "toy"); });
        conn = sklink::Connection::connect("toy", kTestRetry, {}, &why, reg.registry());
        if (conn) root = conn->root_proxy();
        return bool(conn);
    }
    // Asks the server to end; its exit status.
    int finish() {
        if (root) root->send("quit");
        root.reset();
        if (conn) conn->close();
        return reap(pid);
    }
};

// An authenticator both ends agree on: the sum of the frame's bytes.
struct SumAuth : sklink::Authenticator {
    std::vector<uint8_t> sign(Components parts) override {
        uint32_t sum = 0;
        for (auto part : parts)
            for (uint8_t b : part) sum += b;
        return {uint8_t(sum), uint8_t(sum >> 8), uint8_t(sum >> 16), uint8_t(sum >> 24)};
    }
    bool verify(Components parts, std::span<const uint8_t> data) override {
        const auto want = sign(parts);
        return data.size() == want.size() && std::equal(want.begin(), want.end(), data.begin());
    }
};

// Serves the toy from a thread of this process (so the test sees the
// server's log lines).
class ToyThread {
public:
    ToyThread(const std::string &dir, const std::string &name, sklink::Options options = tokenless()) {
        std::atomic<int> state{0};
        thread_ = std::thread([&, dir, name, options] {
            Toy toy;
            auto server = sklink::Server::register_name(name, toy.servant, options, nullptr, sklink::Registry(dir));
            state = server ? 1 : 2;
            if (!server) return;
            while (!stop_ && !toy.quit) server->run_until([&] { return stop_.load() || toy.quit; }, 20ms);
        });
        eventually([&] { return state != 0; });
        registered = state == 1;
    }
    ~ToyThread() {
        stop_ = true;
        thread_.join();
    }
    bool registered = false;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace linktest
