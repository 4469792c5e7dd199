// The non-visual side of scan files and a scan's medium: the keyrefs sent,
// the names and messages shown, the import room check and the backend's
// media choices.
#include "gui/core/extensions/sk_extensions.h"
#include "gui/results/scanfiles/import_room.h"
#include "gui/results/scanfiles/media_choices.h"
#include "gui/results/scanfiles/scan_file_actions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace {

// The name goes through snprintf, so one longer than the field is cut and still ends in a NUL.
ScanPtr scan(int64_t keyref, int32_t state = 2, const char *media = "Disk", int64_t space = 4096) {
    ScanInfo r;
    memset(&r, 0, sizeof r);
    r.slot = 1;
    r.keyref = keyref;
    r.state = state;
    r.space = space;
    snprintf(r.media_name, sizeof r.media_name, "%s", media);
    return std::make_shared<Scan>(&r);
}

// Undoes packKeyrefs for comparison. It copies with memcpy because a byte array promises no
// int64_t alignment, and a tail shorter than eight bytes is ignored.
QList<int64_t> keyrefsOf(const QByteArray &b) {
    QList<int64_t> out;
    for (qsizetype at = 0; at + 8 <= b.size(); at += 8) {
        int64_t k;
        memcpy(&k, b.constData() + at, 8);
        out.append(k);
    }
    return out;
}

// Builds one raw record as the backend would deliver it. The memset also clears padding and unused
// fields, so the bytes that bytesOf copies out are all defined.
MediaChoice choice(int32_t id, const char *name, int32_t current = 0, const char *report = "fits") {
    MediaChoice c;
    memset(&c, 0, sizeof c);
    c.info.media_id = id;
    snprintf(c.info.name, sizeof c.info.name, "%s", name);
    c.current = current;
    snprintf(c.report, sizeof c.report, "%s", report);
    return c;
}

// Lays the structs end to end with no header or count, which is the form MediaChoiceList::parse
// reads; the number of records follows from the length alone.
QByteArray bytesOf(std::initializer_list<MediaChoice> list) {
    QByteArray out;
    for (const MediaChoice &c : list) out.append(reinterpret_cast<const char *>(&c), sizeof c);
    return out;
}

}  // namespace

TEST(ScanFileActions, KeyrefsGoInTableOrderWhateverTheSelectionOrder) {
    const ScanList table{scan(101), scan(202), scan(303)};
    const QByteArray b = ScanFileActions::packKeyrefs(table, {2, 0, 1});
    EXPECT_EQ(b.size(), 24);
    EXPECT_EQ(keyrefsOf(b), (QList<int64_t>{101, 202, 303}));
    // Repeated and out-of-range rows add nothing.
    EXPECT_EQ(keyrefsOf(ScanFileActions::packKeyrefs(table, {1, 1, 7, -1})), (QList<int64_t>{202}));
    EXPECT_TRUE(ScanFileActions::packKeyrefs(table, {}).isEmpty());
}

TEST(ScanFileActions, ProposedNameAndDeleteTexts) {
    // A single scan lends its medium's name. An empty name, or more than one scan, falls back to
    // the fixed "ScanFile".
    EXPECT_EQ(ScanFileActions::proposedFileName({scan(1, 2, "Backup Disk")}), "Backup Disk");
    EXPECT_EQ(ScanFileActions::proposedFileName({scan(1, 2, "")}), "ScanFile");
    EXPECT_EQ(ScanFileActions::proposedFileName({scan(1, 2, "A"), scan(2, 2, "B")}), "ScanFile");
    EXPECT_EQ(ScanFileActions::deleteMessage(1), "Are you sure you want to delete the selected scan?");
    EXPECT_EQ(ScanFileActions::deleteMessage(3), "Are you sure you want to delete the selected scans?");
}

