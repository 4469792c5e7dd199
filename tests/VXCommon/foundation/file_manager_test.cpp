#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_file_manager.h"

#include "engine/foundation/devices/dev_names.h"
#include "tests/engine/foundation/devices/fake_sysfs.h"
#include "tests/support/loop_device.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

QString q(const std::filesystem::path &p) { return QString::fromStdString(p.string()); }

// Records what it was asked and answers from a script.
class RecordingDiskService : public VXDiskService {
  public:
    QStringList asked;
    Result answer = Result::Accepted;
    bool neverAnswers = false;
    Result perform(int op, const QString &id, int limitMs) override {
        asked << QString("%1 %2").arg(op).arg(id);
        if (neverAnswers) {
            std::this_thread::sleep_for(std::chrono::milliseconds(limitMs));
            return Result::TimedOut;
        }
        return op == 1 ? Result::Refused : answer;
    }
};

class FileManagerDisks : public ::testing::Test {
  protected:
    void SetUp() override {
        fs_.disk("pci0/ata1/block", "sda", "8:0");
        fs_.partition("pci0/ata1/block", "sda", "sda1", "8:1", 1);
        fs_.disk("pci0/usb2/block", "sdaa", "65:160");
        fs_.disk("pci1/nvme/nvme0", "nvme0n1", "259:0");
        fs_.partition("pci1/nvme/nvme0", "nvme0n1", "nvme0n1p2", "259:2", 2);
        fs_.disk("virtual/block", "loop3", "7:3");
        fs_.partition("virtual/block", "loop3", "loop3p1", "259:9", 1);
        fs_.attr("sda", "ro", "0");
        fs_.attr("sdaa", "ro", "1");
        dev_set_sysfs_root(fs_.root().c_str());
        VXSetLogSink([this](const char *line) { log_ << line; });
    }
    void TearDown() override {
        dev_set_sysfs_root(nullptr);
        VXSetLogSink({});
        VXFileManager::setDiskService(nullptr);
        VXFileManager::setDiskOperationLimit(15000);
    }
    sktest::FakeSysfs fs_;
    QStringList log_;
};

TEST_F(FileManagerDisks, KernelNamesAndTheirWholeDisks) {
    struct Case {
        const char *id, *whole;
    } cases[] = {{"sda1", "sda"},       {"sda", "sda"},         {"sdaa", "sdaa"},
                 {"nvme0n1p2", "nvme0n1"}, {"loop3p1", "loop3"}, {"loop3", "loop3"},
                 {"disk2s1", "disk2s1"}};  // no such device: unchanged
    for (const Case &c : cases) {
        EXPECT_EQ(VXFileManager::diskIDByStrippingSlice(c.id), c.whole) << c.id;
        EXPECT_EQ(VXFileManager::diskIDContainsSlice(c.id), QString(c.id) != c.whole) << c.id;
    }
    EXPECT_TRUE(VXFileManager::diskIDByStrippingSlice(QString()).isNull());
    EXPECT_TRUE(VXFileManager::isDeviceWritableWithDiskID("sda"));
    EXPECT_FALSE(VXFileManager::isDeviceWritableWithDiskID("sdaa"));
    EXPECT_FALSE(VXFileManager::isDeviceWritableWithDiskID("../sda"));
}

