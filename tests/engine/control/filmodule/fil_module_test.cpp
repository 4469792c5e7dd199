/*
 * Checks that a SpanRecord in memory matches its 64-byte file form byte for byte, and that scores
 * and four-character codes pack and split as the format needs. The first test fills a record
 * through its fields and through raw payload offsets, then compares it with a hand-built
 * little-endian byte string, so it holds on a little-endian host. The second runs the score setter
 * over a table and checks the two code helpers.
 */
#include "engine/control/filmodule/fil_module.h"

#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <cstring>

using sktest::Bytes;
using sktest::cat;
using sktest::le32;
using sktest::le64;

namespace {

Bytes le16(uint16_t v) {
    return {uint8_t(v), uint8_t(v >> 8)};
}

}  // namespace

TEST(SpanRecordTest, BytesAreTheSpansFileLayout) {
    SpanRecord span = {};
    span.start = 0x0000000123456789LL;
    span.end = 0x00000001234A0000LL;
    span.fm_id = fm_code("jpeg");
    span.flags = SPAN_KEEP | SPAN_END_FOUND | SPAN_DAMAGED;
    span.subtype = 0x0102;
    // The 32-bit score is split in two: the high half goes to strength, the low half to achieved.
    // 0x400040 gives the two le16(0x40) entries below.
    span_set_score(&span, 0x400040);
    span.type_code = fm_code("JPEG");
    span.creator_code = fm_code("8BIM");
    const uint32_t width = 640, height = 480, date = 1700000000;
    // The payload's first four bytes are left zero and match Bytes(4, 0) below; the three values
    // fill bytes 4 to 15.
    std::memcpy(span.payload + 4, &width, 4);
    std::memcpy(span.payload + 8, &height, 4);
    std::memcpy(span.payload + 12, &date, 4);

    Bytes expected = cat({le64(0x0000000123456789ULL),
                          le64(0x00000001234A0000ULL),
                          {'g', 'e', 'p', 'j'},
                          {0x13, 0x00},
                          le16(0x0102),
                          le16(0x40),
                          le16(0x40),
                          {'G', 'E', 'P', 'J'},
                          {'M', 'I', 'B', '8'},
                          Bytes(4, 0),
                          le32(640),
                          le32(480),
                          le32(1700000000),
                          Bytes(12, 0)});
    ASSERT_EQ(expected.size(), 64u);
    const auto *raw = reinterpret_cast<const uint8_t *>(&span);
    EXPECT_EQ(Bytes(raw, raw + sizeof span), expected);
}

TEST(SpanRecordTest, ScoreHalvesAndTypeKeys) {
    struct Case {
        uint32_t score;
        uint16_t strength, achieved;
        bool accepted;
    } cases[] = {
        {0x400040, 0x40, 0x40, true},  // JFIF head
        {0x280028, 0x28, 0x28, true},  // Exif head
        {0x280000, 0x28, 0, false},    // nothing confirmed
        {0xFFFF0001, 0xFFFF, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.score);
        SpanRecord span = {};
        span_set_score(&span, c.score);
        EXPECT_EQ(span.strength, c.strength);
        EXPECT_EQ(span.achieved, c.achieved);
        EXPECT_EQ(span.achieved != 0, c.accepted);
    }
    EXPECT_EQ(fm_code("cbr "), 0x63627220u);
    // The key is the code shifted up 16 bits with the number below it: 0x6A706567 and 3 give
    // 0x6A7065670003.
    EXPECT_EQ(fm_type_key(fm_code("jpeg"), 3), 0x6A7065670003ULL);
}
