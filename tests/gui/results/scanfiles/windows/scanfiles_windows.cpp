// The status box valid and invalid, Manage Scans and the import window as
// the X server draws them: the frame and the check or cross in their
// colours, and screenshots of each.
#include "gui/results/scanfiles/widgets/auto_workspace_controller.h"
#include "gui/results/scanfiles/widgets/choose_workspace.h"
#include "gui/core/store/recovery_environment.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/results/scanfiles/widgets/import_scans_controller.h"
#include "gui/results/scanfiles/widgets/save_delete_scans.h"
#include "tests/support/window_shots.h"
#include "ui_AutoWorkspace.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <cstdlib>
#include <cstring>

namespace {

// Shows real windows, grabs them as images and compares sampled pixels with the expected colours;
// where no pixel is sampled, the grab only has to succeed. Each window is shown and exposed before
// it is grabbed, and the status box gets a further wait after every update. The chooser blocks in
// a modal loop, so its steps are queued on timers before the loop starts.
void showAndWait(QWidget *w) {
    w->show();
    // A failed ASSERT leaves only this helper; the calling test goes on to its own checks.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QTest::qWait(100);
}

// Adds up the differences of red, green and blue and ignores alpha, so the result runs from 0 to
// 765. A limit of 60 allows, for example, 19 on each channel (57), which leaves room for smoothed
// edges.
int distance(QRgb a, const QColor &b) {
    return std::abs(qRed(a) - b.red()) + std::abs(qGreen(a) - b.green()) + std::abs(qBlue(a) - b.blue());
}

ScanList scans() {
    ScanList out;
    for (int i = 0; i < 3; i++) {
        ScanInfo r;
        memset(&r, 0, sizeof r);
        r.slot = i + 1;
        r.keyref = 10 * (i + 1);
        r.state = i == 1 ? 4 : 2;
        r.type = 3;
        r.space = 1 << 20;
        snprintf(r.media_name, sizeof r.media_name, "Disk %d", i);
        out.append(std::make_shared<Scan>(&r));
    }
    return out;
}

}  // namespace

TEST(ScanFilesWindows, StatusBoxValidAndInvalid) {
    std::optional<WorkspaceLocation> rec = WorkspaceLocation{};
    rec->displayName = "Data";
    rec->mountPath = "/mnt/data";
    rec->enabled = true;
    // The cast comes before the shift because 12 << 30 is 12884901888, too large for a 32-bit int.
    rec->freeSpace = int64_t(12) << 30;
    // Captures rec by reference: the test changes rec and calls update() to make the box show the
    // new state. rec is declared first and so outlives the box.
    SKAutoWorkspaceViewController box([&] { return rec; });
    box.view()->resize(340, 150);
    showAndWait(box.view());
    box.update();
    // Runs the event loop, so that pending paint events are handled before the grab.
    QTest::qWait(50);
    const QImage valid = sktest::grab_window(box.view(), "status_box_valid");
    ASSERT_FALSE(valid.isNull());
    // The frame's colour on the left edge, half-way down.
    EXPECT_LT(distance(valid.pixel(1, valid.height() / 2), SKAutoWorkspaceView::frameColor()), 60);

    rec->enabled = false;
    rec->status = "This location is on the source drive.";
    box.update();
    QTest::qWait(50);
    const QImage invalid = sktest::grab_window(box.view(), "status_box_invalid");
    ASSERT_FALSE(invalid.isNull());
    // The image covers the whole box, so the centre of stateView has to be converted to the box's
    // coordinates before it can pick a pixel.
    const QPoint c = box.ui()->stateView->mapTo(box.view(), box.ui()->stateView->rect().center());
    EXPECT_LT(distance(invalid.pixel(c), QColor(175, 140, 145)), 60);  // the cross crosses the centre
}

TEST(ScanFilesWindows, ImportWindowAndManageScans) {
    ImportSource s;
    s.scansFromFile = [](const QString &) { return scans(); };
    s.workspaceScans = [] { return 14; };
    s.workspaceFree = [] { return int64_t(1) << 30; };
    ImportScansController import("/f/saved.skscan", s);
    showAndWait(&import);
    EXPECT_FALSE(sktest::grab_window(&import, "import_scans").isNull());

    // Made without a backend, which is enough for drawing, as nothing is saved or deleted here.
    SaveDeleteScans manage;
    manage.resize(600, 340);
    showAndWait(&manage);
    EXPECT_FALSE(sktest::grab_window(&manage, "manage_scans").isNull());
}

namespace {

class AcceptingBackend : public SKWorkspaceBackend {
  public:
    int32_t setWorkspaceLocation(const QString &) override { return 0; }
    QByteArray scansInfo() override { return {}; }
    QString logFileName(int64_t) override { return {}; }
};

}  // namespace

TEST(ScanFilesWindows, ChooserWithAUserFolderAndAMissingOne) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = QDir(tmp.path()).canonicalPath();
    SKUserDefaults::Setup store;
    store.systemFile = root + "/Skarvel.conf";
    SKUserDefaults::installStandardUserDefaults(store);
    sk_set_recovery_environment_for_testing(0);
    // Only "mine" is created. "gone" is listed in the defaults below but is not on disk, which
    // gives one usable folder and one missing one.
    ASSERT_TRUE(QDir().mkpath(root + "/mine"));
    SKUserDefaults::standardUserDefaults()->setObject(QStringList{root + "/mine", root + "/gone"},
                                                      "SKCustomWorkspaceLocations");
    AcceptingBackend be;
    SKWorkspace ws(&be);
    QMainWindow window;
    window.setCentralWidget(new QWidget);
    window.resize(900, 600);
    showAndWait(&window);
    auto c = ChooseWorkspace::alert([](const QString &) { return false; });
    // Connected before the modal run, so that a reload early in the run is not missed.
    QSignalSpy reloaded(c.get(), &ChooseWorkspace::locationsReloaded);
    QImage shot;
    // runModalForWindow() does not return until the chooser closes, so this work is queued first
    // and runs inside its loop.
    QTimer::singleShot(0, [&] {
        QElapsedTimer t;
        // Waits at most ten seconds, handling events in slices of up to 20 ms. On a timeout it
        // carries on, and the check of reloaded at the end fails.
        t.start();
        while (reloaded.isEmpty() && t.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(300);
        shot = sktest::grab_window(&window, "workspace_chooser");
        // Ends the modal run with 1, the value expected below.
        c->nsbutton(1)->click();
    });
    // If the click does not close the chooser, this ends it with 2 after 20 seconds, so the test
    // fails instead of hanging. The delay is longer than the 10.3 seconds the steps above may
    // wait.
    QTimer::singleShot(20000, [&] { if (c->isOpen()) c->closeWithButton(2); });
    EXPECT_EQ(c->runModalForWindow(&window, false), 1);
    EXPECT_FALSE(reloaded.isEmpty());
    EXPECT_FALSE(shot.isNull());
    // There is no fixture with a TearDown() here, so the test makes this call itself.
    sk_set_recovery_environment_for_testing(-1);
}
