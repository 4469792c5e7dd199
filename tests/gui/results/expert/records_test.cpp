// The expert windows' readers of the backend's answers: whole records only,
// texts inside their fields, and the texts made of them.
#include "engine/include/abl_info.h"
#include "gui/results/expert/expert_records.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cstring>

namespace {

using namespace expert;

// A short answer is padded with zeros to 512 bytes and a long one is cut. An empty answer stays
// empty, so that no answer can be told from a block of zeros.
TEST(BlockAnswer, IsZeroFilledOrCutToOneBlock) {
    const QByteArray shortAnswer(100, '\x5a');
    const QByteArray b = fullBlock(shortAnswer);
    ASSERT_EQ(b.size(), 512);
    EXPECT_EQ(b.left(100), shortAnswer);
    EXPECT_EQ(b.mid(100), QByteArray(412, '\0'));
    EXPECT_EQ(fullBlock(QByteArray(600, 'x')).size(), 512);
    EXPECT_TRUE(fullBlock(QByteArray()).isEmpty());
}

// The cases sit on both sides of each edge: 0x20 to 0x7E are shown as themselves, everything else
// as a dot. The byte is printed as an int on failure because many of these have no visible
// character.
TEST(BlockDump, TextColumnShowsOnlyPrintableAscii) {
    const struct {
        uint8_t byte;
        char shown;
    } kCases[] = {{0x00, '.'}, {0x1F, '.'}, {0x20, ' '}, {0x41, 'A'},
                  {0x7E, '~'}, {0x7F, '.'}, {0x80, '.'}, {0xE9, '.'}};
    for (const auto &c : kCases) EXPECT_EQ(dumpChar(c.byte), c.shown) << int(c.byte);
}

TEST(BlockDump, LinesCarryMediumAddressesAndBothColumns) {
    QByteArray block(512, '\0');
    // Where char is signed, 0xE9 is negative; the dump must still print two digits, E9, and a dot.
    block[0] = '\x00', block[1] = 'A', block[2] = '\x7f', block[3] = char(0xE9);
    const QStringList lines = blockDump(block, 0x100000).split('\n', Qt::SkipEmptyParts);
    // 512 bytes at 16 a line. The last line starts at 0x100000 + 31 * 16 = 0x1001f0.
    ASSERT_EQ(lines.size(), 32);
    EXPECT_EQ(lines[0],
              "000000100000: 00 41 7F E9 00 00 00 00  00 00 00 00 00 00 00 00  .A..............");
    EXPECT_TRUE(lines[31].startsWith("0000001001f0: "));
}

// One byte less or more gives no line at all, neither padded nor cut. The digits are lower case
// here, unlike those of the block dump.
TEST(FirstBytes, OnlyExactlySixteenBytes) {
    EXPECT_FALSE(firstBytesLine(QByteArray(15, 'a')));
    EXPECT_FALSE(firstBytesLine(QByteArray(17, 'a')));
    const auto line = firstBytesLine(QByteArray::fromHex("ffd8ffe000104a464946000101000001"));
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "ff d8 ff e0 00 10 4a 46  49 46 00 01 01 00 00 01  ......JFIF......");
}

// A record laid out by hand at the offsets the backend writes.
QByteArray ablRecord(int32_t cls, int32_t bs, int32_t score, int64_t off, const char *a,
                     const char *b, bool fillTexts = false) {
    // Class at 4, block size at 8, score at 12, a 128-byte text at 16, the offset at 144 and a
    // second 128-byte text at 152, which ends the record at 280. Bytes 0 to 3 stay zero.
    QByteArray r(280, '\0');
    memcpy(r.data() + 4, &cls, 4);
    memcpy(r.data() + 8, &bs, 4);
    memcpy(r.data() + 12, &score, 4);
    memcpy(r.data() + 144, &off, 8);
    // Filled texts have no terminator, so a reader that looks for one runs on into the offset or
    // past the end of the record.
    if (fillTexts) {
        memset(r.data() + 16, 'S', 128);
        memset(r.data() + 152, 'O', 128);
    } else {
        // The terminator is not copied; the zeros already in the record end the text. Both texts
        // must be shorter than 128 bytes.
        memcpy(r.data() + 16, a, strlen(a));
        memcpy(r.data() + 152, b, strlen(b));
    }
    return r;
}

TEST(AblInfoRecords, GoldenRecordReadsAtItsOffsets) {
    const auto recs = parseAblInfo(ablRecord(3, 4096, 87, 0x6000, "volume header", "catalog"));
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].cls, 3);
    EXPECT_EQ(recs[0].block_size, 4096);
    EXPECT_EQ(recs[0].confidence, 87);
    EXPECT_EQ(recs[0].offset, 0x6000);
    EXPECT_EQ(recs[0].size_sources, "volume header");
    EXPECT_EQ(recs[0].offset_sources, "catalog");
}

