/*
 * Pins down the frame format byte by byte and the limits put on incoming frames. Values are
 * encoded into a buffer, compared with bytes written out by hand, and decoded again, with a fake
 * codec standing in for the object references of a connection. Broken, oversized, over-expanding
 * or wrongly signed input must end in a refusal with a fitting reason. The later tests cover a
 * shortcut for large byte values, which are held by reference when sent and handed over apart when
 * received, and show that it yields the same frames, results and refusals as the plain path.
 */
#include "link_test_support.h"
#include "platform/link/protocol.h"
#include "platform/link/wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

using namespace sklink;
using namespace sklink::wire;
using linktest::SumAuth;

namespace {

// Collects two digits per byte, high half first, and skips whatever is not a hexadecimal digit, so
// the spaces in the literals only mark the fields. "32 0f" gives 0x32 and 0x0f; a single digit
// left at the end is dropped.
std::vector<uint8_t> hex(std::string_view s) {
    std::vector<uint8_t> out;
    // Negative while no first digit is pending; a digit is 0 to 15, so -1 cannot be mistaken for
    // one.
    int hi = -1;
    for (char c : s) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(uint8_t(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

// Reads the buffer as one stretch of memory, so it suits buffers that copy their values; those
// holding values by reference go through gathered().
std::vector<uint8_t> bytes_of(const Buffer &b) { return std::vector<uint8_t>(b.data(), b.data() + b.size()); }

struct Thing : Receiver {
    const Method *find_method(std::string_view) const override { return nullptr; }
    Value receive(Invocation &) override { return {}; }
};

// Every object is "the sender's object 3"; reference (0, 3) reads back as `thing`.
struct FakeRefs : RefCodec {
    std::shared_ptr<Object> thing = std::make_shared<Thing>();
    // When set, put fails with a reason, which lets a test see how the encoder passes on a refusal
    // from the codec.
    bool refuse = false;
    bool put(const std::shared_ptr<Object> &, uint8_t *side, uint32_t *id, std::string *why) override {
        if (refuse) {
            *why = "not sendable here";
            return false;
        }
        *side = 0;
        *id = 3;
        return true;
    }
    std::shared_ptr<Object> get(uint8_t side, uint32_t id) override {
        // Any other reference gives null, as for an object the receiver does not know.
        return side == 0 && id == 3 ? thing : nullptr;
    }
};

// A cap of 1 MiB on the frame and no authenticator.
const Limits kLimits{1u << 20, nullptr};

Decoded decode_bytes(const std::vector<uint8_t> &b, Frame &f, RefCodec &refs, std::string *why,
                     const Limits &lim = kLimits) {
    return decode(std::span<const uint8_t>(b.data(), b.size()), lim, f, refs, why);
}

}  // namespace

// The literals are the format itself: if one has to change, programs built before the change can
// no longer talk to those built after it. Decoding starts from the literals too, so an encoder and
// a decoder that are wrong in the same way would not pass.
TEST(LinkWire, GoldenFramesWriteAndReadBack) {
    FakeRefs refs;
    Buffer b;
    std::string why;

    ASSERT_TRUE(encode_call(b, kLimits, false, 7, 2, "set_media:for_scan:", {int32_t(5), int64_t(-2)}, refs, &why));
    // All numbers are little-endian. The length 0x32 = 50 leaves out its own four bytes: 12 of
    // header, 1 + 19 of selector, 4 of count, 5 for the int32 and 9 for the int64. The header
    // holds kind, flags, two zero bytes, sequence number and target.
    const auto call = hex("32000000 01 00 0000 07000000 02000000 13 7365745f6d656469613a666f725f7363616e3a 02000000"
                          " 02 05000000 04 feffffffffffffff");
    EXPECT_EQ(bytes_of(b), call);

    Dict d;
    d["a"] = true;
    d["b"] = Array{Value(), 1.0, "\xc3\xa9"};
    d["c"] = Bytes{1, 2};
    d["d"] = uint32_t(7);
    d["o"] = refs.thing;
    ASSERT_TRUE(encode_reply(b, kLimits, 9, Value(std::move(d)), refs, &why));
    // Dictionary keys come in order, each with a length but no tag, since they are always strings;
    // each value follows with its tag. The object is just a side and a number, 00 and 3, as the
    // fake codec gave them.
    const auto reply = hex("54000000 03 00 0000 09000000 00000000 09 05000000"
                           " 01000000 61 0101"
                           " 01000000 62 08 03000000 00 05 000000000000f03f 06 02000000 c3a9"
                           " 01000000 63 07 02000000 0102"
                           " 01000000 64 03 07000000"
                           " 01000000 6f 0a 00 03000000");
    EXPECT_EQ(bytes_of(b), reply);

    encode_error(b, kLimits, 5, 1, "nope");
    // Behind the header come the status, the length of the message and its text: 12 + 4 + 4 + 4 =
    // 24 = 0x18.
    const auto error = hex("18000000 04 00 0000 05000000 00000000 01000000 04000000 6e6f7065");
    EXPECT_EQ(bytes_of(b), error);

    encode_hello(b, kLimits, "abc");
    // The hello's body is four magic bytes, a two-byte version, a two-byte token length and the
    // token, so 12 + 4 + 2 + 2 + 3 = 23 = 0x17.
    const auto hello = hex("17000000 05 00 0000 00000000 00000000 534b4c4b 0100 0300 616263");
    EXPECT_EQ(bytes_of(b), hello);

    // One frame object takes all four decodes, so each must fill in its own fields regardless of
    // what the one before left.
    Frame f;
    ASSERT_EQ(decode_bytes(call, f, refs, &why), Decoded::ok) << why;
    EXPECT_EQ(f.kind, FrameKind::call);
    EXPECT_EQ(f.seq, 7u);
    EXPECT_EQ(f.target, 2u);
    EXPECT_EQ(f.selector, "set_media:for_scan:");
    EXPECT_EQ(f.args, (Args{int32_t(5), int64_t(-2)}));

    ASSERT_EQ(decode_bytes(reply, f, refs, &why), Decoded::ok) << why;
    EXPECT_EQ(f.kind, FrameKind::reply);
    const Dict &rd = f.value.as_dict();
    ASSERT_EQ(rd.size(), 5u);
    EXPECT_EQ(rd.at("b"), Value(Array{Value(), 1.0, "\xc3\xa9"}));
    EXPECT_EQ(rd.at("c").as_bytes(), (Bytes{1, 2}));
    // The type travels with the value: a uint32 of 7 must not come back as an int32 that happens
    // to be equal.
    EXPECT_EQ(rd.at("d").type(), Value::Type::uint32);
    // The same object, not a copy: it came back through the codec from its reference.
    EXPECT_EQ(rd.at("o").as_object(), refs.thing);

    ASSERT_EQ(decode_bytes(error, f, refs, &why), Decoded::ok) << why;
    EXPECT_EQ(f.status, 1u);
    EXPECT_EQ(f.message, "nope");
    ASSERT_EQ(decode_bytes(hello, f, refs, &why), Decoded::ok) << why;
    EXPECT_EQ(f.version, kVersion);
    EXPECT_EQ(f.token, "abc");
}

TEST(LinkWire, ScalarsKeepTheirTypeAndExtremes) {
    FakeRefs refs;
    Buffer b;
    std::string why;
    const Args args{Value(),
                    false,
                    INT32_MIN,
                    INT32_MAX,
                    UINT32_MAX,
                    int64_t(INT64_MIN),
                    int64_t(INT64_MAX),
                    -0.0,
                    1e300,
                    "",
                    std::string("nul\0inside", 10),
                    Bytes{},
                    Array{},
                    Dict{}};
    // The selector needs a colon for each argument, hence the row of them; true makes it a oneway
    // call.
    ASSERT_TRUE(encode_call(b, kLimits, true, 1, 0, "x::::::::::::::", args, refs, &why));
    Frame f;
    ASSERT_EQ(decode(std::span<const uint8_t>(b.data(), b.size()), kLimits, f, refs, &why), Decoded::ok) << why;
    EXPECT_EQ(f.kind, FrameKind::oneway);
    ASSERT_EQ(f.args.size(), args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        // Types are compared apart from values, so a change of type is reported as such and does
        // not depend on how equality treats mixed numbers.
        EXPECT_EQ(f.args[i].type(), args[i].type()) << i;
        EXPECT_EQ(f.args[i], args[i]) << i << ": " << f.args[i].describe();
    }
    // Negative zero equals positive zero, so the comparison above would not notice a lost sign.
    // Argument 7 is the -0.0.
    EXPECT_TRUE(std::signbit(f.args[7].as_double()));
}

// Each body is wrong in one respect and otherwise well formed, so the expected reason shows which
// check caught it. The checks on counts must come before any space is set aside for the elements.
TEST(LinkWire, MalformedFramesAreRefusedWithAReason) {
    // A valid call frame for one argument of selector "x:", then bodies that break it.
    auto frame = [](std::string_view body_hex) {
        std::vector<uint8_t> body = hex(body_hex);
        // Kind 1 is a call, with sequence number 1 and target 0. The length is zero for now and
        // set once the body is known.
        std::vector<uint8_t> f = hex("00000000 01 00 0000 01000000 00000000");
        f.insert(f.end(), body.begin(), body.end());
        const uint32_t len = uint32_t(f.size() - 4);
        // Copies the number in the machine's own byte order, which is the frame's order on a
        // little-endian machine.
        std::memcpy(f.data(), &len, 4);
        return f;
    };
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *why;
    };
    std::string deep;
    // Every step opens an array of one element inside the last, and the nil added after the loop
    // closes the innermost. Two levels beyond the constant are sure to pass the limit, whether or
    // not the outermost value counts as a level.
    for (int i = 0; i < kMaxDepth + 2; ++i) deep += "08 01000000 ";
    deep += "00";
    // The bytes 02 783a are the selector x: with its length, and 01000000 announces one argument.
    // The first case then claims 0x3e8 = 1,000 characters where 3 follow. The case of an unmatched
    // length claims 0x20 = 32 bytes where 13 follow.
    const Case cases[] = {
        {"string longer than the frame", frame("02 783a 01000000 06 e8030000 616263"), "string cut short"},
        {"more arguments than colons", frame("02 783a ffffff7f 00"), "more arguments than the selector takes"},
        {"two arguments for one colon", frame("02 783a 02000000 00 00"), "more arguments than the selector takes"},
        {"argument count beyond the frame", frame("04 783a3a3a 03000000"), "argument count exceeds"},
        {"array count beyond the frame", frame("02 783a 01000000 08 ffffffff 00"), "array count exceeds"},
        {"dictionary count beyond the frame", frame("02 783a 01000000 09 00000010"), "dictionary count exceeds"},
        {"bool that is 2", frame("02 783a 01000000 01 02"), "neither 0 nor 1"},
        {"unknown tag", frame("02 783a 01000000 0b"), "unknown value tag"},
        {"invalid UTF-8", frame("02 783a 01000000 06 02000000 c328"), "not valid UTF-8"},
        {"overlong UTF-8", frame("02 783a 01000000 06 02000000 c0af"), "not valid UTF-8"},
        {"UTF-16 surrogate", frame("02 783a 01000000 06 03000000 eda080"), "not valid UTF-8"},
        {"dictionary keys repeated", frame("02 783a 01000000 09 02000000 01000000 61 00 01000000 61 00"),
         "out of order or repeated"},
        {"object of a third side", frame("02 783a 01000000 0a 02 01000000"), "bad object side"},
        {"values nested too deeply", frame("02 783a 01000000 " + deep), "nested too deeply"},
        {"trailing bytes", frame("02 783a 00000000 00"), "trailing bytes"},
        {"empty selector", frame("00 00000000"), "invalid selector"},
        {"selector with a slash", frame("02 2f3a 00000000"), "invalid selector"},
        {"unknown kind", hex("0c000000 09 00 0000 00000000 00000000"), "unknown frame kind"},
        {"unknown flag", hex("0c000000 03 02 0000 00000000 00000000"), "unknown frame flags"},
        {"length not matching the bytes", hex("20000000 03 00 0000 00000000 00000000 00"), "does not match"},
        {"hello without magic", hex("14000000 05 00 0000 00000000 00000000 41424344 0100 0000"), "not a link hello"},
    };
    FakeRefs refs;
    for (const Case &c : cases) {
        // A new frame for each case, as a refused decode may leave it partly filled.
        Frame f;
        std::string why;
        EXPECT_EQ(decode_bytes(c.bytes, f, refs, &why), Decoded::malformed) << c.name;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
}

// An element of one byte on the wire takes up a whole value in memory, so a cap on the frame's
// size alone does not bound what decoding it costs. The decoder keeps a second allowance for that.
TEST(LinkWire, AFrameCannotDecodeToFarMoreMemoryThanItsSize) {
    // One argument of selector "x:" holding `count` elements of `each` bytes.
    auto frame = [](uint8_t tag, uint32_t count, std::string_view each_hex) {
        const std::vector<uint8_t> each = hex(each_hex);
        std::vector<uint8_t> f = hex("00000000 01 00 0000 01000000 00000000 02 783a 01000000");
        f.push_back(tag);
        // Writes the count by shifts, lowest byte first, and so in the right order on any machine.
        for (int i = 0; i < 4; ++i) f.push_back(uint8_t(count >> (8 * i)));
        f.reserve(f.size() + size_t(count) * each.size());
        for (uint32_t i = 0; i < count; ++i) f.insert(f.end(), each.begin(), each.end());
        const uint32_t len = uint32_t(f.size() - 4);
        std::memcpy(f.data(), &len, 4);
        return f;
    };
    const Limits lim{sklink::kDefaultMaxFrame, nullptr};
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *why;  // nullptr: decodes
    };
    // The repeated empty keys are also out of order, yet the expected reason is memory, so the
    // count has to be charged before the second key is read. The last two cases are large but
    // expand little, 5 bytes for each int32 and 4,101 for each string, and must pass.
    const Case cases[] = {
        {"15 MiB of nils in one array", frame(8, 15u << 20, "00"), "decodes to more memory"},
        {"3 million empty keys", frame(9, 3u << 20, "00000000 00"), "decodes to more memory"},
        {"a million int32 values", frame(8, 1u << 20, "02 01000000"), nullptr},
        {"a thousand 4 KiB strings", frame(8, 1000, "06 00100000" + std::string(2 * 4096, '6')), nullptr},
    };
    FakeRefs refs;
    for (const Case &c : cases) {
        Frame f;
        std::string why;
        const Decoded d = decode_bytes(c.bytes, f, refs, &why, lim);
        if (!c.why) {
            EXPECT_EQ(d, Decoded::ok) << c.name << ": " << why;
            continue;
        }
        EXPECT_EQ(d, Decoded::malformed) << c.name;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
    // The allowance is the limit's, twice the cap unless given.
    Limits tight = lim;
    // An allowance of 1 MiB puts 100,000 nils over it and 10,000 under it. The refused frame is
    // itself only about 100 KB, far below the frame's cap, so it is the decoded size that counts.
    tight.max_decoded = 1u << 20;
    Frame f;
    std::string why;
    EXPECT_EQ(decode_bytes(frame(8, 100000, "00"), f, refs, &why, tight), Decoded::malformed);
    EXPECT_EQ(decode_bytes(frame(8, 10000, "00"), f, refs, &why, tight), Decoded::ok) << why;
}

// A receiver asks this as soon as bytes arrive, to learn how much to wait for. A bad length must
// be turned down here, before any buffer of that size is made.
TEST(LinkWire, FrameSizeChecksTheLengthBeforeTheBody) {
    struct Case {
        std::vector<uint8_t> head;
        bool ok;
        size_t size;
    };
    const Case cases[] = {
        {hex("0c00"), true, 0},                  // length not complete yet
        {hex("0c000000"), true, 16},             // the smallest frame
        {hex("00001000"), true, (1u << 20) + 4},  // exactly the cap
        {hex("01001000"), false, 0},             // one byte over the cap
        {hex("f0ffffff"), false, 0},             // garbage length
        {hex("0b000000"), false, 0},             // shorter than a header
    };
    for (const Case &c : cases) {
        // Starts at a value no case expects, so a size that was not written would be noticed. True
        // with a size of 0 means that fewer than four bytes are there and more must be read.
        size_t size = 99;
        std::string why;
        EXPECT_EQ(frame_size(c.head.data(), c.head.size(), 1u << 20, &size, &why), c.ok) << why;
        if (c.ok) {
            // The result includes the length field: 0x0c = 12 gives 16. The cap applies to the
            // number in the field, so a length of exactly 1 MiB passes and the whole frame is 4
            // bytes larger.
            EXPECT_EQ(size, c.size);
        }
    }
}

TEST(LinkWire, EncodingRefusesWhatCannotTravel) {
    FakeRefs refs;
    Buffer b;
    std::string why;
    refs.refuse = true;
    EXPECT_FALSE(encode_call(b, kLimits, false, 1, 0, "keep:", {refs.thing}, refs, &why));
    // The codec's own words reach the caller unchanged, so whoever made the call learns why the
    // object could not go.
    EXPECT_EQ(why, "not sendable here");
    refs.refuse = false;
    // The value alone fills the 1 MiB cap, and the header, selector and tag push the frame over
    // it. The sender finds out here instead of having the peer drop the connection.
    EXPECT_FALSE(encode_call(b, kLimits, false, 1, 0, "echo:", {Bytes(1u << 20)}, refs, &why));
    EXPECT_NE(why.find("exceeds the cap"), std::string::npos);
    // A lone ff byte is not UTF-8; the decoder refuses such strings, so the encoder does not send
    // them.
    EXPECT_FALSE(encode_call(b, kLimits, false, 1, 0, "echo:", {"\xff"}, refs, &why));
    EXPECT_FALSE(encode_call(b, kLimits, false, 1, 0, "rm -rf:", {}, refs, &why));
    Value v = 1;
    // Wraps the number in one more array each time round, the sending counterpart of the nested
    // frame refused above.
    for (int i = 0; i < kMaxDepth + 2; ++i) v = Array{v};
    EXPECT_FALSE(encode_reply(b, kLimits, 1, v, refs, &why));
    EXPECT_NE(why.find("nested too deeply"), std::string::npos);
}

// The authentication data sits at the end of the frame as the data itself followed by its two-byte
// length, so a receiver can find it from the end. A flag in the header tells that it is there.
TEST(LinkWire, AuthenticationDataIsCheckedOnEveryFrame) {
    FakeRefs refs;
    SumAuth auth;
    const Limits signing{1u << 20, &auth};
    Buffer b;
    std::string why;
    ASSERT_TRUE(encode_call(b, signing, false, 4, 0, "validate:", {uint32_t(1)}, refs, &why));
    std::vector<uint8_t> signed_frame = bytes_of(b);
    // Byte 5 is the flags byte, right behind the kind.
    EXPECT_EQ(signed_frame[5], kFlagAuth);
    // The trailer is the sum of the bytes after the length field, then its length.
    uint32_t sum = std::accumulate(signed_frame.begin() + 4, signed_frame.end() - 6, 0u);
    // Six bytes: the sum in four, lowest first, then the length 4 in two. The trailer is not part
    // of its own sum, while the flag byte is.
    EXPECT_EQ(std::vector<uint8_t>(signed_frame.end() - 6, signed_frame.end()),
              (std::vector<uint8_t>{uint8_t(sum), uint8_t(sum >> 8), uint8_t(sum >> 16), uint8_t(sum >> 24), 4, 0}));

    Frame f;
    EXPECT_EQ(decode_bytes(signed_frame, f, refs, &why, signing), Decoded::ok) << why;
    EXPECT_EQ(f.args, (Args{uint32_t(1)}));
    // Without an authenticator the trailer is skipped.
    EXPECT_EQ(decode_bytes(signed_frame, f, refs, &why), Decoded::ok) << why;

    std::vector<uint8_t> damaged = signed_frame;
    // The argument's value starts behind 16 bytes of header, 1 + 9 of selector, 4 of count and 1
    // of tag, at offset 31. The flip turns the 1 into a 0, which is still a well-formed frame, so
    // only the authenticator can object.
    damaged[31] ^= 1;  // inside the argument
    EXPECT_EQ(decode_bytes(damaged, f, refs, &why, signing), Decoded::unauthenticated);
    EXPECT_EQ(f.seq, 4u);  // the header is known, so a call can be answered

    ASSERT_TRUE(encode_call(b, kLimits, false, 4, 0, "validate:", {uint32_t(1)}, refs, &why));
    // A frame without the flag must not slip through as one that needs no check, or leaving out
    // the signature would be enough to get round it.
    EXPECT_EQ(decode_bytes(bytes_of(b), f, refs, &why, signing), Decoded::unauthenticated);
    EXPECT_NE(why.find("no authentication data"), std::string::npos);
}

TEST(LinkWire, BufferKeepsBytesInOrderAcrossGrowthAndConsumption) {
    Buffer b;
    std::vector<uint8_t> expect;
    uint8_t next = 0;
    for (int round = 0; round < 200; ++round) {
        // The sizes vary from 0 to below 5,000 and the amounts consumed below 4,000, in different
        // rhythms, so the buffer grows, empties and moves its contents at many different fill
        // levels.
        const size_t n = size_t(round * 37 % 5000);
        // Gives room for n bytes behind the contents; they become part of the buffer only with
        // commit, which must come after they are written.
        uint8_t *p = b.reserve_tail(n);
        for (size_t i = 0; i < n; ++i) p[i] = next++;
        b.commit(n);
        // The pointer is still used after the commit but before the next consume or reserve, which
        // may move the bytes.
        expect.insert(expect.end(), p, p + n);
        const size_t eat = std::min(b.size(), size_t(round * 53 % 4000));
        b.consume(eat);
        expect.erase(expect.begin(), expect.begin() + long(eat));
        ASSERT_EQ(std::vector<uint8_t>(b.data(), b.data() + b.size()), expect) << round;
    }
}

namespace {

// The bytes of a buffer in order, held values spliced in.
std::vector<uint8_t> gathered(const Buffer &b) {
    // The number of pieces gives the room to provide, and gather returns how many it filled in,
    // hence the resize to the result.
    std::vector<std::span<const uint8_t>> parts(b.pieces());
    parts.resize(b.gather(parts.data(), parts.size()));
    std::vector<uint8_t> out;
    for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes counting(size_t n, uint8_t from) {
    Bytes b(n);
    // The cast lets the values wrap after 255, so the content repeats every 256 bytes.
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(from + i);
    return b;
}

}  // namespace

TEST(LinkWire, LargeByteValuesHeldByReferenceMakeTheSameFrames) {
    FakeRefs refs;
    std::string why;
    SumAuth sum;
    const Limits signing{4u << 20, &sum};
    const Value big = counting(1u << 20, 0x10);
    // Golden: a call of an int and a 1 MiB value, its frame's head and tail.
    Buffer copied, held;
    // Byte values from 64 KiB up are now kept by reference instead of being copied in. The other
    // buffer is left at its default and serves as the model.
    held.hold_from(64u << 10);
    ASSERT_TRUE(encode_call(copied, signing, false, 9, 2, "put:at:", {int32_t(5), big}, refs, &why)) << why;
    ASSERT_TRUE(encode_call(held, signing, false, 9, 2, "put:at:", {int32_t(5), big}, refs, &why)) << why;
    const std::vector<uint8_t> frame = bytes_of(copied);
    ASSERT_EQ(frame.size(), 16 + 1 + 7 + 4 + 5 + 5 + (1u << 20) + 4 + 2u);
    // These 43 bytes are the 38 ahead of the payload and its first 5. The length is 1,048,620 - 4
    // = 0x100028, and the flags byte is 01 for the signature.
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 43),
              hex("28 00 10 00 01 01 00 00 09 00 00 00 02 00 00 00 07 7075743a 61743a 02000000"
                  "02 05000000 07 00001000 10 11 12 13 14"));
    uint32_t s = 0;
    // Added up over the whole frame but the length and the trailer, so the payload must be part of
    // the signature although it lies elsewhere in memory.
    for (size_t i = 4; i < frame.size() - 6; ++i) s += frame[i];
    EXPECT_EQ(std::vector<uint8_t>(frame.end() - 6, frame.end()),
              (std::vector<uint8_t>{uint8_t(s), uint8_t(s >> 8), uint8_t(s >> 16), uint8_t(s >> 24), 4, 0}));
    EXPECT_EQ(held.size(), frame.size());
    // The bytes before the payload, the payload, and the trailer behind it.
    EXPECT_EQ(held.pieces(), 3u);
    EXPECT_EQ(gathered(held), frame);

    // Behind queued output, consumed across the pieces' edges in odd steps.
    Buffer queue;
    queue.hold_from(64u << 10);
    queue.append("abc", 3);
    // Appending one buffer to another has to carry the held value along in its place; the gathered
    // bytes would otherwise lack the payload.
    queue.append(held);
    std::vector<uint8_t> expect{'a', 'b', 'c'};
    expect.insert(expect.end(), frame.begin(), frame.end());
    // The first two steps take 41 bytes, the 3 of abc and the 38 ahead of the payload, and so end
    // exactly at its edge. The third stops inside it. The fourth asks for more than the 978,582
    // bytes left, so consume has to stop at the end, and the last two find an empty queue.
    for (size_t step : {size_t(1), size_t(40), size_t(70000), size_t(999999), size_t(12), size_t(5000)}) {
        ASSERT_EQ(gathered(queue), expect);
        queue.consume(step);
        expect.erase(expect.begin(), expect.begin() + long(std::min(step, expect.size())));
    }
    EXPECT_EQ(gathered(queue), expect);
    queue.append("xy", 2);  // growth moves the buffer's own bytes under the held value
    queue.reserve_tail(1u << 16);
    expect.push_back('x');
    expect.push_back('y');
    EXPECT_EQ(gathered(queue), expect);
    queue.consume(queue.size());
    EXPECT_TRUE(queue.empty());
}

// A receiver can read a large payload straight into its final place, apart from the rest of the
// frame. To do so it must find the payload's position from the first bytes alone, and decode must
// then accept the two parts as one frame.
TEST(LinkWire, AFrameReceivedWithItsPayloadApartDecodesAsWhole) {
    FakeRefs refs;
    std::string why;
    SumAuth sum;
    const Value big = counting(300000, 0x33);
    struct Case {
        const char *name;
        bool signing, call;
    };
    for (const Case c : {Case{"reply", false, false}, Case{"call", false, true}, Case{"signed call", true, true}}) {
        SCOPED_TRACE(c.name);
        const Limits lim{4u << 20, c.signing ? &sum : nullptr};
        Buffer b;
        ASSERT_TRUE(c.call ? encode_call(b, lim, false, 3, 0, "put:at:", {true, big}, refs, &why)
                           : encode_reply(b, lim, 3, big, refs, &why));
        const std::vector<uint8_t> frame = bytes_of(b);
        size_t at = 0;
        uint32_t len = 0;
        // Only the length field need be there.
        ASSERT_TRUE(large_bytes_at(frame.data(), c.call ? 35 : 21, 1000, &at, &len));
        // In the reply the payload follows 16 bytes of header, the tag and the length, at 21. The
        // call has 16 + 1 + 7 + 4 before its arguments, 2 for the bool and 5 for tag and length,
        // which makes 35.
        EXPECT_EQ(at, c.call ? 35u : 21u);
        EXPECT_EQ(len, 300000u);
        // One byte less and the length field is incomplete, so no answer is possible yet. The next
        // line sets the threshold just above the payload's size. Both must leave the position and
        // length alone, because the splitting below uses them.
        EXPECT_FALSE(large_bytes_at(frame.data(), at - 1, 1000, &at, &len));
        EXPECT_FALSE(large_bytes_at(frame.data(), frame.size(), 300001, &at, &len));

        // The frame without its payload. Its length field still gives the size of the whole, and
        // the payload's own length stays in front of the gap.
        std::vector<uint8_t> rest(frame.begin(), frame.begin() + long(at));
        rest.insert(rest.end(), frame.begin() + long(at + len), frame.end());
        Bytes payload = bytes_from(frame.data() + at, len);
        // The offset counts from the start of the frame and says where the payload belongs.
        // Decoding takes the bytes out of the vector, so each attempt needs a vector of its own.
        const Spliced spliced{at, &payload};
        Frame f;
        ASSERT_EQ(decode(rest, lim, f, refs, &why, &spliced), Decoded::ok) << why;
        EXPECT_EQ(c.call ? f.args.at(1) : f.value, big);
        EXPECT_TRUE(payload.empty());  // taken, not copied

        // A payload that is not the value there, or damaged, is refused.
        Bytes shorter = bytes_from(frame.data() + at, len - 1);
        const Spliced wrong{at, &shorter};
        // Malformed also in the signed case, so the sizes are compared before the authentication
        // data.
        EXPECT_EQ(decode(rest, lim, f, refs, &why, &wrong), Decoded::malformed);
        Bytes moved = bytes_from(frame.data() + at, len);
        // One byte too early, in the middle of the length field. A sum does not depend on the
        // order of the bytes, so in the signed case it is the position that must give this away.
        const Spliced early{at - 1, &moved};
        EXPECT_EQ(decode(rest, lim, f, refs, &why, &early), Decoded::malformed);
        if (c.signing) {
            Bytes damaged = bytes_from(frame.data() + at, len);
            // One flipped bit keeps the size and the position right and leaves it to the
            // signature, which has to cover the payload even when it arrives apart.
            damaged[7] ^= 1;
            const Spliced bad{at, &damaged};
            EXPECT_EQ(decode(rest, lim, f, refs, &why, &bad), Decoded::unauthenticated);
        }
    }
    // Values other than numbers and small bytes before it: not looked past.
    Buffer b;
    ASSERT_TRUE(encode_call(b, kLimits, false, 3, 0, "put:at:", {"text", big}, refs, &why));
    size_t at = 0;
    uint32_t len = 0;
    // Finding nothing is not an error: such a frame is simply received in one piece.
    EXPECT_FALSE(large_bytes_at(b.data(), b.size(), 1000, &at, &len));
}

// Frames the fuzzer found, each decoded whole and with its payload apart: the
// same frame to the bit, or the same refusal for the same reason.
TEST(LinkWire, SplitAndWholeDecodingAgreeOnFuzzedFrames) {
    FakeRefs refs;
    struct Case {
        const char *name;
        const char *frame;
        Decoded result;
        const char *why;
    };
    const Case cases[] = {
        // A double that is not a number after the payload.
        {"not a number after it",
         "3a000000 02 00 0000 00000000 00000001 07 3175 5f61 3a74 3a 02000000"
         "07 14000000 79797979797979020279020202030202020202 02"
         "05 7075bd1afeffffff",
         Decoded::ok, ""},
        // More arguments than the bytes after the payload could hold, though
        // the whole frame could: refused when the values run out.
        {"argument count past the rest",
         "2d000000 01 00 0000 00000000 00000000 07 613a3a3a3a3a3a 06000000"
         "07 10000000 70707070707070707070707070707070",
         Decoded::malformed, "value cut short"},
    };
    // In the second case 21 bytes follow the argument count in the whole frame but only 5 in the
    // split one, against a count of 6. Comparing the count with the bytes at hand would give the
    // two paths different reasons.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> frame = hex(c.frame);
        size_t at = 0;
        uint32_t len = 0;
        // The threshold of 16 is low enough for the small payloads of these frames, 20 and 16
        // bytes.
        ASSERT_TRUE(large_bytes_at(frame.data(), frame.size(), 16, &at, &len));
        std::vector<uint8_t> rest(frame.begin(), frame.begin() + long(at));
        rest.insert(rest.end(), frame.begin() + long(at + len), frame.end());
        Bytes payload = bytes_from(frame.data() + at, len);
        const Spliced spliced{at, &payload};
        // Separate frames and reasons, so that neither decode can borrow a result from the other.
        Frame whole, split;
        std::string why_whole, why_split;
        EXPECT_EQ(decode(frame, kLimits, whole, refs, &why_whole), c.result) << why_whole;
        EXPECT_EQ(decode(rest, kLimits, split, refs, &why_split, &spliced), c.result) << why_split;
        EXPECT_EQ(why_whole, c.why);
        EXPECT_EQ(why_split, c.why);
        // A refused frame has no contents to compare; the reasons were compared above.
        if (c.result != Decoded::ok) continue;
        ASSERT_EQ(whole.args.size(), 2u);
        ASSERT_EQ(split.args.size(), 2u);
        EXPECT_EQ(whole.args[0], split.args[0]);
        const double a = whole.args[1].as_double(), b = split.args[1].as_double();
        EXPECT_TRUE(std::isnan(a));
        // A value that is not a number does not equal even itself, so the bits are compared
        // instead.
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    }
}
