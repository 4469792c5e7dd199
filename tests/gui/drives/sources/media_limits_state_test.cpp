// The scan range's arithmetic and texts, and the ranges Done refuses.
#include "gui/drives/sources/media_limits_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace {

// Tests the range logic alone, with no panel, link or stored settings. Each test loads a raw
// record, may change base or mode, feeds typed text to take, and reads the result as block
// numbers, as display texts or as the record that check fills in. A false result from take or
// check means that the input was accepted. The end value depends on the mode: endBlock gives the
// end in end mode and the length in length mode.
QByteArray record(int32_t blockSize, int64_t origStart, int64_t origEnd, int64_t effStart,
                  int64_t effEnd, const char *name = "Disk") {
    MediaParamsInfo r{};
    // Copying one byte less than the field holds leaves the last byte of the zeroed struct as the
    // terminator, however long the name is.
    std::strncpy(r.name, name, sizeof r.name - 1);
    r.block_size = blockSize;
    r.id = 7;
    r.orig_start = origStart;
    r.orig_end = origEnd;
    r.effective_start = effStart;
    r.effective_end = effEnd;
    return QByteArray(reinterpret_cast<const char *>(&r), sizeof r);
}

TEST(MediaLimitsState, RecordIsUsedOnlyWhole) {
    MediaLimitsState s;
    // With 4096-byte blocks the window starts at 8192 / 4096 = block 2 and ends at 65536 / 4096 =
    // block 16.
    const QByteArray full = record(4096, 0, 1 << 20, 8192, 65536, "Data");
    s.load(full, true);
    EXPECT_EQ(s.name(), "Data");
    EXPECT_EQ(s.startBlock(), 2);
    EXPECT_EQ(s.endBlock(), 16);
    // One byte short or long, or nothing: a zero record with 512-byte blocks.
    for (const QByteArray &bad :
         {full.left(full.size() - 1), full + QByteArray(1, 'x'), QByteArray()}) {
        // The same object is loaded again, so a rejected record must also wipe what the good one
        // left: the name "Data" and the block size 4096.
        s.load(bad, true);
        EXPECT_EQ(s.name(), "");
        EXPECT_EQ(s.blockSize(), 512);
        EXPECT_EQ(s.startBlock(), 0);
        EXPECT_EQ(s.endBlock(), 0);
        const MediaLimitsState::Texts t = s.texts();
        EXPECT_EQ(t.values[MediaLimitsState::kStartByte], "0");
        EXPECT_EQ(t.values[MediaLimitsState::kEndByte], "0");
    }
}

TEST(MediaLimitsState, NameWithoutItsNulIsCut) {
    MediaParamsInfo r{};
    // Fills the name to its last byte, so no terminator stops the reader. The result must be one
    // character shorter than the field; each 'A' is one byte and one QChar, so the sizes compare
    // directly.
    std::memset(r.name, 'A', sizeof r.name);
    std::memset(r.dev, 'B', sizeof r.dev);
    r.block_size = 512;
    MediaLimitsState s;
    s.load(QByteArray(reinterpret_cast<const char *>(&r), sizeof r), true);
    EXPECT_EQ(s.name().size(), qsizetype(sizeof r.name - 1));
}

TEST(MediaLimitsState, BlockSizeZeroCountsAs512) {
    MediaLimitsState s;
    // Used as it stands, a block size of 0 would be a division by zero. With 512, bytes 1024 and
    // 4096 are blocks 2 and 8.
    s.load(record(0, 0, 1 << 20, 1024, 4096), true);
    EXPECT_EQ(s.blockSize(), 512);
    EXPECT_EQ(s.info().block_size, 512);
    EXPECT_EQ(s.startBlock(), 2);
    EXPECT_EQ(s.endBlock(), 8);
    MediaLimitsState::Applied a;
    ASSERT_FALSE(s.check(&a));
    // The replacement goes into the outgoing record too, so its block size fits the offsets sent
    // with it.
    EXPECT_EQ(a.record.block_size, 512);
    EXPECT_EQ(a.effectiveStart, 1024);
    EXPECT_EQ(a.effectiveEnd, 4096);
}

