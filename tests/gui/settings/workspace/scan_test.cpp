// Scan records read from a peer's bytes, their names and states, and the
// table model that lists them.
#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/drives/media/media_list.h"
#include "gui/settings/workspace/scan.h"
#include "gui/settings/workspace/scans_table_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QKeyEvent>
#include <QSignalSpy>

#include <cstring>

namespace {

// Builds scan records as structs and as raw bytes, turns them into Scan objects, and checks how
// they are read, named, compared and shown. The record() helper supplies a completed Deep Scan
// that tests alter before wrapping it, and bytesOf() gives the raw form that scansFromData()
// splits into scans again. The table tests first call the static state and column functions on
// single scans, then put scans into the model and read them through its indexes. The slot runs
// from 1 to 15 and follows from the serial, so serial 4 gets slot 5.
ScanInfo record(int32_t serial, int32_t state = 2, int32_t type = 3) {
    ScanInfo r;
    memset(&r, 0, sizeof r);
    r.slot = serial % 15 + 1;
    r.serial = serial;
    r.type = type;
    r.state = state;
    r.readiness = 1;
    r.start_time = 1700000000;
    r.stop_time = 1700000065;
    r.space = 4096;
    snprintf(r.media_name, sizeof r.media_name, "Disk %d", serial);
    return r;
}

QByteArray bytesOf(const ScanInfo &r) {
    return QByteArray(reinterpret_cast<const char *>(&r), sizeof r);
}

// Collects log lines as long as it lives. The sink refers to this object, so the destructor has to
// remove it.
struct LogLines {
    LogLines() {
        VXSetLogSink([this](const char *l) { lines << QString::fromUtf8(l); });
    }
    ~LogLines() { VXSetLogSink({}); }
    QStringList lines;
};

}  // namespace

TEST(ScanRecords, OnlyWholeRecordsAreRead) {
    const ScanInfo r = record(7);
    // A record takes 672 bytes and an incomplete one is dropped: 671 bytes give no scan, 1343 give
    // one, and 1344 give two.
    struct Case {
        qsizetype size;
        int scans;
    } cases[] = {{0, 0}, {671, 0}, {672, 1}, {1000, 1}, {1343, 1}, {1344, 2}};
    for (const Case &c : cases) {
        QByteArray data = bytesOf(r) + bytesOf(record(8));
        data.resize(c.size, '\xff');
        const ScanList scans = Scan::scansFromData(data);
        EXPECT_EQ(scans.size(), c.scans) << c.size;
        if (!scans.isEmpty()) EXPECT_EQ(scans[0]->serial(), 7);
    }
}

// The record as the backend lays it out, field by field at its offset.
TEST(ScanRecords, GoldenLayout) {
    QByteArray b(672, '\0');
    // Copied byte by byte into place, in the machine's own byte order, so the test does not rely
    // on the struct it is checking.
    auto put32 = [&](int off, int32_t v) { memcpy(b.data() + off, &v, 4); };
    auto put64 = [&](int off, int64_t v) { memcpy(b.data() + off, &v, 8); };
    put32(0, 3);
    put32(4, 12);
    put32(8, 0x20);
    // The text fields lie back to back: the name has 32 bytes from 16 to 48 and the medium name
    // 512 from 48 to 560. The zeros already in the buffer end both texts.
    memcpy(b.data() + 16, "Scan 12", 7);
    memcpy(b.data() + 48, "Backup Disk", 11);
    put64(560, 0x1122334455667788LL);
    put64(568, 1000);
    put64(576, 4661);
    // Larger than 32 bits can hold, so a size cut short on the way would be noticed.
    put64(584, 123456789012LL);
    put32(592, 2);
    put32(596, 4);
    put32(600, 1);
    put32(604, 9);
    const ScanList s = Scan::scansFromData(b);
    ASSERT_EQ(s.size(), 1);
    const Scan &x = *s[0];
    EXPECT_EQ(x.slot(), 3);
    EXPECT_EQ(x.serial(), 12);
    EXPECT_EQ(x.mediaID(), 0x20);
    EXPECT_EQ(x.name(), "Scan 12");
    EXPECT_EQ(x.media_name(), "Backup Disk");
    EXPECT_EQ(x.keyref(), 0x1122334455667788LL);
    EXPECT_EQ(x.startTime(), 1000);
    EXPECT_EQ(x.stopTime(), 4661);
    EXPECT_EQ(x.space(), 123456789012LL);
    EXPECT_EQ(x.type(), 2);
    EXPECT_EQ(x.state(), 4);
    EXPECT_EQ(x.readiness(), 1);
    EXPECT_EQ(x.flags(), 9);
    EXPECT_TRUE(x.canResume());
    EXPECT_TRUE(x.hasValidSlot());
}

