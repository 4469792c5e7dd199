#include "engine/foundation/tagged/tagged.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/include/tagged_stream.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Buf {
    MemBuf *mb = membuf_alloc(0, 0);
    ~Buf() { membuf_destroy(&mb); }
    Bytes bytes() const { return Bytes(mb->data, mb->data + mb->count); }
    TaggedCursor cursor() const { return tagged_cursor(mb->data, size_t(mb->count)); }
};

TEST(TaggedStream, ItemBytes) {
    // Each example is written, compared byte for byte and read back.
    struct Case {
        const char *what;
        std::function<int(MemBuf *)> write;
        Bytes bytes;
        std::function<bool(TaggedCursor &)> read;
    };
    auto str = [](const char *want) {
        return [want](TaggedCursor &c) {
            std::string s;
            return tagged_decode_string(c, &s) && s == want;
        };
    };
    auto counted = [](const char *want) {
        return [want](TaggedCursor &c) {
            std::string s;
            return tagged_decode_counted_string(c, &s) && s == want;
        };
    };
    auto bytes = [](uint8_t code, Bytes want) {
        return [code, want](TaggedCursor &c) {
            Bytes v;
            return tagged_decode_tagged_bytes(c, code, &v) && v == want;
        };
    };
    const Case cases[] = {
        {"int -2",
         [](MemBuf *m) { return encode_int(m, -2); },
         {0x69, 0xFE, 0xFF, 0xFF, 0xFF},
         [](TaggedCursor &c) {
             int32_t v;
             return tagged_decode_int(c, &v) && v == -2;
         }},
        {"string NULL", [](MemBuf *m) { return encode_string(m, nullptr); }, {0x73, 0x00}, str("")},
        {"string abc",
         [](MemBuf *m) { return encode_string(m, "abc"); },
         {0x73, 'a', 'b', 'c', 0x00},
         str("abc")},
        {"counted ab",
         [](MemBuf *m) { return encode_counted_string(m, "ab"); },
         {0x53, 3, 0, 0, 0, 'a', 'b', 0x00},
         counted("ab")},
        {"counted NULL",
         [](MemBuf *m) { return encode_counted_string(m, nullptr); },
         {0x53, 1, 0, 0, 0, 0},
         counted("")},
        {"bytes n=0",
         [](MemBuf *m) { return encode_bytes(m, "", 0); },
         {0x62, 0, 0, 0, 0},
         bytes('b', {})},
        {"bytes 2",
         [](MemBuf *m) { return encode_bytes(m, "\x01\x02", 2); },
         {0x62, 2, 0, 0, 0, 1, 2},
         bytes('b', {1, 2})},
        {"tagged z",
         [](MemBuf *m) { return encode_tagged_bytes(m, 'z', "q", 1); },
         {'z', 1, 0, 0, 0, 'q'},
         bytes('z', {'q'})},
        {"char 0x1FF",
         [](MemBuf *m) { return encode_char(m, 0x1FF); },
         {0x63, 0xFF},
         [](TaggedCursor &c) {
             int8_t v;
             return tagged_decode_char(c, &v) && v == -1;
         }},
        {"long long",
         [](MemBuf *m) { return encode_long_long(m, 0x0102030405060708LL); },
         {0x4C, 8, 7, 6, 5, 4, 3, 2, 1},
         [](TaggedCursor &c) {
             int64_t v;
             return tagged_decode_long_long(c, &v) && v == 0x0102030405060708LL;
         }},
        {"float 1.0",
         [](MemBuf *m) { return encode_float(m, 1.0f); },
         {0x66, 0, 0, 0x80, 0x3F},
         [](TaggedCursor &c) {
             float v;
             return tagged_decode_float(c, &v) && v == 1.0f;
         }},
    };
    for (const Case &c : cases) {
        Buf b;
        ASSERT_EQ(c.write(b.mb), 0) << c.what;
        EXPECT_EQ(b.bytes(), c.bytes) << c.what;
        TaggedCursor cur = b.cursor();
        EXPECT_TRUE(c.read(cur)) << c.what;
        EXPECT_TRUE(tagged_at_end(cur)) << c.what;
        EXPECT_EQ(cur.error, nullptr) << c.what;
    }
}

