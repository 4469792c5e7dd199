// The home-folder step in a window: three candidates and "Other…", choosing,
// skipping, "Other…" cancelled and confirmed, a folder the backend refuses,
// no candidates at all, the help link, and the rows' model.
#include "gui/core/store/local_volume_watcher.h"
#include "gui/core/store/sk_home_directory.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/core/store/widgets/sk_home_folder_controller.h"
#include "tests/support/loop_device.h"
#include "tests/support/recording_app_delegate.h"
#include "tests/support/temp_files.h"
#include "tests/support/window_shots.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

// Declared outside the unnamed namespace on purpose: inside it, the name would mean a separate
// variable private to this source and not the program's shared one.
extern bool g_private_mounts;

namespace {

// Takes the backend's place and lets a test choose its verdict: 0 accepts a folder and -1 refuses
// it. The paths asked about are kept in order, so a test can see what was sent.
class FakeLink : public SKHomeBackendLink {
  public:
    int32_t answer = 0;
    QStringList sent;
    // Reports a backend as present, so that setting a location goes through setHomeDir and its
    // answer counts.
    bool isPresent() override { return true; }
    int32_t setHomeDir(const QString &path) override {
        sent << path;
        return answer;
    }
};

// Sets up a settings store, a home directory and an application delegate for each test. A test
// first prepares the candidate folders and then calls show(), which builds the step over them.
class HomeFolderWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        root_ = QString::fromStdString(dir_.path().string());
        SKUserDefaults::Setup s;
        s.systemFile = root_ + "/Skarvel.conf";
        // The store's file lies in the temporary folder, so a location chosen in a test does not
        // reach the real settings.
        SKUserDefaults::installStandardUserDefaults(s);
        home_ = std::make_unique<SKHomeDirectory>();
        // home_ is declared after link_, so the link outlives the object that was given its
        // address.
        home_->setBackendLink(&link_);
        SKAppDelegate::setShared(&delegate_);
    }
    void TearDown() override {
        SKAppDelegate::setShared(nullptr);
        SKHomeFolderController::setCandidateRootForTesting(QString());
        // The controller goes first, while the window with its view and the home directory it
        // works on still exist.
        controller_.reset();
        window_.reset();
        home_.reset();
    }
    // Lays out folders under a private root and makes the controller search there instead of the
    // real system. Each gets a .config folder, which marks it as a user's home. Call it before
    // show(), which creates the controller.
    void tree(const QStringList &folders) {
        for (const QString &f : folders)
            ASSERT_TRUE(QDir().mkpath(root_ + "/tree" + f + "/.config"));
        SKHomeFolderController::setCandidateRootForTesting(root_ + "/tree");
    }
    // The step in a window with the status bar's two buttons under it.
    void show() {
        window_ = std::make_unique<QWidget>();
        window_->resize(640, 540);
        auto *column = new QVBoxLayout(window_.get());
        controller_ = std::make_unique<SKHomeFolderController>();
        // Connected before the view is shown, so a reload that finishes early is still counted.
        QSignalSpy reloaded(controller_.get(), &SKHomeFolderController::pathsReloaded);
        column->addWidget(controller_->view());
        auto *buttons = new QHBoxLayout;
        skip_ = new QPushButton("Skip");
        choose_ = new QPushButton("Choose");
        buttons->addStretch();
        buttons->addWidget(skip_);
        buttons->addWidget(choose_);
        column->addLayout(buttons);
        controller_->setChooseButton(choose_, skip_);
        // Nothing is selected yet, so the step must start with Choose disabled.
        EXPECT_FALSE(choose_->isEnabled());
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        // The reload may already have happened while the window was being exposed, and wait()
        // reacts just to new signals, so the count is looked at first.
        ASSERT_TRUE(reloaded.count() > 0 || reloaded.wait(5000));
        QTest::qWait(50);
    }
    QTableView *table() { return controller_->tableView(); }
    // Column 0 holds the display name and column 1 the full path.
    QString cell(int row, int column) {
        return table()->model()->index(row, column).data().toString();
    }
    // Clicks at the middle of the path cell. The event goes to the viewport because that is the
    // widget a table view draws its cells on, and visualRect is in its coordinates.
    void clickRow(int row) {
        const QRect r = table()->visualRect(table()->model()->index(row, 1));
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, r.center());
    }

    sktest::TempDir dir_{"skhomewin"};
    QString root_;
    FakeLink link_;
    sktest::RecordingAppDelegate delegate_;
    std::unique_ptr<SKHomeDirectory> home_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<SKHomeFolderController> controller_;
    QPushButton *choose_ = nullptr, *skip_ = nullptr;
};

