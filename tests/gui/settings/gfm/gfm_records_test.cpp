// The readers of the source records, the conflict list and the learned
// types' answers, and the records sent while learning: whole records only,
// texts within their fields, a conflict list taken only when every count
// fits the bytes, and texts cut on character boundaries.
#include "gui/settings/gfm/agfm_records.h"
#include "gui/settings/gfm/gfm_records.h"
#include "tests/gui/settings/gfm/fake_gfm_engine.h"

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
    // Group and location now have no NUL at all, so the reader must stop at the field's 64 bytes.
    std::memset(b.location, 'L', sizeof b.location);
    QByteArray reply(reinterpret_cast<const char *>(&a), sizeof a);
    reply.append(reinterpret_cast<const char *>(&b), sizeof b);
    // Seven bytes are too few for a record; they are dropped and the two whole records before them
    // are kept.
    reply.append("partial", 7);

    const QList<GFMFile> files = gfm_parse_sources(reply);
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].index(), 3);
    EXPECT_TRUE(files[0].enabled());
    EXPECT_TRUE(files[0].permanent());
    // The name is taken from the file path and not from the record's name field: an empty path
    // gives an empty name although the field says "Built-in".
    EXPECT_EQ(files[0].name(), "");
    EXPECT_EQ(files[0].location(), "Application");
    EXPECT_EQ(files[1].index(), 9);
    EXPECT_FALSE(files[1].enabled());
    EXPECT_FALSE(files[1].permanent());
    // Just the last extension is dropped, so "cameras.v2.gfm" becomes "cameras.v2", and the dot in
    // the folder name plays no part.
    EXPECT_EQ(files[1].name(), "cameras.v2");
    EXPECT_EQ(files[1].file(), "/home/u/Library/English.lproj/cameras.v2.gfm");
    EXPECT_EQ(files[1].group(), QString(64, 'G'));
    EXPECT_EQ(files[1].location(), QString(64, 'L'));
    // One byte array shorter than a record gives an empty list.
    EXPECT_TRUE(gfm_parse_sources(QByteArray(1223, '\0')).isEmpty());
}

// Two groups of different size with first enabled members 0 and 2. The list takes 4 + (8 + 2 *
// 516) + (8 + 3 * 516) = 2600 bytes.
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
    // The first enabled member counts from 0, so 1 means B.
    put32(want, 1);
    for (const char *t : {"A", "B"}) {
        FmConflictEntry e{};
        std::strcpy(e.title, t);
        std::snprintf(e.fm_path, sizeof e.fm_path, "File Modules/Images/%s.bin", t);
        // The number 4 differs from the group's position in the list, which shows that it is read
        // from the entry.
        e.group = 4;
        want.append(reinterpret_cast<const char *>(&e), sizeof e);
    }
    auto groups = fm_parse_conflicts(want);
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 1);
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
    // Offset 12 skips the group count (4 bytes) and the group's two numbers (8), so this fills the
    // first title's 256 bytes and removes its NUL. Reading on would run into the path "p".
    std::memset(full.data() + 12, 'T', 256);
    groups = fm_parse_conflicts(full);
    ASSERT_TRUE(groups);
    EXPECT_EQ((*groups)[0].members[0].title, QString(256, 'T'));
    EXPECT_EQ((*groups)[0].members[0].fmPath, "p");
}

TEST(GfmRecords, NoGroupsIsAnEmptyList) {
    // A group count of zero or below is a valid reply without groups, unlike a negative member
    // count, which is refused.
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
    // The cuts run from no bytes to 2599 and include those that fall exactly between entries or
    // groups, where what remains looks well formed.
    for (qsizetype n = 0; n < whole.size(); ++n)
        EXPECT_FALSE(fm_parse_conflicts(whole.left(n))) << n << " bytes";
}

