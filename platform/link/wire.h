// The link's frames on the socket. Every number is little-endian.
//
//   frame   = header body [auth-data auth-length:u16]       (auth when flag 1)
//   header  = length:u32 kind:u8 flags:u8 reserved:u16 seq:u32 target:u32
//             (length counts the bytes after itself)
//   call, oneway = selector-length:u8 selector argc:u32 value*argc
//   reply   = value
//   error   = status:u32 message-length:u32 message
//   hello   = "SKLK" version:u16 token-length:u16 token
//   value   = tag:u8 payload; the tag is the Value::Type number:
//             0 nil, 1 bool (u8 0/1), 2 int32, 3 uint32, 4 int64, 5 double,
//             6 string (u32 length, UTF-8), 7 bytes (u32 length),
//             8 array (u32 count, values), 9 dict (u32 count, then per entry
//             u32 key length, UTF-8 key, value; keys ascending, no repeats),
//             10 object (side:u8 0 = the sender's object, 1 = the
//             receiver's; id:u32, 0 being the root object)
#pragma once

#include "platform/link/authenticator.h"
#include "platform/link/value.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace sklink::wire {

enum class FrameKind : uint8_t { call = 1, oneway = 2, reply = 3, error = 4, hello = 5 };

constexpr uint8_t kFlagAuth = 1;
constexpr uint16_t kVersion = 1;
constexpr char kHelloMagic[4] = {'S', 'K', 'L', 'K'};
constexpr size_t kMaxSelector = 255;
constexpr size_t kMaxToken = 256;
constexpr int kMaxDepth = 64;
// The largest frame accepted before the hello is: a hello with the longest
// token and room for its authentication data.
constexpr uint32_t kMaxHelloFrame = 1024;

#pragma pack(push, 1)
struct FrameHeader {
    uint32_t length;
    uint8_t kind;
    uint8_t flags;
    uint16_t reserved;
    uint32_t seq;
    uint32_t target;
};
#pragma pack(pop)
static_assert(sizeof(FrameHeader) == 16);
static_assert(offsetof(FrameHeader, kind) == 4);
static_assert(offsetof(FrameHeader, seq) == 8);
static_assert(offsetof(FrameHeader, target) == 12);
constexpr size_t kHeaderSize = sizeof(FrameHeader);
constexpr uint32_t kMinLength = kHeaderSize - 4;

// A byte buffer that grows without zero-filling and drops bytes from the front
// cheaply (the receive side consumes whole frames). A sending buffer may hold
// large byte values by reference instead of copying them: its bytes are then
// its own with each held value spliced in at its place, as gather() gives them.
class Buffer {
public:
    // The front's bytes: all of them unless values are held, else those
    // before the first held value.
    const uint8_t *data() const { return buf_.get() + head_; }
    uint8_t *data() { return buf_.get() + head_; }
    size_t size() const { return tail_ - head_ + held_bytes_; }
    bool empty() const { return size() == 0; }
    void clear() {
        head_ = tail_ = 0;
        held_.clear();
        held_bytes_ = 0;
    }
    // Room for n more bytes at the end; commit() what was written there.
    uint8_t *reserve_tail(size_t n);
    void commit(size_t n) { tail_ += n; }
    void append(const void *p, size_t n) {
        if (n) std::memcpy(reserve_tail(n), p, n);
        tail_ += n;
    }
    // Appends another buffer's bytes, its held values still held.
    void append(const Buffer &o);
    void consume(size_t n);
    // Keeps the first n bytes (a buffer that holds no values).
    void truncate(size_t n) { tail_ = head_ + std::min(n, tail_ - head_); }
    // Gives back a large allocation once the buffer is empty.
    void trim(size_t keep);

