// A connection between two processes over a Unix-domain socket, and the
// proxies through which each side calls the other's objects.
//
// Calls: a two-way call waits for its reply and, while it waits, serves the
// calls that arrive on the same connection (nested both ways), without
// running any event loop; a oneway call does not wait. A connection belongs
// to one thread at a time. Between calls, incoming frames are served by
// pump() (from an event loop: QtLink) or by run_until().
#pragma once

#include "platform/link/authenticator.h"
#include "platform/link/protocol.h"
#include "platform/link/registry.h"
#include "platform/link/value.h"
#include "platform/link/wire.h"

#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sklink {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

enum class Status : uint32_t {
    ok = 0,
    refused = 1,       // not dispatched: undeclared selector, wrong arguments, object gone, bad token
    failed = 2,        // the receiving method reported a failure
    timed_out = 3,     // no reply in time
    died = 4,          // the connection is closed
    not_sendable = 5,  // an argument cannot travel (a proxy of another connection, frame over the cap)
};
const char *status_text(Status s);

struct Result {
    Status status = Status::ok;
    std::string message;
    Value value;
    bool ok() const { return status == Status::ok; }
};

class Connection;
class LogLimit;
class Proxy;

enum class Event {
    connected,  // a client passed the checks (seen by a server's observers)
    died,       // the connection ended, for whatever reason; reported once
    timed_out,  // a two-way call got no reply in time
};
const char *event_text(Event e);
using Observer = std::function<void(Connection &, Event, const std::string &why)>;
using ObserverId = uint64_t;

// How connect() waits for a name to be registered: a try every `interval`,
// at most `attempts` tries and, when `within` is set, no try after it.
struct Retry {
    Millis interval{50};
    int attempts = 1;
    Millis within{0};
};
inline const Retry kBackendRetry{50ms, 2000, 0ms};          // the application to the backend
inline const Retry kPreviewerRetry{10ms, INT_MAX, 5000ms};  // the previewer to the application
inline const Retry kHelpViewerRetry{50ms, INT_MAX, 30000ms};  // the application to the help viewer

// The largest frame after the hello: the biggest value the link carries (a
// list of 16 million 8-byte keyrefs) with room to spare.
inline constexpr uint32_t kDefaultMaxFrame = 130u << 20;

struct Options {
    Millis reply_timeout{120000};  // for two-way calls and the client's hello
    // A peer that takes none of the output waiting for it for this long is
    // dropped; no other peer waits on it meanwhile.
    Millis send_timeout{5000};
    Millis hello_timeout{5000};  // server: a client without a valid hello by then is closed
    uint32_t max_frame = kDefaultMaxFrame;
    std::string token;  // client: presented first; server: required
    // Server: serve without a token (only the uid checks hold). An empty
    // token is refused unless this says so.
    bool without_token = false;
    pid_t peer_pid = 0;  // server: when set, only that process may connect
    std::shared_ptr<Authenticator> authenticator;  // signs and checks every frame
};

// Event-loop adapters are told when frames were left buffered (serve them
// soon with pump()) and when the connection is about to close its socket.
struct LoopHooks {
    std::function<void()> wake;
    std::function<void()> closing;
    // A server's connection queues its output: watch for room to write while
    // this says true.
    std::function<void(bool)> want_write;
};

class Connection : public std::enable_shared_from_this<Connection>, private wire::RefCodec {
public:
    // Connects to a registered name, retrying while it is not there. Refused
    // at once: a folder that fails the checks, a server of another user, a
    // wrong token. nullptr with why on failure.
    static std::shared_ptr<Connection> connect(std::string_view name, const Retry &retry, const Options &options,
                                               std::string *why, const Registry &registry = Registry::user());
    ~Connection() override;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // The proxy of the peer's root object.
    std::shared_ptr<Proxy> root_proxy();

    bool is_open() const { return state_ != State::closed; }
    const std::string &close_reason() const { return close_reason_; }
    // Ends the connection; observers see `died` with "closed".
    void close();

    int fd() const { return fd_; }
    pid_t peer_pid() const { return peer_pid_; }
    uid_t peer_uid() const { return peer_uid_; }
    Millis reply_timeout() const { return options_.reply_timeout; }
    void set_reply_timeout(Millis t) { options_.reply_timeout = t; }

    ObserverId add_observer(Observer o);
    void remove_observer(ObserverId id);

    // Reads what has arrived and serves every whole frame; never blocks.
    void pump();
    // Serves this connection until done() holds (true) or the time is up or
    // the connection ends (done() then decides).
    bool run_until(const std::function<bool()> &done, Millis timeout);
    bool has_buffered_frames() const;
    void set_loop_hooks(LoopHooks hooks) { hooks_ = std::move(hooks); }

