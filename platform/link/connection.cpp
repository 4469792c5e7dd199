#include "platform/link/connection.h"

#include "engine/foundation/globals/be_globals.h"
#include "platform/link/log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace sklink {

namespace {

using Clock = std::chrono::steady_clock;

// Calls served inside calls: deeper nesting is refused rather than letting
// two peers recurse until a stack runs out.
constexpr int kMaxNesting = 64;
// Receive buffers above this are given back once empty.
constexpr size_t kKeepBuffer = 4u << 20;

Millis left_until(Clock::time_point deadline) {
    const auto now = Clock::now();
    return now >= deadline ? Millis(0) : std::chrono::ceil<Millis>(deadline - now);
}

bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= (unsigned char)(a[i] ^ b[i]);
    return diff == 0;
}

Status status_from_wire(uint32_t code) {
    switch (code) {
    case uint32_t(Status::refused):
    case uint32_t(Status::failed):
    case uint32_t(Status::timed_out):
    case uint32_t(Status::not_sendable): return Status(code);
    default: return Status::failed;
    }
}

}  // namespace

const char *status_text(Status s) {
    switch (s) {
    case Status::ok: return "ok";
    case Status::refused: return "refused";
    case Status::failed: return "failed";
    case Status::timed_out: return "timed out";
    case Status::died: return "connection died";
    case Status::not_sendable: return "not sendable";
    }
    return "?";
}

const char *event_text(Event e) {
    switch (e) {
    case Event::connected: return "connected";
    case Event::died: return "died";
    case Event::timed_out: return "timed out";
    }
    return "?";
}

Connection::Connection(Private, int fd, bool server_side, const Options &options, pid_t pid, uid_t uid)
    : fd_(fd),
      server_side_(server_side),
      state_(server_side ? State::awaiting_hello : State::awaiting_welcome),
      options_(options),
      peer_pid_(pid),
      peer_uid_(uid) {
    limits_.max_frame = options_.max_frame;
    limits_.authenticator = options_.authenticator.get();
}

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<Connection> Connection::connect(std::string_view name, const Retry &retry, const Options &options,
                                                std::string *why, const Registry &registry) {
    std::string path, reason;
    auto refuse = [&](const std::string &r) -> std::shared_ptr<Connection> {
        log_line("cannot connect to %s: %s", std::string(name).c_str(), r.c_str());
        if (why) *why = r;
        return nullptr;
    };
    if (!registry.socket_path(name, &path, &reason)) return refuse(reason);

    const auto start = Clock::now();
    int fd = -1;
    for (int attempt = 1;; ++attempt) {
        bool missing = false;
        if (registry.check(false, &reason, &missing)) {
            fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return refuse(std::string("socket: ") + strerror(errno));
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
            int rc;
            do rc = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
            while (rc != 0 && errno == EINTR);
            if (rc == 0) break;
            const int err = errno;
            ::close(fd);
            fd = -1;
            if (err != ENOENT && err != ECONNREFUSED && err != EAGAIN)
                return refuse("connect " + path + ": " + strerror(err));
            reason = "no server registered as " + std::string(name);
        } else if (!missing) {
            return refuse(reason);
        }
        const bool out_of_tries = attempt >= retry.attempts;
        const bool out_of_time = retry.within.count() > 0 && Clock::now() + retry.interval - start > retry.within;
        if (out_of_tries || out_of_time)
            return refuse(reason + " (gave up after " + std::to_string(attempt) + " tries)");
        std::this_thread::sleep_for(retry.interval);
    }

    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        ::close(fd);
        return refuse(std::string("cannot learn who serves the link: ") + strerror(errno));
    }
    if (cred.uid != be_real_uid() && cred.uid != 0) {
        ::close(fd);
        return refuse("the server runs as uid " + std::to_string(cred.uid) + ", neither the user nor root");
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto c = std::make_shared<Connection>(Private{}, fd, false, options, cred.pid, cred.uid);

    wire::encode_hello(c->out_, c->limits_, options.token);
    if (!c->send_out(options.reply_timeout)) return refuse(c->close_reason_);
    c->waiting_.insert(0);
    Result r = c->wait_reply(0, Clock::now() + options.reply_timeout);
    if (!r.ok()) {
        c->close();
        return refuse("the server " + std::string(status_text(r.status)) + " the connection: " + r.message);
    }
    c->state_ = State::open;
    return c;
}