TEST(AblInfoRecords, OnlyWholeRecordsAndBoundedTexts) {
    QByteArray two = ablRecord(1, 512, 10, 0, "a", "b") + ablRecord(2, 1024, 20, 8, "", "", true);
    // 560 bytes plus 279 more: two whole records, and a tail one byte short of a third that is
    // ignored.
    EXPECT_EQ(parseAblInfo(two + QByteArray(279, 'x')).size(), 2u);
    EXPECT_TRUE(parseAblInfo(QByteArray(279, 'x')).empty());
    const auto recs = parseAblInfo(two);
    EXPECT_EQ(recs[1].size_sources, QString(128, 'S'));
    EXPECT_EQ(recs[1].offset_sources, QString(128, 'O'));
}

TEST(Extents, SixteenByteRecordsWithoutAPartialTail) {
    // 41 bytes: two extents and nine bytes left over, which must not become a third.
    QByteArray d(16 * 2 + 9, '\0');
    const int64_t v[4] = {0x1000, 0x200, 0x8000, 0x400};
    memcpy(d.data(), v, sizeof v);
    const auto e = parseExtents(d);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].start, 0x8000);
    EXPECT_EQ(e[1].length, 0x400);
}

// Unlike the lists above, these are single records, so the size must match exactly: 384 for a
// node, 2536 for a medium and 16 for the compressed sizes. Even 32 bytes, twice a valid answer, is
// refused.
TEST(Records, AreTakenOnlyWhole) {
    EXPECT_FALSE(nodeInfoFrom(QByteArray(200, '\1')));
    EXPECT_FALSE(nodeInfoFrom(QByteArray(385, '\1')));
    EXPECT_TRUE(nodeInfoFrom(QByteArray(384, '\0')));
    EXPECT_FALSE(mediaInfoFrom(QByteArray(2535, '\0')));
    EXPECT_TRUE(mediaInfoFrom(QByteArray(2536, '\0')));
    EXPECT_FALSE(parseCompressedInfo(QByteArray(15, '\0')));
    EXPECT_FALSE(parseCompressedInfo(QByteArray(32, '\0')));
    EXPECT_TRUE(parseCompressedInfo(QByteArray(16, '\0')));
}

TEST(Texts, FlagsWordsInTheirOrder) {
    EXPECT_EQ(flagsString(0x260), "synth-good-marked");
    EXPECT_EQ(flagsString(0), "");
    // The words follow a fixed order rather than the bits' values: "sym" comes first although its
    // bit is the highest of the three.
    EXPECT_EQ(flagsString(0x100000 | 0x20000 | 0x40000), "sym-journal-compressed");
    EXPECT_EQ(mediaFlagsString(0xF), "unmatched-synth-RAID set-RAID component");
}

TEST(Texts, MediaChildrenAreBoundedByTheArray) {
    MediaInfo m{};
    m.n_children = 2;
    m.child_media_id[0] = 3;
    m.child_media_id[1] = 7;
    EXPECT_EQ(mediaChildrenString(m), "3 7");
    // The count comes from the record and is not to be relied on. Negative counts list nothing,
    // and 1000 is held to the array's 32 entries, of which the unset ones print as 0.
    m.n_children = -4;
    EXPECT_EQ(mediaChildrenString(m), "");
    m.n_children = 1000;
    EXPECT_EQ(mediaChildrenString(m).split(' ').size(), 32);
}

TEST(Texts, FieldsStopAtTheirEnd) {
    // All four bytes are text and no terminator follows, so the field's size is what has to end
    // the read.
    char f[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(fieldText(f, sizeof f), "abcd");
}

// The slot sits in bits 56 to 59, the type in bits 52 to 55 and the index in bits 40 to 51. Index
// 257 is 0x101, whose low byte equals that of index 1, so a comparison of one byte would wrongly
// match them.
TEST(FileSystemKeyrefs, CompareSlotTypeAndTheWholeIndex) {
    const int64_t base = int64_t(0x0200010000000000ull);  // slot 2, index 1
    const struct {
        uint64_t other;
        bool same;
    } kCases[] = {
        {0x0200010000001234ull, true},   // another file, same file system
        {0x0300010000000000ull, false},  // another scan
        {0x0201010000000000ull, false},  // file system 257
        {0x0210010000000000ull, false},  // another type
        {0x1200010000000000ull, true},   // bits above the slot
    };
    for (const auto &c : kCases)
        EXPECT_EQ(sameFileSystem(base, int64_t(c.other)), c.same) << std::hex << c.other;
}

// Ties the hand-made records above to the struct: if its size changes, the build stops here.
static_assert(sizeof(AblInfo) == 280);

}  // namespace
