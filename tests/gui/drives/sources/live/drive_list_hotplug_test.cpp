// Hot-plug during a running scan, as root, over the real SKBackend: a loop
// device attached shows in the live registry within 2 s; one detached greys
// its drive-list row at once (the presence test asks the registry), the
// backend says "device_removed", the refresh is refused while the scan runs
// and goes through once it has ended.
#include "engine/include/dev_info.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/status_block.h"
#include "gui/core/backend/waits.h"
#include "gui/drives/disks/vx_media_controller.h"
#include "gui/drives/media/media_list.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/drives/sources/drive_list_model.h"
#include "gui/drives/sources/widgets/drive_outline_view.h"
#include "tests/support/backend_process.h"
#include "tests/support/device_list_refresh.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"
#include "tests/support/run_program.h"

#include <QBrush>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QPixmap>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

namespace {

using sklink::Value;

struct Seen {
    std::vector<std::string> notices;
    int32_t scanStatus = 99;
    int32_t refreshStatus = 99;
};

std::shared_ptr<sklink::Servant> receiver(Seen *seen) {
    auto s = std::make_shared<sklink::Servant>(
        sktest::protocol_from("UiProtocol", {std::span<const ScMethod>(kUiProtocol)}));
    for (const ScMethod &m : kUiProtocol)
        s->on(m.selector, [seen](sklink::Invocation &c) {
            if (c.selector() == "notify:") seen->notices.push_back(c.arg(0).as_string());
            if (c.selector() == "scan_complete:n_keys:") seen->scanStatus = c.arg(0).as_i32();
            if (c.selector() == "refresh_device_list_complete:") seen->refreshStatus = c.arg(0).as_i32();
            return Value();
        });
    return s;
}

bool until(const std::function<bool()> &cond, double seconds) {
    return SKApplication::wait_while([&] { return !cond(); }, seconds);
}

QModelIndex rowOfDevice(const DriveListModel &model, const std::string &dev) {
    for (int r = 0; r < model.rowCount(); r++) {
        const QModelIndex i = model.index(r, 0);
        if (MediaPtr m = model.mediaAt(i); m && m->dev().toStdString() == dev) return i;
    }
    return {};
}

TEST(DriveListHotplug, DuringAScanTheRegistryGreysTheRowAndTheRefreshWaitsForTheEnd) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    QTemporaryDir tmp;
    const QString root = QDir(tmp.path()).canonicalPath();
    QDir(root).mkpath("home");
    SKUserDefaults::Setup us;
    us.systemFile = root + "/Skarvel.conf";
    SKUserDefaults::installStandardUserDefaults(us);
    const std::string medium = (root + "/medium.img").toStdString();
    ASSERT_TRUE(sktest::make_sparse_image(medium, 64u << 20));
    const std::string leaving = (root + "/leaving.img").toStdString(), coming = (root + "/coming.img").toStdString();
    ASSERT_TRUE(sktest::make_sparse_image(leaving, 8u << 20));
    ASSERT_TRUE(sktest::make_sparse_image(coming, 8u << 20));

    VXMediaController::Options o;
    o.probeTool = "-";
    VXMediaController registry(o);
    QSignalSpy changed(&registry, &VXMediaController::devicesChanged);
    auto first = std::make_unique<sktest::LoopDevice>(leaving);
    if (!first->ok()) GTEST_SKIP() << "no free loop device";
    const std::string firstDev = first->path(), firstName = first->name();
    ASSERT_TRUE(until([&] { return registry.mediaWithBSDName(QString::fromStdString(firstName)) != nullptr; }, 10));

    BackendSettings s;
    s.path = QString::fromStdString(sktest::backend_program());
    s.uiName = QString("sktest.hotplug.%1").arg(getpid());
    s.userHome = root + "/home";
    s.workspace = root;
    s.arguments = {"Skarvel"};
    Backend b(s);
    Seen ui;
    auto uiReceiver = receiver(&ui);
    ASSERT_TRUE(b.start(false, uiReceiver));
    ASSERT_EQ(b.sendInt("add_file_scan_target:", {Value(medium)}), 0);
    MediaList list;
    ASSERT_TRUE(sktest::refresh_media_list(b, list));
    int32_t mediumId = 0;
    for (const MediaPtr &m : list.media())
        if (m->file().toStdString() == medium) mediumId = m->media_id();
    ASSERT_GT(mediumId, 0);

    DriveListModel model;
    DriveListModel::Hooks hooks;
    // Present while the live registry knows the device; file sources always.
    hooks.present = [&](const Media &m) {
        if (m.is_file() || !m.dev().startsWith("/dev/")) return true;
        return registry.mediaWithBSDName(m.dev().mid(5)) != nullptr;
    };
    model.setHooks(hooks);
    model.setMedia(list.media());
    const QModelIndex row = rowOfDevice(model, firstDev);
    ASSERT_TRUE(row.isValid()) << firstDev;
    EXPECT_TRUE(model.flags(row) & Qt::ItemIsSelectable);
    EXPECT_EQ(model.data(row, Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::black));

    // A Deep Scan slowed down, so that it is still running below.
    ASSERT_EQ(b.sendInt("set_fm_property:to_value:test:",
                        {Value("Scanning/scan_loop_usleep"), Value(int32_t(2000)), Value(int32_t(0))}),
              0);
    Seen scan;
    auto scanReceiver = receiver(&scan);
    ASSERT_TRUE(b.send("start_scan:type:proxy:", {Value(mediumId), Value(int32_t(3)), Value(scanReceiver)}).ok());

