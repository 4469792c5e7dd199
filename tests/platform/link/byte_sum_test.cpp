// The frame sum of the backend's connection.
#include "platform/link/byte_sum.h"

#include <gtest/gtest.h>

#include <span>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The spans view the vectors in parts without copying, so parts must outlive the call. A fresh
// Authenticator each time means no state carries over between checks.
std::vector<uint8_t> sign(const std::vector<Bytes> &parts) {
    std::vector<std::span<const uint8_t>> spans(parts.begin(), parts.end());
    Authenticator a;
    return a.sign(spans);
}

bool verify(const std::vector<Bytes> &parts, const Bytes &data) {
    std::vector<std::span<const uint8_t>> spans(parts.begin(), parts.end());
    Authenticator a;
    return a.verify(spans, data);
}

TEST(Authenticator, SumsEveryByteLittleEndian) {
    struct Case {
        const char *what;
        std::vector<Bytes> parts;
        Bytes want;
    };
    // The last three cases hold the same bytes, 0xFF + 0xFF + 0x01 = 0x1FF, stored low byte first
    // as FF 01 00 00. Neither the split into components nor the byte order changes the sum.
    const Case cases[] = {
        {"no components", {}, {0, 0, 0, 0}},
        {"empty components", {{}, {}}, {0, 0, 0, 0}},
        {"carry", {{0xFF, 0xFF, 0x01}}, {0xFF, 0x01, 0x00, 0x00}},
        {"split the same bytes", {{0xFF}, {0xFF, 0x01}}, {0xFF, 0x01, 0x00, 0x00}},
        {"reordered", {{0x01, 0xFF}, {0xFF}}, {0xFF, 0x01, 0x00, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sign(c.parts), c.want);
        EXPECT_TRUE(verify(c.parts, c.want));
    }
    // The sum wraps at 32 bits.
    Bytes big(16843010, 0xFF);  // 2^32 + 0xFE in all
    uint64_t total = 0xFFull * big.size();
    auto s = sign({big});
    // Each byte is widened to unsigned before shifting; as a plain int, a top byte of 0x80 or more
    // would not fit after << 24.
    uint32_t got =
        uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24;
    EXPECT_EQ(got, uint32_t(total));
}

TEST(Authenticator, DetectsDamageAndWrongLengths) {
    std::vector<Bytes> frame = {{0x10, 0x20, 0x30}, {0x40}};
    Bytes good = sign(frame);
    EXPECT_TRUE(verify(frame, good));

    std::vector<Bytes> damaged = frame;
    // 0x20 becomes 0x21, so the sum goes from 0xA0 to 0xA1.
    damaged[0][1] += 1;
    Bytes moved = sign(damaged);
    uint32_t a = good[0] | good[1] << 8, b = moved[0] | moved[1] << 8;
    EXPECT_EQ(b, a + 1) << "one byte up by one moves the sum by one";
    EXPECT_FALSE(verify(damaged, good));

    Bytes three(good.begin(), good.begin() + 3);
    Bytes five = good;
    // The extra zero leaves the little-endian value unchanged, so it is the length that must be
    // refused.
    five.push_back(0);
    EXPECT_FALSE(verify(frame, three));
    EXPECT_FALSE(verify(frame, five));
    EXPECT_FALSE(verify(frame, {}));
}

}  // namespace
