#include "platform/link/connection.h"

#include "platform/identity/real_user.h"
#include "platform/link/log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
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
// A server's connection stops reading calls while more than this of its
// output waits for the peer: a client that never reads cannot make the
// server queue replies without end.
constexpr size_t kOutputBacklog = 4u << 20;
// Bytes read ahead past the frame being received.
constexpr size_t kReadAhead = 1u << 20;
// Byte values this large are sent from where they are, not copied into the
// output first.
constexpr size_t kHoldBytes = 64u << 10;
// What a connection's socket may hold on its way to the peer.
constexpr size_t kSocketBuffer = 1u << 20;
// Received byte values this large are read straight into their own memory
// (up to the most a read reserves ahead of what has arrived).
constexpr size_t kApartBytes = 256u << 10;
constexpr size_t kApartMost = 4u << 20;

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
    if (server_side) hello_deadline_ = Clock::now() + options_.hello_timeout;
    out_.hold_from(kHoldBytes);
    scratch_.hold_from(kHoldBytes);
    // Room for a large value in the socket: sent in one call, not in a
    // dozen between polls. The system's cap applies; failing is harmless.
    const int sndbuf = int(kSocketBuffer);
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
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
            // Non-blocking: a server whose backlog is full answers EAGAIN
            // instead of holding us past the retry's deadline.
            fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
            reason = err == EAGAIN ? "the server registered as " + std::string(name) + " accepts no more clients"
                                   : "no server registered as " + std::string(name);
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
    if (cred.uid != real_user_uid() && cred.uid != 0) {
        ::close(fd);
        return refuse("the server runs as uid " + std::to_string(cred.uid) + ", neither the user nor root");
    }
    auto c = std::make_shared<Connection>(Private{}, fd, false, options, cred.pid, cred.uid);

    c->enqueue([&](wire::Buffer &b) {
        wire::encode_hello(b, c->limits_, options.token);
        return true;
    });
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
    if (proxies_.size() >= proxy_sweep_at_) {
        std::erase_if(proxies_, [](const auto &e) { return e.second.expired(); });
        proxy_sweep_at_ = 2 * proxies_.size() + 64;
    }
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
    const bool was_writing = !out_.empty();
    const bool before_hello = state_ == State::awaiting_hello;
    state_ = State::closed;
    close_reason_ = reason;
    if (reason != "closed") {
        // Unaccepted connections cost nothing to open: their lines are limited.
        if (before_hello && log_limit_) log_limited(*log_limit_, "connection with pid %d ended: %s", int(peer_pid_), reason.c_str());
        else log_line("connection with pid %d ended: %s", int(peer_pid_), reason.c_str());
    }
    if (was_writing && hooks_.want_write) hooks_.want_write(false);
    if (hooks_.closing) hooks_.closing();
    hooks_ = {};
    ::close(fd_);
    fd_ = -1;
    in_.clear();
    in_.trim(0);
    drop_apart();
    out_.clear();
    out_.trim(0);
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

// Sends what the socket takes now; false when the connection ended.
bool Connection::flush() {
    if (state_ == State::closed) return false;
    const bool had = !out_.empty();
    while (!out_.empty()) {
        constexpr size_t kPieces = 16;
        std::span<const uint8_t> parts[kPieces];
        iovec iov[kPieces];
        const size_t k = out_.gather(parts, kPieces);
        for (size_t i = 0; i < k; ++i) iov[i] = {const_cast<uint8_t *>(parts[i].data()), parts[i].size()};
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = k;
        const ssize_t n = ::sendmsg(fd_, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            out_.consume(size_t(n));
            last_sent_ = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        fail(n < 0 ? std::string("send: ") + strerror(errno) : "send made no progress");
        return false;
    }
    out_.trim(kKeepBuffer);
    if (had && hooks_.want_write) hooks_.want_write(false);
    return true;
}

void Connection::output_grew(size_t before) {
    if (before != 0 || out_.empty()) return;
    last_sent_ = Clock::now();  // the send time-out counts from here
    if (hooks_.want_write) hooks_.want_write(true);
}

// Encodes one frame behind the output already queued. The common case, an
// empty queue, encodes in place.
template <class Encode> bool Connection::enqueue(Encode &&encode) {
    const size_t before = out_.size();
    try {
        if (before == 0) {
            if (!encode(out_)) {
                out_.clear();
                return false;
            }
        } else {
            const bool ok = encode(scratch_);
            if (ok) out_.append(scratch_);
            scratch_.clear();
            scratch_.trim(kKeepBuffer);
            if (!ok) return false;
        }
    } catch (const std::bad_alloc &) {
        // The queue may hold part of the frame: nothing sane can follow it.
        fail("out of memory encoding a frame");
        return false;
    }
    output_grew(before);
    return true;
}

// Waits until the queued output is sent, taking in what the peer sends
// meanwhile (two sides sending big frames at once do not wait on each other).
// Ends the connection when the time is up or the peer takes nothing for the
// send time-out.
bool Connection::send_out(Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (!flush()) return false;
        if (out_.empty()) return true;
        if (!pending_close_.empty()) {
            fail(pending_close_);
            return false;
        }
        const auto now = Clock::now();
        // A server's peer gets its short send time-out; a client waits as long
        // as the call may (the server may be busy with another call).
        const auto stall = server_side_ ? last_sent_ + options_.send_timeout : deadline;
        if (now >= deadline || now >= stall) {
            fail("sending timed out");
            return false;
        }
        const bool can_read = buffered() < 2 * size_t(options_.max_frame);
        pollfd p{fd_, short(POLLOUT | (can_read ? POLLIN : 0)), 0};
        const int rc = poll(&p, 1, int(std::min<int64_t>(left_until(std::min(deadline, stall)).count(), INT_MAX)));
        if (rc > 0 && (p.revents & POLLIN)) read_some();
        if (state_ == State::closed) return false;
        if (rc > 0 && (p.revents & (POLLERR | POLLHUP)) && !(p.revents & (POLLOUT | POLLIN))) {
            fail("peer closed the connection");
            return false;
        }
    }
}