    // One comes: in the registry within 2 s, with a change notice.
    const int changesBefore = int(changed.size());
    sktest::LoopDevice second(coming);
    ASSERT_TRUE(second.ok());
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(until([&] { return registry.mediaWithBSDName(QString::fromStdString(second.name())) != nullptr; }, 10));
    EXPECT_LE(clock.elapsed(), 2000 * 3);  // 2 s idle; a full suite runs beside it
    EXPECT_TRUE(until([&] { return int(changed.size()) > changesBefore; }, 5));

    // One goes: its row greys as soon as the registry has dropped it.
    first.reset();
    ASSERT_TRUE(until([&] { return registry.mediaWithBSDName(QString::fromStdString(firstName)) == nullptr; }, 10));
    EXPECT_FALSE(model.flags(row) & Qt::ItemIsSelectable);
    EXPECT_EQ(model.data(row, Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::gray));
    EXPECT_TRUE(until([&] { return std::count(ui.notices.begin(), ui.notices.end(), "device_removed") > 0; }, 15));
    EXPECT_EQ(scan.scanStatus, 99) << "the scan ended too soon for the test";

    // The refresh asked while the scan runs waits in the command queue (the
    // backend would refuse it with -6) and runs once the scan has ended.
    Seen refresh;
    auto refreshReceiver = receiver(&refresh);
    ASSERT_TRUE(b.send("refresh_device_list_async:", {Value(refreshReceiver)}).ok());
    until([] { return false; }, 1);
    EXPECT_EQ(refresh.refreshStatus, 99);
    EXPECT_GE(b.queued(), 1u);
    // Cancelled through the status block: the scan ends (-5), then the
    // refresh runs.
    // The scan clears the flag as it starts: asked again until it ends.
    ASSERT_TRUE(until(
        [&] {
            if (scan.scanStatus == 99) be_status_request_abort();
            return scan.scanStatus != 99;
        },
        60));
    EXPECT_EQ(scan.scanStatus, -5);
    ASSERT_TRUE(until([&] { return refresh.refreshStatus != 99 && !b.pending(); }, 60));
    EXPECT_EQ(refresh.refreshStatus, 0);

    // The list no longer holds the device that went, and holds the new one.
    MediaList after;
    ASSERT_TRUE(sktest::refresh_media_list(b, after));
    bool stillListed = false, secondListed = false;
    for (const MediaPtr &m : after.media()) {
        stillListed |= m->dev().toStdString() == firstDev && m->virtualPath().toStdString() == leaving;
        secondListed |= m->dev().toStdString() == second.path();
    }
    EXPECT_FALSE(stillListed);
    EXPECT_TRUE(secondListed);
    EXPECT_EQ(b.sendInt("set_fm_property:to_value:test:",
                        {Value("Scanning/scan_loop_usleep"), Value(int32_t(0)), Value(int32_t(0))}),
              0);
    EXPECT_TRUE(b.quit());
    be_status_detach();
}

// Thirty rounds of attach, mount, unmount and detach while the main thread
// asks the registry and an offscreen drive list over the device repaints
// with the registry as its presence test: nothing crashes or stays behind.
TEST(DriveListHotplug, ThirtyCyclesWhileTheDriveListRepaints) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
    QTemporaryDir tmp;
    const QString root = QDir(tmp.path()).canonicalPath();
    const std::string image = (root + "/ext.img").toStdString();
    ASSERT_TRUE(sktest::make_sparse_image(image, 16u << 20));
    if (sktest::run({"mkfs.ext4", "-q", "-F", image}) != 0) GTEST_SKIP() << "mkfs.ext4 failed";
    const std::string at = (root + "/mnt").toStdString();
    QDir().mkpath(QString::fromStdString(at));

    VXMediaController::Options o;
    o.probeTool = "-";
    o.pollMs = 200;
    VXMediaController registry(o);
    DriveListModel model;
    DriveListModel::Hooks hooks;
    hooks.present = [&](const Media &m) {
        const VXMediaPtr v = registry.mediaWithBSDName(m.dev().mid(5));
        return v != nullptr && v->size() > 0;
    };
    model.setHooks(hooks);
    DriveOutlineView view;
    view.setModel(&model);
    view.resize(500, 200);
    uint64_t painted = 0;
    auto repaint = [&] {
        const QPixmap shot = view.grab();
        painted += !shot.isNull();
        for (const VXMediaPtr &m : registry.media()) (void)m->isMounted(), (void)m->volumeName();
    };
    for (int i = 0; i < 30; i++) {
        SCOPED_TRACE(i);
        auto loop = std::make_unique<sktest::LoopDevice>(image);
        if (!loop->ok()) GTEST_SKIP() << "no free loop device";
        const QString name = QString::fromStdString(loop->name());
        auto drive = std::make_shared<Media>();
        drive->setDev(QString::fromStdString(loop->path()));
        drive->setName(name);
        drive->setWhole(true);
        drive->setSize(16 << 20);
        model.setMedia({drive});
        const QModelIndex row = model.index(0, 0);
        ASSERT_TRUE(until([&] { repaint(); return registry.mediaWithBSDName(name) != nullptr; }, 10));
        {
            sktest::Mount m(loop->path(), at);
            ASSERT_TRUE(m.ok());
            ASSERT_TRUE(until([&] {
                repaint();
                const VXMediaPtr v = registry.mediaWithBSDName(name);
                return v && v->isMounted();
            }, 10));
        }
        const VXMediaPtr ours = registry.mediaWithBSDName(name);
        loop.reset();
        // Gone, or the freed device is already another test's.
        ASSERT_TRUE(until([&] { repaint(); return registry.mediaWithBSDName(name) != ours; }, 20));
        if (!registry.mediaWithBSDName(name)) EXPECT_FALSE(model.flags(row) & Qt::ItemIsSelectable);
    }
    EXPECT_GT(painted, 0u);
}

}  // namespace