TEST_F(FileManagerDisks, OperationsGoThroughTheService) {
    EXPECT_FALSE(VXFileManager::mountVolumeWithDiskID("sda1"));  // no service
    ASSERT_FALSE(log_.isEmpty());

    auto service = std::make_shared<RecordingDiskService>();
    VXFileManager::setDiskService(service);
    EXPECT_TRUE(VXFileManager::ejectDeviceWithDiskID("loop3p1"));
    EXPECT_EQ(service->asked, (QStringList{"1 loop3", "3 loop3"}));  // the unmount's NO ignored
    service->answer = VXDiskService::Result::Refused;
    EXPECT_FALSE(VXFileManager::ejectDeviceWithDiskID("loop3"));
    service->asked.clear();
    EXPECT_FALSE(VXFileManager::unmountVolumeWithDiskID("sda1"));
    EXPECT_EQ(service->asked, QStringList{"0 sda1"});
    EXPECT_FALSE(VXFileManager::mountVolumeWithDiskID(""));

    service->neverAnswers = true;
    VXFileManager::setDiskOperationLimit(50);
    log_.clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(VXFileManager::mountVolumeWithDiskID("loop9"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(log_.contains("Timed out performing disk op 2 on loop9"));
}

TEST(FileManager, UniquePathsAndTreeComparison) {
    sktest::TempDir dir;
    const auto d = dir.path();
    EXPECT_EQ(VXFileManager::makePathUnique(q(d / "a.txt")), q(d / "a.txt"));
    std::ofstream(d / "a.txt") << "x";
    EXPECT_EQ(VXFileManager::makePathUnique(q(d / "a.txt")), q(d / "a.txt 1"));
    std::ofstream(d / "a.txt 1") << "x";
    EXPECT_EQ(VXFileManager::makePathUnique(q(d / "a.txt")), q(d / "a.txt 2"));

    auto tree = [&](const std::string &name, std::initializer_list<std::pair<const char *, const char *>> files) {
        std::filesystem::create_directories(d / name);
        for (auto &[rel, text] : files) {
            std::filesystem::create_directories((d / name / rel).parent_path());
            if (text)
                std::ofstream(d / name / rel) << text;
            else
                std::filesystem::create_directory(d / name / rel);
        }
        return q(d / name);
    };
    const QString e1 = tree("e1", {}), e2 = tree("e2", {});
    const QString t1 = tree("t1", {{"x/one", "1"}, {"two", "22"}});
    const QString t2 = tree("t2", {{"x/one", "1"}, {"two", "22"}});
    const QString other = tree("t3", {{"x/one", "1"}, {"two", "23"}});
    const QString renamed = tree("t4", {{"x/one", "1"}, {"tw0", "22"}});
    const QString more = tree("t5", {{"x/one", "1"}, {"two", "22"}, {"three", "3"}});
    const QString kinds = tree("t6", {{"x/one", "1"}, {"two", nullptr}});
    struct Case {
        QString a, b;
        bool equal;
    } cases[] = {
        {e1, e2, true},          {t1, t2, true},   {t1, other, false}, {t1, renamed, false},
        {t1, more, false},       {t1, kinds, false}, {t1, q(d / "a.txt"), false},
        {t1, q(d / "missing"), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VXFileManager::isDirectoryEqualToDirectory(c.a, c.b), c.equal)
            << c.a.toStdString() << " " << c.b.toStdString();

    EXPECT_EQ(VXFileManager::itemCountForDirectory(t1), 2u);
    EXPECT_FALSE(VXFileManager::itemCountForDirectory(q(d / "missing")).has_value());
    EXPECT_EQ(VXFileManager::logicalSizeOfDirectory(t1), 3u);
    EXPECT_GE(VXFileManager::physicalSizeOfDirectory(t1), 3u);
    EXPECT_EQ(VXFileManager::volumeFreeSpaceAtPath(""), 0u);
    EXPECT_TRUE(VXFileManager::volumeSupportsLargeFiles(q(d)));

    std::filesystem::create_directories(d / "rd/System/Library/CoreServices");
    EXPECT_FALSE(VXFileManager::isQuorbitRecoveryVolumeAtMountedURL(q(d / "rd")));
    std::ofstream(d / "rd/.com.quorbitlabs.recoverydisk");
    EXPECT_TRUE(VXFileManager::isQuorbitRecoveryVolumeAtMountedURL(q(d / "rd")));
    EXPECT_FALSE(VXFileManager::itemHasCustomIcon(q(d)));
}

// A real volume on a loop device, mounted by the test.
TEST(FileManager, AMountedLoopVolume) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for a loop device";
    sktest::TempDir dir;
    const std::string image = dir.path().string() + "/vol.img";
    ASSERT_EQ(sktest::run_quiet("truncate -s 32M '" + image + "'"), 0);
    const bool vfat = sktest::read_file("/proc/filesystems").find("vfat") != std::string::npos;
    ASSERT_EQ(sktest::run_quiet(vfat ? "mkfs.fat -n TESTVOL '" + image + "'"
                                     : "mkfs.ext4 -q -L TESTVOL '" + image + "'"),
              0);
    sktest::LoopDevice loop(image);
    if (!loop.ok()) GTEST_SKIP() << "no free loop device";
    const std::string mp = dir.path().string() + "/mnt";
    std::filesystem::create_directory(mp);
    sktest::Mount mount(loop.path(), mp);
    ASSERT_TRUE(mount.ok());
    const QString name = QString::fromStdString(loop.name());
    EXPECT_EQ(VXFileManager::diskIDAtPath(QString::fromStdString(mp)), name);
    EXPECT_EQ(VXFileManager::deviceDiskIDAtPath(QString::fromStdString(mp + "/.")), name);
    EXPECT_GT(VXFileManager::volumeFreeSpaceAtPath(QString::fromStdString(mp)), 10u << 20);
    EXPECT_GT(VXFileManager::volumeSizeAtPath(QString::fromStdString(mp)), 20u << 20);
    const QList<VXVolumeEntry> on = VXFileManager::mountedVolumesResidingOnDeviceWithDiskID(name);
    ASSERT_EQ(on.size(), 1);
    EXPECT_EQ(on[0].volumePath, QString::fromStdString(mp));
    const auto v = VXFileManager::volumeAtPath(QString::fromStdString(mp));
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->volumeDiskID, name);
    EXPECT_FALSE(VXFileManager::isHFSVolumeAtPath(QString::fromStdString(mp)));
    EXPECT_EQ(VXFileManager::volumeNameAtPath(QString::fromStdString(mp)).isEmpty(), false);
    EXPECT_TRUE(VXFileManager::diskIDAtPath("/proc").isNull());  // no block device
}

}  // namespace
