// A real SKBackend started as a child with a token on its standard input,
// and a test client on the link that talks to it the way the application
// does: the token first, every frame summed, a report receiver of its own.
#pragma once

#include "platform/link/byte_sum.h"
#include "engine/include/sc_protocol_table.h"
#include "platform/link/connection.h"
#include "platform/link/protocol.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sktest {

inline std::string backend_program() {
    return SKARVEL_BINARY_DIR "/stage/lib/skarvel/Helpers/SKBackend";
}

inline sklink::Protocol protocol_from(const char *name,
                                      std::initializer_list<std::span<const ScMethod>> tables) {
    std::vector<sklink::Method> methods;
    for (auto t : tables)
        for (const ScMethod &m : t) {
            bool seen = false;
            for (const auto &h : methods) seen = seen || h.selector == m.selector;
            if (!seen)
                methods.push_back(
                    {m.selector, m.args, m.oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
        }
    return sklink::Protocol(name, std::move(methods));
}

class BackendProcess {
  public:
    // Starts SKBackend with args; token goes to its standard input (none:
    // standard input is closed at once). env: extra NAME=value entries.
    BackendProcess(const std::vector<std::string> &args, const std::string &token,
                   const std::vector<std::string> &env = {}) {
        int in[2];
        if (pipe(in) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            close(in[0]);
            close(in[1]);
            for (const auto &e : env) putenv(const_cast<char *>(e.c_str()));
            std::vector<char *> argv;
            std::string prog = backend_program();
            argv.push_back(prog.data());
            for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(prog.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        if (!token.empty()) {
            std::string line = token + "\n";
            (void)!write(in[1], line.data(), line.size());
        }
        close(in[1]);
    }
    ~BackendProcess() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // The exit status, or -1 when it did not end in time (or by a signal).
    int wait_exit(std::chrono::milliseconds within) {
        auto end = std::chrono::steady_clock::now() + within;
        for (;;) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (std::chrono::steady_clock::now() > end) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    bool running() {
        if (reaped_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
        return !reaped_;
    }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// The application's end: connects with the token and serves a report
// receiver that records what arrives.
class BackendClient {
  public:
    struct Report {
        std::string selector;
        sklink::Args args;
    };

    bool connect(const std::string &name, const std::string &token, std::string *why) {
        sklink::Options o;
        o.token = token;
        o.authenticator = std::make_shared<Authenticator>();
        o.reply_timeout = std::chrono::seconds(30);
        conn_ = sklink::Connection::connect(
            name, sklink::Retry{std::chrono::milliseconds(50), 200, {}}, o, why);
        if (!conn_) return false;
        backend_ = conn_->root_proxy();
        backend_->set_protocol(std::make_shared<sklink::Protocol>(
            protocol_from("ScProtocolForUi", {kScProtocolForUi, kBackendProtocolForPreviewer})));
        receiver_ = std::make_shared<sklink::Servant>(protocol_from("UiProtocol", {kUiProtocol}));
        for (const ScMethod &m : kUiProtocol)
            receiver_->on(m.selector, [this](sklink::Invocation &c) {
                reports.push_back({c.selector(), c.args()});
                if (on_report) on_report(reports.back());
                if (c.selector() == "alert_title:msg:defbutn:altbutn:otherbutn:")
                    return sklink::Value(alert_answer);
                return sklink::Value();
            });
        return true;
    }
    sklink::Result call(const std::string &selector, sklink::Args args = {}) {
        return backend_->invoke(selector, std::move(args));
    }
    // Installs the report receiver and the pid, as the application does.
    bool attach() {
        return call("set_ui_proxy:", {sklink::Value(receiver_)}).ok() &&
               call("set_ui_pid:", {sklink::Value(int32_t(getpid()))}).ok();
    }
    // Serves the connection until done() or the time is up.
    bool serve_until(const std::function<bool()> &done, std::chrono::milliseconds within) {
        return conn_->run_until(done, within);
    }
    sklink::Connection &connection() { return *conn_; }
    // The report receiver as a completion target argument.
    sklink::Value receiver() const { return sklink::Value(receiver_); }
    void drop() {
        backend_.reset();
        if (conn_) conn_->close();
        conn_.reset();
    }

    std::vector<Report> reports;
    std::function<void(const Report &)> on_report;
    int32_t alert_answer = 0;

  private:
    std::shared_ptr<sklink::Connection> conn_;
    std::shared_ptr<sklink::Proxy> backend_;
    std::shared_ptr<sklink::Servant> receiver_;
};

inline std::string read_text(const std::string &path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace sktest
