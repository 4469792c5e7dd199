/*
 * Turns calls, replies, errors and hellos into byte frames and back, over a growable buffer that
 * can carry large byte values by reference. On the way out, begin writes a header with a blank
 * length, the encoders add the body, and finish signs the frame if asked and fills the length in.
 * On the way in, frame_size tells where a frame ends, large_bytes_at may find a payload that can
 * be read apart, and decode checks length, flags and authentication before Reader walks the body.
 * Object references pass through the caller's RefCodec in both directions.
 */
#include "platform/link/wire.h"

#include <algorithm>

namespace sklink::wire {

// ---- Buffer

uint8_t *Buffer::reserve_tail(size_t n) {
    // Fast path: nothing moves, so pointers into the buffer stay good. On both paths below they go
    // stale, which is why a span from gather or data must not be kept across an append.
    if (cap_ - tail_ >= n) return buf_.get() + tail_;
    const size_t used = tail_ - head_;
    // Consumed space at the front is enough: slide the live bytes down instead of allocating. The
    // ranges may overlap, hence memmove.
    if (head_ > 0 && cap_ - used >= n) {
        std::memmove(buf_.get(), buf_.get() + head_, used);
    } else {
        // Doubling keeps repeated small appends cheap. With cap_ 4096, 4000 bytes in use and n
        // 200, the new block is 8192 bytes; a first append gets at least 4096.
        const size_t cap = std::max({cap_ * 2, used + n, size_t(4096)});
        std::unique_ptr<uint8_t[]> nb(new uint8_t[cap]);
        // Before the first allocation buf_ is null, and memcpy must not be given a null pointer
        // even for zero bytes.
        if (used) std::memcpy(nb.get(), buf_.get() + head_, used);
        buf_ = std::move(nb);
        cap_ = cap;
    }
    // The live bytes now start at offset 0, so each held value's offset shifts by the old head_.
    // This has to happen before head_ is reset.
    for (Held &h : held_) h.at -= head_;
    head_ = 0;
    tail_ = used;
    return buf_.get() + tail_;
}

// Copies the other buffer's own bytes run by run and re-registers each held value at the tail_
// reached by then, so the order of the bytes is kept. A value already partly consumed there keeps
// its done count, and only its remainder is added to the size.
void Buffer::append(const Buffer &o) {
    size_t pos = o.head_;
    for (const Held &h : o.held_) {
        append(o.buf_.get() + pos, h.at - pos);
        held_.push_back({tail_, h.bytes, h.done});
        held_bytes_ += h.bytes->size() - h.done;
        pos = h.at;
    }
    append(o.buf_.get() + pos, o.tail_ - pos);
}

// Eats own bytes up to the next held value, then that value's bytes, and repeats. With 10 own
// bytes before a held value of 100, consume(30) moves head_ by 10 and sets done to 20. Asking for
// more than there is simply empties the buffer.
void Buffer::consume(size_t n) {
    while (n) {
        const size_t stop = held_.empty() ? tail_ : held_.front().at;
        const size_t k = std::min(n, stop - head_);
        head_ += k;
        n -= k;
        if (!n || held_.empty()) break;
        Held &h = held_.front();
        const size_t m = std::min(n, h.bytes->size() - h.done);
        h.done += m;
        held_bytes_ -= m;
        n -= m;
        // Dropping the entry gives up this buffer's share of the value.
        if (h.done == h.bytes->size()) held_.pop_front();
    }
    // Start again at offset 0 so that the whole capacity is usable without a memmove. Not while a
    // value is held, since its offset refers to the present layout.
    if (head_ == tail_ && held_.empty()) head_ = tail_ = 0;
}

void Buffer::trim(size_t keep) {
    // Empty also means that no value is held, because hold refuses empty ones; so no offset into
    // the freed block is left behind.
    if (empty() && cap_ > keep) {
        buf_.reset();
        cap_ = head_ = tail_ = 0;
    }
}

void Buffer::hold(std::shared_ptr<const Bytes> b) {
    // An empty value adds no bytes, and an entry for it would yield an empty piece in gather and
    // break the rule that a buffer of size 0 holds nothing.
    if (!b || b->empty()) return;
    held_bytes_ += b->size();
    // No bytes are copied: the entry marks the present tail_ as the place where the value belongs,
    // and later appends land after it.
    held_.push_back({tail_, std::move(b), 0});
}

// Own bytes and held values alternate, with empty runs left out, so two values held back to back
// give two pieces. The count is therefore at most one run before each value, the value itself and
// one last run, as pieces() says. The spans are valid only until the buffer next changes.
size_t Buffer::gather(std::span<const uint8_t> *out, size_t max) const {
    size_t n = 0, pos = head_;
    for (const Held &h : held_) {
        if (n < max && h.at > pos) out[n++] = {buf_.get() + pos, h.at - pos};
        if (n == max) return n;
        out[n++] = {h.bytes->data() + h.done, h.bytes->size() - h.done};
        pos = h.at;
    }
    if (n < max && tail_ > pos) out[n++] = {buf_.get() + pos, tail_ - pos};
    return n;
}

// ---- encoding

namespace {

// The put and get helpers shift bytes explicitly, so the wire stays little-endian whatever the
// host's own order, and no aligned address is needed.
void put_u16(Buffer &b, uint16_t v) {
    const uint8_t x[2] = {uint8_t(v), uint8_t(v >> 8)};
    b.append(x, 2);
}
void put_u32(Buffer &b, uint32_t v) {
    const uint8_t x[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    b.append(x, 4);
}
void put_u64(Buffer &b, uint64_t v) {
    put_u32(b, uint32_t(v));
    put_u32(b, uint32_t(v >> 32));
}
void put_u8(Buffer &b, uint8_t v) { b.append(&v, 1); }

// Each byte is widened to unsigned before the shift; as a plain int, a high byte shifted by 24
// would run into the sign bit.
uint32_t get_u32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t get_u16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// Checks before it writes, so a refused string leaves no length behind in the buffer.
bool put_text(Buffer &b, std::string_view s, std::string *why) {
    if (s.size() > UINT32_MAX || !valid_utf8(s)) {
        if (why) *why = "string is not valid UTF-8";
        return false;
    }
    put_u32(b, uint32_t(s.size()));
    b.append(s.data(), s.size());
    return true;
}

// Writes the 16 header bytes in wire order. Clearing also lets go of any values held from an
// earlier frame.
void begin(Buffer &b, FrameKind kind, uint32_t seq, uint32_t target) {
    b.clear();
    put_u32(b, 0);  // patched by finish
    put_u8(b, uint8_t(kind));
    put_u8(b, 0);
    put_u16(b, 0);
    put_u32(b, seq);
    put_u32(b, target);
}

bool finish(Buffer &b, const Limits &lim, std::string *why) {
    if (lim.authenticator) {
        // Set before signing, so that the signature covers the flag. Offset 5 is the flags byte of
        // the header.
        b.data()[5] |= kFlagAuth;  // signed too
        // The frame starts with its header, never with a held value.
        std::vector<std::span<const uint8_t>> parts(b.pieces());
        // pieces() is the upper bound; shrink to the number really filled.
        parts.resize(b.gather(parts.data(), parts.size()));
        // The length field is left out of what is signed: it is still 0 here and gets its value
        // only once the signature's size is known. decode skips the same four bytes when it
        // verifies.
        parts[0] = parts[0].subspan(4);
        const std::vector<uint8_t> sig = lim.authenticator->sign(parts);
        // The spans in parts point into the buffer, and this append may move it, so they must not
        // be used from here on.
        b.append(sig.data(), std::min(sig.size(), size_t(UINT16_MAX)));
        // The size goes last, after the data, so that decode can find it from the end of the frame
        // without first parsing the body.
        put_u16(b, uint16_t(std::min(sig.size(), size_t(UINT16_MAX))));
    }
    // Held values count too. A reply of nil is 16 header bytes and one tag, 17 in all, so its
    // length is 13. The comparison is made in size_t, before the number is narrowed to the four
    // bytes of the field.
    const size_t length = b.size() - 4;
    if (length > lim.max_frame) {
        if (why) *why = "frame of " + std::to_string(length) + " bytes exceeds the cap of " + std::to_string(lim.max_frame);
        return false;
    }
    const uint8_t x[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
    std::memcpy(b.data(), x, 4);
    return true;
}

// Writes the tag, then the payload, calling itself for the elements of arrays and dictionaries. On
// false the buffer is left with part of a frame, which must not be sent.
bool put_value(Buffer &b, const Value &v, RefCodec &refs, int depth, std::string *why) {
    using T = Value::Type;
    // Top-level values have depth 0, so 64 levels of nesting pass and the next is refused.
    // Reader::value applies the same limit, and it bounds the recursion on both sides.
    if (depth > kMaxDepth) {
        if (why) *why = "values nested too deeply";
        return false;
    }
    put_u8(b, uint8_t(v.type()));
    switch (v.type()) {
    case T::nil: return true;
    case T::boolean: put_u8(b, v.as_bool() ? 1 : 0); return true;
    case T::int32: put_u32(b, uint32_t(v.as_i32())); return true;
    case T::uint32: put_u32(b, v.as_u32()); return true;
    case T::int64: put_u64(b, uint64_t(v.as_i64())); return true;
    case T::real: {
        const double d = v.as_double();
        uint64_t bits;
        // Copies the bit pattern, so NaNs and negative zero are carried as they are.
        std::memcpy(&bits, &d, 8);
        put_u64(b, bits);
        return true;
    }
    case T::string: return put_text(b, v.as_string(), why);
    case T::bytes: {
        const Bytes &bytes = v.as_bytes();
        if (bytes.size() > UINT32_MAX) {
            if (why) *why = "bytes value too large";
            return false;
        }
        put_u32(b, uint32_t(bytes.size()));
        // The length above is always in the buffer's own bytes; only the payload may go by
        // reference. The shared pointer keeps it alive until it has been consumed or the buffer is
        // cleared.
        if (b.holds(bytes.size())) b.hold(v.shared_bytes());
        else b.append(bytes.data(), bytes.size());
        return true;
    }
    case T::array: {
        const Array &a = v.as_array();
        put_u32(b, uint32_t(a.size()));
        for (const Value &e : a)
            if (!put_value(b, e, refs, depth + 1, why)) return false;
        return true;
    }
    case T::dict: {
        const Dict &d = v.as_dict();
        put_u32(b, uint32_t(d.size()));
        // A std::map is walked in ascending key order, which is the order the decoder insists on.
        for (const auto &[k, e] : d)
            if (!put_text(b, k, why) || !put_value(b, e, refs, depth + 1, why)) return false;
        return true;
    }
    case T::object: {
        uint8_t side = 0;
        uint32_t id = 0;
        if (!refs.put(v.as_object(), &side, &id, why)) return false;
        put_u8(b, side);
        put_u32(b, id);
        return true;
    }
    }
    return false;
}

}  // namespace

bool encode_call(Buffer &out, const Limits &lim, bool oneway, uint32_t seq, uint32_t target, std::string_view selector,
                 const Args &args, RefCodec &refs, std::string *why) {
    // Checked before begin, so a bad selector leaves the old contents of out untouched. Its limit
    // of 255 characters also makes the size fit the one-byte length written below.
    if (!valid_selector(selector)) {
        if (why) *why = "invalid selector";
        return false;
    }
    begin(out, oneway ? FrameKind::oneway : FrameKind::call, seq, target);
    put_u8(out, uint8_t(selector.size()));
    out.append(selector.data(), selector.size());
    put_u32(out, uint32_t(args.size()));
    for (const Value &a : args)
        if (!put_value(out, a, refs, 0, why)) return false;
    return finish(out, lim, why);
}

bool encode_reply(Buffer &out, const Limits &lim, uint32_t seq, const Value &value, RefCodec &refs, std::string *why) {
    begin(out, FrameKind::reply, seq, 0);
    return put_value(out, value, refs, 0, why) && finish(out, lim, why);
}

void encode_error(Buffer &out, const Limits &lim, uint32_t seq, uint32_t status, std::string_view message) {
    begin(out, FrameKind::error, seq, 0);
    put_u32(out, status);
    // Cut first and checked afterwards, so the check sees exactly the text to be sent. put_text
    // would refuse invalid text and leave the frame without its message, hence the substitute.
    message = message.substr(0, 4096);
    std::string text(message);
    if (!valid_utf8(text)) text = "(message not UTF-8)";
    put_text(out, text, nullptr);
    finish(out, lim, nullptr);
}

void encode_hello(Buffer &out, const Limits &lim, std::string_view token) {
    begin(out, FrameKind::hello, 0, 0);
    out.append(kHelloMagic, 4);
    put_u16(out, kVersion);
    // decode refuses a hello whose token is longer than this. At the limit the frame is 16 + 4 + 2
    // + 2 + 256 = 280 bytes before any authentication data.
    token = token.substr(0, kMaxToken);
    put_u16(out, uint16_t(token.size()));
    out.append(token.data(), token.size());
    finish(out, lim, nullptr);
}

// ---- decoding

namespace {

// A cursor over a frame's body. Each read checks that the bytes are there before it moves p and
// left together; a failure stores its reason and returns false, and the caller must stop there, as
// outputs may be half filled.
struct Reader {
    const uint8_t *p;
    size_t left;
    std::string *why;
    size_t budget;  // bytes of memory the values may still take
    const uint8_t *splice_at = nullptr;  // where a payload read apart belongs
    Bytes *spliced = nullptr;
    size_t ahead = 0;  // its size until the reading reaches it

    bool charge(size_t n) {
        // Compared before subtracting, so budget cannot wrap below zero.
        if (n > budget) return fail("the frame decodes to more memory than allowed");
        budget -= n;
        return true;
    }
    // n values of at least `each` wire bytes: they must fit what is left of
    // the frame (a payload read apart included, as in one piece) and the
    // memory allowance.
    bool count(uint32_t n, size_t each, size_t slot, const char *what) {
        // Divides rather than multiplying n, which comes from the wire, so nothing can overflow.
        // With 12 bytes left and entries of at least 5, a count of 2 passes and 3 fails.
        if (n > (left + ahead) / each) return fail(what);
        return charge(size_t(n) * slot);
    }

    bool fail(const char *what) {
        if (why) *why = what;
        return false;
    }
    bool need(size_t n, const char *what) { return n <= left || fail(what); }
    bool u8(uint8_t *v, const char *what) {
        if (!need(1, what)) return false;
        *v = *p++;
        --left;
        return true;
    }
    bool u16(uint16_t *v, const char *what) {
        if (!need(2, what)) return false;
        *v = get_u16(p);
        p += 2;
        left -= 2;
        return true;
    }
    bool u32(uint32_t *v, const char *what) {
        if (!need(4, what)) return false;
        *v = get_u32(p);
        p += 4;
        left -= 4;
        return true;
    }
    bool u64(uint64_t *v, const char *what) {
        uint32_t lo, hi;
        if (!u32(&lo, what) || !u32(&hi, what)) return false;
        *v = uint64_t(hi) << 32 | lo;
        return true;
    }
    bool raw(size_t n, std::string *s, const char *what) {
        if (!need(n, what)) return false;
        // Charged before the string allocates, so a length alone cannot make it take memory beyond
        // the allowance.
        if (!charge(n)) return false;
        s->assign(reinterpret_cast<const char *>(p), n);
        p += n;
        left -= n;
        return true;
    }
    bool text(std::string *s, const char *what) {
        uint32_t n;
        if (!u32(&n, what) || !raw(n, s, what)) return false;
        return valid_utf8(*s) || fail("string is not valid UTF-8");
    }

    // The counterpart of put_value: reads a tag, then its payload, recursing for arrays and
    // dictionaries. A tag outside the known types matches no case and ends at the failure after
    // the switch.
    bool value(Value *out, RefCodec &refs, int depth) {
        using T = Value::Type;
        if (depth > kMaxDepth) return fail("values nested too deeply");
        uint8_t tag;
        if (!u8(&tag, "value cut short")) return false;
        switch (T(tag)) {
        case T::nil: *out = Value(); return true;
        case T::boolean: {
            uint8_t b;
            if (!u8(&b, "bool cut short")) return false;
            // Each bool has just one encoding; 2 is refused rather than read as true.
            if (b > 1) return fail("bool is neither 0 nor 1");
            *out = Value(b == 1);
            return true;
        }
        case T::int32:
        case T::uint32: {
            uint32_t v;
            if (!u32(&v, "number cut short")) return false;
            *out = T(tag) == T::int32 ? Value(int32_t(v)) : Value(v);
            return true;
        }
        case T::int64:
        case T::real: {
            uint64_t v;
            if (!u64(&v, "number cut short")) return false;
            if (T(tag) == T::int64) {
                *out = Value(int64_t(v));
            } else {
                double d;
                std::memcpy(&d, &v, 8);
                *out = Value(d);
            }
            return true;
        }
        case T::string: {
            std::string s;
            if (!text(&s, "string cut short")) return false;
            *out = Value(std::move(s));
            return true;
        }
        case T::bytes: {
            uint32_t n;
            if (!u32(&n, "bytes cut short")) return false;
            // The payload is not in this frame, so right after its length field p stands exactly
            // where it was taken out. The length read must equal the size of the bytes read apart.
            if (spliced && p == splice_at) {
                if (n != spliced->size()) return fail("bytes cut short");
                if (!charge(n)) return false;
                *out = Value(std::move(*spliced));
                // Marks the payload as used, so it cannot be taken twice; decode fails a frame in
                // which this is still set at the end. With ahead at 0, later counts are measured
                // against the remaining bytes alone.
                spliced = nullptr;
                ahead = 0;
                return true;
            }
            if (!need(n, "bytes cut short") || !charge(n)) return false;
            *out = Value(bytes_from(p, n));
            p += n;
            left -= n;
            return true;
        }
        case T::array: {
            uint32_t n;
            if (!u32(&n, "array cut short")) return false;
            if (!count(n, 1, sizeof(Value), "array count exceeds the frame")) return false;  // a value takes a byte
            Array a;
            // Allocates only after count has tied n to the frame's bytes and charged the slots.
            a.reserve(n);
            for (uint32_t i = 0; i < n; ++i) {
                a.emplace_back();
                if (!value(&a.back(), refs, depth + 1)) return false;
            }
            *out = Value(std::move(a));
            return true;
        }
        case T::dict: {
            uint32_t n;
            if (!u32(&n, "dictionary cut short")) return false;
            // An entry takes a key length and a value tag; in memory, a map node.
            constexpr size_t kNode = sizeof(Value) + sizeof(std::string) + 4 * sizeof(void *);
            if (!count(n, 5, kNode, "dictionary count exceeds the frame")) return false;
            Dict d;
            for (uint32_t i = 0; i < n; ++i) {
                std::string key;
                if (!text(&key, "dictionary key cut short")) return false;
                // The last key in the map is the greatest so far, so this refuses both a smaller
                // key and an equal one. It also makes the end hint below always right, and each
                // insertion cheap.
                if (!d.empty() && !(std::prev(d.end())->first < key))
                    return fail("dictionary keys out of order or repeated");
                Value v;
                if (!value(&v, refs, depth + 1)) return false;
                d.emplace_hint(d.end(), std::move(key), std::move(v));
            }
            *out = Value(std::move(d));
            return true;
        }
        case T::object: {
            uint8_t side;
            uint32_t id;
            if (!u8(&side, "object cut short") || !u32(&id, "object cut short")) return false;
            if (side > 1) return fail("bad object side");
            *out = Value(refs.get(side, id));
            return true;
        }
        }
        return fail("unknown value tag");
    }
};

}  // namespace

bool frame_size(const uint8_t *p, size_t avail, uint32_t max_frame, size_t *size, std::string *why) {
    *size = 0;
    // Success with size 0 means that more bytes are needed, not that the frame is empty.
    if (avail < 4) return true;
    const uint32_t length = get_u32(p);
    if (length < kMinLength) {
        if (why) *why = "frame length " + std::to_string(length) + " is shorter than a header";
        return false;
    }
    // Needs only the first four bytes, so an oversize frame is refused before its body is
    // buffered. An accepted length of 13 gives a size of 17, the length field included.
    if (length > max_frame) {
        if (why) *why = "oversize frame of " + std::to_string(length) + " bytes (cap " + std::to_string(max_frame) + ")";
        return false;
    }
    *size = size_t(length) + 4;
    return true;
}

// Steps over the leading values without decoding them. For a call of put: with one large argument,
// the selector ends at 21, the argument count at 25, the tag at 26 and the length at 30, so *at is
// 30. False can also mean that too little has arrived yet, so the answer may change with more
// bytes.
bool large_bytes_at(const uint8_t *p, size_t avail, size_t min, size_t *at, uint32_t *len) {
    using T = Value::Type;
    if (avail < kHeaderSize) return false;
    size_t off = kHeaderSize;
    uint32_t values = 1;
    if (p[4] == uint8_t(FrameKind::call) || p[4] == uint8_t(FrameKind::oneway)) {
        if (avail - off < 1) return false;
        off += 1 + size_t(p[off]);
        if (avail < off || avail - off < 4) return false;
        values = get_u32(p + off);
        off += 4;
    } else if (p[4] != uint8_t(FrameKind::reply)) {
        return false;
    }
    for (uint32_t i = 0; i < values && off < avail; ++i) {
        size_t skip = 0;
        switch (T(p[off++])) {
        case T::nil: break;
        case T::boolean: skip = 1; break;
        case T::int32:
        case T::uint32: skip = 4; break;
        case T::int64:
        case T::real: skip = 8; break;
        case T::bytes: {
            if (avail - off < 4) return false;
            const uint32_t n = get_u32(p + off);
            off += 4;
            if (n >= min) {
                *at = off;
                *len = n;
                return true;
            }
            skip = n;
            break;
        }
        // Strings, arrays, dictionaries and objects end the search, as do unknown tags; the frame
        // is then simply read in one piece.
        default: return false;
        }
        if (avail - off < skip) return false;
        off += skip;
    }
    return false;
}

Decoded decode(std::span<const uint8_t> frame, const Limits &lim, Frame &out, RefCodec &refs, std::string *why,
               const Spliced *spliced) {
    const size_t apart = spliced ? spliced->bytes->size() : 0;
    // The size test comes first, since the length field can be read only if it is there. The field
    // counts the whole frame, so a payload read apart is added back before comparing.
    if (frame.size() < kHeaderSize || get_u32(frame.data()) != frame.size() + apart - 4 ||
        (spliced && (spliced->at < kHeaderSize || spliced->at > frame.size()))) {
        if (why) *why = "frame length does not match its bytes";
        return Decoded::malformed;
    }
    if (spliced && (frame[5] & kFlagAuth)) {
        // Authentication data that does not lie wholly after the payload
        // makes a bad frame; it is judged whole, as it would be in one piece.
        const size_t after = frame.size() - spliced->at;
        // The last two bytes give the size of the authentication data. That data and its length
        // field must both fit in the bytes behind the payload, or the offsets used further down
        // would not hold.
        if (after < 2 || size_t(get_u16(frame.data() + frame.size() - 2)) + 2 > after) {
            std::vector<uint8_t> whole(frame.begin(), frame.begin() + long(spliced->at));
            whole.insert(whole.end(), spliced->bytes->begin(), spliced->bytes->end());
            whole.insert(whole.end(), frame.begin() + long(spliced->at), frame.end());
            // Passing no splice keeps this to a single extra call. The copy may be dropped on
            // return, because the decoded values own their bytes.
            return decode(whole, lim, out, refs, why, nullptr);
        }
    }
    const uint8_t *h = frame.data();
    out.kind = FrameKind(h[4]);
    out.flags = h[5];
    out.seq = get_u32(h + 8);
    out.target = get_u32(h + 12);
    if (h[4] < uint8_t(FrameKind::call) || h[4] > uint8_t(FrameKind::hello)) {
        if (why) *why = "unknown frame kind " + std::to_string(h[4]);
        return Decoded::malformed;
    }
    if ((out.flags & ~kFlagAuth) != 0 || get_u16(h + 6) != 0) {
        if (why) *why = "unknown frame flags";
        return Decoded::malformed;
    }
    size_t end = frame.size();
    if (out.flags & kFlagAuth) {
        // SIZE_MAX stands for a frame too short to hold even the length field. Testing it first
        // keeps the subtraction on the next line from wrapping.
        const size_t n = end >= kHeaderSize + 2 ? get_u16(h + end - 2) : SIZE_MAX;
        if (n == SIZE_MAX || n > end - kHeaderSize - 2) {
            if (why) *why = "authentication data cut short";
            return Decoded::malformed;
        }
        // From here end is where the body stops. A signed reply of nil with 32 bytes of data is 51
        // bytes long, and end becomes 51 - 34 = 17.
        end -= n + 2;
        if (lim.authenticator) {
            // Must cover the same bytes in the same order as finish signed: everything after the
            // length field up to the authentication data, with a payload read apart put back in
            // its place.
            const std::span<const uint8_t> whole[] = {frame.subspan(4, end - 4)};
            const std::span<const uint8_t> split[] = {frame.subspan(4, spliced ? spliced->at - 4 : 0),
                                                      spliced ? std::span<const uint8_t>(*spliced->bytes)
                                                              : std::span<const uint8_t>(),
                                                      frame.subspan(spliced ? spliced->at : 0,
                                                                    spliced ? end - spliced->at : 0)};
            const Authenticator::Components parts = spliced ? Authenticator::Components(split)
                                                            : Authenticator::Components(whole);
            // Comes before the body is read, so a frame that fails here creates no values and
            // looks up no object references.
            if (!lim.authenticator->verify(parts, frame.subspan(end, n))) {
                if (why) *why = "authentication data does not match";
                return Decoded::unauthenticated;
            }
        }
    } else if (lim.authenticator) {
        if (why) *why = "frame carries no authentication data";
        return Decoded::unauthenticated;
    }

    // The reader stops at end, so authentication data can never be taken for values.
    Reader r{h + kHeaderSize, end - kHeaderSize, why, lim.max_decoded ? lim.max_decoded : 2 * size_t(lim.max_frame)};
    if (spliced) {
        r.splice_at = h + spliced->at;
        r.spliced = spliced->bytes;
        r.ahead = apart;
    }
    bool ok = false;
    switch (out.kind) {
    case FrameKind::call:
    case FrameKind::oneway: {
        uint8_t n;
        uint32_t argc;
        ok = r.u8(&n, "selector cut short") && r.raw(n, &out.selector, "selector cut short");
        // Must precede the count of colons, which relies on the selector's text.
        if (ok && !valid_selector(out.selector)) ok = r.fail("invalid selector");
        ok = ok && r.u32(&argc, "argument count cut short");
        // A method takes one argument per colon; more is never dispatched.
        if (ok && argc > size_t(std::count(out.selector.begin(), out.selector.end(), ':')))
            ok = r.fail("more arguments than the selector takes");
        ok = ok && r.count(argc, 1, sizeof(Value), "argument count exceeds the frame");
        if (ok) {
            // out may be reused from frame to frame; old arguments must not stay in front of the
            // new ones.
            out.args.clear();
            out.args.reserve(argc);
            for (uint32_t i = 0; ok && i < argc; ++i) {
                out.args.emplace_back();
                ok = r.value(&out.args.back(), refs, 0);
            }
        }
        break;
    }
    case FrameKind::reply: ok = r.value(&out.value, refs, 0); break;
    case FrameKind::error: ok = r.u32(&out.status, "error cut short") && r.text(&out.message, "error cut short"); break;
    case FrameKind::hello: {
        std::string magic;
        uint16_t n;
        // The version is only stored, not compared with kVersion, so the caller sees whatever
        // number the peer sent.
        ok = r.raw(4, &magic, "hello cut short") && r.u16(&out.version, "hello cut short") &&
             r.u16(&n, "hello cut short");
        if (ok && std::memcmp(magic.data(), kHelloMagic, 4) != 0) ok = r.fail("not a link hello");
        if (ok && n > kMaxToken) ok = r.fail("token too long");
        ok = ok && r.raw(n, &out.token, "token cut short");
        break;
    }
    }
    // The contents must fill the body exactly; a frame with bytes left over is malformed even if
    // all its values were good.
    if (ok && r.left != 0) ok = r.fail("trailing bytes after the frame's contents");
    // The payload read apart must be the value the decoding reached there.
    if (ok && r.spliced) ok = r.fail("bytes cut short");
    return ok ? Decoded::ok : Decoded::malformed;
}

// Decodes each sequence and checks the resulting code point. E2 82 AC gives 0x20AC and passes.
// Empty text is valid.
bool valid_utf8(std::string_view s) {
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const auto *e = p + s.size();
    while (p < e) {
        const unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int n;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07;
        else return false;
        // The lead byte promises n more; fewer before the end means the sequence is cut off, and
        // this keeps the loop below inside the text.
        if (e - p <= n) return false;
        for (int i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (p[i] & 0x3F);
        }
        static const uint32_t min_cp[] = {0, 0x80, 0x800, 0x10000};
        // Refuses a character written longer than needed: C0 AF yields 0x2F, below the 0x80 that
        // two bytes must reach. Surrogates and values above 0x10FFFF are refused as well.
        if (cp < min_cp[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += n + 1;
    }
    return true;
}

bool valid_selector(std::string_view s) {
    if (s.empty() || s.size() > kMaxSelector) return false;
    // Compares plain ASCII ranges, so the result does not depend on the locale.
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
    });
}

}  // namespace sklink::wire
