// The erase sheet over a window: a volume of a two-volume drive, the drive
// box widening the list and the erase, the confirmation, an error that keeps
// the window open, success that closes it; and a scans table.
#include "gui/settings/workspace/widgets/format_controller.h"
#include "gui/settings/workspace/widgets/scans_table_view.h"
#include "tests/support/window_shots.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <cstring>

namespace {

// Stands in for the real starter: it notes the request as text and keeps the delegate without
// touching a drive. The test then plays the engine by calling format_complete on that delegate
// whenever it wants the erase to end.
class RecordingStarter : public SKFormatStarter {
  public:
    void start_format(int32_t id, const QString &name, SKFormatDelegate *d) override {
        calls << QString("start_format %1 %2").arg(id).arg(name);
        delegate = d;
    }
    void start_format_with_path(const QString &p, const QString &name, bool whole,
                                SKFormatDelegate *d) override {
        calls << QString("start_format_with_path %1 %2 %3").arg(p, name).arg(whole);
        delegate = d;
    }
    QStringList calls;
    // Not owned, and null until a start call arrives. It may be used only while the object that
    // passed it is alive.
    SKFormatDelegate *delegate = nullptr;
};

// Builds a 500 GiB drive with id 20 at /dev/vdz and two 250 GiB volumes: "Photos" with id 21 at
// /dev/vdz1 and "Documents" with id 22 at /dev/vdz2. The tests tell a drive erase from a volume
// erase by these ids.
MediaPtr twoVolumeDrive() {
    auto d = std::make_shared<Media>();
    d->setWhole(true);
    d->setName("Archive Drive");
    d->setMediaID(20);
    d->setDev("/dev/vdz");
    d->setSize(int64_t(500) << 30);
    MediaArray vols;
    for (int i = 0; i < 2; i++) {
        auto v = std::make_shared<Media>();
        v->setName(i == 0 ? "Photos" : "Documents");
        v->setMediaID(21 + i);
        v->setDev(QString("/dev/vdz%1").arg(i + 1));
        v->setSize(int64_t(250) << 30);
        // The link is set in both directions, here upwards and by setChildren downwards. The first
        // test opens the sheet on a volume and expects it to reach the drive and the sibling
        // volume.
        v->setParent(d);
        vols.push_back(v);
    }
    d->setChildren(vols);
    return d;
}

// The window's parts by their names in the form.
struct Parts {
    // findChild gives null when no child has that type and object name, so a renamed widget shows
    // up as a null pointer here rather than as a build error.
    explicit Parts(QWidget *w)
        : eraseDriveButton(w->findChild<QCheckBox *>("eraseDriveButton")),
          volumesTable(w->findChild<QTableWidget *>("volumesTable")),
          messageField(w->findChild<QLabel *>("messageField")),
          eraseButton(w->findChild<QPushButton *>("eraseButton")),
          cancelButton(w->findChild<QPushButton *>("cancelButton")),
          progressBar(w->findChild<QProgressBar *>("progressBar")) {}
    QCheckBox *eraseDriveButton;
    QTableWidget *volumesTable;
    QLabel *messageField;
    QPushButton *eraseButton, *cancelButton;
    QProgressBar *progressBar;
};

// Polls f every 20 ms while qWait keeps the event loop running. The call in the return statement
// evaluates f once more, so a change during the final wait still counts.
bool waitFor(const std::function<bool()> &f, int ms = 3000) {
    for (int t = 0; t < ms && !f(); t += 20) QTest::qWait(20);
    return f();
}

}  // namespace

TEST(FormatSheetWindow, TwoVolumeDriveErrorThenSuccess) {
    RecordingStarter starter;
    // The starter is installed globally but lives on this test's stack, so the test has to install
    // nullptr before it returns.
    SKFormatStarter::install(&starter);
    QMainWindow main;
    main.resize(760, 520);
    main.setWindowTitle("Skarvel");
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));

    const MediaPtr drive = twoVolumeDrive();
    QPointer<FormatController> c = FormatController::beginSheetForWindow(&main, drive->children()[1]);
    ASSERT_TRUE(c);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c));
    Parts parts(c);
    Parts *ui = &parts;
    ASSERT_TRUE(ui->eraseDriveButton && ui->volumesTable && ui->messageField && ui->eraseButton &&
                ui->cancelButton && ui->progressBar);
    EXPECT_TRUE(ui->eraseDriveButton->isVisible());
    // Opened on one volume, the sheet lists just that volume; ticking the box below widens the
    // list to both.
    EXPECT_EQ(ui->volumesTable->rowCount(), 1);
    EXPECT_TRUE(ui->messageField->text().startsWith("Erase the volume \"Documents\""));
    ui->eraseDriveButton->setChecked(true);
    EXPECT_EQ(ui->volumesTable->rowCount(), 2);
    EXPECT_EQ(ui->volumesTable->item(0, 0)->text(), "Photos");
    // Gives the widened table time to be painted before the picture is taken.
    QTest::qWait(100);
    EXPECT_FALSE(sktest::grab_window(c, "format_sheet_two_volume_drive").isNull());

    ui->eraseButton->click();
    ASSERT_TRUE(waitFor([&] { return c->alert() && c->alert()->isVisible(); }));
    EXPECT_EQ(c->alert()->text(), "Are you sure you want to erase?");
    EXPECT_EQ(c->alert()->informativeText(), "All existing data will be destroyed.");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->alert()));
    QTest::qWait(150);
    EXPECT_FALSE(sktest::grab_window(c->alert(), "format_sheet_confirmation").isNull());
    QAbstractButton *eraseButton = nullptr;
    // The button is looked up by its text, because the message box creates it and the test has no
    // pointer to it.
    for (QAbstractButton *b : c->alert()->buttons())
        if (b->text() == "Erase") eraseButton = b;
    ASSERT_NE(eraseButton, nullptr);
    eraseButton->click();
    // The sheet was opened on volume 22, yet the id is 20, which shows that the ticked box
    // redirects the erase to the drive. Comparing the complete list also proves that a single
    // start was made.
    ASSERT_EQ(starter.calls, QStringList{"start_format 20 Untitled"});  // the drive it lists
    EXPECT_FALSE(ui->eraseButton->isEnabled());
    EXPECT_FALSE(ui->cancelButton->isEnabled());
    EXPECT_FALSE(ui->eraseDriveButton->isEnabled());
    EXPECT_TRUE(ui->progressBar->isVisible());

    // The fake engine reports a failure. The sheet has to show the code and the detail text, stay
    // open and unlock its buttons for another try.
    starter.delegate->format_complete(-7, "Could not find the drive or volume to format");
    ASSERT_TRUE(waitFor([&] { return c->alert() && c->alert()->isVisible(); }));
    EXPECT_EQ(c->alert()->text(), "An error occurred while erasing (-7). Please try again.");
    EXPECT_EQ(c->alert()->informativeText(), "Could not find the drive or volume to format");
    EXPECT_TRUE(c->isVisible());
    EXPECT_TRUE(ui->eraseButton->isEnabled());
    EXPECT_TRUE(ui->cancelButton->isEnabled());
    EXPECT_FALSE(ui->progressBar->isVisible());
    c->alert()->accept();

    // The same delegate is called again with code 0, without a second click on Erase. This reaches
    // the success path directly.
    starter.delegate->format_complete(0, QString());
    // Closing may hide the controller or delete it, so both outcomes are accepted, with the null
    // test first.
    EXPECT_TRUE(waitFor([&] { return c.isNull() || !c->isVisible(); }));
    SKFormatStarter::install(nullptr);
}

