// The temporary storage location over the real SKBackend: a new location
// gets its folders and is remembered, the backend's scans_changed brings the
// list up to date, the engine log can be read; and, as root, the
// verification on volumes made at test time on loop devices.
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/core/store/recovery_environment.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/settings/workspace/format_model.h"
#include "gui/settings/workspace/sk_workspace.h"
#include "tests/support/backend_process.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The report receiver: notify:("scans_changed") asks the workspace, as the
// main window does.
std::shared_ptr<sklink::Servant> ui(int *notified) {
    auto s = std::make_shared<sklink::Servant>(
        sktest::protocol_from("UiProtocol", {std::span<const ScMethod>(kUiProtocol)}));
    // Every method of the protocol gets the same handler, so whatever the backend calls is
    // answered with an empty value. The selector is copied into the handler, and the counter is
    // held by pointer, so it has to live as long as calls can arrive.
    for (const ScMethod &m : kUiProtocol)
        s->on(m.selector, [notified, sel = std::string(m.selector)](sklink::Invocation &c) {
            // The selector is compared first, so the argument is read only for notify: and not for
            // methods that may have none.
            if (sel == "notify:" && c.arg(0).as_string() == "scans_changed") {
                ++*notified;
                // Notifications can arrive while no workspace exists; they are still counted.
                if (SKWorkspace *ws = SKWorkspace::workspace()) ws->updateScans();
            }
            return sklink::Value();
        });
    return s;
}

// Answers 0 to every new location, which lets a workspace be moved without a running backend. It
// has no scans and no logs to offer.
class AcceptingBackend : public SKWorkspaceBackend {
  public:
    int32_t setWorkspaceLocation(const QString &) override { return 0; }
    QByteArray scansInfo() override { return {}; }
    QString logFileName(int64_t) override { return {}; }
};

