// The readers of the source records and of the conflict list: whole
// records only, texts within their fields, and a conflict list that is
// taken only when every count fits the bytes.
#include "gui/gfm/gfm_records.h"
#include "tests/gui/gfm/fake_gfm_engine.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using sktest::conflict_reply;
using sktest::FakeMember;
using sktest::put32;

TEST(GfmRecords, SourcesAreWholeRecordsWithTextsInTheirFields) {
    SrcComm a = sktest::src_comm(3, SRC_COMM_ENABLED | SRC_COMM_PERMANENT, "Built-in", "Built-in",
                                 "Application", "");
    SrcComm b = sktest::src_comm(9, 0, "cameras", "Generic", "Application Support",
                                 "/home/u/Library/English.lproj/cameras.v2.gfm");
    // Fields filled to their last byte: nothing past them is read.
    std::memset(b.group, 'G', sizeof b.group);
    std::memset(b.location, 'L', sizeof b.location);
    QByteArray reply(reinterpret_cast<const char *>(&a), sizeof a);
    reply.append(reinterpret_cast<const char *>(&b), sizeof b);
    // Seven bytes are no whole record, so the tail is dropped and the two records before it still
    // count.
    reply.append("partial", 7);

    const QList<GFMFile> files = gfm_parse_sources(reply);
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].index(), 3);
    EXPECT_TRUE(files[0].enabled());
    EXPECT_TRUE(files[0].permanent());
    EXPECT_EQ(files[0].name(), "");
    EXPECT_EQ(files[0].location(), "Application");
    EXPECT_EQ(files[1].index(), 9);
    EXPECT_FALSE(files[1].enabled());
    EXPECT_FALSE(files[1].permanent());
    // The name comes from the file's path and not from the record's first text. Only the last
    // suffix goes: "cameras.v2.gfm" becomes "cameras.v2". The first record has no path, so its
    // name is empty.
    EXPECT_EQ(files[1].name(), "cameras.v2");
    EXPECT_EQ(files[1].file(), "/home/u/Library/English.lproj/cameras.v2.gfm");
    EXPECT_EQ(files[1].group(), QString(64, 'G'));
    EXPECT_EQ(files[1].location(), QString(64, 'L'));
    // 1223 bytes are too few for one record and give an empty list, not a partly filled entry.
    EXPECT_TRUE(gfm_parse_sources(QByteArray(1223, '\0')).isEmpty());
}

// The enabled members are index 0 in the first group and index 2 in the second. With 516 bytes an
// entry the reply takes 4 + (8 + 2 * 516) + (8 + 3 * 516) = 2600 bytes, and the tests below
// compute their offsets from this layout.
QByteArray two_groups() {
    return conflict_reply({{{"Short", "File Modules/Documents/Short/Short.bin", true},
                            {"Long", "File Modules/Documents/Long/Long.bin", false}},
                           {{"Dup1", "File Modules/Documents/Dup1/Dup1.bin", false},
                            {"Dup2", "File Modules/Documents/Dup2/Dup2.bin", false},
                            {"Dup3", "File Modules/Documents/Dup3/Dup3.bin", true}}});
}

