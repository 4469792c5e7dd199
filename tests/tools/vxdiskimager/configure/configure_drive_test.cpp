// The recovery drive configuration and the Kestrane restore on loop devices
// over sparse files: the staged program rewrites the partition map that
// sgdisk made, the storage volume is a real HFS+ volume, and refused disks
// keep every byte.
#include "engine/media/diskutil/diskutil.h"
#include "engine/media/gpt/gpt.h"
#include "fslib/process/test_tool_runner.h"
#include "tests/tools/vxdiskimager/imager_run.h"
#include "tests/tools/vxdiskimager/loop_disk.h"
#include "tests/tools/vxdiskimager/package_files.h"
#include "tools/vxdiskimager/claimer/disk_claimer.h"
#include "tools/vxdiskimager/configure/configure_kvthumb.h"
#include "tools/vxdiskimager/configure/configure_skwayfold.h"
#include "tools/vxdiskimager/configure/partition_map.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>

namespace {

using namespace sktest;

// Held in 64 bits because the values built from it outgrow 32: four of these make 2^32 bytes, and
// the tests multiply sector numbers by 512 to get byte offsets into the image.
constexpr uint64_t kGiB = uint64_t(1) << 30;
// Must hold the whole recovery layout. The two written partitions end near 501 MiB, the
// destination takes 2 GiB, and three gaps of about 134 MiB surround the new partitions, which
// leaves roughly 1.1 GiB for storage.
constexpr uint64_t kBigDisk = 4 * kGiB;
// 8388608 sectors of 512 bytes. The storage partition's expected end is counted back from this
// value, so it moves with the disk size.
constexpr uint64_t kSectors = kBigDisk / 512;
const char kEFI[] = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
const char kHFS[] = "48465300-0000-11AA-AA11-00306543ECAC";

// "Key: value" lines of `sgdisk -i n`.
std::map<std::string, std::string> partitionInfo(const std::string &disk, int n) {
    // Splits each line at its first ": ", so "First sector: 2048 (at 1024.0 KiB)" is stored as
    // "First sector" with the rest as its value. Text after the final line feed is dropped. A
    // partition that does not exist yields no such keys: operator[] then gives an empty string and
    // at() throws.
    std::map<std::string, std::string> info;
    const std::string out = run_output("sgdisk -i " + std::to_string(n) + " " + disk + " 2>&1");
    size_t start = 0;
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string line = out.substr(start, nl - start);
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) info[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return info;
}
// Takes the leading figure of values such as "409600 sectors (200.0 MiB)". An empty value, as from
// a missing key, makes stoull throw, which fails the test instead of passing as zero.
uint64_t number(const std::string &text) {
    return std::stoull(text.substr(0, text.find(' ')));
}
// sgdisk prints a readable type name in parentheses after the GUID; cutting at the first space
// leaves the bare GUID for comparison.
std::string guidOf(const std::string &text) {
    return text.substr(0, text.find(' '));
}

// Overwrites bytes in place. The file is opened without create or truncate flags, so a missing
// file is a failure and everything outside the range stays as it was.
bool patch(const std::string &file, uint64_t offset, const std::string &bytes) {
    const int fd = open(file.c_str(), O_WRONLY);
    if (fd < 0) return false;
    const bool ok = pwrite(fd, bytes.data(), bytes.size(), off_t(offset)) == ssize_t(bytes.size());
    // The close comes first in the condition on purpose: with ok on the left, a failed write would
    // skip it and leak the descriptor.
    return close(fd) == 0 && ok;
}
// A failed open or a short read gives an empty string, not a partial one, so comparing the result
// with non-empty expected bytes fails clearly.
std::string bytesAt(const std::string &file, uint64_t offset, size_t count) {
    std::string b(count, '\0');
    const int fd = open(file.c_str(), O_RDONLY);
    if (fd < 0) return {};
    const ssize_t n = pread(fd, b.data(), count, off_t(offset));
    close(fd);
    return n == ssize_t(count) ? b : std::string();
}

// A read-only loop device over a byte range of a file.
class RangeLoop {
  public:
    // losetup picks a free device and prints its path. Offset and size are in bytes, so callers
    // multiply sector numbers by 512 first.
    RangeLoop(const std::string &file, uint64_t offset, uint64_t size) {
        std::string out =
            run_output("losetup -f --show -r -o " + std::to_string(offset) + " --sizelimit " +
                       std::to_string(size) + " '" + file + "' 2>/dev/null");
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        // Anything but a loop device path leaves path_ empty. Callers test for that before use,
        // and the destructor then has nothing to detach.
        if (out.rfind("/dev/loop", 0) == 0) path_ = out;
    }
    // The object owns the device it attached, so tools that read it must finish while the object
    // is in scope.
    ~RangeLoop() {
        if (!path_.empty()) run_quiet("losetup -d " + path_);
    }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// Gives each test a fresh 4 GiB sparse image behind a loop device. Tests change it in two ways:
// through the device, as sgdisk and the imager do, or straight in the image file with patch().
class RecoveryDrive : public ::testing::Test {
  protected:
    // A skip here also skips the test body, so tests may use disk without a null check. Missing
    // root, tools or loop devices skip; a missing temporary directory is a failure.
    void SetUp() override {
        if (!have_root()) GTEST_SKIP() << "needs root for loop devices";
        if (run_quiet("sgdisk --version") != 0 || run_quiet("which fsck.hfsplus") != 0)
            GTEST_SKIP() << "needs gdisk and hfsprogs";
        ASSERT_TRUE(dir.ok());
        disk = std::make_unique<LoopDisk>(dir.path(), "disk.img", kBigDisk);
        if (!disk->ok()) GTEST_SKIP() << "no free loop device";
    }
    std::string path(const std::string &name) const { return (dir.path() / name).string(); }
    // The disk emptied, then partitioned by sgdisk with these arguments.
    bool partition(const std::string &args) const {
        // Cutting the file to zero length and growing it again drops every old block, so the disk
        // reads as zeros. Without this a backup GPT from an earlier case could survive at the
        // disk's end. Empty arguments leave the disk blank, with no table at all.
        return truncate(disk->image().c_str(), 0) == 0 &&
               truncate(disk->image().c_str(), off_t(kBigDisk)) == 0 &&
               (args.empty() || run_quiet("sgdisk " + args + " " + disk->path()) == 0);
    }
    // The written image: an EFI and an HFS+ partition.
    bool recoveryImage() const {
        // With 2048-sector alignment, partition 1 covers sectors 2048 to 411647 and partition 2
        // covers 411648 to 1026047. That last sector is the L from which the tests work out the
        // new partitions.
        return partition("-n 1:2048:+200M -t 1:EF00 -n 2:0:+300M -t 2:AF00 -c 2:System");
    }
    ImagerRun configure() const { return run_imager({"configskwf", "--disk", disk->path()}); }
    // The disk's first and last MiB.
    std::string edges() const {
        // The protective MBR and primary GPT lie in the first MiB and the backup GPT in the last,
        // so a rewrite of either table shows up without reading all 4 GiB.
        return bytesAt(disk->image(), 0, 1 << 20) +
               bytesAt(disk->image(), kBigDisk - (1 << 20), 1 << 20);
    }