    // Byte values of at least n bytes are held rather than copied (0, the
    // default: every value is copied).
    void hold_from(size_t n) { hold_min_ = n; }
    bool holds(size_t n) const { return hold_min_ != 0 && n >= hold_min_; }
    // Appends a value's bytes by reference; they must not change while held.
    void hold(std::shared_ptr<const Bytes> b);
    // The bytes in order as at most `max` pieces (all of them when max is at
    // least pieces()); returns how many were filled.
    size_t gather(std::span<const uint8_t> *out, size_t max) const;
    size_t pieces() const { return 2 * held_.size() + 1; }

private:
    struct Held {
        size_t at;  // the offset in buf_ it goes before
        std::shared_ptr<const Bytes> bytes;
        size_t done;  // bytes of it already consumed
    };
    std::unique_ptr<uint8_t[]> buf_;
    size_t cap_ = 0, head_ = 0, tail_ = 0;
    std::deque<Held> held_;
    size_t held_bytes_ = 0, hold_min_ = 0;
};

// Turns object references into wire references and back; the connection
// implements it with its tables of exported objects and proxies.
class RefCodec {
public:
    virtual ~RefCodec() = default;
    // False (with why) for an object that cannot be sent on this connection.
    virtual bool put(const std::shared_ptr<Object> &o, uint8_t *side, uint32_t *id, std::string *why) = 0;
    // The object for a reference; nullptr for one of ours that has gone.
    virtual std::shared_ptr<Object> get(uint8_t side, uint32_t id) = 0;
};

struct Limits {
    uint32_t max_frame = 0;                // largest accepted value of the length field
    Authenticator *authenticator = nullptr;  // signs sent frames, checks received ones
    // Memory a decoded frame may take (its values' slots and contents); 0 is
    // twice max_frame. A frame of a million nils is a few MB, not gigabytes.
    size_t max_decoded = 0;
};

// Encoders: each writes one whole frame into `out` (cleared first). False,
// with why, when a value cannot be sent or the frame would pass the cap.
bool encode_call(Buffer &out, const Limits &lim, bool oneway, uint32_t seq, uint32_t target, std::string_view selector,
                 const Args &args, RefCodec &refs, std::string *why);
bool encode_reply(Buffer &out, const Limits &lim, uint32_t seq, const Value &value, RefCodec &refs, std::string *why);
void encode_error(Buffer &out, const Limits &lim, uint32_t seq, uint32_t status, std::string_view message);
void encode_hello(Buffer &out, const Limits &lim, std::string_view token);

struct Frame {
    FrameKind kind = FrameKind::reply;
    uint8_t flags = 0;
    uint32_t seq = 0;
    uint32_t target = 0;
    std::string selector;  // call, oneway
    Args args;             // call, oneway
    Value value;           // reply
    uint32_t status = 0;   // error
    std::string message;   // error
    uint16_t version = 0;  // hello
    std::string token;     // hello
};

// The size of the frame starting at p (header included) once its length field
// is there (*size 0 while fewer than 4 bytes are), or false with why for a
// length below the header or above the cap.
bool frame_size(const uint8_t *p, size_t avail, uint32_t max_frame, size_t *size, std::string *why);

// Where the first large byte value of a frame's beginning starts: a call or
// reply whose values before it are numbers, bools, nils or smaller byte
// values. True, with the offset of its first byte and its length, when one of
// at least `min` bytes has its length field within `avail`.
bool large_bytes_at(const uint8_t *p, size_t avail, size_t min, size_t *at, uint32_t *len);

// A frame received in two parts: the byte value's payload that starts at `at`
// was read into `bytes`, the frame's other bytes lie around it.
struct Spliced {
    size_t at = 0;
    Bytes *bytes = nullptr;  // moved into the decoded value
};

enum class Decoded { ok, malformed, unauthenticated };
// Decodes one whole frame. Every length and count is checked against what is
// there and against the memory it would take before anything is allocated; a
// call carries at most one argument per colon of its selector.
// On `unauthenticated` the header fields of `out` are filled, nothing else.
// With `spliced`, `frame` is the frame without that payload.
Decoded decode(std::span<const uint8_t> frame, const Limits &lim, Frame &out, RefCodec &refs, std::string *why,
               const Spliced *spliced = nullptr);

bool valid_utf8(std::string_view s);
bool valid_selector(std::string_view s);

}  // namespace sklink::wire