TEST(GfmRecords, InflatedCountsAndStrayBytesAreRefused) {
    const QByteArray whole = two_groups();
    // Start of the second group: 4 + 8 + 1032 = 1044. Its member count is here and its first
    // enabled number 4 bytes later.
    const qsizetype second = 4 + 8 + 2 * 516;
    // Each case overwrites one 32-bit number at a byte offset: 0 is the group count, 4 the first
    // group's member count, 8 its first enabled. With two members, -1 to 1 are valid there, so 2
    // and -2 are the nearest wrong values. INT32_MAX members of 516 bytes would overflow a size
    // worked out in 32 bits.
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
        // A fresh copy for each case keeps every other number right, so one wrong value alone must
        // cause the refusal.
        QByteArray b = whole;
        std::memcpy(b.data() + c.at, &c.value, 4);
        EXPECT_FALSE(fm_parse_conflicts(b)) << c.what;
    }
    EXPECT_FALSE(fm_parse_conflicts(whole + QByteArray(1, '\0'))) << "a stray byte";
    // Even a whole extra entry is refused, because no group's count covers it.
    EXPECT_FALSE(fm_parse_conflicts(whole + QByteArray(516, '\0'))) << "a stray entry";
}

TEST(GfmRecords, EngineStatusesHaveTheirTexts) {
    EXPECT_EQ(scan_engine_error_string(-13), "The selected item already exists.");
    // A status without a text of its own still shows its number.
    EXPECT_EQ(scan_engine_error_string(-99999), "Unknown scan engine error -99999");
}

}  // namespace

namespace {

// An answer laid out by hand at the fields' offsets.
QByteArray hand_answer(int n) {
    QByteArray b(6192 + 272 * n, '\0');
    // Unlike sktest::put32, which appends, this one overwrites four bytes at a given offset; the
    // array already has its full size.
    auto put32 = [&](qsizetype at, int32_t v) { std::memcpy(b.data() + at, &v, 4); };
    put32(0, 41);
    const int64_t max = 123456;
    std::memcpy(b.data() + 4104, &max, 8);
    put32(5136, -1);
    const float d = 2.5f;
    std::memcpy(b.data() + 5144, &d, 4);
    put32(5152, -5);
    put32(5156, 1);
    std::memcpy(b.data() + 5160, "Marginal.", 9);
    put32(6184, 2);
    b[6188] = 1;
    // One flag off between two that are on, so a reader that mixes up the positions is noticed.
    b[6189] = 0;
    b[6190] = 1;
    for (int i = 0; i < n; ++i) {
        const qsizetype at = 6192 + 272 * i;
        put32(at, 100 + i);
        put32(at + 4, 1);
        const int64_t len = 5000 + i;
        std::memcpy(b.data() + at + 8, &len, 8);
        std::memset(b.data() + at + 16, 'F', 256);  // no NUL in the field
    }
    return b;
}

TEST(AgfmRecords, AnAnswerAsTheEngineLaysItOut) {
    const auto a = agfm_parse_answer(hand_answer(2));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->head.serial, 41);
    EXPECT_EQ(a->head.max_file_size, 123456);
    EXPECT_EQ(a->head.use_end_pattern, -1);
    EXPECT_FLOAT_EQ(a->head.d_value, 2.5f);
    EXPECT_EQ(a->head.status, -5);
    EXPECT_EQ(a->head.acceptable, 1);
    EXPECT_EQ(a->reason(), "Marginal.");
    EXPECT_EQ(a->head.matching, 2);
    EXPECT_TRUE(a->matchingEnabled(0));
    EXPECT_FALSE(a->matchingEnabled(1));
    EXPECT_TRUE(a->matchingEnabled(2));
    // Position 3 lies past the three flags and reads as off.
    EXPECT_FALSE(a->matchingEnabled(3));
    ASSERT_EQ(a->files.size(), 2);
    EXPECT_EQ(a->files[1].serial, 101);
    EXPECT_EQ(a->files[1].flags, 1);
    EXPECT_EQ(a->files[1].length, 5001);
    // The path fills its field without a NUL, so the reader must stop after 256 characters.
    EXPECT_EQ(agfm_fm_path(a->files[1]), QString(256, 'F'));
}