bool Connection::backlogged() const { return server_side_ && out_.size() > kOutputBacklog; }

bool Connection::wants_read() const { return state_ != State::closed && !backlogged(); }

// A server's connection sends what it can and leaves the rest queued for the
// poll loop (a peer that does not read waits alone, then is dropped); a
// client waits until its frame is out, as it has no one else to serve.
void Connection::queue_or_send() {
    if (server_side_) flush();
    else send_out(options_.reply_timeout);
}

void Connection::send_error(uint32_t seq, Status status, const std::string &message) {
    enqueue([&](wire::Buffer &b) {
        wire::encode_error(b, limits_, seq, uint32_t(status), message);
        return true;
    });
    queue_or_send();
}

Clock::time_point Connection::check_deadlines() {
    if (state_ == State::closed) return Clock::time_point::max();
    const auto now = Clock::now();
    auto next = Clock::time_point::max();
    if (state_ == State::awaiting_hello && server_side_) {
        if (now >= hello_deadline_) {
            fail("no valid hello within " + std::to_string(options_.hello_timeout.count()) + " ms");
            return next;
        }
        next = hello_deadline_;
    }
    if (!out_.empty() && server_side_) {
        const auto stall = last_sent_ + options_.send_timeout;
        if (now >= stall) {
            fail("the peer took no output for " + std::to_string(options_.send_timeout.count()) + " ms");
            return Clock::time_point::max();
        }
        next = std::min(next, stall);
    }
    return next;
}

Result Connection::call(uint32_t target, std::string_view selector, const Args &args, Kind kind, Millis timeout) {
    auto self = shared_from_this();
    if (state_ != State::open) return {Status::died, close_reason_.empty() ? "not connected" : close_reason_, {}};
    const bool oneway = kind == Kind::oneway;
    const uint32_t seq = next_seq();
    std::string why;
    if (!enqueue([&](wire::Buffer &b) {
            return wire::encode_call(b, limits_, oneway, seq, target, selector, args, *this, &why);
        })) {
        log_line("cannot send %s: %s", std::string(selector).c_str(), why.c_str());
        return {Status::not_sendable, why, {}};
    }
    if (oneway && server_side_) {
        // A server's oneway sends (notifications to a client) wait for
        // nobody, unless the client lets output pile up.
        if (!flush() || (backlogged() && !send_out(timeout))) return {Status::died, close_reason_, {}};
        return {};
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
        wait_io(left);
    }
}

// ---- receiving