TEST(MediaLimitsState, TypedValues) {
    struct Case {
        bool hex;
        MediaLimitsState::Field field;
        const char *text;
        // Every case starts from blocks 0 to 100, so the end that was not typed must keep its 0 or
        // 100. Byte values round inwards, 1000 becoming block 2 as a start and block 1 as an end,
        // so the window never covers bytes outside those typed. Hex reading stops at the first
        // character that is no digit: "FFzz" gives 255.
        int64_t start, end;  // in blocks afterwards
    } cases[] = {
        {false, MediaLimitsState::kStartByte, "1000", 2, 100},  // rounded up
        {false, MediaLimitsState::kEndByte, "1000", 0, 1},      // rounded down
        {false, MediaLimitsState::kStartBlock, "7", 7, 100},
        {false, MediaLimitsState::kEndBlock, "12", 0, 12},
        {false, MediaLimitsState::kStartBlock, "abc", 0, 100},  // not a number: 0
        {true, MediaLimitsState::kStartBlock, "ff", 255, 100},
        {true, MediaLimitsState::kEndBlock, "FFzz", 0, 255},
        {true, MediaLimitsState::kStartBlock, "zz", 0, 100},  // no leading digit: 0
        {true, MediaLimitsState::kStartByte, "400", 2, 100},
    };
    for (const Case &c : cases) {
        MediaLimitsState s;
        s.load(record(512, 0, 51200, 0, 51200), true);
        // The base has to be set before take, which parses the text by it: "400" is byte 1024 in
        // hex.
        s.setHex(c.hex);
        EXPECT_FALSE(s.take(c.field, c.text)) << c.text;
        EXPECT_EQ(s.startBlock(), c.start) << c.text;
        EXPECT_EQ(s.endBlock(), c.end) << c.text;
    }
}

// The hex texts are 2^64 and 2^63; the second would fit an unsigned number but is one too many for
// a signed one. Unlike text that is no number, which counts as 0, these are reported as errors.
TEST(MediaLimitsState, TypedNumberBeyond64BitsChangesNothing) {
    for (auto [hex, text] : {std::pair{true, "10000000000000000"},
                             {true, "8000000000000000"},
                             {false, "99999999999999999999"}}) {
        MediaLimitsState s;
        // The start is block 1 rather than 0, so a value wrongly reset to 0 would be noticed.
        s.load(record(512, 0, 51200, 512, 51200), true);
        s.setHex(hex);
        EXPECT_TRUE(s.take(MediaLimitsState::kStartBlock, text)) << text;
        EXPECT_EQ(s.startBlock(), 1);
    }
}

TEST(MediaLimitsState, EndAndLengthModesShowTheSameRange) {
    MediaLimitsState s;
    s.load(record(512, 0, 512 * 100, 512 * 10, 512 * 60), true);
    s.setHex(false);
    EXPECT_EQ(s.endBlock(), 60);
    MediaLimitsState::Applied inEnd, inLength;
    ASSERT_FALSE(s.check(&inEnd));
    // Changing the mode converts the held value: end 60 with start 10 becomes length 50.
    s.setEndMode(false);
    EXPECT_EQ(s.endBlock(), 50);
    EXPECT_EQ(s.texts().endBoxTitle, "Scan Length");
    EXPECT_EQ(s.texts().toolTips[MediaLimitsState::kEndBlock], "Original: 100");
    ASSERT_FALSE(s.check(&inLength));
    // check turns a length back into an end, (10 + 50) × 512 = 30720, so whoever uses the result
    // need not know the mode.
    EXPECT_EQ(inLength.effectiveEnd, inEnd.effectiveEnd);
    s.setEndMode(true);
    EXPECT_EQ(s.endBlock(), 60);
    // Loaded while length mode is chosen: the length.
    s.load(record(512, 0, 512 * 100, 512 * 10, 512 * 60), false);
    EXPECT_EQ(s.endBlock(), 50);
}