TEST(TaggedStream, ReaderWalksWhatTheWritersWrote) {
    Buf b;
    ASSERT_EQ(encode_char(b.mb, 1), 0);
    ASSERT_EQ(encode_long_long(b.mb, 5), 0);
    ASSERT_EQ(encode_string(b.mb, "x"), 0);
    EXPECT_EQ(b.mb->count, 14);
    TaggedCursor c = b.cursor();
    int8_t ch = 0;
    int64_t ll = 0;
    std::string s;
    ASSERT_TRUE(tagged_decode_char(c, &ch));
    ASSERT_TRUE(tagged_decode_long_long(c, &ll));
    ASSERT_TRUE(tagged_decode_string(c, &s));
    EXPECT_EQ(ch, 1);
    EXPECT_EQ(ll, 5);
    EXPECT_EQ(s, "x");
    EXPECT_TRUE(tagged_at_end(c));
    EXPECT_EQ(c.error, nullptr);

    Buf all;
    const Bytes blob = {0, 0xFF, 0x80};
    encode_char(all.mb, -128);
    encode_int(all.mb, INT32_MIN);
    encode_long_long(all.mb, INT64_MIN);
    encode_float(all.mb, -FLT_MAX);
    encode_string(all.mb, "caf\xC3\xA9");
    encode_counted_string(all.mb, "");
    encode_bytes(all.mb, blob.data(), 3);
    encode_tagged_bytes(all.mb, 'X', blob.data(), 2);
    c = all.cursor();
    int32_t i = 0;
    float f = 0;
    std::string s1, s2;
    Bytes v1, v2;
    ASSERT_TRUE(tagged_decode_char(c, &ch) && tagged_decode_int(c, &i) &&
                tagged_decode_long_long(c, &ll) && tagged_decode_float(c, &f) &&
                tagged_decode_string(c, &s1) && tagged_decode_counted_string(c, &s2) &&
                tagged_decode_bytes(c, &v1) && tagged_decode_tagged_bytes(c, 'X', &v2))
        << c.error;
    EXPECT_EQ(ch, -128);
    EXPECT_EQ(i, INT32_MIN);
    EXPECT_EQ(ll, INT64_MIN);
    EXPECT_EQ(f, -FLT_MAX);
    EXPECT_EQ(s1, "caf\xC3\xA9");
    EXPECT_EQ(s2, "");
    EXPECT_EQ(v1, blob);
    EXPECT_EQ(v2, Bytes(blob.begin(), blob.begin() + 2));
    EXPECT_TRUE(tagged_at_end(c));
}

TEST(TaggedStream, ReaderStopsOutOfStep) {
    Buf b;
    encode_int(b.mb, 7);
    encode_string(b.mb, "next");
    TaggedCursor c = b.cursor();
    int64_t ll = 0;
    EXPECT_FALSE(tagged_decode_long_long(c, &ll));
    ASSERT_NE(c.error, nullptr);
    EXPECT_STREQ(c.error, "tagged_decode_long_long: synchronization error");
    EXPECT_EQ(c.p, reinterpret_cast<const uint8_t *>(b.mb->data));  // not moved
    int32_t i = 0;
    EXPECT_FALSE(tagged_decode_int(c, &i));  // everything after fails too
    EXPECT_STREQ(c.error, "tagged_decode_long_long: synchronization error");

    c = b.cursor();
    std::string s = "old";
    EXPECT_FALSE(tagged_decode_string(c, &s));  // yields nothing
    EXPECT_EQ(s, "");
    EXPECT_STREQ(c.error, "tagged_decode_string: synchronization error");
}