TEST(ScanFileActions, ResumeOnlyForOneSuspendedScanWhenAllowed) {
    struct Case {
        bool allowed;
        ScanList selected;
        bool expected;
    };
    // Only the first row meets all the conditions: allowed, exactly one scan, state 4. The next
    // ones each break one of them, and the last has no scan at all.
    const Case cases[] = {
        {true, {scan(1, 4)}, true},
        {false, {scan(1, 4)}, false},
        {true, {scan(1, 2)}, false},
        {true, {scan(1, 4), scan(2, 4)}, false},
        {true, {}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ScanFileActions::canResumeSelection(c.allowed, c.selected), c.expected);
}

TEST(ScanFileActions, DeletingGoesOnAfterAnErrorAndQuittingKeepsSuspendedScans) {
    const ScanList all{scan(1, 2), scan(2, 4), scan(3, 3), scan(4, 1)};
    const ScanList finished = ScanFileActions::completedOrAbortedScans(all);
    // Without a row list, packKeyrefs takes every scan of the list it is given.
    EXPECT_EQ(keyrefsOf(ScanFileActions::packKeyrefs(finished)), (QList<int64_t>{1, 3}));

    QList<int64_t> asked;
    const QStringList errors = ScanFileActions::deleteScans(all, [&](int64_t k) {
        asked.append(k);
        // Any value but 0 counts as an error, negative or positive, and its number goes into the
        // text. The errors come back in the order of the deletes.
        return k == 2 ? -6 : (k == 4 ? 581 : 0);
    });
    EXPECT_EQ(asked, (QList<int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(errors, (QStringList{"An error occurred while trying to delete the scan (-6).",
                                   "An error occurred while trying to delete the scan (581)."}));
}

TEST(ImportRoom, SpaceAndSlotTable) {
    constexpr int64_t kFree = 10 * 1024 * 1024;
    // The margin is added to the selected spaces, so this is the largest sum that still fits:
    // kExact + kMargin equals kFree, and one byte more is short by 1.
    constexpr int64_t kExact = kFree - ImportRoom::kMargin;
    using V = ImportRoom::Verdict;
    struct Case {
        const char *what;
        QList<int64_t> spaces;
        int32_t held;
        V verdict;
        int64_t shortBy;
        int32_t more;
        bool done;
    };
    // Room is counted up to 15 scans: with 14 held, 15 - 14 = 1 more may come, so two are too
    // many. At 15 held the verdict is still FewSlots, with 0 more; from 16 on it is NoSlots. An
    // empty selection fits but leaves Done disabled, so the verdict alone does not decide the
    // button.
    const Case cases[] = {
        {"exactly the free space", {kExact - 100, 100}, 0, V::Fits, 0, 0, true},
        {"one byte more", {kExact + 1}, 0, V::NoSpace, 1, 0, false},
        {"14 held, one selected", {1}, 14, V::Fits, 0, 0, true},
        {"14 held, two selected", {1, 1}, 14, V::FewSlots, 0, 1, false},
        {"15 held, one selected", {1}, 15, V::FewSlots, 0, 0, false},
        {"16 held", {1}, 16, V::NoSlots, 0, 0, false},
        {"more than 16 held", {1}, 40, V::NoSlots, 0, 0, false},
        {"nothing selected", {}, 3, V::Fits, 0, 0, false},
        {"negative spaces count 0", {-5, std::numeric_limits<int64_t>::min()}, 0, V::Fits, 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ImportRoom r = ImportRoom::decide(c.spaces, c.held, kFree);
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.shortBy, c.shortBy);
        EXPECT_EQ(r.moreScans, c.more);
        EXPECT_EQ(r.doneEnabled, c.done);
        EXPECT_EQ(r.isWarning(), c.verdict != V::Fits);
    }
}

TEST(ImportRoom, MessagesAndSaturation) {
    // The margin is required even with nothing selected, so 100 free bytes are short by kMargin -
    // 100.
    EXPECT_EQ(ImportRoom::decide({}, 0, 100).message("orig"),
              "The temporary storage location has inadequate space by " +
                  SKExtensions::stringWithFormattedSize(uint64_t(ImportRoom::kMargin - 100)) + ".");
    // When the scans fit, the caller's own text comes back unchanged.
    EXPECT_EQ(ImportRoom::decide({1}, 0, 1 << 20).message("orig"), "orig");
    EXPECT_EQ(ImportRoom::decide({1, 1}, 14, 1 << 20).message("orig"),
              "The temporary storage location can only hold 1 more scans.");
    EXPECT_EQ(ImportRoom::decide({1}, 16, 1 << 20).message("orig"),
              "The temporary storage location cannot hold any more scans.");

    // Spaces from a file that would overflow the sum saturate: too big, never "fits".
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // A plain sum of three kMax would overflow. The needed space stops at kMax instead, which
    // leaves a shortfall of kMax - 2^40.
    const ImportRoom huge = ImportRoom::decide({kMax, kMax, kMax}, 0, int64_t(1) << 40);
    EXPECT_EQ(huge.verdict, ImportRoom::Verdict::NoSpace);
    EXPECT_EQ(huge.needed, kMax);
    EXPECT_EQ(huge.shortBy, kMax - (int64_t(1) << 40));
    // An unreadable free space (negative) still gives a positive shortfall.
    const ImportRoom neg = ImportRoom::decide({kMax}, 0, -1);
    EXPECT_EQ(neg.verdict, ImportRoom::Verdict::NoSpace);
    EXPECT_GT(neg.shortBy, 0);
}

TEST(MediaChoices, WholeRecordsOnlyAndBoundedTexts) {
    // Pins the byte layout shared with the backend: a field added or resized in MediaChoice
    // changes where each following record starts.
    EXPECT_EQ(MediaChoiceList::kRecordSize, 3576);
    const QByteArray one = bytesOf({choice(7, "Disk A")});
    // One byte short of a record gives no entry at all, while a whole record followed by 100 stray
    // bytes gives just the whole one.
    EXPECT_TRUE(MediaChoiceList::parse(one.left(3575)).isEmpty());
    EXPECT_EQ(MediaChoiceList::parse(one + one.left(100)).size(), 1);

    // Texts that fill their fields without a NUL stop at the field's end.
    MediaChoice full = choice(9, "");
    // These fills leave no terminator in either field, so a reader relying on a NUL would run on
    // into the following bytes. The expected lengths, 128 and 1024, are the full field sizes.
    memset(full.info.name, 'N', sizeof full.info.name);
    memset(full.report, 'R', sizeof full.report);
    const QList<MediaChoiceEntry> e = MediaChoiceList::parse(bytesOf({full}));
    ASSERT_EQ(e.size(), 1);
    EXPECT_EQ(e[0].name, QString(128, 'N'));
    EXPECT_EQ(e[0].report, QString(1024, 'R'));
    EXPECT_EQ(e[0].mediaID, 9);

    MediaChoiceList list;
    list.rebuild(one.left(3575));
    EXPECT_EQ(list.count(), 0);
    EXPECT_FALSE(list.hasChoice());
    EXPECT_EQ(list.message(), "Skarvel cannot find any drive or volume that this scan might have been done on. "
                              "Perhaps it's not currently attached.");
}

TEST(MediaChoices, CurrentMarkAndChoiceKeptAcrossRebuilds) {
    MediaChoiceList list;
    // The current mark only changes the shown name. Nothing is chosen yet, so the message is empty
    // although both records carry a report.
    list.rebuild(bytesOf({choice(3, "Disk A", 0, "poor"), choice(5, "Disk B", 1, "good")}));
    EXPECT_EQ(list.displayName(0), "Disk A");
    EXPECT_EQ(list.displayName(1), "Disk B (current)");
    // A row past the end gives an empty name.
    EXPECT_EQ(list.displayName(2), "");
    EXPECT_EQ(list.message(), "");

    list.select(1);
    EXPECT_EQ(list.choiceMediaID(), 5);
    EXPECT_EQ(list.message(), "good");

    // Show-all: the chosen medium stays chosen, on the last record with its id.
    list.rebuild(bytesOf({choice(5, "Disk B", 1), choice(8, "Disk C"), choice(5, "Disk B again", 1)}));
    ASSERT_TRUE(list.hasChoice());
    EXPECT_EQ(list.choiceRow(), 2);
    EXPECT_EQ(list.choice()->name, "Disk B again");

    // No longer offered: no choice.
    list.rebuild(bytesOf({choice(8, "Disk C")}));
    EXPECT_FALSE(list.hasChoice());
    EXPECT_EQ(list.choice(), nullptr);
    // Row 4 does not exist in a list of one, so nothing gets chosen.
    list.select(4);
    EXPECT_FALSE(list.hasChoice());
    list.select(0);
    EXPECT_EQ(list.choiceMediaID(), 8);
    // A negative row clears a choice that was in place.
    list.select(-1);
    EXPECT_FALSE(list.hasChoice());
}
