// The destination chooser in a real window: what it hides, the refusal
// alerts, no new folder on the drive of a medium being recovered, the merge
// box, cancelling and confirming through the sheet's handler, too little
// room on a small tmpfs, and a screenshot with its accessory.
#include "gui/results/recovery/sk_recovery_destination.h"
#include "gui/results/recovery/widgets/merge_recovered_files.h"
#include "gui/results/recovery/widgets/sk_recovery_chooser.h"
#include "gui/core/store/sk_user_defaults.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"
#include "tests/support/recording_app_delegate.h"
#include "tests/support/temp_files.h"
#include "tests/support/window_shots.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileSystemModel>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QTest>

#include <filesystem>

namespace stdfs = std::filesystem;
using namespace sktest;

namespace {

// Drives SKRecoveryChooser in shown windows over a temporary folder tree and checks what it lists,
// refuses and hands back. SetUp installs the defaults, the app delegate and the alert hook before
// a test builds its chooser, so a refusal arrives in alerts_ as "title | text". The tests steer
// the chooser with setDirectory, confirmFolder, accept and reject, then read alerts_, the proxy
// model or the arguments of the sheet's handler. The two tests that mount something skip
// themselves without root.
class ChooserWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(t_.ok());
        base_ = QDir::cleanPath(QString::fromStdString(t_.path().string()));
        SKUserDefaults::Setup s;
        s.systemFile = base_ + "/Skarvel.conf";
        SKUserDefaults::installStandardUserDefaults(s);
        SKAppDelegate::setShared(&delegate_);
        // No media id resolves to a medium here, so the result does not depend on the media of the
        // machine running the test.
        dest_.setMediaLookup([](int32_t) { return MediaPtr(); });
        SKRecoveryChooser::setAlert([this](QWidget *, const QString &title, const QString &text) {
            alerts_ << title + " | " + text;
        });
        // mkpath makes parents too, so "has/Recovered Files" also creates "has". That leaves four
        // folders directly under base_, of which the chooser should list three.
        for (const char *d : {"ok", "SkarvelWorkspace", "has/Recovered Files", "other"})
            QDir().mkpath(base_ + "/" + d);
    }
    void TearDown() override {
        // The hook is static and its lambda holds this fixture's address, so it has to be cleared
        // before the fixture is destroyed. The shared delegate below is a member too and goes for
        // the same reason.
        SKRecoveryChooser::setAlert({});
        SKAppDelegate::setShared(nullptr);
    }
    // The names the chooser lists in its current folder, once loaded.
    QStringList listed(SKRecoveryChooser *c, const QString &dir) {
        auto *proxy = c->proxyModel();
        auto *fs = proxy ? qobject_cast<QFileSystemModel *>(proxy->sourceModel()) : nullptr;
        // Without a QFileSystemModel behind the proxy there is nothing to list, and the caller's
        // comparison fails on an empty list.
        if (!fs) return {};
        QStringList names;
        // QFileSystemModel reads folders in the background, so the rows are polled while events
        // run. Polling ends at three names or after five seconds; the result of the wait is
        // dropped, so a folder with fewer entries takes the full time and still returns what it
        // has.
        QTest::qWaitFor(
            [&] {
                const QModelIndex root = proxy->mapFromSource(fs->index(dir));
                // Each poll counts from scratch, otherwise names from an earlier round would be
                // added again and reach three too early.
                names.clear();
                for (int r = 0; r < proxy->rowCount(root); r++)
                    names << proxy->index(r, 0, root).data().toString();
                return names.size() >= 3;
            },
            5000);
        // Sorted so that the comparison does not depend on the order of the model's rows.
        names.sort();
        return names;
    }
    TempDir t_{"chooser"};
    QString base_;
    RecordingAppDelegate delegate_;
    SKRecoveryDestination dest_;
    QStringList alerts_;
};

