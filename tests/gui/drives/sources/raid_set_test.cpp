// The RAID set builder: the members' order, drags, the type and the
// stripe-size menu, with a recording delegate.
#include "engine/include/raid_set_info.h"
#include "gui/drives/sources/raid_members_model.h"
#include "gui/drives/sources/widgets/raid_config.h"
#include "ui_AddRAID.h"

#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

namespace {

// The ids 10, 11 and 12 share no value with the rows 0 to 2, so code that confuses a row with a
// media id fails the checks below.
MediaArray threeMedia() {
    MediaArray out;
    for (int i = 0; i < 3; i++) {
        auto m = std::make_shared<Media>();
        m->setMediaID(10 + i);
        m->setName(QString("Disk %1").arg(i));
        m->setWhole(true);
        m->setSize(int64_t(1) << 30);
        out.push_back(m);
    }
    return out;
}

// Starts from a zeroed record: strncpy fills at most all but the last byte of the name, which
// therefore stays NUL, and id slots without a medium stay 0. Three media give n = 3 and the ids
// 10, 11, 12, 0 and so on. The loop stops at 8 ids although n takes the full count.
RaidSetInfo defaultRecord(const MediaArray &media, const char *name = "RAID Set 1") {
    RaidSetInfo ri{};
    std::strncpy(ri.name, name, sizeof ri.name - 1);
    ri.type = 11;
    ri.block_size = 32768;
    ri.n = int32_t(media.size());
    for (size_t i = 0; i < media.size() && i < 8; i++) ri.media_id[i] = media[i]->media_id();
    return ri;
}

// Logs the callbacks in call order, so comparing the whole list also shows that no further
// callback came and that none came twice.
struct RecordingDelegate : RAIDConfigDelegate {
    QStringList calls;
    void raidConfigDidAnalyze(RAIDConfig *) override { calls << "analyze"; }
    void raidConfigDidAdd(RAIDConfig *) override { calls << "add"; }
    void raidConfigDidCancel(RAIDConfig *) override { calls << "cancel"; }
};

// Builds a drag payload by hand: row numbers as text, separated by commas. Tests can thus offer
// payloads such as "x" or "7", which a drag from a three-row table would not carry.
std::unique_ptr<QMimeData> rowsData(const QString &rows) {
    auto d = std::make_unique<QMimeData>();
    d->setData(RaidMembersModel::kMimeType, rows.toLatin1());
    return d;
}

// Reads the order back through get_info, the same record a caller would get, and not from the
// table. The range relies on n lying between 0 and the length of media_id, so use it only after a
// record with a valid count.
std::vector<int32_t> order(const RAIDConfig &c) {
    RaidSetInfo ri{};
    c.get_info(&ri);
    return std::vector<int32_t>(ri.media_id, ri.media_id + ri.n);
}

TEST(RaidSet, MembersInSourceOrderAndADragBelowTheThird) {
    RAIDConfig c;
    RecordingDelegate d;
    c.setDelegate(&d);
    // In Fatal mode the tester aborts at the first inconsistency in the model's signals or
    // indexes, so the moves below are also checked for correct change notifications.
    QAbstractItemModelTester tester(c.model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    const MediaArray media = threeMedia();
    const RaidSetInfo ri = defaultRecord(media);
    c.setDevices(media, &ri, "RAID Set 1");
    EXPECT_EQ(order(c), (std::vector<int32_t>{10, 11, 12}));
    EXPECT_EQ(c.model()->data(c.model()->index(0, RaidMembersModel::kName)).toString(), "Disk 0");
    EXPECT_EQ(c.model()->data(c.model()->index(2, RaidMembersModel::kMid)).toInt(), 12);
    EXPECT_TRUE(c.model()->flags(c.model()->index(0, 0)) & Qt::ItemIsDragEnabled);

    c.ui()->tableview->selectRow(0);
    // mimeData hands ownership of its result to the caller, hence the unique_ptr.
    std::unique_ptr<QMimeData> drag(c.model()->mimeData({c.model()->index(0, 0)}));
    ASSERT_TRUE(drag);
    // Below the third row: above row 3, the end.
    ASSERT_TRUE(c.model()->canDropMimeData(drag.get(), Qt::MoveAction, 3, 0, {}));
    // The drop reports false although the move is done. On true the view would accept the move
    // action, and the drag source would then remove the dragged row itself, on top of the
    // reordering already made by the model.
    EXPECT_FALSE(c.model()->dropMimeData(drag.get(), Qt::MoveAction, 3, 0, {}));
    // Position 3 counts the rows before the move: taking 10 out of {10, 11, 12} leaves {11, 12},
    // so "above row 3" becomes index 2, and the result is {11, 12, 10}.
    EXPECT_EQ(order(c), (std::vector<int32_t>{11, 12, 10}));
    EXPECT_EQ(c.device_with_index(2)->media_id(), 10);
    // The moved member stays selected.
    EXPECT_EQ(c.ui()->tableview->selectionModel()->selectedRows().value(0).row(), 2);
    // Back to the top.
    std::unique_ptr<QMimeData> up(rowsData("2"));
    ASSERT_TRUE(c.model()->canDropMimeData(up.get(), Qt::MoveAction, 0, 0, {}));
    c.model()->dropMimeData(up.get(), Qt::MoveAction, 0, 0, {});
    EXPECT_EQ(order(c), (std::vector<int32_t>{10, 11, 12}));

    c.done_button_action();
    EXPECT_EQ(d.calls, QStringList{"add"});
    // Type and size must still be readable straight after the button's action, since the builder
    // empties itself only later, from the event loop.
    EXPECT_EQ(c.type(), 11);
    EXPECT_EQ(c.block_size(), 32768);
    // Back to the empty state a second later.
    QTRY_COMPARE_WITH_TIMEOUT(c.devices().size(), size_t(0), 3000);
    EXPECT_FALSE(c.ui()->done_button->isEnabled());
}

TEST(RaidSet, DropsThatChangeNothingOrLandOnARowAreRefused) {
    RAIDConfig c;
    const MediaArray media = threeMedia();
    const RaidSetInfo ri = defaultRecord(media);
    c.setDevices(media, &ri, "RAID Set 1");
    RaidMembersModel *m = c.model();
    // A drop position is the row to land above, counted before the move; with three rows, both 3
    // and -1 mean the end. Row 1 dropped above 1 or above 2 would return to its old place, so both
    // are refused.
    struct Case {
        const char *rows;
        int above;
        bool onRow;
        bool allowed;
    } cases[] = {
        {"1", 1, false, false},  // directly above itself
        {"1", 2, false, false},  // above the next row
        {"1", 0, false, true},    {"1", 3, false, true},   {"1", -1, false, true},
        {"0", 1, false, false},   {"2", -1, false, false},  // the end is below the last row
        {"1", 0, true, false},                              // onto a row
        {"0,1", 3, false, false},                           // two rows
        {"x", 0, false, false},   {"7", 0, false, false},
    };
    for (const Case &k : cases) {
        std::unique_ptr<QMimeData> d = rowsData(k.rows);
        const QModelIndex parent = k.onRow ? m->index(k.above, 0) : QModelIndex();
        // Follows Qt's convention for drops: row -1 with a valid parent means onto that item,
        // while an invalid parent means between top-level rows.
        EXPECT_EQ(m->canDropMimeData(d.get(), Qt::MoveAction, k.onRow ? -1 : k.above, 0, parent),
                  k.allowed)
            << k.rows << " above " << k.above;
    }
    // canDropMimeData only answers a question, so the order must be untouched after all the cases,
    // the allowed ones included.
    EXPECT_EQ(order(c), (std::vector<int32_t>{10, 11, 12}));
    // A move of a row that is no member is refused too.
    EXPECT_EQ(m->arrangement().move(-1, 0), -1);
    // The source row is valid here, but the target 9 lies past the end position 3. The result -1
    // stands for a refused move.
    EXPECT_EQ(m->arrangement().move(0, 9), -1);
}

TEST(RaidSet, ASingleMemberCannotBeDragged) {
    RAIDConfig c;
    MediaArray one = threeMedia();
    one.resize(1);
    const RaidSetInfo ri = defaultRecord(one);
    c.setDevices(one, &ri, "RAID Set 2");
    EXPECT_FALSE(c.model()->flags(c.model()->index(0, 0)) & Qt::ItemIsDragEnabled);
    // Null data is the second barrier after the missing drag flag: Qt's views start no drag
    // without data.
    EXPECT_EQ(c.model()->mimeData({c.model()->index(0, 0)}), nullptr);
}

TEST(RaidSet, RecordFromThePeerIsReadWithinBounds) {
    RAIDConfig c;
    const MediaArray media = threeMedia();
    RaidSetInfo ri = defaultRecord(media);
    std::memset(ri.name, 'N', sizeof ri.name);  // no NUL
    // The count claims 1000 members, but the record has room for 8 ids, so the model must cut it
    // to 8 before it indexes the array.
    ri.n = 1000;
    c.setDevices(media, &ri, "x");
    EXPECT_EQ(c.model()->arrangement().recordName().size(), 128);
    EXPECT_EQ(c.model()->arrangement().memberCount(), 8);
    EXPECT_EQ(c.device_with_index(8), nullptr);
    EXPECT_EQ(c.device_with_index(3), nullptr);  // id 0: no medium
    ri.n = -4;
    c.setDevices(media, &ri, "x");
    EXPECT_EQ(c.device_with_index(0), nullptr);
    // Rows follow the three devices handed in and not the record's count. A negative count thus
    // leaves the rows in place, but with no member behind row 0 its data is an invalid QVariant.
    EXPECT_EQ(c.model()->rowCount(), 3);
    EXPECT_FALSE(c.model()->data(c.model()->index(0, 0)).isValid());
    // No record: zero.
    c.setDevices(media, nullptr, "x");
    RaidSetInfo out;
    // Filled with ones first, so the zeros checked below can only have been written by get_info.
    std::memset(&out, 0xff, sizeof out);
    c.get_info(&out);
    EXPECT_EQ(out.n, 0);
    EXPECT_EQ(out.type, 0);
}

TEST(RaidSet, TypeChoosesWhetherAStripeSizeApplies) {
    RAIDConfig c;
    const MediaArray media = threeMedia();
    const RaidSetInfo ri = defaultRecord(media);
    c.setDevices(media, &ri, "RAID Set 1");
    QComboBox *type = c.ui()->raid_type_button;
    EXPECT_TRUE(c.ui()->block_size_button->isEnabled());
    // Tag 11 comes last so that the menu has to be enabled again after being disabled, and the
    // check after the loop shows that 32768 survived the round trip.
    for (auto [tag, enabled] : {std::pair{12, false}, {13, false}, {11, true}}) {
        type->setCurrentIndex(type->findData(tag));
        // Qt emits activated only for a user's choice and not for setCurrentIndex, so the action
        // is called by hand.
        c.raidTypeAction();
        EXPECT_EQ(c.ui()->block_size_button->isEnabled(), enabled) << tag;
    }
    EXPECT_EQ(c.ui()->block_size_button->currentData().toInt(), 32768);
}

TEST(RaidSet, CustomStripeSizes) {
    RAIDConfig c;
    const MediaArray media = threeMedia();
    const RaidSetInfo ri = defaultRecord(media);
    c.setDevices(media, &ri, "RAID Set 1");
    QComboBox *box = c.ui()->block_size_button;
    ASSERT_EQ(box->count(), 12);  // ten sizes, the separator, "Custom…"
    EXPECT_EQ(box->itemText(0), "512 bytes");
    EXPECT_EQ(box->itemData(11).toInt(), kCustomStripeSizeTag);
    // One answer per prompt, taken from the front. Each list must hold enough answers for every
    // repeated prompt, as front() on an empty deque is undefined.
    std::deque<std::optional<QString>> answers;
    QStringList alerts;
    c.askCustomSize = [&] {
        std::optional<QString> a = answers.front();
        answers.pop_front();
        return a;
    };
    c.showAlert = [&](const QString &t) { alerts << t; };
    auto chooseCustom = [&] {
        // Looked up by tag and not by index, because "Custom…" moves from 11 to 12 once a new size
        // is inserted.
        box->setCurrentIndex(box->findData(kCustomStripeSizeTag));
        c.stripe_size_action();
    };
    // 1536: a new item before the separator.
    answers = {QString("1536")};
    chooseCustom();
    EXPECT_EQ(box->count(), 13);
    // The ten built-in sizes fill 0 to 9, so the new one gets 10. It is appended and not sorted
    // in: 1536 follows larger sizes such as 32768.
    EXPECT_EQ(box->itemData(10).toInt(), 1536);
    EXPECT_EQ(box->currentIndex(), 10);
    EXPECT_EQ(c.lastSizeTag(), 1536);
    // 4096: the item there is.
    answers = {QString("4096")};
    chooseCustom();
    EXPECT_EQ(box->count(), 13);
    EXPECT_EQ(box->currentData().toInt(), 4096);
    // Refused and asked again until cancelled: back to the last size.
    answers = {QString("1000"), QString("-512"), QString("4G"), QString("3000000000"),
               std::nullopt};
    chooseCustom();
    // Four refusals give four alerts, and the fifth answer, a cancel, gives none. 3000000000 is a
    // multiple of 512 (5859375 times), so its size alone rules it out: it exceeds INT32_MAX.
    EXPECT_EQ(alerts.size(), 4);
    EXPECT_EQ(alerts.value(0), "Size must be a factor of 512.");
    EXPECT_EQ(box->currentData().toInt(), 4096);
    EXPECT_EQ(box->count(), 13);
    // Empty or unreadable: 0, the backend's own choice.
    answers = {QString("")};
    chooseCustom();
    EXPECT_EQ(c.lastSizeTag(), 0);
    EXPECT_EQ(box->currentData().toInt(), 0);
    c.done_button_action();
    EXPECT_EQ(c.block_size(), 0);
}

// An empty optional means refused, while 0 is an accepted answer. 2147483136 is 4194303 times 512,
// the largest multiple that fits an int32_t; the next one, 2147483648, is refused. "1.024 KB"
// gives 1024 because KB counts as 1000 bytes.
TEST(RaidSet, CustomSizeParsing) {
    struct Case {
        const char *text;
        std::optional<int32_t> size;
    } cases[] = {{"1536", 1536},
                 {"0", 0},
                 {"", 0},
                 {"abc", 0},
                 {"1000", std::nullopt},
                 {"-512", std::nullopt},
                 {"4G", std::nullopt},
                 {"2048000", 2048000},
                 {"2147483136", 2147483136},
                 {"2147483648", std::nullopt},
                 {"1.024 KB", 1024}};
    for (const Case &k : cases) EXPECT_EQ(parseCustomStripeSize(k.text), k.size) << k.text;
}

TEST(RaidSet, AnalyzeAndCancel) {
    RAIDConfig c;
    RecordingDelegate d;
    c.setDelegate(&d);
    c.setCanAnalyze(true);
    EXPECT_TRUE(c.ui()->analyzeButton->isEnabled());
    c.analyze();
    EXPECT_FALSE(c.ui()->analyzeButton->isEnabled());
    EXPECT_FALSE(c.ui()->done_button->isEnabled());
    const MediaArray media = threeMedia();
    // Without a record the set still gets its name from the third argument, and the devices alone
    // are enough to enable the done button that analyze() had disabled.
    c.setDevices(media, nullptr, "RAID Set 3");
    EXPECT_TRUE(c.ui()->done_button->isEnabled());
    EXPECT_EQ(c.name(), "RAID Set 3");
    c.cancel();
    EXPECT_EQ(d.calls, (QStringList{"analyze", "cancel"}));
}

}  // namespace
