// The RAID set description and the totals record as the backend sends
// them: whole records only, every text field read within its bounds.
#include "gui/results/recovery/recovery_records.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds RAID set records byte by byte and feeds them, along with raw totals records, to the two
// parsers, checking both the decoded values and what is rejected. A set record is 172 bytes: 128
// for the name, three 32-bit numbers and eight 32-bit member ids. The helper writes the layout
// independently of the parser, so a shifted offset on either side shows up as a mismatch. It takes
// at most eight ids and a name that fits in its field.
QByteArray raidBytes(const char *name, int32_t type, int32_t block, int32_t n,
                     std::initializer_list<int32_t> ids) {
    QByteArray b(172, 0);
    memcpy(b.data(), name, strlen(name));
    auto put = [&b](int at, int32_t v) {
        // Writes the low byte first whatever the host's byte order; the cast to unsigned keeps the
        // shifts well defined for negative values such as a count of -4.
        for (int i = 0; i < 4; i++) b[at + i] = char((uint32_t(v) >> (8 * i)) & 0xff);
    };
    put(128, type);
    put(132, block);
    put(136, n);
    int at = 140;
    for (int32_t id : ids) put(at, id), at += 4;
    return b;
}

TEST(RecoveryRecords, RaidSetInfoGoldenBytes) {
    const QByteArray b = raidBytes("Stripe A", 11, 65536, 3, {4, 9, 2});
    EXPECT_EQ(uint8_t(b[128]), 11);
    // 65536 is 0x00010000, so its bytes from offset 132 are 0, 0, 1, 0 and the 1 lands at 134.
    EXPECT_EQ(uint8_t(b[134]), 1) << "65536 little-endian";
    auto d = raidSetInfoRecord(b);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->name, "Stripe A");
    EXPECT_EQ(d->type, 11);
    EXPECT_EQ(d->blockSize, 65536);
    EXPECT_EQ(d->memberMediaIDs, (QList<int32_t>{4, 9, 2}));
}

TEST(RecoveryRecords, BadRaidRecords) {
    struct Case {
        const char *what;
        QByteArray bytes;
        bool parsed;
        int members;
    };
    QByteArray unterminated = raidBytes("", 12, 0, 1, {3});
    // Fills the whole name field, leaving no terminator. The next byte is the type, 12, followed
    // by zeros, so a read up to the first NUL would give 129 characters and break the length check
    // below.
    memset(unterminated.data(), 'n', 128);
    // Length decides whether a record is taken; a bad count does not reject it but is brought into
    // range, 900 to 8 and -4 to 0.
    const Case cases[] = {
        {"empty: no set", QByteArray(), false, 0},
        {"short", raidBytes("A", 11, 0, 1, {1}).left(171), false, 0},
        {"long", raidBytes("A", 11, 0, 1, {1}) + QByteArray(1, 0), false, 0},
        {"count above 8", raidBytes("A", 11, 0, 900, {1, 2, 3, 4, 5, 6, 7, 8}), true, 8},
        {"negative count", raidBytes("A", 11, 0, -4, {1}), true, 0},
        {"name without a NUL", unterminated, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto d = raidSetInfoRecord(c.bytes);
        ASSERT_EQ(bool(d), c.parsed);
        if (!d) continue;
        EXPECT_EQ(d->memberMediaIDs.size(), c.members);
        EXPECT_LE(d->name.size(), 128);
    }
}

TEST(RecoveryRecords, TreeInfoOnlyAsOneRecord) {
    TreeInfo t{3, 1, 0x0102030405060708};
    const QByteArray b(reinterpret_cast<const char *>(&t), 24);
    // The 64-bit size starts at offset 16 and its lowest byte, 08, comes first.
    EXPECT_EQ(uint8_t(b[16]), 8);
    auto got = treeInfoExactRecord(b);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->files, 3);
    EXPECT_EQ(got->bytes, 0x0102030405060708);
    EXPECT_FALSE(treeInfoExactRecord(QByteArray()));
    EXPECT_FALSE(treeInfoExactRecord(b.left(23)));
    // Two whole records in a row are refused too: the length must be exactly 24, not a multiple of
    // it.
    EXPECT_FALSE(treeInfoExactRecord(b + b));
}

}  // namespace