TEST_F(ChooserWindow, HidesAndRefusesWhatMayNotBeChosen) {
    SKRecoveryChooser chooser(&dest_);
    // Watches the proxy for as long as the test runs and aborts on a broken model rule, such as a
    // wrong parent or row count.
    QAbstractItemModelTester tester(chooser.proxyModel(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    chooser.setDirectory(base_);
    chooser.show();
    EXPECT_EQ(listed(&chooser, base_), (QStringList{"has", "ok", "other"}))
        << "the workspace folder is hidden";
    EXPECT_FALSE(chooser.confirmFolder(base_ + "/SkarvelWorkspace"));
    ASSERT_EQ(alerts_.size(), 1);
    EXPECT_EQ(alerts_[0],
              "Invalid recovery folder. The location is in a Skarvel temporary storage "
              "directory. | Please choose another folder for the recovered files.");
    EXPECT_TRUE(chooser.confirmFolder(base_ + "/ok"));
    // Still the one alert from the refused folder: an accepted folder raises none.
    EXPECT_EQ(alerts_.size(), 1);

    // Typed and confirmed anyway: the alert, and the chooser stays open.
    chooser.setDirectory(base_ + "/SkarvelWorkspace");
    chooser.accept();
    EXPECT_TRUE(chooser.isVisible());
    // One more than before, so moving into the folder and accepting it raised a single alert
    // between them.
    EXPECT_EQ(alerts_.size(), 2);
}

TEST_F(ChooserWindow, TheMergeBoxIsOfferedOnlyBesideRecoveredFiles) {
    // The stored setting starts as on, so that the last check can tell whether the forced
    // unchecking was written back to it.
    SKUserDefaults::standardUserDefaults()->setBool(true, SKRecoveryDestination::kMergeKey);
    SKRecoveryChooser chooser(&dest_);
    chooser.setDirectory(base_ + "/has");
    QCheckBox *box = chooser.accessory()->checkbox();
    EXPECT_TRUE(box->isEnabled());
    box->setChecked(true);
    chooser.setDirectory(base_ + "/ok");
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(box->isChecked()) << "off without a Recovered Files folder";
    EXPECT_TRUE(
        SKUserDefaults::standardUserDefaults()->boolForKey(SKRecoveryDestination::kMergeKey));
}

TEST_F(ChooserWindow, PlacesAndDevicesFollowTheChooser) {
    SKRecoveryChooser chooser(&dest_);
    QListWidget *places = chooser.accessory()->placesTableView();
    ASSERT_GE(places->count(), 1);
    EXPECT_EQ(places->item(0)->toolTip(), QDir::homePath()) << "home first";
    QStringList names;
    for (int i = 1; i < places->count(); i++) names << places->item(i)->text();
    // These are the folders that main creates under the HOME it sets up for this program.
    EXPECT_EQ(names, (QStringList{"Documents", "Music", "Pictures"}));
    chooser.setDirectory(QDir::homePath() + "/Music");
    ASSERT_EQ(places->selectedItems().size(), 1);
    EXPECT_EQ(places->selectedItems()[0]->text(), "Music");
    chooser.setDirectory(base_ + "/ok");
    // A folder outside the list must clear the earlier selection of Music rather than leave it
    // standing.
    EXPECT_TRUE(places->selectedItems().isEmpty());
    // Picking an entry moves the chooser there.
    places->setCurrentRow(1);
    // Row 0 is home, so row 1 is Documents.
    EXPECT_EQ(QDir::cleanPath(chooser.directory().absolutePath()), QDir::homePath() + "/Documents");
}

TEST_F(ChooserWindow, CancelGivesNoneAndKeepsTheSetting) {
    SKUserDefaults::standardUserDefaults()->setBool(true, SKRecoveryDestination::kMergeKey);
    QMainWindow window;
    window.resize(900, 600);
    window.show();
    int calls = 0;
    // Both results start as the opposite of what cancelling should give, so the checks below pass
    // only if the handler really wrote them.
    std::optional<QString> got = QString("unset");
    bool merged = true;
    auto handler = [&](std::optional<QString> p, bool m) { calls++, got = p, merged = m; };
    // One medium is put in the filter so that an empty list afterwards shows that ending the sheet
    // cleared it.
    dest_.setMediaToFilterOut({std::make_shared<Media>()});
    SKRecoveryChooser *c = SKRecoveryChooser::beginSheetModalForWindow(&window, handler, &dest_);
    c->setDirectory(base_ + "/ok");
    QTest::qWait(50);
    c->reject();
    QTest::qWaitFor([&] { return calls > 0; }, 2000);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(got);
    // False although the stored setting is on: cancelling reports no merge, and the setting itself
    // stays as it was.
    EXPECT_FALSE(merged);
    EXPECT_TRUE(dest_.mediaToFilterOut().empty());
    EXPECT_TRUE(
        SKUserDefaults::standardUserDefaults()->boolForKey(SKRecoveryDestination::kMergeKey));

    // Confirmed beside an existing folder with merge on: merge reuses it,
    // without merge the next is "Recovered Files 1", then 2.
    calls = 0;
    c = SKRecoveryChooser::beginSheetModalForWindow(&window, handler, &dest_);
    c->setDirectory(base_ + "/has");
    c->accessory()->checkbox()->setChecked(true);
    c->accept();
    QTest::qWaitFor([&] { return calls > 0; }, 2000);
    ASSERT_TRUE(got);
    // The handler gets the folder that was chosen, not the "Recovered Files" below it;
    // makeRecoveryDestination adds that name.
    EXPECT_EQ(QDir::cleanPath(*got), base_ + "/has");
    EXPECT_TRUE(merged);
    EXPECT_EQ(dest_.makeRecoveryDestination(*got, merged), base_ + "/has/Recovered Files");
    // The order of these calls matters: this one and the next have the same arguments, yet the
    // number moves from 1 to 2.
    EXPECT_EQ(dest_.makeRecoveryDestination(*got, false), base_ + "/has/Recovered Files 1");
    EXPECT_EQ(dest_.makeRecoveryDestination(*got, false), base_ + "/has/Recovered Files 2");
}

TEST_F(ChooserWindow, NoNewFolderOnTheSourceDrive) {
    if (!have_root()) GTEST_SKIP() << "needs root for a loop device";
    const std::string img = (t_.path() / "two.img").string();
    ASSERT_TRUE(make_sparse_image(img, 64ull << 20));
    // Two partitions on one 64 MiB disk: the first takes 24 MiB, the second the rest.
    ASSERT_TRUE(sfdisk_write(img, "label: dos\n,24M,L\n,,L\n"));
    LoopDevice loop(img);
    if (!loop.ok()) GTEST_SKIP() << "no loop device";
    ASSERT_EQ(run_quiet("partx -a " + loop.path()), 0);
    const std::string p1 = loop.path() + "p1", p2 = loop.path() + "p2";
    ASSERT_EQ(run_quiet("mkfs.ext4 -q -F " + p1 + " && mkfs.ext4 -q -F " + p2), 0);
    const std::string m1 = (t_.path() / "m1").string(), m2 = (t_.path() / "m2").string();
    stdfs::create_directories(m1);
    stdfs::create_directories(m2);
    // Declared after the loop device, so their destructors run before the one of the device they
    // sit on.
    Mount v1(p1, m1), v2(p2, m2);
    ASSERT_TRUE(v1.ok() && v2.ok());
    auto source = std::make_shared<Media>();
    // The source is the first partition while the folder tried below is on the second, so only the
    // shared drive can cause the refusal.
    source->setDev(QString::fromStdString(p1));
    dest_.setCurrentSourceProvider([source] { return source; });
    delegate_.expert = false;

    SKRecoveryChooser chooser(&dest_);
    chooser.show();
    chooser.setDirectory(QString::fromStdString(m2));
    EXPECT_TRUE(chooser.testOption(QFileDialog::ReadOnly)) << "no new folder on the source drive";
    EXPECT_FALSE(chooser.confirmFolder(QString::fromStdString(m2)));
    ASSERT_EQ(alerts_.size(), 1);
    EXPECT_TRUE(
        alerts_[0].startsWith("Invalid recovery folder. The location is on the same drive "
                              "as the source. (This is only allowed in expert mode.)"))
        << alerts_[0].toStdString();
    chooser.setDirectory(base_ + "/ok");
    // The read-only option follows the current folder and is lifted again once the chooser leaves
    // the drive.
    EXPECT_FALSE(chooser.testOption(QFileDialog::ReadOnly));
    EXPECT_EQ(listed(&chooser, QString::fromStdString(t_.path().string())).contains("m2"), false)
        << "the other partition is hidden";
}

TEST_F(ChooserWindow, TooLittleRoomOnASmallTmpfs) {
    if (!have_root()) GTEST_SKIP() << "needs root for a tmpfs";
    const QString small = base_ + "/small";
    QDir().mkpath(small);
    ASSERT_EQ(run_quiet("mount -t tmpfs -o size=1m tmpfs '" + small.toStdString() + "'"), 0);
    // Unmounts on every way out, including an assertion that returns early, and before the
    // fixture's temporary folder goes.
    struct Unmount {
        std::string dir;
        ~Unmount() { unmount_dir(dir); }
    } unmount{small.toStdString()};
    // 2 << 20 is 2097152 bytes, twice the 1 MiB that the tmpfs can hold.
    dest_.setRequiredSpace(2 << 20);
    SKRecoveryChooser chooser(&dest_);
    chooser.show();
    chooser.setDirectory(small);
    chooser.accept();
    EXPECT_TRUE(chooser.isVisible());
    ASSERT_EQ(alerts_.size(), 1);
    EXPECT_TRUE(alerts_[0].contains("not enough free space")) << alerts_[0].toStdString();
    // The same 2097152 bytes read as 2.1 MB in units of a million and as 2 MB in units of 1024 *
    // 1024, so each of these spellings passes.
    EXPECT_TRUE(alerts_[0].contains("2.1 MB") || alerts_[0].contains("2 MB") ||
                alerts_[0].contains("2.10 MB"))
        << alerts_[0].toStdString();
    dest_.setRequiredSpace(std::nullopt);
}

TEST_F(ChooserWindow, Screenshot) {
    QMainWindow window;
    window.resize(980, 700);
    window.show();
    SKRecoveryChooser *c = SKRecoveryChooser::beginSheetModalForWindow(&window, {}, &dest_);
    c->resize(860, 600);
    c->setDirectory(base_ + "/has");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c));
    // Called only for its wait, so that the folder's rows are loaded before the picture is taken.
    listed(c, base_ + "/has");
    QTest::qWait(300);
    const QImage shot = grab_window(c, "recovery_destination_chooser");
    EXPECT_FALSE(shot.isNull());
    EXPECT_TRUE(c->accessory()->isVisible());
    EXPECT_TRUE(c->accessory()->checkbox()->isEnabled());
    c->reject();
}

}  // namespace
