// The application with the real SKBackend that it launches itself: the
// drive list holds a loop device over a bare volume image made at test
// time, greys it as soon as the device is detached and then loses it,
// without a restart.
#include "tests/gui/shell/app/widgets/app_fixture.h"

#include "gui/drives/sources/drive_list_model.h"
#include "gui/drives/sources/widgets/sk_drives_detail_view_controller.h"
#include "tests/support/loop_device.h"

#include <QTest>

#include <fstream>
#include <iterator>

namespace {

using sktest::AppFixture;

class AppLive : public AppFixture {};

bool listHas(const std::string &dev) {
    for (const MediaPtr &m : MediaList::sharedList()->media())
        if (m->dev().toStdString() == dev) return true;
    return false;
}

TEST_F(AppLive, TheDriveListFollowsALoopDevice) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
    if (access(SKARVEL_BINARY_DIR "/stage/lib/skarvel/Helpers/SKBackend", X_OK) != 0)
        GTEST_SKIP() << "SKBackend not built";
    std::ifstream fs("/proc/filesystems");
    const std::string filesystems((std::istreambuf_iterator<char>(fs)), {});
    const bool fat = filesystems.find("\tvfat\n") != std::string::npos;
    const std::string image = (root + "/volume.img").toStdString();
    ASSERT_EQ(sktest::run_quiet("truncate -s 64M '" + image + "'"), 0);
    const std::string mkfs = fat ? "mkfs.fat -n LIVEVOL '" + image + "'"
                                 : "mkfs.ext4 -q -F -L LIVEVOL '" + image + "'";
    if (sktest::run_quiet(mkfs) != 0) GTEST_SKIP() << mkfs << " failed";
    make(settings(true));
    ASSERT_TRUE(launchAndWaitReady(60));
    ASSERT_TRUE(app->backend()->is_running());
    sktest::LoopDevice loop(image);
    if (!loop.ok()) GTEST_SKIP() << "no free loop device";
    const std::string dev = loop.path();
    // The backend's hot-plug notice brings a refresh; no restart, no menu.
    EXPECT_TRUE(SKApplication::wait_while([&] { return !listHas(dev); }, 30)) << dev;
    // On the source step, where the drive list is shown.
    app->showSourceMedia(nullptr);
    EXPECT_TRUE(SKApplication::wait_while(
        [&] {
            SKDrivesDetailViewController *c = app->sourcesController();
            return !c || c->model()->rowCount() == 0;
        },
        30));
    const int refreshes = app->refreshCount();
    EXPECT_GE(refreshes, 2);
    ASSERT_EQ(sktest::run_quiet("losetup -d " + dev), 0);
    // Until the list is read again its row stays, greyed as soon as the
    // kernel's disks no longer hold it.
    bool greyed = false;
    EXPECT_TRUE(SKApplication::wait_while(
        [&] {
            if (SKDrivesDetailViewController *c = app->sourcesController()) {
                DriveListModel *model = c->model();
                for (int r = 0; r < model->rowCount(); r++) {
                    const MediaPtr m = model->mediaAt(model->index(r, 0));
                    if (m && m->dev().toStdString() == dev && !model->isSelectable(*m)) greyed = true;
                }
            }
            return listHas(dev);
        },
        30))
        << dev;
    EXPECT_TRUE(greyed);
    EXPECT_GT(app->refreshCount(), refreshes);
    EXPECT_TRUE(app->backend()->is_running());
    loop.detached(image);
    EXPECT_TRUE(app->terminate());
    EXPECT_FALSE(backendRunningAtExit);
}

}  // namespace
