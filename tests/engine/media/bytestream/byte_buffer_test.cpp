#include "engine/media/bytestream/byte_buffer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

std::string text(const ByteBuffer &b) {
    return std::string(reinterpret_cast<const char *>(b.data()), size_t(b.size()));
}
ByteBuffer of(const std::string &s) { return ByteBuffer(s.data(), s.size()); }

TEST(ByteBuffer, ReplaceAndEraseKeepTheTailInOrder) {
    struct Case {
        uint64_t position, count;
        std::string source;
        bool ok;
        std::string expect;
    };
    const Case cases[] = {
        {2, 3, "x", true, "abxfgh"},        // shorter
        {2, 3, "xyz", true, "abxyzfgh"},    // equal
        {2, 3, "wxyz1", true, "abwxyz1fgh"},  // longer
        {8, 0, "end", true, "abcdefghend"},   // at the end
        {0, 8, "Z", true, "Z"},
        {6, 3, "x", false, "abcdefgh"},     // past the used bytes
        {UINT64_MAX, 2, "x", false, "abcdefgh"},
        {2, 1, "", false, "abcdefgh"},      // no source bytes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expect);
        ByteBuffer b = of("abcdefgh");
        EXPECT_EQ(b.replace(c.position, c.count, c.source.data(), c.source.size()), c.ok);
        EXPECT_EQ(text(b), c.expect);
    }
    ByteBuffer b = of("abcdefgh");
    EXPECT_FALSE(b.replace(0, 1, nullptr, 3));
    b.erase(6, 3);
    EXPECT_EQ(text(b), "abcdefgh");
    b.erase(UINT64_MAX, 2);
    EXPECT_EQ(text(b), "abcdefgh");
    b.erase(1, 2);
    EXPECT_EQ(text(b), "adefgh");
    b.erase(4, 2);
    EXPECT_EQ(text(b), "adef");
}

TEST(ByteBuffer, GrowthCopiesAndMoves) {
    ByteBuffer zeros(4);
    EXPECT_EQ(text(zeros), std::string(4, '\0'));
    EXPECT_EQ(ByteBuffer(nullptr, 5).size(), 0u);

    ByteBuffer b = of("ab");
    b.append("cd", 2);
    b.append(nullptr, 3);
    b.append(b);  // itself: nothing
    EXPECT_EQ(text(b), "abcd");
    b.append(of("123456"), 3);
    b.append(ByteBuffer());
    EXPECT_EQ(text(b), "abcd123");
    EXPECT_EQ(b.extend(2), 9u);
    EXPECT_EQ(text(b), std::string("abcd123\0\0", 9));
    b.resize(3);
    b.reserve(100);
    EXPECT_EQ(text(b), "abc");

    char out[8] = {};
    EXPECT_EQ(b.copyOut(1, 5, out), 2u);
    EXPECT_EQ(std::string(out, 2), "bc");
    EXPECT_EQ(b.copyOut(3, 1, out), 0u);
    EXPECT_EQ(b.copyOut(0, 1, nullptr), 0u);

    ByteBuffer copy(b);
    EXPECT_TRUE(copy == b);
    ByteBuffer moved(std::move(copy));
    EXPECT_TRUE(copy.empty());
    EXPECT_TRUE(moved == b);
    ByteBuffer target = of("zz");
    target = std::move(moved);
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(text(target), "abc");
    EXPECT_FALSE(target == of("abd"));
    EXPECT_FALSE(target == of("ab"));
}

TEST(ByteBuffer, ReadFromTakesWhatTheStreamHolds) {
    const std::string data("one\0two", 7);
    std::istringstream block(data);
    ByteBuffer fresh;  // no storage yet
    fresh.readFrom(block);
    EXPECT_EQ(text(fresh), data);

    ByteBuffer some = of("x");
    std::istringstream more("yz");
    some.readFrom(more);
    EXPECT_EQ(text(some), "xyz");

    // One byte at a time (nothing buffered ahead) stops at a zero byte.
    struct OneByte : std::streambuf {
        std::string s;
        size_t at = 0;
        explicit OneByte(std::string t) : s(std::move(t)) {}
        int_type underflow() override {
            return at < s.size() ? traits_type::to_int_type(s[at]) : traits_type::eof();
        }
        int_type uflow() override {
            return at < s.size() ? traits_type::to_int_type(s[at++]) : traits_type::eof();
        }
    } slow(std::string("ab\0cd", 5));
    std::istream in(&slow);
    ByteBuffer bytes;
    bytes.readFrom(in);
    EXPECT_EQ(text(bytes), "ab");
}

}  // namespace
