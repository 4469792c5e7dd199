/*
 * Feeds raw byte arrays to the readiness table and the tree-info decoder and checks what they
 * accept. The table takes whole records for slots 1 to 15, reports whether anything changed and
 * keeps its entries between calls. The decoder needs at least 24 bytes and ignores what follows
 * them.
 */
#include "tests/gui/results/browser/browser_test_support.h"

#include <gtest/gtest.h>

using namespace sktest;

TEST(BrowserReadiness, WholeRecordsOnlyAndSlotsOneToFifteen) {
    struct Case {
        const char *what;
        std::vector<ScanReadinessInfo> records;
        int extraBytes;
        int slot;
        int32_t readiness;
        bool changed;
    };
    const Case cases[] = {
        {"ready slot", {{1, 2, 1}}, 0, 1, 1, true},
        {"last slot", {{15, 2, 2}}, 0, 15, 2, true},
        {"slot 16 ignored", {{16, 2, 1}}, 0, 16, 0, false},
        {"slot -1 ignored", {{-1, 2, 1}}, 0, -1, 0, false},
        {"slot 0 never used", {{0, 2, 1}}, 0, 0, 0, false},
        {"trailing partial record", {{3, 2, 1}}, 11, 3, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ReadinessTable t;
        QByteArray data = readinessBytes(c.records);
        // The 11 extra bytes are too few for a record, so the whole record before them must still
        // be applied.
        data.append(QByteArray(c.extraBytes, char(0x7f)));
        EXPECT_EQ(t.apply(data), c.changed);
        EXPECT_EQ(t.readiness(c.slot), c.readiness);
        EXPECT_EQ(t.isReady(c.slot), c.readiness == 1);
    }
}

TEST(BrowserReadiness, UnchangedEntryIsNoChangeAndOneToTwoDisconnects) {
    ReadinessTable t;
    EXPECT_TRUE(t.apply(readinessBytes({{2, 2, 1}, {3, 2, 1}})));
    // This update names slot 2 alone. Slot 3 must keep its entry, which is checked further down.
    EXPECT_FALSE(t.apply(readinessBytes({{2, 2, 1}})));
    EXPECT_TRUE(t.apply(readinessBytes({{2, 2, 2}})));
    EXPECT_FALSE(t.isReady(2));
    EXPECT_TRUE(t.isReady(3));
    EXPECT_EQ(t.state(2), 2);
    EXPECT_FALSE(t.apply(QByteArray(11, '\1')));
}

TEST(BrowserRecords, TreeInfoNeedsTwentyFourBytes) {
    EXPECT_FALSE(treeInfoRecord(QByteArray()).has_value());
    // One byte short of the record gives no value at all, not a partly filled one.
    EXPECT_FALSE(treeInfoRecord(treeInfoBytes(1, 2, 3).left(23)).has_value());
    auto ti = treeInfoRecord(treeInfoBytes(1, 2, 3) + QByteArray(5, 'x'));
    ASSERT_TRUE(ti.has_value());
    EXPECT_EQ(ti->files, 1);
    EXPECT_EQ(ti->folders, 2);
    EXPECT_EQ(ti->bytes, 3);
}
