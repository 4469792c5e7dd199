// As root: a loop device erased from the sheet through the real SKBackend;
// the volume it makes passes fsck.hfsplus and carries the name the sheet
// asked for.
#include "engine/include/dev_info.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/waits.h"
#include "gui/drives/media/media_list.h"
#include "gui/settings/workspace/widgets/format_controller.h"
#include "tests/engine/media/diskutil/hfs_check.h"
#include "tests/support/backend_process.h"
#include "tests/support/loop_device.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

namespace {

using sklink::Value;

// One device refresh as the main window runs it.
bool refreshList(Backend &b, MediaList &list) {
    // The servant receives the backend's calls on the UI protocol. Each selector gets a handler,
    // so calls other than add_device: are answered with an empty Value.
    auto s = std::make_shared<sklink::Servant>(
        sktest::protocol_from("UiProtocol", {std::span<const ScMethod>(kUiProtocol)}));
    bool ended = false;
    for (const ScMethod &m : kUiProtocol)
        s->on(m.selector, [&, sel = std::string(m.selector)](sklink::Invocation &c) {
            if (sel != "add_device:") return Value();
            const sklink::Bytes &bytes = c.arg(0).as_bytes();
            DevInfo d{};
            // A payload of another size leaves d zeroed, which the next test reads as the end of
            // the list.
            if (bytes.size() == sizeof d) memcpy(&d, bytes.data(), sizeof d);
            // A media id of 0 together with an empty name marks the end of the list. A record with
            // either one set is a device.
            if (d.media_id != 0 || d.name[0] != 0) {
                list.addMedia(QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
            } else {
                list.finish();
                ended = true;
                b.command_done();
            }
            return Value();
        });
    list.reset();
    if (!b.send("refresh_device_list_async:", {Value(s)}).ok()) return false;
    if (!b.send("fetch_devices:", {Value(s)}).ok()) return false;
    // Both conditions are needed: the command must have completed and the end marker must have
    // arrived. On a timeout ended is still false, so the caller sees a failed refresh.
    SKApplication::wait_while([&] { return b.pending() || !ended; }, 60);
    return ended;
}

}  // namespace

TEST(EraseOverTheRealBackend, LoopDriveBecomesACheckedVolume) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    if (!sktest::have_hfs_tools()) GTEST_SKIP() << "HFS+ tools missing";
    QTemporaryDir tmp;
    const QString root = QDir(tmp.path()).canonicalPath();
    const std::string image = (root + "/drive.img").toStdString();
    // 64 << 20 is 67108864 bytes, or 64 MiB.
    ASSERT_TRUE(sktest::make_sparse_image(image, 64 << 20));
    sktest::LoopDevice loop(image);
    if (!loop.ok()) GTEST_SKIP() << "no free loop device";

    BackendSettings s;
    s.path = QString::fromStdString(sktest::backend_program());
    // The process id keeps the names of two concurrent test runs apart.
    s.uiName = QString("sktest.erase.%1").arg(getpid());
    QDir(root).mkpath("home");
    s.userHome = root + "/home";
    s.workspace = root;
    s.arguments = {"Skarvel"};
    Backend b(s);
    ASSERT_TRUE(b.start(false, nullptr));
    MediaList &list = *MediaList::sharedList();
    ASSERT_TRUE(refreshList(b, list));
    MediaPtr drive;
    // The drive is picked by the loop device's own path, and the assertion after the loop stops
    // the test before a sheet is opened if it is not listed.
    for (const MediaPtr &m : list.media())
        if (m->dev().toStdString() == loop.path()) drive = m;
    ASSERT_TRUE(drive) << loop.path();

    QMainWindow main;
    main.show();
    // QPointer turns null when the controller is deleted, which the loops and checks below rely on
    // once the sheet closes.
    QPointer<FormatController> c = FormatController::beginSheetForWindow(&main, drive);
    ASSERT_TRUE(c);
    c->findChild<QPushButton *>("eraseButton")->click();
    for (int t = 0; t < 2000 && !(c->alert() && c->alert()->isVisible()); t += 20) QTest::qWait(20);
    ASSERT_TRUE(c->alert());
    for (QAbstractButton *button : c->alert()->buttons())
        if (button->text() == "Erase") button->click();
    // Waits up to 120 s in steps of 50 ms and stops early when the controller is gone, hidden or
    // no longer erasing.
    for (int t = 0; t < 120000 && c && c->isVisible() && c->model().state() == FormatModel::State::Erasing; t += 50)
        QTest::qWait(50);
    // A deleted controller counts as success; otherwise the alert's text explains the failure.
    ASSERT_TRUE(c.isNull() || c->model().state() == FormatModel::State::Done)
        << (c && c->alert() ? c->alert()->text().toStdString() + " " + c->alert()->informativeText().toStdString() : "");

    const sktest::GuidPartition p = sktest::sgdisk_info(loop.path(), 1);
    ASSERT_FALSE(p.type.empty());
    // Sectors become bytes at 512 each, and the last sector is inclusive. Sectors 2048 to 4095
    // would give offset 1048576 and length 2048 * 512 = 1048576.
    const sktest::HfsCheck check = sktest::check_hfs(loop.path(), p.first * 512, (p.last - p.first + 1) * 512);
    EXPECT_TRUE(check.fsck_ok);
    // The test types no name, so this is the one the sheet offers by itself.
    EXPECT_EQ(check.name, "Untitled");
    EXPECT_TRUE(b.quit(0));
}