TEST(ScanRecords, UnterminatedTextsStopAtTheirField) {
    ScanInfo r = record(1);
    // Both fields are filled to the last byte with no terminator, so reading up to a zero would
    // run into the next field. The name may come out at 31 characters at most.
    memset(r.name, 'N', sizeof r.name);
    memset(r.media_name, 'M', sizeof r.media_name);
    Scan s(&r);
    EXPECT_LT(s.name().size(), 32);
    EXPECT_LT(s.media_name().size(), 512);
    EXPECT_LT(strlen(s.mediaName()), size_t(512));
    // A null record counts as all zeros, and slot 0 is not a valid slot.
    Scan zero(nullptr);
    EXPECT_EQ(zero.serial(), 0);
    EXPECT_FALSE(zero.hasValidSlot());
}

TEST(ScanNames, MediumThenRecordedNameThenObject) {
    // The list is shared by the whole process; it is emptied so that no medium left by another
    // test can answer to the id.
    MediaList::sharedList()->reset();
    ScanInfo r = record(4);
    r.media_id = 777;  // no such medium in the list
    Scan recorded(&r);
    EXPECT_EQ(recorded.displayName(), "4. Disk 4");
    // The first scan was built before this change and still shows "Disk 4" further down, so a Scan
    // keeps its own copy of the record.
    r.media_name[0] = 0;
    Scan none(&r);
    EXPECT_TRUE(none.displayName().startsWith("4. Scan 0x")) << none.displayName().toStdString();
    EXPECT_EQ(recorded.displayName2(), "4. Disk 4 Deep Scan");
    EXPECT_TRUE(recorded.description().contains("serial=4, slot=5"));
}

TEST(ScanNames, EqualityIgnoresSpareAndPad) {
    ScanInfo a = record(3), b = record(3);
    b.spare[5] = 99;
    b.pad = 4;
    Scan x(&a), y(&b);
    EXPECT_TRUE(x.isEqual(&y));
    // The return value tells whether anything changed, so an equal scan and a null one both give
    // false.
    EXPECT_FALSE(x.updateWithScan(&y));
    EXPECT_FALSE(x.isEqual(nullptr));
    EXPECT_FALSE(x.updateWithScan(nullptr));

    b.state = 4;
    strcpy(b.media_name, "Renamed");
    Scan z(&b);
    EXPECT_FALSE(x.isEqual(&z));
    // The differing fields are taken over, after which the two compare equal.
    EXPECT_TRUE(x.updateWithScan(&z));
    EXPECT_TRUE(x.isEqual(&z));
    EXPECT_EQ(x.media_name(), "Renamed");
    EXPECT_EQ(x.state(), 4);
}

