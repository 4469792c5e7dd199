// A small HTTP server on 127.0.0.1 at an ephemeral port (python3's
// http.server in a child), for the client's tests:
//   GET /ok            200 "hello"
//   GET /status/<n>    status n, body "status <n>"
//   GET /slow          200 after 3 s
//   POST /echo         200, the Content-Type header, a new line, the body
//   POST /slow         reads the body, answers after 3 s
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace sktest {

inline const char *kLoopbackServer = R"PY(
import sys, time
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler
class H(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def reply(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        if self.path == "/ok": return self.reply(200, b"hello")
        if self.path.startswith("/status/"):
            n = int(self.path[8:]); return self.reply(n, b"status %d" % n)
        if self.path == "/slow":
            time.sleep(3); return self.reply(200, b"late")
        self.reply(404, b"none")
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/slow": time.sleep(3)
        self.reply(200, self.headers.get("Content-Type", "").encode() + b"\n" + body)
class S(ThreadingHTTPServer):
    def handle_error(self, *a): pass  # a client that went away
s = S(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";

class LoopbackServer {
  public:
    LoopbackServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            execlp("python3", "python3", "-c", kLoopbackServer, (char *)nullptr);
            _exit(127);
        }
        close(fds[1]);
        FILE *in = fdopen(fds[0], "r");
        if (in && fscanf(in, "%d", &port_) != 1) port_ = 0;
        if (in) fclose(in);
    }
    ~LoopbackServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }
    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// A loopback port nothing listens on.
inline int closedPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

// Serves the main thread's events until done() or the seconds passed.
inline bool serveUntil(const std::function<bool()> &done, double seconds = 15) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace sktest