    // Declared before disk, and members are destroyed in reverse order, so the loop disk goes
    // before the directory that holds its image.
    TempDir dir{"vxdi-conf"};
    std::unique_ptr<LoopDisk> disk;
};

TEST_F(RecoveryDrive, WrittenImageBecomesTheRecoveryDrive) {
    ASSERT_TRUE(recoveryImage());
    auto before1 = partitionInfo(disk->path(), 1), before2 = partitionInfo(disk->path(), 2);
    // Read before the run, because every expected position is an offset from the end of the second
    // written partition.
    const uint64_t L = number(before2["Last sector"]);
    // A gap of 0x43000 sectors (134 MiB) follows L, then 0x400000 sectors (2 GiB) of destination.
    // With L at 1026047 the destination runs from 1300480 to 5494783. The same gap again puts
    // storage at L + 0x486001, which is 5769216.
    const uint64_t destFirst = L + 0x43001, destLast = destFirst + 0x400000 - 1;
    // Old volume headers where the destination will lie.
    const std::string junk(3 * 512, '\x5A');
    // HFS+ keeps its volume header 1024 bytes from the start of a volume and a copy 1024 bytes
    // before its end. Three sectors at each edge cover both places, and the zero checks below
    // would pass on a sparse disk even without any wiping if this junk were not there.
    ASSERT_TRUE(patch(disk->image(), destFirst * 512, junk));
    ASSERT_TRUE(patch(disk->image(), (destLast - 2) * 512, junk));

    const ImagerRun r = configure();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.lines("ERROR").empty()) << r.out;

