// A registered name: serves a root object to every client that passes the
// checks (the user's or root's uid, the token, the required pid).
#pragma once

#include "platform/link/connection.h"
#include "platform/link/log.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sklink {

class Server : public std::enable_shared_from_this<Server> {
public:
    // Registers `name` in the registry's folder (made when missing). Fails
    // when the folder is refused or the name is held by a running server; a
    // name left behind by a server that ended is taken over.
    static std::shared_ptr<Server> register_name(std::string_view name, std::shared_ptr<Receiver> root,
                                                 const Options &options, std::string *why,
                                                 const Registry &registry = Registry::user());
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    const std::string &name() const { return name_; }
    const std::string &path() const { return path_; }
    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    // Ends every connection and gives the name up.
    void close();

    // Clients that passed the checks and have not gone (and those whose hello
    // is still awaited).
    const std::vector<std::shared_ptr<Connection>> &connections() const { return conns_; }

    // Observes every connection of this server: `connected` when a client
    // passed the checks, then its `died` and `timed_out`.
    ObserverId add_observer(Observer o);
    void remove_observer(ObserverId id);

    // Accepts the clients that are waiting; never blocks. When the process
    // is out of descriptors, accepting pauses for a moment instead of spinning.
    void accept_pending();
    bool accept_paused() const { return std::chrono::steady_clock::now() < paused_until_; }
    // Closes the connections whose hello or output is overdue; the next time
    // that can happen (time_point::max() for none). Event loops call it now
    // and then; run_until() does it itself.
    std::chrono::steady_clock::time_point check_deadlines();
    // Serves the name and all its connections until done() holds or the time
    // is up.
    bool run_until(const std::function<bool()> &done, Millis timeout);
    // Event-loop adapters are told of every accepted socket (before its
    // hello) and of the end of the name.
    struct LoopHooks {
        std::function<void(const std::shared_ptr<Connection> &)> accepted;
        std::function<void()> closing;
        std::function<void()> paused;  // stop watching the name until accept_paused() is false
    };
    void set_loop_hooks(LoopHooks hooks) { hooks_ = std::move(hooks); }

private:
    struct Private {
        explicit Private() = default;
    };

public:
    Server(Private, std::string name, std::string path, int fd, int lock_fd, std::shared_ptr<Receiver> root,
           const Options &options);

private:
    void forward(Connection &c, Event e, const std::string &why);

    std::string name_, path_;
    int fd_, lock_fd_;
    std::shared_ptr<Receiver> root_;
    Options options_;
    std::vector<std::shared_ptr<Connection>> conns_;
    std::vector<std::pair<ObserverId, Observer>> observers_;
    ObserverId next_observer_ = 1;
    LoopHooks hooks_;
    std::chrono::steady_clock::time_point paused_until_{};
    // Lines anyone of the machine can cause (refusals, connections that end
    // before their hello) are logged a few times a second.
    std::shared_ptr<LogLimit> log_limit_ = std::make_shared<LogLimit>();
};

// Clients of one uid that may wait at once for their hello to be checked.
inline constexpr size_t kMaxUnacceptedPerUid = 8;

}  // namespace sklink