// Waits for input or, with output queued, for room to send it; sends and
// reads what it can.
bool Connection::wait_io(Millis timeout) {
    if (state_ == State::closed) return false;
    const auto next = check_deadlines();
    if (state_ == State::closed) return false;
    if (next != Clock::time_point::max()) timeout = std::min(timeout, left_until(next) + 1ms);
    pollfd p{fd_, short(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
    const int rc = poll(&p, 1, int(std::min<int64_t>(timeout.count(), INT_MAX)));
    if (rc <= 0) {
        check_deadlines();
        return false;
    }
    if ((p.revents & POLLOUT) && !flush()) return false;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) read_some();
    return true;
}

uint32_t Connection::frame_cap() const {
    // Nobody may make a server hold more than a hello before it has one.
    return state_ == State::awaiting_hello ? std::min(wire::kMaxHelloFrame, options_.max_frame) : options_.max_frame;
}

// Once the first frame's beginning shows a large byte value still to come,
// its payload is read into memory of its own, which the decoded value then
// takes: the bytes are not copied out of the receive buffer again.
bool Connection::start_apart(size_t frame) {
    if (state_ != State::open || reading_apart_ || apart_have_ != 0 || frame < kApartBytes) return false;
    size_t at = 0;
    uint32_t len = 0;
    if (!wire::large_bytes_at(in_.data(), in_.size(), kApartBytes, &at, &len)) return false;
    if (len > kApartMost || at + len > frame || in_.size() >= at + len) return false;
    try {
        apart_.resize(len);
    } catch (const std::bad_alloc &) {
        drop_apart();
        return false;  // read in one piece as any other frame
    }
    const size_t early = in_.size() - at;
    if (early) std::memcpy(apart_.data(), in_.data() + at, early);
    in_.truncate(at);
    apart_at_ = at;
    apart_have_ = early;
    reading_apart_ = true;
    return true;
}

void Connection::drop_apart() {
    Bytes().swap(apart_);
    apart_at_ = apart_have_ = 0;
    reading_apart_ = false;
}

void Connection::read_some() {
    if (state_ == State::closed || !pending_close_.empty()) return;
    size_t total = 0;
    while (total < (16u << 20)) {
        // Read a big frame in large pieces, but never reserve more than has a
        // chance to arrive: the length field is not trusted beyond the cap.
        // Past a whole frame, only a little is read ahead.
        size_t want = state_ == State::awaiting_hello ? size_t(wire::kMaxHelloFrame) : size_t(64u << 10);
        size_t frame = 0;
        std::string why;
        if (!wire::frame_size(in_.data(), in_.size(), frame_cap(), &frame, &why)) {
            fail(why);
            return;
        }
        const size_t have = buffered();
        if (frame > have) want = std::clamp(frame - have, want, size_t(4u << 20));
        else if (frame != 0 && state_ == State::awaiting_hello) return;  // nothing more until the hello is checked
        else if (have >= std::max(frame, kReadAhead)) return;
        if (frame > have) start_apart(frame);
        uint8_t *p;
        if (reading_apart_) {
            want = apart_.size() - apart_have_;
            p = apart_.data() + apart_have_;
        } else {
            try {
                p = in_.reserve_tail(want);
            } catch (const std::bad_alloc &) {
                fail("out of memory for a frame of " + std::to_string(frame) + " bytes");
                return;
            }
        }
        const ssize_t n = ::recv(fd_, p, want, MSG_DONTWAIT);
        if (n > 0) {
            if (reading_apart_) {
                apart_have_ += size_t(n);
                reading_apart_ = apart_have_ < apart_.size();
            } else {
                in_.commit(size_t(n));
            }
            total += size_t(n);
            if (!wire::frame_size(in_.data(), in_.size(), frame_cap(), &frame, &why)) {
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
            pending_close_ = buffered() == 0 ? "peer closed the connection" : "peer closed the connection inside a frame";
        else
            pending_close_ = std::string("receive: ") + strerror(errno);
        return;
    }
}

bool Connection::has_buffered_frames() const {
    size_t size = 0;
    return state_ != State::closed &&
           (!pending_close_.empty() ||
            (wire::frame_size(in_.data(), in_.size(), frame_cap(), &size, nullptr) && size != 0 &&
             buffered() >= size && !reading_apart_));
}

bool Connection::dispatch_one() {
    if (state_ == State::closed) return false;
    size_t size = 0;
    std::string why;
    if (!wire::frame_size(in_.data(), in_.size(), frame_cap(), &size, &why)) {
        fail(why);
        return false;
    }
    if (size == 0 || buffered() < size || reading_apart_) {
        if (!pending_close_.empty()) {
            const std::string reason = buffered() == 0 ? pending_close_ : "peer closed the connection inside a frame";
            fail(reason);
        }
        return false;
    }
    const size_t here = size - apart_have_;  // the frame's bytes in in_
    wire::Frame f;
    wire::Decoded d;
    try {
        const wire::Spliced spliced{apart_at_, &apart_};
        d = wire::decode(std::span<const uint8_t>(in_.data(), here), limits_, f, *this, &why,
                         apart_have_ ? &spliced : nullptr);
    } catch (const std::bad_alloc &) {
        fail("out of memory decoding a frame of " + std::to_string(size) + " bytes");
        return false;
    }
    drop_apart();
    in_.consume(here);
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
    if (!enqueue([&](wire::Buffer &b) { return wire::encode_reply(b, limits_, 0, Value(), *this, &why); })) return;
    state_ = State::open;
    queue_or_send();
    if (state_ != State::open) return;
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
    if (!m) {
        // Only declared selectors are dispatched; a peer that tries others is
        // not one of ours: it is told, then dropped.
        refuse("undeclared selector");
        return fail("undeclared selector " + f.selector);
    }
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
    if (!enqueue([&](wire::Buffer &b) { return wire::encode_reply(b, limits_, f.seq, result, *this, &why); })) {
        log_line("reply to %s not sendable: %s", f.selector.c_str(), why.c_str());
        return send_error(f.seq, Status::not_sendable, "reply not sendable: " + why);
    }
    queue_or_send();
}

bool Connection::run_until(const std::function<bool()> &done, Millis timeout) {
    auto self = shared_from_this();
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (state_ == State::closed) return done();
        if (dispatch_one()) continue;
        const Millis left = left_until(deadline);
        if (left.count() == 0) return false;
        wait_io(left);
    }
    return true;
}

void Connection::pump() {
    if (state_ == State::closed) return;
    auto self = shared_from_this();
    if (!flush()) return;
    if (wants_read()) read_some();
    while (wants_read() && dispatch_one()) {
    }
    check_deadlines();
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