std::shared_ptr<Proxy> Connection::root_proxy() { return proxy_for(0); }

std::shared_ptr<Proxy> Connection::proxy_for(uint32_t id) {
    auto &slot = proxies_[id];
    if (auto p = slot.lock()) return p;
    auto p = std::make_shared<Proxy>(Private{}, shared_from_this(), id);
    slot = p;
    return p;
}

ObserverId Connection::add_observer(Observer o) {
    const ObserverId id = next_observer_++;
    if (state_ == State::closed) return id;  // nothing more will happen
    observers_.emplace_back(id, std::move(o));
    return id;
}

void Connection::remove_observer(ObserverId id) {
    std::erase_if(observers_, [id](const auto &p) { return p.first == id; });
}

void Connection::notify(Event e, const std::string &why) {
    auto copy = observers_;  // an observer may add or remove observers
    for (auto &[id, o] : copy) o(*this, e, why);
}

uint32_t Connection::next_seq() {
    if (next_seq_ == 0) next_seq_ = 1;  // 0 is the hello's
    return next_seq_++;
}

void Connection::close() { fail("closed"); }

void Connection::fail(const std::string &reason) {
    if (state_ == State::closed) return;
    auto self = shared_from_this();
    state_ = State::closed;
    close_reason_ = reason;
    if (reason != "closed") log_line("connection with pid %d ended: %s", int(peer_pid_), reason.c_str());
    if (hooks_.closing) hooks_.closing();
    hooks_ = {};
    ::close(fd_);
    fd_ = -1;
    in_.clear();
    in_.trim(0);
    // Drop every reference the connection holds, so that objects and proxies
    // that point at each other through it can go.
    root_.reset();
    exports_.clear();
    export_ids_.clear();
    proxies_.clear();
    auto observers = std::move(observers_);
    observers_.clear();
    for (auto &[id, o] : observers) o(*this, Event::died, reason);
}

// ---- sending

bool Connection::send_out(Millis timeout) {
    if (state_ == State::closed) return false;
    const auto deadline = Clock::now() + timeout;
    size_t done = 0;
    while (done < out_.size()) {
        const ssize_t n = ::send(fd_, out_.data() + done, out_.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            fail(std::string("send: ") + strerror(errno));
            return false;
        }
        // The peer is not reading yet; take in what it sends meanwhile, so that
        // two sides sending big frames at once do not wait on each other.
        if (!pending_close_.empty()) {
            fail(pending_close_);
            return false;
        }
        const bool can_read = in_.size() < 2 * size_t(options_.max_frame);
        pollfd p{fd_, short(POLLOUT | (can_read ? POLLIN : 0)), 0};
        const Millis left = left_until(deadline);
        if (left.count() == 0) {
            fail("sending timed out");
            return false;
        }
        const int rc = poll(&p, 1, int(std::min<int64_t>(left.count(), INT_MAX)));
        if (rc > 0 && (p.revents & POLLIN)) read_some();
        if (state_ == State::closed) return false;
        if (rc > 0 && (p.revents & (POLLERR | POLLHUP)) && !(p.revents & POLLOUT)) {
            fail("peer closed the connection");
            return false;
        }
    }
    out_.clear();
    out_.trim(kKeepBuffer);
    return true;
}

void Connection::send_error(uint32_t seq, Status status, const std::string &message) {
    wire::encode_error(out_, limits_, seq, uint32_t(status), message);
    send_out(options_.reply_timeout);
}

