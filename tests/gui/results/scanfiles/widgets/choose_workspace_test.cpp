// The storage-location chooser over a workspace that accepts everything:
// the user's folders in the list, a missing one grey and not selectable,
// Choose only with a usable row, the current location preselected only when
// it verifies, and Cancel leaving the location as it was.
#include "gui/results/scanfiles/widgets/choose_workspace.h"
#include "gui/core/store/recovery_environment.h"
#include "gui/core/store/sk_user_defaults.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"
#include "tests/support/run_program.h"
#include "ui_Workspace.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Returns 0 for whatever location it is given, so a change of location never fails on the
// backend's side.
class AcceptingBackend : public SKWorkspaceBackend {
  public:
    int32_t setWorkspaceLocation(const QString &) override { return 0; }
    QByteArray scansInfo() override { return {}; }
    QString logFileName(int64_t) override { return {}; }
};

// Gives each test its own home, data folder and defaults file under a temporary directory. The
// order in SetUp counts: the environment and the defaults must be in place before the workspace is
// built.
class Chooser : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // Resolves symbolic links, since rowOf and the tests compare paths as plain text.
        root = QDir(tmp.path()).canonicalPath();
        qputenv("HOME", QFile::encodeName(root + "/home"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/data"));
        SKUserDefaults::Setup store;
        store.systemFile = root + "/Skarvel.conf";
        SKUserDefaults::installStandardUserDefaults(store);
        // This setting is process-wide, so TearDown has to set it again or later tests in the same
        // program would inherit it.
        sk_set_recovery_environment_for_testing(0);
        ws = std::make_unique<SKWorkspace>(&be);
        window.setCentralWidget(new QWidget);
        window.resize(800, 500);
        window.show();
    }
    void TearDown() override {
        // The workspace goes first, while the environment it was built under still holds.
        ws.reset();
        sk_set_recovery_environment_for_testing(-1);
    }
    // Gives the row of an exactly equal mount path, or -1 when it is not listed.
    int rowOf(const ChooseWorkspace &c, const QString &path) {
        for (int i = 0; i < c.model().rows().size(); i++)
            if (c.model().rows()[i].mountPath == path) return i;
        return -1;
    }
    QTemporaryDir tmp;
    QString root;
    // Declared before ws, which is given its address, so it is destroyed after ws.
    AcceptingBackend be;
    std::unique_ptr<SKWorkspace> ws;
    QMainWindow window;
};

}  // namespace