TEST(TaggedStream, CutOrDamagedItemsNeverReadPastTheEnd) {
    Buf whole;
    encode_char(whole.mb, 1);
    encode_int(whole.mb, 2);
    encode_long_long(whole.mb, 3);
    encode_float(whole.mb, 4);
    encode_string(whole.mb, "five");
    encode_counted_string(whole.mb, "six");
    encode_bytes(whole.mb, "seven", 5);
    const Bytes all = whole.bytes();
    // Every cut of the stream fails cleanly at the cut item (copied so that
    // the sanitizer sees any read past the cut).
    for (size_t cut = 0; cut < all.size(); ++cut) {
        Bytes part(all.begin(), all.begin() + cut);
        TaggedCursor c = tagged_cursor(part.data(), part.size());
        int8_t ch;
        int32_t i;
        int64_t ll;
        float f;
        std::string s;
        Bytes v;
        bool ok = tagged_decode_char(c, &ch) && tagged_decode_int(c, &i) &&
                  tagged_decode_long_long(c, &ll) && tagged_decode_float(c, &f) &&
                  tagged_decode_string(c, &s) && tagged_decode_counted_string(c, &s) &&
                  tagged_decode_bytes(c, &v);
        EXPECT_FALSE(ok) << cut;
        EXPECT_NE(c.error, nullptr) << cut;
        EXPECT_LE(c.p, c.end) << cut;
    }

    struct Case {
        const char *what;
        Bytes bytes;
    };
    const Case damaged[] = {
        {"negative count", {'b', 0xFF, 0xFF, 0xFF, 0xFF}},
        {"count past end", {'b', 9, 0, 0, 0, 1, 2}},
        {"counted text without NUL", {'S', 2, 0, 0, 0, 'a', 'b'}},
        {"counted text count short", {'S', 2, 0, 0, 0, 'a', 'b', 0}},
        {"counted text NUL inside", {'S', 3, 0, 0, 0, 'a', 0, 0}},
    };
    for (const Case &d : damaged) {
        TaggedCursor c = tagged_cursor(d.bytes.data(), d.bytes.size());
        std::string s;
        Bytes v;
        bool ok =
            d.bytes[0] == 'b' ? tagged_decode_bytes(c, &v) : tagged_decode_counted_string(c, &s);
        EXPECT_FALSE(ok) << d.what;
        EXPECT_NE(c.error, nullptr) << d.what;
        EXPECT_EQ(c.p, d.bytes.data()) << d.what;
    }
}

TEST(TaggedStream, TextThatIsNotUtf8IsShownAsBadString) {
    Buf b;
    encode_string(b.mb, "ok\xC3");        // cut sequence
    encode_string(b.mb, "\xED\xA0\x80");  // encoded surrogate
    encode_string(b.mb, "\xC0\xAF");      // overlong
    encode_int(b.mb, 9);
    TaggedCursor c = b.cursor();
    std::string s;
    ASSERT_TRUE(tagged_decode_string(c, &s));
    EXPECT_EQ(s, "Bad string");
    ASSERT_TRUE(tagged_decode_string(c, &s, "Ungültig"));
    EXPECT_EQ(s, "Ungültig");
    ASSERT_TRUE(tagged_decode_string(c, &s));
    EXPECT_EQ(s, "Bad string");
    int32_t i = 0;
    ASSERT_TRUE(tagged_decode_int(c, &i));  // still in step
    EXPECT_EQ(i, 9);
}

TEST(TaggedStream, WritersAppendWholeItemsOrNothing) {
    Buf b;
    b.mb->limit = 8;
    ASSERT_EQ(encode_int(b.mb, 1), 0);
    EXPECT_EQ(encode_long_long(b.mb, 2), -1);  // 9 bytes would pass the limit
    EXPECT_EQ(b.mb->count, 5);
    ASSERT_EQ(encode_char(b.mb, 3), 0);
    EXPECT_EQ(b.mb->count, 7);
    EXPECT_EQ(encode_bytes(b.mb, "x", -1), -1);
    EXPECT_EQ(encode_int(nullptr, 1), -1);

    Buf records;
    records.mb->element_size = 8;  // not a byte buffer
    EXPECT_EQ(encode_int(records.mb, 1), -1);
    EXPECT_EQ(records.mb->count, 0);
}

}  // namespace