TEST(ScanTypes, NamesAndIcons) {
    struct Case {
        int32_t type;
        const char *name;
        const char *icon;
    } cases[] = {
        {1, "Quick Scan", "quickScan.icns"},     {2, "Deleted Files Scan", "deletedFilesScan.icns"},
        {3, "Deep Scan", "deepScan.icns"},       {5, "Clone", "clone.icns"},
        {15, "Typelore", "typelore.icns"},       {999, "(none)", "bad_scan.png"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(scan_type_name(c.type), c.name);
        EXPECT_EQ(scan_type_icon_name(c.type), c.icon);
        EXPECT_FALSE(scan_type_icon(c.type).isNull());
    }
    // Created after the loop, so it collects only what the unknown type causes.
    LogLines log;
    EXPECT_EQ(scan_type_name(4), "");
    EXPECT_TRUE(log.lines.contains("Unhandled scan type 4"));
    EXPECT_EQ(scan_type_icon_name(4), "bad_scan.png");
    // Type 4 has no entry and 999 is the known "(none)", but both end up with the same fallback
    // icon.
    EXPECT_EQ(scan_type_icon(4), scan_type_icon(999));
}

TEST(ScansTable, StatesByReadiness) {
    // Readiness is looked at before the state: state 4 reads "Suspended" with readiness 1 but
    // "Version incompatible" with 4. Readiness 0 reads "Bad" unless the interrupted flag is set,
    // and an unknown state such as 7 gives an empty text.
    struct Case {
        int32_t state, readiness, flags;
        const char *text;
    } cases[] = {
        {1, 1, 0, "Scanning"},
        {2, 1, 0, "Completed"},
        {3, 2, 0, "Canceled"},
        {4, 1, 0, "Suspended"},
        {7, 1, 0, ""},
        {4, 4, 0, "Version incompatible"},
        {2, 0, 0, "Bad"},
        {3, 0, kScanInfoInterrupted, "Interrupted"},
    };
    for (const Case &c : cases) {
        ScanInfo r = record(1, c.state);
        r.readiness = c.readiness;
        r.flags = c.flags;
        EXPECT_EQ(ScansTableModel::stateForScan(Scan(&r)), c.text) << c.state << "/" << c.readiness;
    }
}

TEST(ScansTable, ColumnsAndModel) {
    ScanInfo r = record(12, 2, 1);
    r.space = 2500;
    Scan s(&r);
    EXPECT_EQ(ScansTableModel::valueForColumn(s, "scan").toString(), "12");
    // The record runs from 1700000000 to 1700000065, which is 65 seconds.
    EXPECT_EQ(ScansTableModel::valueForColumn(s, "duration").toString(), "1:05");
    EXPECT_EQ(ScansTableModel::valueForColumn(s, "type").toString(), "Quick Scan");
    EXPECT_EQ(ScansTableModel::valueForColumn(s, "state").toString(), "Completed");
    // Units are decimal: 2500 bytes are 2.5 KB, counted in thousands.
    EXPECT_EQ(ScansTableModel::valueForColumn(s, "space").toString(), "2.5 KB");
    EXPECT_FALSE(ScansTableModel::valueForColumn(s, "started").toString().isEmpty());
    EXPECT_FALSE(ScansTableModel::valueForColumn(s, "nonsense").isValid());
    r.stop_time = r.start_time - 10;  // a peer's times out of order
    // The span would be minus 10 seconds; it is shown as zero and not as a negative time.
    EXPECT_EQ(ScansTableModel::valueForColumn(Scan(&r), "duration").toString(), "0:00");
    r.start_time = INT64_MIN;  // a span no signed subtraction holds
    r.stop_time = INT64_MAX;
    EXPECT_FALSE(ScansTableModel::valueForColumn(Scan(&r), "duration").toString().isEmpty());

    ScansTableModel model;
    // Attached before the scans are set, so it also watches the model being filled, and it aborts
    // on a broken model rule.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Row 0 holds the record with the extreme times, so the model has to cope with it as well; row
    // 1 is the ordinary scan read below.
    model.setScans({std::make_shared<Scan>(&r), std::make_shared<Scan>(s)});
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.columnCount(), 8);
    const QModelIndex media = model.index(1, 0);
    EXPECT_EQ(model.data(media).toString(), s.displayName());
    EXPECT_EQ(model.data(media, ScansTableModel::kSubtitleRole).toString(), "Completed");
    EXPECT_EQ(model.data(media, Qt::DecorationRole).value<QImage>().size(), QSize(32, 32));
    EXPECT_FALSE(model.data(model.index(5, 0)).isValid());
    EXPECT_TRUE(model.flags(media) & Qt::ItemIsSelectable);
    model.setEnabled(false);
    // Disabling the model takes away selection without removing the rows.
    EXPECT_FALSE(model.flags(media) & Qt::ItemIsSelectable);
    EXPECT_EQ(model.scanAt(9), nullptr);
}

TEST(ScansTable, DeleteKeyNeedsSelectionAndListener) {
    ScansTableModel model;
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QKeyEvent back(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    // Key and selection are both right here, so only the missing listener can make this false; the
    // key is then left for others to handle.
    EXPECT_FALSE(model.keyPressed(&del, true));  // nobody listens
    int pressed = 0;
    QObject::connect(&model, &ScansTableModel::deleteKeyWasPressed, [&] { pressed++; });
    EXPECT_FALSE(model.keyPressed(&del, false));
    EXPECT_FALSE(model.keyPressed(&other, true));
    EXPECT_TRUE(model.keyPressed(&del, true));
    EXPECT_TRUE(model.keyPressed(&back, true));
    // Delete and Backspace each count once, and the refused presses sent no signal.
    EXPECT_EQ(pressed, 2);
}
