// The source list from the real SKBackend over the real link, as root, on a
// loop device over a GUID-partitioned image with FAT32, exFAT and NTFS
// volumes made by the file-system tools at test time.
#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/include/dev_info.h"
#include "engine/include/sc_protocol_table.h"
#include "gui/core/backend/backend.h"
#include "gui/core/backend/waits.h"
#include "gui/drives/media/media_list.h"
#include "tests/support/backend_process.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"
#include "tests/support/recording_app_delegate.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using sklink::Value;

// One device refresh the way the main window runs it: each add_device: with
// an id or a name is one addMedia:, the end record finishes the list.
bool refreshList(Backend &b, MediaList &list) {
    auto s = std::make_shared<sklink::Servant>(
        sktest::protocol_from("UiProtocol", {std::span<const ScMethod>(kUiProtocol)}));
    bool ended = false;
    for (const ScMethod &m : kUiProtocol)
        s->on(m.selector, [&, sel = std::string(m.selector)](sklink::Invocation &c) {
            if (sel != "add_device:") return Value();
            const sklink::Bytes &bytes = c.arg(0).as_bytes();
            DevInfo d{};
            if (bytes.size() == sizeof d) memcpy(&d, bytes.data(), sizeof d);
            if (d.media_id != 0 || d.name[0] != 0) {
                list.addMedia(QByteArray(reinterpret_cast<const char *>(bytes.data()),
                                         qsizetype(bytes.size())));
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
    SKApplication::wait_while([&] { return b.pending() || !ended; }, 60);
    return ended;
}

MediaPtr driveAt(const MediaList &list, const std::string &dev) {
    for (const MediaPtr &m : list.media())
        if (m->dev().toStdString() == dev) return m;
    return nullptr;
}

// VXLog's lines for the life of the object.
class LogLines {
  public:
    LogLines() {
        VXSetLogSink([this](const char *line) { lines.emplace_back(line); });
    }
    ~LogLines() { VXSetLogSink({}); }
    bool has(const std::string &text) const {
        for (const auto &l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;
};

// The engine log the backend keeps in its workspace folder under dir.
std::string backendLog(const std::filesystem::path &dir) {
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().filename() == "ScanEngineLog.txt") {
            std::ifstream in(e.path());
            return std::string(std::istreambuf_iterator<char>(in), {});
        }
    return {};
}

TEST(MediaBackend, LoopDriveVolumesCloneTargetsAndEject) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    QTemporaryDir tmp;
    const std::filesystem::path dir = QDir(tmp.path()).canonicalPath().toStdString();
    const int64_t mib = 1 << 20;
    struct Volume {
        const char *file;
        std::vector<std::string> mkfs;
        const char *type;
        int64_t offset;
        const char *fs;
    } volumes[] = {
        {"fat.img", {"mkfs.fat", "-F", "32", "-n", "DISK FAT"}, "fat", 1 * mib, "FAT32"},
        {"exfat.img", {"mkfs.exfat", "-L", "Stick"}, "exfat", 40 * mib, "ExFAT"},
        {"ntfs.img", {"mkntfs", "-Q", "-F", "-L", "Windows"}, "ntfs", 80 * mib, "NTFS"},
    };
    std::string desc = "{\"scheme\": \"gpt\", \"entries\": [";
    for (const Volume &v : volumes) {
        const std::string p = (dir / v.file).string();
        ASSERT_TRUE(sktest::make_sparse_image(p, 36 * mib));
        std::vector<std::string> argv = v.mkfs;
        argv.push_back(p);
        if (sktest::run(argv) != 0) GTEST_SKIP() << argv[0] << " failed";
        desc += std::string(&v == volumes ? "" : ", ") + "{\"image\": \"" + v.file +
                "\", \"offset\": " + std::to_string(v.offset) + ", \"type\": \"" + v.type + "\"}";
    }
    desc += "]}";
    std::ofstream(dir / "disk.json") << desc;
    const std::string script = SKARVEL_SOURCE_DIR "/tests/fixtures/disk/compose_disk.py";
    const std::string disk = (dir / "disk.img").string();
    ASSERT_EQ(sktest::run({"python3", script, (dir / "disk.json").string(), disk}), 0);
    sktest::LoopDevice loop(disk);
    if (!loop.ok()) GTEST_SKIP() << "no free loop device";
    const std::string loopPath = loop.path();

    // No udev here: the kernel adds the partitions when told.
    ASSERT_EQ(sktest::run_quiet("partx -a " + loop.path()), 0);
    // Whatever the test leaves mounted goes before the loop device does; a
    // device the eject detached may be another test's by now.
    struct Cleanup {
        sktest::LoopDevice &loop;
        const std::string &image;
        ~Cleanup() {
            if (!loop.detached(image))
                for (const char *p : {"p1", "p2", "p3"})
                    sktest::run_quiet("umount " + loop.path() + p);
            SKAppDelegate::setShared(nullptr);
        }
    } cleanup{loop, disk};
    sktest::RecordingAppDelegate delegate;
    SKAppDelegate::setShared(&delegate);
    BackendSettings s;
    s.path = QString::fromStdString(sktest::backend_program());
    s.uiName = QString("sktest.media.%1").arg(getpid());
    QDir(tmp.path()).mkpath("home");
    s.userHome = tmp.path() + "/home";
    s.workspace = tmp.path();
    s.arguments = {"Skarvel"};
    Backend b(s);
    ASSERT_TRUE(b.start(false, nullptr));
    MediaList &list = *MediaList::sharedList();
    ASSERT_TRUE(refreshList(b, list));

    MediaPtr drive = driveAt(list, loop.path());
    ASSERT_TRUE(drive) << loop.path();
    EXPECT_EQ(drive->content_str(), "GUID Partitions");
    EXPECT_EQ(drive->busString(), "Disk Image");
    EXPECT_EQ(drive->displayName(), "disk.img");
    ASSERT_EQ(drive->children().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(drive->children()[i]->fs_type_str(), volumes[i].fs) << i;
        EXPECT_EQ(drive->children()[i]->parent(), drive);
    }

    // A volume the backend mounts gets its mount point and free space.
    int refreshes = 0;
    QObject context;  // ends the connection with the test
    QObject::connect(&list, &MediaList::refreshRequested, &context, [&] {
        ++refreshes;
        refreshList(b, list);
    });
    // Kernels without vfat or exfat still mount NTFS through FUSE.
    size_t which = 0;
    while (which < 3 && !drive->children()[which]->mount()) ++which;
    ASSERT_LT(which, 3u) << "no volume mounted";
    EXPECT_EQ(refreshes, 1);
    drive = driveAt(list, loop.path());
    ASSERT_TRUE(drive && drive->children().size() == 3u);
    const MediaPtr mounted = drive->children()[which];
    const std::string part = mounted->dev().toStdString();
    // A mount the backend answered is one the kernel has.
    ASSERT_NE(sktest::run_output("cat /proc/self/mounts").find(part + " "), std::string::npos)
        << part;
    EXPECT_TRUE(mounted->isMounted()) << part;
    EXPECT_GT(mounted->free_space(), 0);
    EXPECT_LT(mounted->free_space(), 36 * mib);
    for (size_t i = 0; i < 3; ++i)
        if (i != which) EXPECT_FALSE(drive->children()[i]->isMounted()) << i;

    // A path inside the mounted volume gives that volume; one on no local
    // volume gives nothing, logged.
    {
        LogLines log;
        const MediaPtr byPath = Media::fromPath(mounted->mount_path() + "/.");
        ASSERT_TRUE(byPath);
        EXPECT_EQ(byPath->dev(), mounted->dev());
        EXPECT_EQ(byPath->mount_path(), mounted->mount_path());
        EXPECT_EQ(byPath->name(), mounted->name());
        EXPECT_GT(byPath->size(), 30 * mib);
        EXPECT_LE(byPath->size(), 36 * mib);
        EXPECT_TRUE(byPath->isMounted());
        EXPECT_FALSE(Media::fromPath("/proc/self"));
        EXPECT_TRUE(log.has("Couldn't get volume info for path: /proc/self"));
    }

    // The volumes share the drive: verdict 1, offered in expert mode only.
    const MediaPtr source = drive->children()[0];
    auto targetIds = [&](bool expert) {
        std::vector<int32_t> ids;
        for (const MediaPtr &m : list.cloneTargetMediaListForSource(*source, expert, false))
            if (m->parent() == drive) ids.push_back(m->media_id());
        return ids;
    };
    EXPECT_TRUE(targetIds(false).empty());
    std::vector<int32_t> expert = targetIds(true);
    std::sort(expert.begin(), expert.end());
    std::vector<int32_t> others = {drive->children()[1]->media_id(),
                                   drive->children()[2]->media_id()};
    std::sort(others.begin(), others.end());
    EXPECT_EQ(expert, others);

    // Eject of an unmounted partition is the whole drive's, answered by the
    // backend, and the list is rebuilt on the answer: the ejected image's
    // loop device is detached, and the drive is gone from the list.
    refreshes = 0;
    EXPECT_TRUE(drive->children()[which == 1 ? 0 : 1]->eject());
    EXPECT_EQ(refreshes, 2);  // the mounted sibling's unmount, then the eject
    EXPECT_FALSE(mounted->isMounted());
    EXPECT_EQ(driveAt(list, loopPath), nullptr);
    EXPECT_TRUE(loop.detached(disk));
    b.quit(0);
    EXPECT_NE(backendLog(dir).find("eject: " + loopPath + "\n"), std::string::npos);
}

}  // namespace