TEST(GfmRecords, TheConflictListAsTheEngineLaysItOut) {
    // Laid out by hand: count, then per group members, first enabled, entries.
    QByteArray want;
    put32(want, 1);
    put32(want, 2);
    put32(want, 1);
    for (const char *t : {"A", "B"}) {
        // Zeroed first, so the bytes after each text are NUL and the title ends where strcpy ends
        // it.
        FmConflictEntry e{};
        std::strcpy(e.title, t);
        std::snprintf(e.fm_path, sizeof e.fm_path, "File Modules/Images/%s.bin", t);
        e.group = 4;
        want.append(reinterpret_cast<const char *>(&e), sizeof e);
    }
    auto groups = fm_parse_conflicts(want);
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 1);
    // A zero-based index into the group's members: 1 means "B".
    EXPECT_EQ((*groups)[0].firstEnabled, 1);
    ASSERT_EQ((*groups)[0].members.size(), 2);
    EXPECT_EQ((*groups)[0].members[1].title, "B");
    EXPECT_EQ((*groups)[0].members[1].fmPath, "File Modules/Images/B.bin");
    EXPECT_EQ((*groups)[0].members[1].group, 4);

    groups = fm_parse_conflicts(two_groups());
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 2);
    EXPECT_EQ((*groups)[1].firstEnabled, 2);
    EXPECT_EQ((*groups)[1].members[2].title, "Dup3");

    // A title that fills its field keeps to it.
    QByteArray full = conflict_reply({{{"x", "p", false}}});
    // Offset 12 skips the group count, the member count and the first-enabled index, 4 bytes each,
    // and lands on the title. 256 letters leave no NUL in the field, so an unbounded read would
    // run on into the path "p".
    std::memset(full.data() + 12, 'T', 256);
    groups = fm_parse_conflicts(full);
    ASSERT_TRUE(groups);
    EXPECT_EQ((*groups)[0].members[0].title, QString(256, 'T'));
    EXPECT_EQ((*groups)[0].members[0].fmPath, "p");
}

// A count of zero or less is a valid reply with no groups: the optional is set and its list is
// empty. A refused reply gives an unset optional instead.
TEST(GfmRecords, NoGroupsIsAnEmptyList) {
    for (int32_t count : {0, -1, INT32_MIN}) {
        QByteArray b;
        put32(b, count);
        auto groups = fm_parse_conflicts(b);
        ASSERT_TRUE(groups) << count;
        EXPECT_TRUE(groups->isEmpty());
    }
}

TEST(GfmRecords, EveryCutOfAConflictListIsRefused) {
    const QByteArray whole = two_groups();
    // Covers cuts at the edges of entries and groups as well. After 1044 bytes, for example, the
    // first group is complete, but the count still promises a second.
    for (qsizetype n = 0; n < whole.size(); ++n)
        EXPECT_FALSE(fm_parse_conflicts(whole.left(n))) << n << " bytes";
}

TEST(GfmRecords, InflatedCountsAndStrayBytesAreRefused) {
    const QByteArray whole = two_groups();
    // Offset 1044, the member count of the second group: past the group count, the first group's
    // two header numbers and its two entries.
    const qsizetype second = 4 + 8 + 2 * 516;
    struct Case {
        const char *what;
        qsizetype at;
        int32_t value;
    } cases[] = {
        {"one group more", 0, 3},
        {"every group", 0, INT32_MAX},
        {"a member more in the first group", 4, 3},
        {"a member more in the last group", second, 4},
        {"members past any length", second, INT32_MAX},
        {"a negative member count", 4, -1},
        {"first enabled past the members", 8, 2},
        {"first enabled below none", second + 4, -2},
    };
    for (const Case &c : cases) {
        // A fresh copy for each case, so the changes do not add up.
        QByteArray b = whole;
        std::memcpy(b.data() + c.at, &c.value, 4);
        EXPECT_FALSE(fm_parse_conflicts(b)) << c.what;
    }
    // The groups must use up the bytes exactly. Even a tail of 516 bytes, the size of one entry,
    // is refused, because no member count covers it.
    EXPECT_FALSE(fm_parse_conflicts(whole + QByteArray(1, '\0'))) << "a stray byte";
    EXPECT_FALSE(fm_parse_conflicts(whole + QByteArray(516, '\0'))) << "a stray entry";
}

// A code without a text of its own still yields a message, with the number in it, so it can be
// told from other unknown codes.
TEST(GfmRecords, EngineStatusesHaveTheirTexts) {
    EXPECT_EQ(scan_engine_error_string(-13), "The selected item already exists.");
    EXPECT_EQ(scan_engine_error_string(-99999), "Unknown scan engine error -99999");
}

}  // namespace