TEST(MediaLimitsState, TextsInEitherBase) {
    MediaLimitsState s;
    // In 512-byte (0x200) blocks the original range is 1 to 0x100 and the window 2 to 0x80. Hex
    // texts carry no prefix, so "100" in the tip means 256 blocks.
    s.load(record(512, 0x200, 0x20000, 0x400, 0x10000), true);
    s.setHex(true);
    MediaLimitsState::Texts t = s.texts();
    EXPECT_EQ(t.values[MediaLimitsState::kStartBlock], "2");
    EXPECT_EQ(t.values[MediaLimitsState::kStartByte], "400");
    EXPECT_EQ(t.values[MediaLimitsState::kEndBlock], "80");
    EXPECT_EQ(t.values[MediaLimitsState::kEndByte], "10000");
    EXPECT_EQ(t.toolTips[MediaLimitsState::kStartBlock], "Original: 1");
    EXPECT_EQ(t.toolTips[MediaLimitsState::kStartByte], "Original: 200");
    EXPECT_EQ(t.toolTips[MediaLimitsState::kEndBlock], "Original: 100");
    EXPECT_EQ(t.toolTips[MediaLimitsState::kEndByte], "Original: 20000");
    EXPECT_EQ(t.endBlockLabel, "Block #");
    s.setHex(false);
    // Texts is a snapshot and must be fetched again after a change of base.
    t = s.texts();
    EXPECT_EQ(t.values[MediaLimitsState::kStartByte], "1024");
    EXPECT_EQ(t.values[MediaLimitsState::kEndByte], "65536");
    EXPECT_EQ(t.toolTips[MediaLimitsState::kEndByte], "Original: 131072");
}

TEST(MediaLimitsState, OriginalValues) {
    MediaLimitsState s;
    s.load(record(512, 1024, 512 * 90, 512 * 10, 512 * 60), false);
    s.originalStart();
    EXPECT_EQ(s.startBlock(), 2);
    s.originalEnd();
    // With the start already back at block 2, the original end 90 shows as 90 − 2 = 88.
    EXPECT_EQ(s.endBlock(), 88);  // a length in length mode
    s.load(record(512, 1024, 512 * 90, 512 * 10, 512 * 60), true);
    // One call restores both ends, as originalStart and originalEnd do one by one.
    s.revert();
    EXPECT_EQ(s.startBlock(), 2);
    EXPECT_EQ(s.endBlock(), 90);
}

TEST(MediaLimitsState, DoneRefusals) {
    const int64_t big = std::numeric_limits<int64_t>::max();
    struct Case {
        const char *what;
        bool endMode;
        const char *start, *end;  // block numbers, decimal
        // The column is the result expected from check; take must accept all the texts. The end is
        // exclusive, so 100 is allowed and 101 is not, and in length mode 50 + 51 = 101 is refused
        // as well. 2^54 blocks of 512 bytes make 2^63, too large for a signed offset. The last
        // length is 7 below the 64-bit maximum, so adding the start of 10 already overflows before
        // any multiplication.
        bool refused;
    } cases[] = {
        {"the whole medium", true, "0", "100", false},
        {"inside", true, "10", "20", false},
        {"empty", true, "10", "10", true},
        {"inverted", true, "20", "10", true},
        {"empty length", false, "10", "0", true},
        {"negative length", false, "10", "-5", true},
        {"before the start", true, "-1", "10", true},
        {"past the end", true, "0", "101", true},
        {"length past the end", false, "50", "51", true},
        {"start bytes overflow", true, "18014398509481984", "100", true},
        {"end bytes overflow", true, "0", "18014398509481984", true},
        {"length sum overflows", false, "10", "9223372036854775800", true},
    };
    for (const Case &c : cases) {
        MediaLimitsState s;
        s.load(record(512, 0, 512 * 100, 0, 512 * 100), c.endMode);
        s.setHex(false);
        // Start and end are typed one after the other, so a range may be invalid in between. These
        // asserts make sure that a refusal below comes from check and not from parsing.
        ASSERT_FALSE(s.take(MediaLimitsState::kStartBlock, c.start)) << c.what;
        ASSERT_FALSE(s.take(MediaLimitsState::kEndBlock, c.end)) << c.what;
        MediaLimitsState::Applied a;
        EXPECT_EQ(bool(s.check(&a)), c.refused) << c.what;
    }
    (void)big;
}

}  // namespace