// The whole accepted path: list, selection, Choose, the backend's consent, the stored location and
// the move to the next step.
TEST_F(HomeFolderWindow, ThreeCandidatesAndOtherThenChoose) {
    tree({"/home/alice", "/home/bob", "/media/u/Backup"});
    show();
    // Three folders and the "Other…" row, which comes last and has an icon but no path.
    ASSERT_EQ(table()->model()->rowCount(), 4);
    EXPECT_EQ(cell(0, 0), "alice");
    EXPECT_EQ(cell(0, 1), root_ + "/tree/home/alice");
    EXPECT_EQ(cell(2, 0), "Backup");
    EXPECT_EQ(cell(3, 0), "Other…");
    EXPECT_EQ(cell(3, 1), "");
    EXPECT_FALSE(table()->model()->index(3, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    // The shown step holds one registration for volume events. It has to be given back with the
    // controller, which is checked at the end.
    EXPECT_EQ(local_volume_watch_count(), 1);
    sktest::grab_window(window_.get(), "home_folder_three_candidates");

    clickRow(1);
    EXPECT_TRUE(choose_->isEnabled());
    QTest::qWait(100);
    sktest::grab_window(window_.get(), "home_folder_selected");
    QTest::mouseClick(choose_, Qt::LeftButton);
    EXPECT_EQ(home_->location(), root_ + "/tree/home/bob");
    EXPECT_EQ(link_.sent, QStringList{root_ + "/tree/home/bob"});
    EXPECT_TRUE(delegate_.calls.contains("continueAfterHomeDirectoryStep"));
    controller_.reset();
    EXPECT_EQ(local_volume_watch_count(), 0);
}

// "Other…" is a row that opens a folder dialog, not a choice in itself, so both ways of leaving
// the dialog must put the selection right.
TEST_F(HomeFolderWindow, OtherCancelledClearsTheSelectionConfirmedAddsAndSelects) {
    tree({"/home/alice", "/home/bob", "/media/u/Backup"});
    show();
    clickRow(3);
    // The dialog is not there as soon as the click returns, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->otherPanel() != nullptr; }, 2000));
    QTest::qWait(100);
    sktest::grab_window(window_.get(), "home_folder_other_panel");
    controller_->otherPanel()->reject();
    QTest::qWait(50);
    // If the row stayed selected after a cancel, Choose would be enabled with no folder behind it.
    EXPECT_TRUE(table()->selectionModel()->selectedRows().isEmpty());
    EXPECT_EQ(table()->model()->rowCount(), 4);
    EXPECT_FALSE(choose_->isEnabled());

    // This folder has no .config: one picked by hand is accepted without the mark that the search
    // looks for.
    const QString picked = root_ + "/picked";
    ASSERT_TRUE(QDir().mkpath(picked));
    clickRow(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->otherPanel() != nullptr; }, 2000));
    QFileDialog *panel = controller_->otherPanel();
    panel->setDirectory(root_);
    panel->selectFile(picked);
    // accept() is protected in QFileDialog but public in QDialog, so the cast makes it callable.
    // It is virtual, so the file dialog's own version still runs.
    static_cast<QDialog *>(panel)->accept();
    QTest::qWait(50);
    ASSERT_EQ(table()->model()->rowCount(), 5);
    // The picked folder takes row 3 and pushes "Other…" down to row 4. The selection must be on
    // the new folder, or the click would have led nowhere.
    EXPECT_EQ(cell(3, 1), picked);
    const QModelIndexList rows = table()->selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().row(), 3);
    EXPECT_TRUE(choose_->isEnabled());
}

// After a refusal the old location stays, a message names the refused folder, and the application
// is not told to go on.
TEST_F(HomeFolderWindow, ARefusedFolderStaysOnTheStepWithAMessage) {
    tree({"/home/alice", "/home/bob", "/media/u/Backup"});
    const QString before = root_ + "/tree/home/alice";
    home_->setLocation(before);
    // Set after the first setLocation, which needs the accepting answer 0 to establish the old
    // location. Swapping the two would leave nothing to compare with.
    link_.answer = -1;
    show();
    clickRow(2);
    QTest::mouseClick(choose_, Qt::LeftButton);
    EXPECT_EQ(home_->location(), before);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->refusalAlert() != nullptr; }, 2000));
    EXPECT_TRUE(controller_->refusalAlert()->text().contains(root_ + "/tree/media/u/Backup"));
    QTest::qWait(200);
    sktest::grab_window(window_.get(), "home_folder_refused");
    EXPECT_FALSE(delegate_.calls.contains("continueAfterHomeDirectoryStep"));
    // Closes the message so that it is not left open when the fixture takes the window down.
    controller_->refusalAlert()->done(QMessageBox::Ok);
}