Result Connection::call(uint32_t target, std::string_view selector, const Args &args, Kind kind, Millis timeout) {
    auto self = shared_from_this();
    if (state_ != State::open) return {Status::died, close_reason_.empty() ? "not connected" : close_reason_, {}};
    const bool oneway = kind == Kind::oneway;
    const uint32_t seq = next_seq();
    std::string why;
    if (!wire::encode_call(out_, limits_, oneway, seq, target, selector, args, *this, &why)) {
        out_.clear();
        log_line("cannot send %s: %s", std::string(selector).c_str(), why.c_str());
        return {Status::not_sendable, why, {}};
    }
    if (!send_out(timeout)) return {Status::died, close_reason_, {}};
    if (oneway) return {};
    waiting_.insert(seq);
    Result r = wait_reply(seq, Clock::now() + timeout);
    if (r.status == Status::timed_out) {
        log_line("%s to pid %d timed out after %lld ms", std::string(selector).c_str(), int(peer_pid_),
                 (long long)timeout.count());
        notify(Event::timed_out, std::string(selector));
    }
    if (state_ == State::open && has_buffered_frames() && hooks_.wake) hooks_.wake();
    return r;
}

Result Connection::wait_reply(uint32_t seq, Clock::time_point deadline) {
    for (;;) {
        if (auto it = replies_.find(seq); it != replies_.end()) {
            Result r = std::move(it->second);
            replies_.erase(it);
            waiting_.erase(seq);
            return r;
        }
        if (state_ == State::closed) {
            waiting_.erase(seq);
            return {Status::died, close_reason_, {}};
        }
        if (dispatch_one()) continue;
        const Millis left = left_until(deadline);
        if (left.count() == 0) {
            waiting_.erase(seq);
            return {Status::timed_out, "no reply in time", {}};
        }
        if (wait_readable(left)) read_some();
    }
}

// ---- receiving

bool Connection::wait_readable(Millis timeout) {
    if (state_ == State::closed) return false;
    pollfd p{fd_, POLLIN, 0};
    const int rc = poll(&p, 1, int(std::min<int64_t>(timeout.count(), INT_MAX)));
    return rc > 0;
}