    EXPECT_NE(run_output("sgdisk -v " + disk->path() + " 2>&1").find("No problems found"),
              std::string::npos)
        << run_output("sgdisk -v " + disk->path() + " 2>&1");
    // Read again after the run; before1 and before2 keep the earlier state, so identity can be
    // compared across the rewrite.
    auto p1 = partitionInfo(disk->path(), 1), p2 = partitionInfo(disk->path(), 2),
         p3 = partitionInfo(disk->path(), 3), p4 = partitionInfo(disk->path(), 4);
    EXPECT_EQ(guidOf(p1["Partition GUID code"]), kEFI);
    EXPECT_EQ(p2["Partition name"], "'com.quorbitlabs.recoveryboot'");
    EXPECT_EQ(guidOf(p3["Partition GUID code"]), kHFS);
    EXPECT_EQ(p3["Partition name"], "'com.quorbitlabs.recoverydest'");
    EXPECT_EQ(number(p3["First sector"]), destFirst);
    EXPECT_EQ(number(p3["Partition size"]), 0x400000u);
    EXPECT_EQ(guidOf(p4["Partition GUID code"]), kHFS);
    EXPECT_EQ(number(p4["First sector"]), L + 0x486001);
    // Storage ends 0x43040 sectors short of the disk's end: a gap of 0x43000 and 64 sectors more,
    // room enough for the 33 sectors of the backup GPT. On this disk the last storage sector is
    // 8114111.
    EXPECT_EQ(number(p4["Last sector"]), kSectors - 0x43041);
    EXPECT_EQ(p4["Partition name"], "''");
    // Applies to the written partitions as well as the new ones. at() is used so that a missing
    // partition throws and cannot be taken for an empty value.
    for (const auto *p : {&p1, &p2, &p3, &p4})
        EXPECT_EQ((*p).at("Attribute flags"), "0000000000000000");

    // The written partitions keep their identity; the new ones get their own.
    EXPECT_EQ(p1["Partition unique GUID"], before1["Partition unique GUID"]);
    EXPECT_EQ(p2["Partition unique GUID"], before2["Partition unique GUID"]);
    EXPECT_EQ(number(p2["First sector"]), number(before2["First sector"]));
    std::set<std::string> uniques;
    // A set drops duplicates, so four entries prove that no new partition shares a unique GUID
    // with another.
    for (const auto *p : {&p1, &p2, &p3, &p4}) uniques.insert((*p).at("Partition unique GUID"));
    EXPECT_EQ(uniques.size(), 4u);

    const std::string zeros(3 * 512, '\0');
    EXPECT_EQ(bytesAt(disk->image(), destFirst * 512, zeros.size()), zeros);
    EXPECT_EQ(bytesAt(disk->image(), (destLast - 2) * 512, zeros.size()), zeros);