    // Output waiting for the peer to read it (a server's connections queue
    // replies rather than wait on a slow peer).
    bool wants_write() const { return state_ != State::closed && !out_.empty(); }
    // False while so much output waits that the peer's next calls stay unread.
    bool wants_read() const;
    // Ends the connection when its hello or its output is overdue; the next
    // time that can happen (time_point::max() for none).
    std::chrono::steady_clock::time_point check_deadlines();
    bool accepted() const { return state_ == State::open; }

private:
    friend class Proxy;
    friend class Server;
    enum class State { awaiting_hello, awaiting_welcome, open, closed };
    struct Private {
        explicit Private() = default;
    };

public:
    Connection(Private, int fd, bool server_side, const Options &options, pid_t pid, uid_t uid);

private:
    Result call(uint32_t target, std::string_view selector, const Args &args, Kind kind, Millis timeout);
    Result wait_reply(uint32_t seq, std::chrono::steady_clock::time_point deadline);
    bool send_out(Millis timeout);
    bool flush();
    template <class Encode> bool enqueue(Encode &&encode);
    void queue_or_send();
    bool wait_io(Millis timeout);
    bool backlogged() const;
    void output_grew(size_t before);
    void send_error(uint32_t seq, Status status, const std::string &message);
    void read_some();
    size_t buffered() const { return in_.size() + apart_have_; }
    bool start_apart(size_t frame);
    void drop_apart();
    uint32_t frame_cap() const;
    bool wait_readable(Millis timeout);
    bool dispatch_one();
    void handle(wire::Frame &f);
    void handle_hello(const wire::Frame &f);
    void serve_call(wire::Frame &f);
    void fail(const std::string &reason);
    void notify(Event e, const std::string &why);
    std::shared_ptr<Proxy> proxy_for(uint32_t id);
    uint32_t next_seq();

    bool put(const std::shared_ptr<Object> &o, uint8_t *side, uint32_t *id, std::string *why) override;
    std::shared_ptr<Object> get(uint8_t side, uint32_t id) override;

    int fd_;
    bool server_side_;
    State state_;
    Options options_;
    wire::Limits limits_;
    pid_t peer_pid_;
    uid_t peer_uid_;
    std::string close_reason_;
    std::string pending_close_;  // the peer closed (or the socket failed) after the buffered bytes
    std::shared_ptr<Receiver> root_;  // what the peer's root proxy reaches (servers)
    wire::Buffer in_, out_, scratch_;
    // The payload of a large byte value in the first frame, read apart from
    // in_ (which holds the frame's bytes before and after it).
    Bytes apart_;
    size_t apart_at_ = 0, apart_have_ = 0;
    bool reading_apart_ = false;
    std::chrono::steady_clock::time_point hello_deadline_{};
    std::chrono::steady_clock::time_point last_sent_{};  // the last time the peer took output
    uint32_t next_seq_ = 1;
    std::unordered_set<uint32_t> waiting_;
    std::unordered_map<uint32_t, Result> replies_;
    int depth_ = 0;
    std::unordered_map<uint32_t, std::weak_ptr<Receiver>> exports_;
    std::unordered_map<const Receiver *, uint32_t> export_ids_;
    uint32_t next_export_ = 1;
    size_t sweep_at_ = 64;
    std::unordered_map<uint32_t, std::weak_ptr<Proxy>> proxies_;
    size_t proxy_sweep_at_ = 64;
    std::vector<std::pair<ObserverId, Observer>> observers_;
    ObserverId next_observer_ = 1;
    LoopHooks hooks_;
    std::shared_ptr<LogLimit> log_limit_;  // a server's, for lines of connections not yet accepted
};

// The local stand-in for an object of the peer. Holding a proxy keeps its
// connection alive.
class Proxy final : public Object {
public:
    // Two-way: waits for the reply (the connection's time-out, or the given one).
    Result call(std::string_view selector, Args args = {});
    Result call(std::string_view selector, Args args, Millis timeout);
    // Oneway: sends and goes on; the result only says whether it was sent.
    Result send(std::string_view selector, Args args = {});
    // Two-way or oneway as the proxy's protocol declares the selector.
    Result invoke(std::string_view selector, Args args = {});

    // With a protocol set, selectors outside it and ill-typed arguments are
    // refused here, before anything is sent.
    void set_protocol(std::shared_ptr<const Protocol> protocol) { protocol_ = std::move(protocol); }
    const Protocol *protocol() const { return protocol_.get(); }

    Connection &connection() const { return *conn_; }
    uint32_t id() const { return id_; }

    Proxy(Connection::Private, std::shared_ptr<Connection> conn, uint32_t id) : conn_(std::move(conn)), id_(id) {}

private:
    Result checked(std::string_view selector, const Args &args, Kind kind) const;
    std::shared_ptr<Connection> conn_;
    uint32_t id_;
    std::shared_ptr<const Protocol> protocol_;
};

}  // namespace sklink