TEST(FormatSheetWindow, CancelledConfirmationErasesNothing) {
    RecordingStarter starter;
    SKFormatStarter::install(&starter);
    QMainWindow main;
    main.show();
    const MediaPtr drive = twoVolumeDrive();
    QPointer<FormatController> c = FormatController::beginSheetForWindow(&main, drive);
    ASSERT_TRUE(c);
    Parts ui(c);
    // The sheet was opened on the drive itself, so there is nothing to widen: the box is hidden
    // and both volumes are listed from the start.
    EXPECT_FALSE(ui.eraseDriveButton->isVisible());
    EXPECT_EQ(ui.volumesTable->rowCount(), 2);
    ui.eraseButton->click();
    ASSERT_TRUE(waitFor([&] { return c->alert() && c->alert()->isVisible(); }));
    c->alert()->reject();
    // Leaves time for a start that was merely queued to arrive, so that the empty call list below
    // means something.
    QTest::qWait(50);
    EXPECT_TRUE(starter.calls.isEmpty());
    ui.cancelButton->click();
    EXPECT_TRUE(waitFor([&] { return c.isNull() || !c->isVisible(); }));
    SKFormatStarter::install(nullptr);
}

TEST(ScansTableWindow, ListsScansWithIconsAndStates) {
    ScanList scans;
    struct Row {
        int serial, type, state, readiness;
        const char *medium;
    } rows[] = {{3, 3, 2, 1, "Archive Drive"}, {2, 1, 4, 4, "USB Stick"}, {1, 2, 3, 1, "Camera Card"}};
    for (const Row &r : rows) {
        ScanInfo i;
        // The record is plain data and just some of its fields are set below, so the rest must be
        // zeroed first.
        memset(&i, 0, sizeof i);
        i.slot = r.serial;
        i.serial = r.serial;
        i.type = r.type;
        i.state = r.state;
        i.readiness = r.readiness;
        // The times are spread by serial: serial 3 starts at 1766800000 + 12000 and stops 195
        // seconds later.
        i.start_time = 1766800000 + r.serial * 4000;
        i.stop_time = i.start_time + 65 * r.serial;
        i.space = int64_t(r.serial) * 350000000;
        strcpy(i.media_name, r.medium);
        scans << std::make_shared<Scan>(&i);
    }
    ScansTableModel model;
    model.setScans(scans);
    ScansTableView view(&model);
    view.resize(900, 220);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    int deletes = 0;
    // The model emits a signal for the key, and the test counts it. A row is selected first so
    // that the key press has a target.
    QObject::connect(&model, &ScansTableModel::deleteKeyWasPressed, [&] { deletes++; });
    view.selectRow(1);
    QTest::keyClick(&view, Qt::Key_Delete);
    EXPECT_EQ(deletes, 1);
    QTest::qWait(100);
    const QImage shot = sktest::grab_window(&view, "scans_table");
    ASSERT_FALSE(shot.isNull());
    // The icon column is drawn: the first row's icon holds the Deep Scan blue.
    bool blue = false;
    // Looks at the leftmost 60 pixels of each line until one is clearly blue. A pixel of red 30,
    // green 80, blue 200 passes, while a grey of 200, 200, 200 fails on red.
    for (int y = 0; y < shot.height() && !blue; y++)
        for (int x = 0; x < 60 && !blue; x++) {
            const QRgb p = shot.pixel(x, y);
            blue = qBlue(p) > 120 && qRed(p) < 60 && qGreen(p) < 100;
        }
    EXPECT_TRUE(blue);
}