void Connection::read_some() {
    if (state_ == State::closed || !pending_close_.empty()) return;
    size_t total = 0;
    while (total < (16u << 20)) {
        // Read a big frame in large pieces, but never reserve more than has a
        // chance to arrive: the length field is not trusted beyond the cap.
        size_t want = 64u << 10;
        size_t frame = 0;
        if (wire::frame_size(in_.data(), in_.size(), options_.max_frame, &frame, nullptr) && frame > in_.size())
            want = std::clamp(frame - in_.size(), want, size_t(4u << 20));
        uint8_t *p = in_.reserve_tail(want);
        const ssize_t n = ::recv(fd_, p, want, MSG_DONTWAIT);
        if (n > 0) {
            in_.commit(size_t(n));
            total += size_t(n);
            std::string why;
            if (!wire::frame_size(in_.data(), in_.size(), options_.max_frame, &frame, &why)) {
                fail(why);
                return;
            }
            if (size_t(n) < want) return;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // The frames already here are still served; the end comes after them.
        if (n == 0)
            pending_close_ = in_.empty() ? "peer closed the connection" : "peer closed the connection inside a frame";
        else
            pending_close_ = std::string("receive: ") + strerror(errno);
        return;
    }
}

bool Connection::has_buffered_frames() const {
    size_t size = 0;
    return state_ != State::closed &&
           (!pending_close_.empty() ||
            (wire::frame_size(in_.data(), in_.size(), options_.max_frame, &size, nullptr) && size != 0 &&
             in_.size() >= size));
}

bool Connection::dispatch_one() {
    if (state_ == State::closed) return false;
    size_t size = 0;
    std::string why;
    if (!wire::frame_size(in_.data(), in_.size(), options_.max_frame, &size, &why)) {
        fail(why);
        return false;
    }
    if (size == 0 || in_.size() < size) {
        if (!pending_close_.empty()) {
            const std::string reason = in_.empty() ? pending_close_ : "peer closed the connection inside a frame";
            fail(reason);
        }
        return false;
    }
    wire::Frame f;
    const wire::Decoded d = wire::decode(std::span<const uint8_t>(in_.data(), size), limits_, f, *this, &why);
    in_.consume(size);
    in_.trim(kKeepBuffer);
    switch (d) {
    case wire::Decoded::malformed: fail("malformed frame: " + why); break;
    case wire::Decoded::unauthenticated:
        log_line("dropped a frame from pid %d: %s", int(peer_pid_), why.c_str());
        if (f.kind == wire::FrameKind::hello) fail("hello not authenticated");
        else if (f.kind == wire::FrameKind::call) send_error(f.seq, Status::refused, why);
        break;
    case wire::Decoded::ok: handle(f); break;
    }
    return true;
}

void Connection::handle(wire::Frame &f) {
    using K = wire::FrameKind;
    if (state_ == State::awaiting_hello) {
        if (f.kind != K::hello) return fail("the first frame is not a hello");
        return handle_hello(f);
    }
    switch (f.kind) {
    case K::hello: return fail("a second hello");
    case K::call:
    case K::oneway:
        if (state_ != State::open) return fail("a call before the connection was accepted");
        return serve_call(f);
    case K::reply:
    case K::error:
        if (!waiting_.count(f.seq)) {
            log_line("discarded a reply from pid %d to call %u, which is no longer waited for", int(peer_pid_), f.seq);
            return;
        }
        if (f.kind == K::reply) replies_[f.seq] = Result{Status::ok, {}, std::move(f.value)};
        else replies_[f.seq] = Result{status_from_wire(f.status), std::move(f.message), {}};
        return;
    }
}

void Connection::handle_hello(const wire::Frame &f) {
    auto refuse = [&](const char *why) {
        log_line("refused a connection from pid %d: %s", int(peer_pid_), why);
        send_error(0, Status::refused, why);
        fail(std::string("refused: ") + why);
    };
    if (f.version != wire::kVersion) return refuse("unknown link version");
    if (!options_.token.empty() && !same_text(f.token, options_.token))
        return refuse(f.token.empty() ? "no token presented" : "wrong token");
    std::string why;
    if (!wire::encode_reply(out_, limits_, 0, Value(), *this, &why) || !send_out(options_.reply_timeout)) return;
    state_ = State::open;
    notify(Event::connected, {});
}

void Connection::serve_call(wire::Frame &f) {
    const bool oneway = f.kind == wire::FrameKind::oneway;
    auto refuse = [&](const std::string &why) {
        log_line("refused %s from pid %d: %s", f.selector.c_str(), int(peer_pid_), why.c_str());
        if (!oneway) send_error(f.seq, Status::refused, why);
    };
    std::shared_ptr<Receiver> r;
    if (f.target == 0) {
        r = root_;
    } else if (auto it = exports_.find(f.target); it != exports_.end()) {
        r = it->second.lock();
    }
    if (!r) return refuse(f.target == 0 ? "no root object" : "object " + std::to_string(f.target) + " has gone");
    const Method *m = r->find_method(f.selector);
    if (!m) return refuse("undeclared selector");
    if ((m->kind == Kind::oneway) != oneway)
        return refuse(oneway ? "a two-way method sent oneway" : "a oneway method sent two-way");
    std::string why;
    if (!Protocol::check_args(*m, f.args, &why)) return refuse(why);
    if (depth_ >= kMaxNesting) return refuse("calls nested too deeply");

    auto self = shared_from_this();
    Invocation inv(*this, *m, f.args, oneway);
    Value result;
    ++depth_;
    try {
        result = r->receive(inv);
    } catch (const std::exception &e) {
        inv.fail(std::string("exception: ") + e.what());
    } catch (...) {
        inv.fail("unknown exception");
    }
    --depth_;
    if (inv.failed()) log_line("%s from pid %d failed: %s", f.selector.c_str(), int(peer_pid_), inv.failure().c_str());
    if (oneway || state_ != State::open) return;
    if (inv.failed()) return send_error(f.seq, Status::failed, inv.failure());
    if (!wire::encode_reply(out_, limits_, f.seq, result, *this, &why)) {
        log_line("reply to %s not sendable: %s", f.selector.c_str(), why.c_str());
        return send_error(f.seq, Status::not_sendable, "reply not sendable: " + why);
    }
    send_out(options_.reply_timeout);
}

bool Connection::run_until(const std::function<bool()> &done, Millis timeout) {
    auto self = shared_from_this();
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (state_ == State::closed) return done();
        if (dispatch_one()) continue;
        const Millis left = left_until(deadline);
        if (left.count() == 0) return false;
        if (wait_readable(left)) read_some();
    }
    return true;
}

