// A small HTTP server on 127.0.0.1 for tests of code that downloads: each
// path answers with a scripted status and body (cut short, stalled or
// redirected when asked), requests are counted, and it stops when it goes
// out of scope or after its lifetime, whichever comes first.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sktest {

class HttpServer {
  public:
    struct Reply {
        Reply() = default;
        Reply(int status_, std::string body_, std::string location_ = {}, long long announced_ = -1,
              long long stall_after_ = -1)
            : status(status_), body(std::move(body_)), location(std::move(location_)),
              announced(announced_), stall_after(stall_after_) {}
        int status = 200;
        std::string body;
        std::string location;        // a Location header (redirects)
        long long announced = -1;    // Content-Length; -1: the body's size
        long long stall_after = -1;  // bytes sent before the server goes silent
    };

    explicit HttpServer(std::chrono::seconds lifetime = std::chrono::seconds(120)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(fd_, 16) != 0 || getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
            if (fd_ >= 0) close(fd_);
            fd_ = -1;
            return;
        }
        port_ = ntohs(a.sin_port);
        deadline_ = std::chrono::steady_clock::now() + lifetime;
        thread_ = std::thread([this] { serve(); });
    }
    ~HttpServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (std::thread &t : workers_) t.join();
        if (fd_ >= 0) close(fd_);
    }
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    bool ok() const { return fd_ >= 0; }
    int port() const { return port_; }
    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    void route(const std::string &path, Reply reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        routes_[path] = std::move(reply);
    }
    // Requests for the path (all paths for "").
    int requests(const std::string &path = "") {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const std::string &p : seen_) n += path.empty() || p == path;
        return n;
    }

  private:
    bool stopping() const { return stop_ || std::chrono::steady_clock::now() > deadline_; }

    void serve() {
        while (!stopping()) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            workers_.emplace_back([this, c] { answer(c); });
        }
    }

    void send_all(int c, const char *data, size_t n) {
        while (n > 0) {
            const ssize_t w = send(c, data, n, MSG_NOSIGNAL);
            if (w <= 0) return;
            data += w;
            n -= size_t(w);
        }
    }

    void answer(int c) {
        std::string req;
        char buf[4096];
        while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536 && !stopping()) {
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            req.append(buf, size_t(n));
        }
        const size_t sp = req.find(' '), sp2 = req.find(' ', sp + 1);
        const std::string path = sp == std::string::npos || sp2 == std::string::npos
                                     ? std::string()
                                     : req.substr(sp + 1, sp2 - sp - 1);
        Reply r;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(path);
            auto it = routes_.find(path);
            if (it != routes_.end())
                r = it->second;
            else
                r.status = 404, r.body = "not found";
        }
        std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nConnection: close\r\n";
        head += "Content-Length: " +
                std::to_string(r.announced >= 0 ? r.announced : (long long)r.body.size()) + "\r\n";
        if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
        head += "\r\n";
        send_all(c, head.data(), head.size());
        size_t n = r.body.size();
        if (r.stall_after >= 0 && size_t(r.stall_after) < n) n = size_t(r.stall_after);
        send_all(c, r.body.data(), n);
        if (r.stall_after >= 0)
            while (!stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        shutdown(c, SHUT_RDWR);
        close(c);
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::chrono::steady_clock::time_point deadline_;
    std::thread thread_;
    std::vector<std::thread> workers_;  // the serving thread's only
    std::mutex mutex_;
    std::map<std::string, Reply> routes_;
    std::vector<std::string> seen_;
};

}  // namespace sktest