TEST_F(Chooser, UserFoldersMissingOnesAndOnlyCancelWithoutAUsableRow) {
    const QString gone = root + "/gone";
    // Stored before the chooser is created; the folder itself is never made, which is what turns
    // it into a missing location.
    SKUserDefaults::standardUserDefaults()->setObject(QStringList{gone}, "SKCustomWorkspaceLocations");
    // This check refuses every path, so no row is usable and the current location cannot be
    // preselected either.
    auto c = ChooseWorkspace::alert([](const QString &) { return false; });
    QAbstractItemModelTester tester(c->ui()->tableView->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy reloaded(c.get(), &ChooseWorkspace::locationsReloaded);
    const QString before = ws->location();
    bool checked = false;
    QTimer::singleShot(0, [&] {
        QElapsedTimer t;
        t.start();
        while (reloaded.isEmpty() && t.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(reloaded.isEmpty());
        const int row = rowOf(*c, gone);
        ASSERT_EQ(row, 0);  // user folders first
        EXPECT_EQ(c->model().rows()[row].status, "This location no longer exists.");
        QAbstractItemModel *m = c->ui()->tableView->model();
        EXPECT_EQ(m->data(m->index(row, 1), Qt::ForegroundRole).value<QColor>(), QColor(Qt::gray));
        EXPECT_FALSE(m->flags(m->index(row, 1)) & Qt::ItemIsSelectable);
        EXPECT_EQ(c->model().selectedRow(), -1);  // current not preselected: it does not verify
        EXPECT_FALSE(c->nsbutton(0)->isEnabled());
        std::unique_ptr<QMenu> menu(c->menuForRow(row));
        EXPECT_EQ(menu->actions().size(), 2);
        // Removal has to reach the stored defaults as well as the visible list; the stored list is
        // checked after the dialog has closed, and Cancel does not bring the folder back.
        c->removeFromList(row);
        EXPECT_EQ(rowOf(*c, gone), -1);
        checked = true;
        c->nsbutton(1)->click();
    });
    // If an assertion leaves the callback early, no button is clicked and the modal call would not
    // return. Closing with 2, which is neither button, ends it and fails the check on the result.
    QTimer::singleShot(20000, [&] { if (c->isOpen()) c->closeWithButton(2); });  // a failed check above
    EXPECT_EQ(c->runModalForWindow(&window, false), 1);
    EXPECT_TRUE(checked);
    EXPECT_EQ(ws->location(), before);
    EXPECT_TRUE(SKUserDefaults::standardUserDefaults()->objectForKey("SKCustomWorkspaceLocations").toStringList().isEmpty());
}

TEST_F(Chooser, AUsableUserFolderCanBeChosenAndIsNotAddedTwice) {
    const QString mine = root + "/mine";
    ASSERT_TRUE(QDir().mkpath(mine));
    auto c = ChooseWorkspace::alert([](const QString &) { return true; });
    // Added twice while the dialog is not yet open; the second call must leave the list at one
    // entry.
    c->addCustomLocation(mine);
    c->addCustomLocation(mine);
    EXPECT_EQ(c->model().customLocations(), QStringList{mine});
    QSignalSpy reloaded(c.get(), &ChooseWorkspace::locationsReloaded);
    QTimer::singleShot(0, [&] {
        QElapsedTimer t;
        t.start();
        while (reloaded.isEmpty() && t.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
        const int row = rowOf(*c, mine);
        ASSERT_GE(row, 0);
        // Stops here with the row's own status text if the folder was judged unusable, since
        // selecting it would then prove nothing.
        ASSERT_TRUE(c->model().rows()[row].isEnabled()) << c->model().rows()[row].status.toStdString();
        c->ui()->tableView->selectRow(row);
        EXPECT_TRUE(c->nsbutton(0)->isEnabled());
        EXPECT_EQ(c->selectedPath(), mine);
        c->nsbutton(0)->click();
    });
    QTimer::singleShot(20000, [&] { if (c->isOpen()) c->closeWithButton(2); });  // a failed check above
    EXPECT_EQ(c->runModalForWindow(&window, false), 0);
    // Choose has moved the workspace to the selected folder, where Cancel in the other tests
    // leaves it alone.
    EXPECT_EQ(ws->location(), mine);
}

TEST_F(Chooser, AVolumeMountedWhileItIsOpenAppears) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for a loop device";
    const std::string image = (root + "/ext.img").toStdString();
    // 16 MiB, sparse, so the blocks take up disk space only once mkfs writes to them.
    ASSERT_TRUE(sktest::make_sparse_image(image, 16u << 20));
    if (sktest::run({"mkfs.ext4", "-q", "-F", image}) != 0) GTEST_SKIP() << "mkfs.ext4 failed";
    // Lives outside the callback and is declared before the mount, so the mount on top of it is
    // released first.
    sktest::LoopDevice loop(image);
    if (!loop.ok()) GTEST_SKIP() << "no free loop device";
    const QString at = root + "/vol";
    ASSERT_TRUE(QDir().mkpath(at));
    auto c = ChooseWorkspace::alert([](const QString &) { return true; });
    QSignalSpy reloaded(c.get(), &ChooseWorkspace::locationsReloaded);
    // Kept out here so the volume stays mounted until the callback has finished and mount->ok()
    // can still be checked.
    std::unique_ptr<sktest::Mount> mount;
    // Both start with the failing value, so a callback that never ran cannot pass.
    bool listed = false, listedBefore = true;
    QTimer::singleShot(0, [&] {
        // Handles events until the condition holds or 10 seconds have passed. It does not report
        // which, so each caller looks at the result again.
        auto spin = [&](const std::function<bool()> &done) {
            QElapsedTimer t;
            t.start();
            while (!done() && t.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
        };
        spin([&] { return !reloaded.isEmpty(); });
        // Read only after the first reload; before it, the path would be absent simply because
        // nothing had been listed.
        listedBefore = rowOf(*c, at) >= 0;
        mount = std::make_unique<sktest::Mount>(loop.path(), at.toStdString());
        // Nothing here asks for a reload: the chooser has to notice the new mount by itself.
        if (mount->ok()) spin([&] { return rowOf(*c, at) >= 0; });
        listed = rowOf(*c, at) >= 0;
        c->nsbutton(1)->click();
    });
    // Longer than the two waits of up to 10 seconds together, so it does not cut off a slow but
    // working run.
    QTimer::singleShot(30000, [&] { if (c->isOpen()) c->closeWithButton(2); });
    EXPECT_EQ(c->runModalForWindow(&window, false), 1);
    ASSERT_TRUE(mount && mount->ok());
    EXPECT_FALSE(listedBefore);
    EXPECT_TRUE(listed);
}