TEST(AgfmRecords, OnlyWholeAnswersAreTaken) {
    const QByteArray whole = hand_answer(1);
    // The lengths are nothing, one byte short of the header, one short of the first sample and one
    // past it. Since left() stops at the 6464 bytes there are, the last length gets its extra byte
    // from the padding.
    for (qsizetype n : {qsizetype(0), qsizetype(6191), qsizetype(6192 + 271), qsizetype(6192 + 273)})
        EXPECT_EQ(agfm_parse_answer(whole.left(n) + QByteArray(std::max<qsizetype>(0, n - whole.size()), '\0'))
                      .has_value(),
                  false)
            << n;
    // A header with no samples after it is a complete answer.
    EXPECT_TRUE(agfm_parse_answer(whole.left(6192)));
    EXPECT_TRUE(agfm_parse_answer(whole));
}

TEST(AgfmRecords, SampleRequestsHoldTheWholePath) {
    const auto e = agfm_sample_entry("/s/a.xyz", 7);
    ASSERT_TRUE(e);
    // 1024 bytes of path followed by the 4-byte serial.
    ASSERT_EQ(e->size(), 1028);
    // The nine bytes are the eight of the path and its NUL; the other 1015 of the field must be
    // zero.
    EXPECT_EQ(QByteArray(e->constData(), 9), QByteArray("/s/a.xyz", 9));
    EXPECT_EQ(e->mid(9, 1015), QByteArray(1015, '\0'));
    int32_t serial;
    std::memcpy(&serial, e->constData() + 1024, 4);
    EXPECT_EQ(serial, 7);
    // 1023 bytes leave room for the NUL and 1024 do not. A path that is too long is refused, not
    // cut, since a cut path would name another file.
    EXPECT_TRUE(agfm_sample_entry(QByteArray(1023, 'p'), 1));
    EXPECT_FALSE(agfm_sample_entry(QByteArray(1024, 'p'), 1));
    // The explicit length keeps the NUL inside the array. Such a path would end at "/a" for a
    // reader that stops at the NUL, so it is refused.
    EXPECT_FALSE(agfm_sample_entry(QByteArray("/a\0b", 4), 1));
    EXPECT_FALSE(agfm_sample_entry(QByteArray(), 1));
}

TEST(AgfmRecords, TextsAreCutOnACharacterBoundary) {
    // The limit counts UTF-8 bytes, not characters. "ab" plus a two-byte character is 4 bytes; a
    // limit of 3 falls inside that character, so the cut moves back to 2.
    const struct {
        QString text;
        int max;
        qsizetype bytes;
    } cases[] = {
        {"abc", 3, 3},
        {"abcd", 3, 3},
        {QString("ab") + QChar(0x00E9), 3, 2},       // é is two bytes
        {QString("a") + QChar(0x20AC), 3, 1},        // € is three
        {QString("a") + QChar(0x20AC), 4, 4},
        {QString::fromUtf8("a\xF0\x9F\x98\x80"), 4, 1},  // four bytes
    };
    for (const auto &c : cases) {
        const QByteArray b = agfm_utf8_cut(c.text, c.max);
        EXPECT_EQ(b.size(), c.bytes) << c.text.toStdString();
        // Half a character would decode to a replacement character and encode to other bytes, so
        // an unchanged round trip proves the cut is clean.
        EXPECT_EQ(QString::fromUtf8(b).toUtf8(), b) << "a whole character sequence";
    }
    AgfmTypeFields f;
    f.title = QString(300, 'T');
    f.folder = QString(40, QChar(0x00E9));  // 80 bytes
    f.nameTemplate = "name";
    f.extension = "extensionlonger17";
    f.maxFileSize = 999;
    const QByteArray info = agfm_info_record(f);
    // The same size that FakeAgfmEngine::setAgfmInfo accepts.
    ASSERT_EQ(info.size(), 472);
    AutoGfmInfo r;
    std::memcpy(&r, info.constData(), sizeof r);
    // A title of 300 bytes is cut to 255, which leaves the last byte of the field for the NUL.
    EXPECT_EQ(strnlen(r.title, 256), 255u);
    // The field has room for 63 bytes of text, but byte 63 would be the first half of the 32nd
    // character. The cut keeps 31 whole characters, 62 bytes.
    EXPECT_EQ(strnlen(r.folder, 64), 62u);
    EXPECT_STREQ(r.extension, "extensionlonger");
    EXPECT_EQ(r.max_file_size, 999);
    // The reserved bytes must go out as zeros, not as whatever was in memory.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(r.reserved), 64), QByteArray(64, '\0'));
}

}  // namespace