// Returns either when the condition holds or when the time is up, without saying which, so callers
// check the condition again. Events are processed here because calls from the backend are handled
// on this thread's event loop.
void spinUntil(const std::function<bool()> &done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class LiveWorkspace : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // Symbolic links in the temporary path are resolved, because the tests compare paths as
        // plain text.
        root = QDir(tmp.path()).canonicalPath();
        QDir().mkpath(root + "/home");
        // The environment is set before the defaults are installed and before any default location
        // is asked for.
        qputenv("HOME", QFile::encodeName(root + "/home"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/data"));
        SKUserDefaults::Setup store;
        store.systemFile = root + "/Skarvel.conf";
        SKUserDefaults::installStandardUserDefaults(store);
        sk_set_recovery_environment_for_testing(0);
    }
    void TearDown() override { sk_set_recovery_environment_for_testing(-1); }
    QTemporaryDir tmp;
    QString root;
};

TEST_F(LiveWorkspace, NewLocationFoldersSettingScansAndLog) {
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    const QString def = SKWorkspace::defaultLocation();
    BackendSettings s;
    s.path = QString::fromStdString(sktest::backend_program());
    // The process id keeps test runs at the same time from using the same name.
    s.uiName = QString("sktest.workspace.%1").arg(getpid());
    s.userHome = root + "/home";
    s.workspace = def;
    s.arguments = {"Skarvel"};
    Backend b(s);
    int notified = 0;
    ASSERT_TRUE(b.start(false, ui(&notified)));
    {
        // The inner block destroys the workspace before the backend is told to quit.
        SKWorkspace ws;
        int posts = 0;
        // Connected before the setup, so a change posted during the setup would be counted too.
        QObject::connect(&ws, &SKWorkspace::scansDidChange, [&] { posts++; });
        ws.initialSetup();
        EXPECT_EQ(ws.location(), def);
        EXPECT_TRUE(QFileInfo(def + "/SkarvelWorkspace/Recovered Files/RFTemp").isDir());

        const QString moved = root + "/moved";
        ASSERT_TRUE(QDir().mkpath(moved));
        // Type 999 stands for no scan, and the reason may be left out by passing null.
        ASSERT_EQ(ws.verifyLocation(moved, 999, nullptr), 1);
        // The setup may already have caused notifications, so the test waits for the count to grow
        // past this value, not for a fixed number.
        const int before = notified;
        ws.setLocation(moved);
        EXPECT_EQ(ws.location(), moved);
        EXPECT_TRUE(QFileInfo(moved + "/SkarvelWorkspace/Recovered Files/RFTemp").isDir());
        EXPECT_EQ(SKUserDefaults::standardUserDefaults()->objectForKey("WorkspaceLocation4").toString(), moved);
        spinUntil([&] { return notified > before; }, 10000);
        EXPECT_GT(notified, before) << "no scans_changed after the move";
        EXPECT_EQ(ws.numberOfScans(), 0);
        EXPECT_EQ(posts, 0);  // no scans, nothing changed

        EXPECT_TRUE(Scan::scansFromFile(root + "/no such scans").isEmpty());
        EXPECT_FALSE(ws.contentsOfLog(0).isEmpty());
        // The log path lies under the new folder, which shows that the backend itself has moved
        // and not just the setting.
        EXPECT_TRUE(ws.logFileName(0).startsWith(moved)) << ws.logFileName(0).toStdString();

        // A folder the backend cannot write keeps the old location.
        const QString bad = root + "/bad";
        ASSERT_TRUE(QDir().mkpath(bad));
        // A plain file takes the name of the folder that would be created. This blocks the move
        // even for root, whom permission bits would not stop.
        QFile plug(bad + "/SkarvelWorkspace");
        ASSERT_TRUE(plug.open(QIODevice::WriteOnly));
        plug.close();
        ws.setLocation(bad);
        // Both the location in use and the stored setting must stay at the last good folder, or
        // the next start would pick the bad one.
        EXPECT_EQ(ws.location().toStdString(), moved.toStdString());
        EXPECT_EQ(SKUserDefaults::standardUserDefaults()->objectForKey("WorkspaceLocation4").toString().toStdString(),
                  moved.toStdString());
    }
    EXPECT_TRUE(b.quit(0));
}

// Volumes on loop devices: a drive of two ext4 partitions (the source's),
// a whole-disk ext4, a FAT volume and a read-only ext4.
TEST_F(LiveWorkspace, VerificationOnRealVolumes) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
    const std::string dir = root.toStdString();
    // 1 << 20 is 1048576 bytes, so each image is 64 MiB; the two 24M partitions made below take 48
    // of them and leave room for the partition table.
    const int64_t mib = 1 << 20;
    for (const char *f : {"src.img", "other.img", "fat.img", "ro.img"})
        ASSERT_TRUE(sktest::make_sparse_image(dir + "/" + f, 64 * mib));
    if (sktest::run_quiet("mkfs.ext4 -q -F '" + dir + "/other.img'") != 0 ||
        sktest::run_quiet("mkfs.ext4 -q -F '" + dir + "/ro.img'") != 0 ||
        sktest::run_quiet("mkfs.fat '" + dir + "/fat.img'") != 0)
        GTEST_SKIP() << "mkfs tools missing";
    sktest::LoopDevice src(dir + "/src.img"), other(dir + "/other.img"), fat(dir + "/fat.img"),
        ro(dir + "/ro.img");
    ASSERT_TRUE(src.ok());
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(fat.ok());
    ASSERT_TRUE(ro.ok());
    ASSERT_TRUE(sktest::sfdisk_write(src.path(), "label: gpt\n,24M\n,24M\n"));
    // The result is not checked, as the kernel may know the partitions already. If they are
    // missing, the mkfs calls below fail.
    sktest::run_quiet("partx -a " + src.path());
    // A loop device name ends in a digit, so the kernel puts a "p" before the partition number, as
    // in loop0p1.
    const std::string p1 = src.path() + "p1", p2 = src.path() + "p2";
    ASSERT_EQ(sktest::run_quiet("mkfs.ext4 -q -F " + p1), 0);
    ASSERT_EQ(sktest::run_quiet("mkfs.ext4 -q -F " + p2), 0);
    for (const char *m : {"m1", "m2", "mo", "mf", "mr"}) QDir().mkpath(root + "/" + m);
    // Declared after the loop devices, so the mounts are destroyed before the devices they sit on.
    sktest::Mount m1(p1, dir + "/m1"), m2(p2, dir + "/m2"), mo(other.path(), dir + "/mo"),
        mf(fat.path(), dir + "/mf"), mr(ro.path(), dir + "/mr", "ro");
    for (const sktest::Mount *m : {&m1, &m2, &mo, &mr}) ASSERT_TRUE(m->ok());
    // Not every kernel has FAT; the rule itself is tested with figures.
    const bool haveFat = mf.ok();
    // Created only after the mount; made earlier, the folder would be hidden beneath the mounted
    // volume.
    QDir().mkpath(root + "/mo/SkarvelWorkspace/inside");

    auto drive = std::make_shared<Media>();
    drive->setWhole(true);
    drive->setDev(QString::fromStdString(src.path()));
    // Only the first partition is listed under the drive. The refusal of m2 below therefore cannot
    // come from this list and has to find the disk behind the folder.
    auto vol = std::make_shared<Media>();
    vol->setDev(QString::fromStdString(p1));
    vol->setParent(drive);
    drive->setChildren({vol});

    SKWorkspace ws(nullptr);
    // A result of 1 goes with an empty reason and 0 with the text shown to the user. The folder mo
    // is accepted with vol as source, being on another disk. With the same source, m1 is refused
    // as the volume itself and m2 as its neighbour, and the wording changes when the source is the
    // whole drive.
    struct Case {
        const char *what;
        QString path;
        unsigned type;
        MediaPtr source;
        int32_t result;
        QString reason;
    } cases[] = {
        {"ext4, no scan", root + "/mo", 999, nullptr, 1, ""},
        {"ext4, Deep Scan of another disk", root + "/mo", 3, vol, 1, ""},
        {"vfat", root + "/mf", 999, nullptr, 0, "This location has an incompatible file system."},
        {"read-only ext4", root + "/mr", 999, nullptr, 0, "This location is read-only."},
        {"inside a workspace folder", root + "/mo/SkarvelWorkspace/inside", 999, nullptr, 0,
         "This location is within an existing temporary storage location directory."},
        {"the source volume itself", root + "/m1", 3, vol, 0,
         "This location is on the same drive as the volume selected for scanning."},
        {"another partition of the source's disk", root + "/m2", 3, vol, 0,
         "This location must be on a separate physical drive from the volume selected for scanning."},
        {"a partition of the source drive", root + "/m2", 3, drive, 0,
         "This location must be on a separate physical drive from the drive selected for scanning."},
    };
    for (const Case &c : cases) {
        if (c.path == root + "/mf" && !haveFat) {
            std::cerr << "no FAT in this kernel: the vfat case is left out\n";
            continue;
        }
        // A new string for each case, so a reason left from the case before cannot hide a missing
        // one.
        QString why;
        EXPECT_EQ(ws.verifyLocation(c.path, c.type, c.source, &why), c.result) << c.what;
        EXPECT_EQ(why.toStdString(), c.reason.toStdString()) << c.what;
    }

    // The erase window's folder mode: the folder's volume alone, asked for
    // by path, the whole disk when the volume spans it.
    QDir().mkpath(root + "/mo/target");
    FormatModel folder(nullptr, root + "/mo/target");
    ASSERT_TRUE(folder.isValid()) << folder.refusal().toStdString();
    EXPECT_TRUE(folder.message().startsWith("The folder \"target\" is located on a volume that is not Mac-formatted"));
    // An ASSERT, because the first volume is read on the next line.
    ASSERT_EQ(folder.volumes().size(), 1u);
    EXPECT_EQ(folder.volumes()[0]->dev().toStdString(), other.path());
    const SKFormatRequest r = folder.request();
    EXPECT_TRUE(r.withPath);
    EXPECT_EQ(r.path, root + "/mo/target");
    // The file system was made directly on the device without partitions, so erasing the volume
    // means erasing the disk; m2 below is on a partition and must give false.
    EXPECT_TRUE(r.whole);
    FormatModel onPartition(nullptr, root + "/m2");
    ASSERT_TRUE(onPartition.isValid());
    EXPECT_FALSE(onPartition.request().whole);
    // The disk that holds the workspace is not offered, by folder or medium.
    AcceptingBackend accepting;
    SKWorkspace there(&accepting);
    // The same folder was valid a few lines up. Moving the workspace onto its volume is the only
    // change, so the refusal below comes from that.
    there.setLocation(root + "/mo");
    ASSERT_EQ(there.location(), root + "/mo");
    FormatModel onWorkspace(nullptr, root + "/mo/target");
    EXPECT_FALSE(onWorkspace.isValid());
    EXPECT_EQ(onWorkspace.refusal(), "This drive holds the temporary storage location and cannot be erased.");
    auto medium = std::make_shared<Media>();
    medium->setWhole(true);
    medium->setDev(QString::fromStdString(other.path()));
    EXPECT_FALSE(FormatModel(medium, QString()).isValid());
}

}  // namespace