void Connection::pump() {
    if (state_ == State::closed) return;
    auto self = shared_from_this();
    read_some();
    while (dispatch_one()) {
    }
}

// ---- object references

bool Connection::put(const std::shared_ptr<Object> &o, uint8_t *side, uint32_t *id, std::string *why) {
    if (auto *p = dynamic_cast<Proxy *>(o.get())) {
        if (&p->connection() != this) {
            if (why) *why = "a proxy of another connection cannot be passed on";
            return false;
        }
        *side = 1;
        *id = p->id();
        return true;
    }
    auto r = std::dynamic_pointer_cast<Receiver>(o);
    if (!r) {
        if (why) *why = "the object is neither a receiver nor a proxy";
        return false;
    }
    *side = 0;
    if (r == root_) {
        *id = 0;
        return true;
    }
    if (auto it = export_ids_.find(r.get()); it != export_ids_.end()) {
        auto e = exports_.find(it->second);
        if (e != exports_.end() && e->second.lock() == r) {
            *id = it->second;
            return true;
        }
    }
    if (exports_.size() >= sweep_at_) {
        std::erase_if(exports_, [](const auto &e) { return e.second.expired(); });
        std::erase_if(export_ids_, [this](const auto &e) { return !exports_.count(e.second); });
        sweep_at_ = 2 * exports_.size() + 64;
    }
    if (next_export_ == 0) next_export_ = 1;
    *id = next_export_++;
    exports_[*id] = r;
    export_ids_[r.get()] = *id;
    return true;
}

std::shared_ptr<Object> Connection::get(uint8_t side, uint32_t id) {
    if (side == 0) return proxy_for(id);
    if (id == 0) return root_;
    if (auto it = exports_.find(id); it != exports_.end())
        if (auto r = it->second.lock()) return r;
    log_line("pid %d referred to object %u, which has gone", int(peer_pid_), id);
    return nullptr;
}

// ---- proxies

Result Proxy::checked(std::string_view selector, const Args &args, Kind kind) const {
    if (!protocol_) return {};
    const Method *m = protocol_->find(selector);
    std::string why;
    if (!m) why = std::string(selector) + " is not in protocol " + protocol_->name();
    else if (m->kind != kind) why = std::string(selector) + (kind == Kind::oneway ? " is two-way" : " is oneway");
    else Protocol::check_args(*m, args, &why);
    if (why.empty()) return {};
    log_line("not sent: %s", why.c_str());
    return {Status::refused, why, {}};
}

Result Proxy::call(std::string_view selector, Args args) { return call(selector, std::move(args), conn_->reply_timeout()); }

Result Proxy::call(std::string_view selector, Args args, Millis timeout) {
    if (Result r = checked(selector, args, Kind::two_way); !r.ok()) return r;
    return conn_->call(id_, selector, args, Kind::two_way, timeout);
}

Result Proxy::send(std::string_view selector, Args args) {
    if (Result r = checked(selector, args, Kind::oneway); !r.ok()) return r;
    return conn_->call(id_, selector, args, Kind::oneway, conn_->reply_timeout());
}

Result Proxy::invoke(std::string_view selector, Args args) {
    const Method *m = protocol_ ? protocol_->find(selector) : nullptr;
    if (m && m->kind == Kind::oneway) return send(selector, std::move(args));
    return call(selector, std::move(args));
}

}  // namespace sklink