    const uint64_t storageFirst = L + 0x486001, storageLast = kSectors - 0x43041;
    // fsck and blkid need a device that holds just the volume, so the storage range is mapped by
    // itself. Both ends are inclusive, hence the + 1 in the size.
    RangeLoop storage(disk->image(), storageFirst * 512, (storageLast - storageFirst + 1) * 512);
    ASSERT_FALSE(storage.path().empty());
    // With -n the check answers no to every repair question, and the loop device is read-only too,
    // so the volume is judged exactly as the imager left it.
    EXPECT_EQ(run_quiet("fsck.hfsplus -n " + storage.path()), 0);
    EXPECT_EQ(run_output("blkid -p -o value -s LABEL " + storage.path()), "Skarvel Storage\n");
    EXPECT_EQ(run_output("blkid -p -o value -s TYPE " + storage.path()), "hfsplus\n");
    // Journaled: the volume header's attributes carry the journaled bit.
    const std::string vh = bytesAt(disk->image(), storageFirst * 512 + 1024, 8);
    EXPECT_EQ(vh.substr(0, 2), "H+");
    EXPECT_TRUE(uint8_t(vh[6]) & 0x20);
}

TEST_F(RecoveryDrive, UnusableMapsAreRefusedWithNothingWritten) {
    struct Case {
        const char *name;
        std::string sgdisk;
        // Applied to the image after sgdisk has run, so each case starts from a valid map and
        // spoils one field. Offset 450 is the type byte of the first MBR entry; offsets from 512
        // up lie in the primary GPT header.
        std::pair<uint64_t, std::string> patch;  // offset, bytes (none when empty)
        std::string last;
    };
    const std::string two = "-n 1:2048:+200M -t 1:EF00 -n 2:0:+300M -t 2:AF00";
    // In the last case partition 3 ends at sector 432127, so a destination placed after it would
    // run from 706560 to 4900863, straight over partition 2 near sector 2000000. The other cases
    // are turned down for the map itself or for having too few partitions.
    const std::vector<Case> cases = {
        {"no protective entry", two, {450, std::string("\x83", 1)}, "ERROR,-1,Invalid GPT."},
        {"array not at LBA 2", two, {512 + 72, std::string("\x03", 1)}, "ERROR,-1,Invalid GPT."},
        {"bad array CRC", two, {512 + 88, std::string("\xFF\xFF", 2)}, "ERROR,-1,Invalid GPT."},
        {"entry size below 128", two, {512 + 84, std::string("\x40", 1)}, "ERROR,-1,Invalid GPT."},
        {"no GPT at all", "", {0, ""}, "ERROR,-1,Invalid GPT."},
        {"no partitions", "-o", {0, ""}, "ERROR,-1,No partitions to process."},
        {"one partition", "-n 1:2048:+200M -t 1:EF00", {0, ""}, "ERROR,Unknown exception thrown."},
        // The destination and storage partitions must not overlap what is there.
        // The last entry ends before the second: the new ones would overlap it.
        {"partition in the way",
         "-n 1:2048:+200M -t 1:EF00 -n 2:2000000:+300M -t 2:AF00 -n 3:411648:+10M",
         {0, ""},
         "ERROR,-1,Failed to write GPT."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(partition(c.sgdisk));
        if (!c.patch.second.empty()) {
            ASSERT_TRUE(patch(disk->image(), c.patch.first, c.patch.second));
        }
        // Taken after the patch, so the comparison covers what the imager does and not the damage
        // made by the test.
        const std::string before = edges();
        const ImagerRun r = configure();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.lastLine(), c.last) << r.out;
        // Compared inside EXPECT_TRUE so that a mismatch does not print 2 MiB of raw bytes.
        EXPECT_TRUE(edges() == before);
    }
}

TEST_F(RecoveryDrive, SmallDiskIsRefusedUnchanged) {
    // 1 GiB has 2097152 sectors, while the destination alone would have to end at sector 5494783.
    // The map is valid and has its two partitions, so the refusal comes from lack of room.
    LoopDisk small(dir.path(), "small.img", kGiB);
    if (!small.ok()) GTEST_SKIP() << "no free loop device";
    ASSERT_EQ(run_quiet("sgdisk -n 1:2048:+200M -t 1:EF00 -n 2:0:+300M -t 2:AF00 " + small.path()),
              0);
    // The whole image by digest: 1 GiB is not held in memory.
    const std::string before = run_output("md5sum " + small.image());
    const ImagerRun r = run_imager({"configskwf", "--disk", small.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lastLine(), "ERROR,-1,Failed to write GPT.") << r.out;
    EXPECT_EQ(run_output("md5sum " + small.image()), before);
}

// Stands in for diskutil's in-use check. The nonzero answer marks every disk as busy, which the
// test below sees as status -12 in the error message.
int refuseAll(const char *) {
    return 1;
}

// In this process, so that every erase can be refused.
TEST_F(RecoveryDrive, EraseFailingThreeTimesNamesCommandStatusAndOutput) {
    ASSERT_TRUE(recoveryImage());
    const uint64_t L = number(partitionInfo(disk->path(), 2)["Last sector"]);
    // ConfigureSKWayfold gets both the claim and a stream opened for reading and writing, because
    // the map is written through the stream before the erase is tried.
    VX::DiskClaimer claimer(disk->path());
    ASSERT_TRUE(claimer.isClaimed()) << claimer.reason();
    auto stream = std::make_shared<VX::ByteStreamRawDisk>(disk->path());
    ASSERT_TRUE(stream->open(VX::ByteStream::kReadWrite));
    // The hook is state of this whole process, so the test calls ConfigureSKWayfold directly; a
    // hook set here would not reach a separately started imager.
    diskutil_set_in_use_check(refuseAll);
    std::shared_ptr<VX::Error> error;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = VX::ConfigureSKWayfold(stream, claimer, &error);
    const auto took = std::chrono::steady_clock::now() - start;
    // Cleared before the assertions that follow, since a failed ASSERT returns at once and would
    // leave every later erase in this process refused.
    diskutil_set_in_use_check(nullptr);
    EXPECT_FALSE(ok);
    // The claim is given up even though configuring failed, so a caller that wants to try again
    // needs a new one.
    EXPECT_FALSE(claimer.isClaimed());
    EXPECT_GE(took, std::chrono::seconds(2));  // three tries, a second apart
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -1);
    const std::string volume = VX::partitionPath(disk->path(), 4);
    EXPECT_EQ(error->message().c_str(),
              "Command '/usr/sbin/diskutil \"eraseVolume\" \"JHFS+\" \"Skarvel Storage\" \"" +
                  volume + "\"' failed with status -12:\n" + disk->path() +
                  " is in use by a scan and cannot be erased.\n");
    // The map was written all the same; only the erase failed.
    EXPECT_EQ(number(partitionInfo(disk->path(), 4)["First sector"]), L + 0x486001);
}

TEST_F(RecoveryDrive, PackageIsWrittenAndConfiguredInOneRun) {
    // A 64 MiB source on a 4 GiB target. The two partitions end at sector 83967, and the expected
    // storage partition ends far past the source's own end, so the map has to be fitted to the
    // target disk and not just copied.
    LoopDisk source(dir.path(), "img", 64 << 20);
    ASSERT_TRUE(source.ok());
    ASSERT_EQ(run_quiet("sgdisk -n 1:2048:+20M -t 1:EF00 -n 2:0:+20M -t 2:AF00 " + source.path()),
              0);
    const std::string info = path("info.xml");
    // This element is what asks for the configuration: the command line below is a plain imagedisk
    // without any configuring option.
    ASSERT_TRUE(write_text(info, "<info><configskwf>true</configskwf></info>"));
    const std::string zip = path("recovery.zip");
    ASSERT_TRUE(make_zip(zip, {{"info.xml", info}, {"img", source.image()}}));
    // Leaves the target blank, so the partitions found later come from the package or from the
    // configuration step.
    ASSERT_TRUE(partition(""));

    const ImagerRun r = run_imager({"imagedisk", "--file", zip, "--disk", disk->path()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.lines("ERROR").empty()) << r.out;
    EXPECT_NE(run_output("sgdisk -v " + disk->path() + " 2>&1").find("No problems found"),
              std::string::npos);
    const uint64_t L = number(partitionInfo(disk->path(), 2)["Last sector"]);
    EXPECT_EQ(partitionInfo(disk->path(), 3)["Partition name"], "'com.quorbitlabs.recoverydest'");
    EXPECT_EQ(number(partitionInfo(disk->path(), 4)["First sector"]), L + 0x486001);
    EXPECT_EQ(number(partitionInfo(disk->path(), 4)["Last sector"]), kSectors - 0x43041);
}

// Disks the tool must not claim are never opened for writing. The volume is
// mounted in a private mount namespace, so the machine's table never sees it.
TEST(ConfigureDrive, DiskHoldingTheWorkspaceOrABusyVolumeIsRefused) {
    if (!have_root()) GTEST_SKIP() << "needs root for loop devices";
    TempDir dir{"vxdi-confref"};
    ASSERT_TRUE(dir.ok());
    LoopDisk disk(dir.path(), "disk.img", 64 << 20);
    if (!disk.ok()) GTEST_SKIP() << "no free loop device";
    ASSERT_EQ(run_quiet("mkfs.ext4 -q -F " + disk.path()), 0);
    const std::string mnt = (dir.path() / "mnt").string();
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    // Mounting writes ext4's own fields; where the tables would go, nothing is.
    auto tables = [&] {
        // The first two sectors would hold the protective MBR and GPT header, the last 34 the
        // backup table. ext4 leaves the first 1024 bytes of a volume alone, so this range stays
        // still while mounting changes the superblock just after it.
        return bytesAt(disk.image(), 0, 1024) +
               bytesAt(disk.image(), (64 << 20) - 34 * 512, 34 * 512);
    };
    const std::string before = tables();
    ASSERT_EQ(before.substr(0, 1024), std::string(1024, '\0'));
    // The callback reports through its return value: 10 when the mount fails, otherwise bit 1 for
    // the workspace check and bit 2 for the busy check, so 3 means both went wrong.
    const int result = in_private_mounts([&] {
        if (run_quiet("mount " + disk.path() + " " + mnt) != 0) return 10;
        int bad = 0;
        const ImagerRun onWorkspace =
            run_imager({"configskwf", "--disk", disk.path(), "--workspace", mnt + "/Workspace"});
        // Both refusals end in the same last line, so the word "workspace" in the output is what
        // tells this reason from a busy volume.
        if (onWorkspace.status != 1 || onWorkspace.lastLine() != "ERROR,-1,Disk not claimed." ||
            onWorkspace.out.find("workspace") == std::string::npos)
            bad |= 1;
        // An open file keeps the volume in use while the second run tries to claim the disk. It
        // has to be closed before the umount below, which would otherwise fail as busy.
        const int fd = ::open((mnt + "/held").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        const ImagerRun busy = run_imager({"configskwf", "--disk", disk.path()});
        if (fd >= 0) ::close(fd);
        if (busy.status != 1 || busy.lastLine() != "ERROR,-1,Disk not claimed.") bad |= 2;
        unlink((mnt + "/held").c_str());
        run_quiet("umount " + mnt);
        return bad;
    });
    EXPECT_EQ(result, 0) << "1: workspace disk, 2: busy volume";
    EXPECT_TRUE(tables() == before);
}

TEST(ConfigureDrive, UnclaimedDiskIsNotTouched) {
    VX::DiskClaimer claimer("/dev/null-disk-that-is-not-there");
    ASSERT_FALSE(claimer.isClaimed());
    std::shared_ptr<VX::Error> error;
    // The null stream shows that the claim is tested before the stream is used.
    EXPECT_FALSE(VX::ConfigureSKWayfold(nullptr, claimer, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message().c_str(), std::string("Disk not claimed."));
    // Emptied so that the next check cannot pass on the error left by the first call.
    error.reset();
    EXPECT_FALSE(VX::ConfigureKVThumb([](double) { return true; }, "/x/Kestrane_x.dmg",
                                      "/dev/null-disk-that-is-not-there", claimer, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message().c_str(), std::string("Disk not claimed."));
}

// Uses a real loop disk with a scripted restore tool: partitioning really happens, while asr is
// either played by a TestToolRunner or, in the last test, absent.
class KestraneRestore : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_root()) GTEST_SKIP() << "needs root for loop devices";
        ASSERT_TRUE(dir.ok());
        disk = std::make_unique<LoopDisk>(dir.path(), "disk.img", 64 << 20);
        if (!disk->ok()) GTEST_SKIP() << "no free loop device";
        image = (dir.path() / "Kestrane_x.dmg").string();
        // The content is neither a disk image nor a package, so nothing in these tests can depend
        // on reading it; the file's name and path are what count.
        ASSERT_TRUE(write_text(image, "not a zip archive"));
    }
    TempDir dir{"vxdi-kest"};
    std::unique_ptr<LoopDisk> disk;
    std::string image;
};

TEST_F(KestraneRestore, UnderTheTestRunnerPartitionsThenRestores) {
    auto runner = std::make_shared<VX::TestToolRunner>();
    // Restoring fills the first half of the progress and verifying the second: 25 of 100 gives
    // 12.5 and 100 of 100 gives 50. The closing "PINF\t5" has no line feed, so it must not be
    // reported.
    runner->script(0,
                   "XSTA\tstart\nPINF\t25\t100\trestore\nPINF\t100\t100\trestore\r\n"
                   "XSTA\tverify\nPINF\t5");
    // A second script that should stay unplayed; the count at the end of the test proves that the
    // tool was started just once.
    runner->script(0, "unused");
    const auto old = VX::setToolRunner(runner);
    std::vector<double> progress;
    VX::DiskClaimer claimer(disk->path());
    ASSERT_TRUE(claimer.isClaimed()) << claimer.reason();
    std::shared_ptr<VX::Error> error;
    const bool ok = VX::ConfigureKVThumb(
        [&](double v) {
            progress.push_back(v);
            return true;
        },
        image, disk->path(), claimer, &error);
    // The runner is shared by the whole process, so the former one goes back before the results
    // are asserted.
    VX::setToolRunner(old);
    ASSERT_TRUE(ok) << (error ? error->message().c_str() : "");
    // The leading -1.0 comes from before the tool's first line, as no scripted line has a zero
    // total or a negative share.
    EXPECT_EQ(progress, (std::vector<double>{-1.0, 12.5, 50.0}));

    // One journaled HFS+ partition over the rest of the disk, then the restore onto it.
    auto p1 = partitionInfo(disk->path(), 1);
    EXPECT_EQ(guidOf(p1["Partition GUID code"]), kHFS);
    EXPECT_EQ(p1["Partition name"], "'Untitled'");
    const auto calls = runner->calls();
    // The partition exists although asr is the single recorded call, so partitioning does not pass
    // through the tool runner.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, "/usr/sbin/asr");
    EXPECT_EQ(calls[0].argv,
              (std::vector<std::string>{"/usr/sbin/asr", "restore", "-s", image, "-t",
                                        VX::partitionPath(disk->path(), 1), "--erase", "--noprompt",
                                        "--puppetstrings"}));
    EXPECT_EQ(runner->unplayed(), 1u);
}

TEST_F(KestraneRestore, FailuresOfEitherTool) {
    struct Case {
        const char *name;
        int status;
        const char *message;
    };
    // A nonzero exit and an abnormal end must give the same message. Both passes use the same
    // disk, so the second one also partitions over the map left by the first.
    const Case cases[] = {
        {"restore fails", 1, "asr restore failed."},
        {"restore not ended normally", -1, "asr restore failed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto runner = std::make_shared<VX::TestToolRunner>();
        runner->script(c.status, "PINF\t1\t2\tx\n");
        const auto old = VX::setToolRunner(runner);
        VX::DiskClaimer claimer(disk->path());
        ASSERT_TRUE(claimer.isClaimed()) << claimer.reason();
        std::shared_ptr<VX::Error> error;
        EXPECT_FALSE(VX::ConfigureKVThumb([](double) { return true; }, image, disk->path(), claimer,
                                          &error));
        VX::setToolRunner(old);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message().c_str(), std::string(c.message));
        // One call per attempt: a failed restore is not tried again, unlike the erase of the
        // storage volume.
        EXPECT_EQ(runner->calls().size(), 1u);
    }

    // A disk too small for the partition: partitioning fails, nothing is restored.
    LoopDisk tiny(dir.path(), "tiny.img", 32 << 10);
    ASSERT_TRUE(tiny.ok());
    auto runner = std::make_shared<VX::TestToolRunner>();
    const auto old = VX::setToolRunner(runner);
    VX::DiskClaimer claimer(tiny.path());
    ASSERT_TRUE(claimer.isClaimed()) << claimer.reason();
    std::shared_ptr<VX::Error> error;
    EXPECT_FALSE(
        VX::ConfigureKVThumb([](double) { return true; }, image, tiny.path(), claimer, &error));
    VX::setToolRunner(old);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message().c_str(), std::string("diskutil partitionDisk failed."));
    EXPECT_TRUE(runner->calls().empty());
}

// The system has no restore tool: the staged program refuses before the
// disk is partitioned.
TEST_F(KestraneRestore, WithoutTheRestoreToolTheDiskIsUntouched) {
    const std::string marker = std::string(4096, '\x77');
    // Nonzero bytes where the MBR and primary GPT would go. On a blank disk, a tool that merely
    // cleared the old tables would leave no trace.
    ASSERT_TRUE(patch(disk->image(), 0, marker));
    const std::string before = read_file(disk->image());
    const ImagerRun r = run_imager({"imagedisk", "--file", image, "--disk", disk->path()});
    EXPECT_EQ(r.status, 1);
    // The full output is compared, so the restore is refused after the first progress line. No
    // option asks for a restore: the file is passed like any other image.
    EXPECT_EQ(r.out, "PROGRESS,-1.0\nERROR,-1,asr restore failed.\n");
    EXPECT_TRUE(read_file(disk->image()) == before);
}

}  // namespace