// The search root does not exist. The list then has no rows at all, not even "Other…", and Skip is
// the way onward, leaving the current user's home as the location.
TEST_F(HomeFolderWindow, NoCandidatesNoRowsAndSkipStillWorks) {
    SKHomeFolderController::setCandidateRootForTesting(root_ + "/empty");
    show();
    EXPECT_EQ(table()->model()->rowCount(), 0);
    EXPECT_TRUE(skip_->isEnabled());
    QTest::mouseClick(skip_, Qt::LeftButton);
    EXPECT_EQ(home_->location(), QDir::homePath());
    EXPECT_TRUE(delegate_.calls.contains("continueAfterHomeDirectoryStep"));
}

TEST_F(HomeFolderWindow, LearnMoreAsksForTheStepsHelp) {
    SKHomeFolderController::setCandidateRootForTesting(root_ + "/empty");
    show();
    EXPECT_TRUE(controller_->descField()->text().contains("<a href=\"help\""));
    EXPECT_TRUE(controller_->descField()->text().contains("Learn more.</a>"));
    // Emits the label's signal directly, since hitting the link with a click would depend on how
    // the text is laid out.
    emit controller_->descField()->linkActivated("help");
    EXPECT_TRUE(delegate_.calls.contains("showHelpForCurrentStep"));
}

// A volume mounted while the step is shown: its user folder joins the list.
TEST_F(HomeFolderWindow, AVolumeMountedWhileShownJoinsTheList) {
    if (!sktest::have_root() || !g_private_mounts)
        GTEST_SKIP() << "needs root and a mount namespace of its own";
    tree({"/home/alice"});
    const std::string content = root_.toStdString() + "/content";
    // This folder's contents become the top level of the volume, so the mounted volume itself
    // looks like a user's home.
    ASSERT_TRUE(QDir().mkpath(root_ + "/content/.config"));
    const std::string image = root_.toStdString() + "/vol.img";
    ASSERT_EQ(sktest::run_quiet("truncate -s 16M '" + image + "'"), 0);
    // With -d, mkfs.ext4 fills the image from a folder, so the volume need not be mounted
    // beforehand, which would set off the very event under test.
    ASSERT_EQ(sktest::run_quiet("mkfs.ext4 -q -d '" + content + "' '" + image + "'"), 0);
    sktest::LoopDevice loop(image);
    ASSERT_TRUE(loop.ok());
    const QString mp = root_ + "/tree/media/u/Stick";
    ASSERT_TRUE(QDir().mkpath(mp));
    show();
    // The mount point exists but is still an empty folder without .config, so the list has just
    // alice and "Other…".
    ASSERT_EQ(table()->model()->rowCount(), 2);
    // Created after show(), so the first load is not counted and a reload seen here comes from the
    // mount.
    QSignalSpy reloaded(controller_.get(), &SKHomeFolderController::pathsReloaded);
    sktest::Mount mount(loop.path(), mp.toStdString());
    ASSERT_TRUE(mount.ok());
    ASSERT_TRUE(QTest::qWaitFor([&] { return table()->model()->rowCount() == 3; }, 5000));
    // The new volume is placed after alice and before "Other…".
    EXPECT_EQ(cell(1, 1), mp);
    EXPECT_GE(reloaded.count(), 1);
}

// Works on the model alone, without a window. The tester follows every change and, in Fatal mode,
// stops the program at the first signal or index that breaks the rules of Qt models.
TEST(HomeFolderChoices, ModelPassesTheTesterThroughAddsAndResets) {
    HomeFolderChoicesModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 0);
    // -1 says that there is no "Other…" row, which is so while the list has no paths.
    EXPECT_EQ(model.otherRow(), -1);
    model.addPath("/tmp");
    // The first path brings the "Other…" row with it, so one addition makes two rows; the second
    // adds just its own.
    EXPECT_EQ(model.rowCount(), 2);
    model.addPath("/");
    EXPECT_EQ(model.rowCount(), 3);
    // A root folder has no last path component to show, so its name is the path itself.
    EXPECT_EQ(model.index(1, 0).data().toString(), "/");
    model.setPaths({"/a", "/b", "/c"});
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.otherRow(), 3);
    // Emptying the list also takes the "Other…" row away, so the count returns to 0 and not to 1.
    model.setPaths({});
    EXPECT_EQ(model.rowCount(), 0);
}

}  // namespace
