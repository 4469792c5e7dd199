#include "engine/media/partmap/partmap.h"

#include "tests/engine/media/partmap/partmap_fixture.h"

#include "engine/foundation/file/file.h"
#include "engine/media/media/media_hooks.h"
#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using sktest::Bytes;
using sktest::entries;
using sktest::Entry;
using sktest::read_map;

constexpr char kParted[] = "/usr/sbin/parted";

// What parted says of partition number on device, in bytes.
Entry parted_partition(const std::string &device, int number) {
    std::string out;
    Entry e{0, number, -1, -1};
    if (sktest::run_piped({kParted, "-m", "-s", device, "unit", "B", "print"}, "", &out) != 0)
        return e;
    std::istringstream lines(out);
    std::string line;
    const std::string prefix = std::to_string(number) + ":";
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        unsigned long long start = 0, end = 0, size = 0;
        if (sscanf(line.c_str() + prefix.size(), "%lluB:%lluB:%lluB", &start, &end, &size) == 3) {
            e.start = int64_t(start);
            e.size = int64_t(size);
        }
    }
    return e;
}

// A disk of one sector size, made by a tool: an image file for 512-byte
// sectors, a loop device for 4096.
class ToolDisk {
  public:
    // Partitioning tools tell the kernel of the partitions they write; a
    // loop device would keep them after it is detached.
    ~ToolDisk() {
        if (loop_ && loop_->ok()) sktest::run_quiet("partx -d " + loop_->path());
    }
    ToolDisk(const sktest::TempDir &dir, int sector, uint64_t bytes) : sector_(sector) {
        image_ = (dir.path() / ("disk" + std::to_string(sector) + ".img")).string();
        ok_ = sktest::make_sparse_image(image_, bytes);
        if (ok_ && sector != 512) {
            loop_ = std::make_unique<sktest::LoopDevice>(image_, sector);
            ok_ = loop_->ok();
        }
    }
    bool ok() const { return ok_; }
    // Where the tools write and the reader reads.
    std::string device() const { return loop_ ? loop_->path() : image_; }
    const std::string &image() const { return image_; }
    int64_t sector() const { return sector_; }

  private:
    int sector_;
    bool ok_ = false;
    std::string image_;
    std::unique_ptr<sktest::LoopDevice> loop_;
};

class PartitionMap : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        disk_ = std::make_unique<ToolDisk>(dir_, GetParam(), 64 << 20);
        if (!disk_->ok()) GTEST_SKIP() << "needs root and loop devices for 4096-byte sectors";
    }
    sktest::TempDir dir_{"partmap"};
    std::unique_ptr<ToolDisk> disk_;
};

TEST_P(PartitionMap, DosTableFromSfdisk) {
    if (!sktest::have_tool(sktest::kSfdisk)) GTEST_SKIP() << "needs sfdisk";
    const int64_t s = disk_->sector();
    const int64_t unit = (1 << 20) / s;  // sectors in a MiB
    std::ostringstream script;
    script << "label: dos\n"
           << "start=" << unit << ", size=" << 4 * unit << ", type=83, bootable\n"
           << "start=" << 8 * unit << ", size=" << 2 * unit << ", type=af\n"
           << "start=" << 16 * unit << ", size=" << 8 * unit << ", type=7\n";
    ASSERT_TRUE(sktest::sfdisk_write(disk_->device(), script.str()));
    std::vector<Entry> want;
    for (const auto &p : sktest::sfdisk_dump(disk_->device()))
        want.push_back({PART_KIND_MBR, p.number, int64_t(p.start) * s, int64_t(p.size) * s});
    ASSERT_EQ(want.size(), 3u);
    sktest::LogCapture log;
    const PartitionTable t = read_map(disk_->device());
    EXPECT_EQ(t.type, PT_TYPE_MBR);
    EXPECT_EQ(entries(t), want);
    EXPECT_TRUE(log.has("MBR PM entry: start 100000, size 400000"));
}

TEST_P(PartitionMap, GuidTableFromSgdisk) {
    if (!sktest::have_tool(sktest::kSgdisk)) GTEST_SKIP() << "needs sgdisk";
    ASSERT_EQ(sktest::sgdisk({"-n", "1:0:+4M", "-t", "1:EF00",
                              "-n", "2:0:+8M", "-t", "2:AF00",
                              "-n", "3:0:+4M", "-t", "3:8300",
                              "-n", "4:0:+4M", "-t", "4:AF01",
                              "-n", "5:0:+4M", "-t", "5:48AB5423-983E-4181-B04E-302B613618B5"},
                             disk_->device()),
              0);
    const int64_t s = disk_->sector();
    auto from_tool = [&](int32_t kind, int number) {
        const sktest::GuidPartition p = sktest::sgdisk_info(disk_->device(), number);
        return Entry{kind, number, int64_t(p.first) * s, int64_t(p.last - p.first + 1) * s};
    };
    const std::vector<Entry> want = {from_tool(PART_KIND_HFS, 2), from_tool(PART_KIND_OTHER, 4),
                                     from_tool(PART_KIND_HFS, 5)};
    sktest::LogCapture log;
    PartitionTable t = read_map(disk_->device());
    EXPECT_EQ(t.type, PT_TYPE_GPT);
    EXPECT_EQ(entries(t), want);
    EXPECT_TRUE(log.has("GUID HFS+ PM entry: start block"));
    EXPECT_TRUE(log.has("GUID RAID PM entry: start block"));
    EXPECT_TRUE(log.has("GUID Hidden HFS+ PM entry: start block"));
    // The image of a 4096-byte-sector disk, read as a plain file.
    t = read_map(disk_->image());
    EXPECT_EQ(t.type, PT_TYPE_GPT);
    EXPECT_EQ(entries(t), want);
}

TEST_P(PartitionMap, AppleMapFromParted) {
    if (!sktest::have_tool(kParted)) GTEST_SKIP() << "needs parted";
    ASSERT_EQ(
        sktest::run_piped({kParted, "-s", disk_->device(), "mklabel", "mac", "mkpart", "primary",
                           "hfs+", "1MiB", "20MiB", "mkpart", "primary", "ext2", "20MiB", "40MiB"},
                          ""),
        0);
    Entry want = parted_partition(disk_->device(), 2);
    ASSERT_GT(want.size, 0);
    want.kind = PART_KIND_HFS;
    sktest::LogCapture log;
    PartitionTable t = read_map(disk_->device());
    EXPECT_EQ(t.type, PT_TYPE_APPLE);
    EXPECT_EQ(entries(t), std::vector<Entry>{want});
    EXPECT_TRUE(log.has("Block0 at 0"));
    EXPECT_TRUE(log.has("Apple_HFS PM entry: start block"));
    EXPECT_TRUE(log.has("Could't find likely HFS volume in partition, using " +
                        std::to_string(disk_->sector()) + " for a block size."));
    t = read_map(disk_->image());
    EXPECT_EQ(t.type, PT_TYPE_APPLE);
    EXPECT_EQ(entries(t), std::vector<Entry>{want});
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, PartitionMap, ::testing::Values(512, 4096),
                         [](const auto &info) { return std::to_string(info.param); });

TEST(PartitionMapEdges, AGuidTableKeepsTheFirst32Partitions) {
    if (!sktest::have_tool(sktest::kSgdisk)) GTEST_SKIP() << "needs sgdisk";
    sktest::TempDir dir("partmap");
    const std::string image = (dir.path() / "many.img").string();
    ASSERT_TRUE(sktest::make_sparse_image(image, 8 << 20));
    std::vector<std::string> args = {"-a", "1", "--resize-table=200"};
    for (int i = 1; i <= 40; ++i) {
        args.push_back("-n");
        args.push_back(std::to_string(i) + ":0:+32");
        args.push_back("-t");
        args.push_back(std::to_string(i) + ":AF00");
    }
    ASSERT_EQ(sktest::sgdisk(args, image), 0);
    const PartitionTable t = read_map(image);
    EXPECT_EQ(t.type, PT_TYPE_GPT);
    ASSERT_EQ(t.count, 32);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(t.entries[i].number, i + 1);
        EXPECT_EQ(t.entries[i].size, 32 * 512);
    }
}

// Block 0 as an MBR: boot bytes, signature and entry statuses decide.
TEST(PartitionMapEdges, MbrScoringTable) {
    struct Slot {
        uint8_t status, type;
        uint32_t lba, count;
    };
    struct Case {
        const char *what;
        uint8_t boot0, boot1;
        bool signature;
        std::vector<Slot> slots;  // up to four
        bool mbr;
        std::vector<Entry> want;
    };
    const Slot good1 = {0x80, 0x83, 2048, 100}, good2 = {0x00, 0x07, 4096, 50};
    const Case cases[] = {
        {"boot code and signature (32)",
         0xFA,
         0x33,
         true,
         {good1},
         true,
         {{4, 1, 2048 * 512, 100 * 512}}},
        {"zero boot bytes and signature (20)",
         0,
         0,
         true,
         {good1, good2},
         true,
         {{4, 1, 2048 * 512, 100 * 512}, {4, 2, 4096 * 512, 50 * 512}}},
        {"other boot bytes, no signature (-32)", 0x12, 0x34, false, {good1}, false, {}},
        // The boot code does not decide: a table is known by its signature
        // and entries (Windows boot code scores 0).
        {"other boot bytes with signature (0)",
         0x33,
         0xC0,
         true,
         {good1},
         true,
         {{4, 1, 2048 * 512, 100 * 512}}},
        {"zero boot bytes, no signature (-12)", 0, 0, false, {good1}, false, {}},
        {"a bad status: no MBR", 0xFA, 0x33, true, {{0x01, 0x83, 100, 10}, good2}, false, {}},
        {"overlapping entries: no MBR",
         0xFA,
         0x33,
         true,
         {good1, {0x00, 0x07, 2100, 50}},
         false,
         {}},
        {"an entry past the medium: no MBR", 0xFA, 0x33, true, {{0x00, 0x07, 9000, 50}}, false, {}},
        {"an entry from sector 0: no MBR", 0xFA, 0x33, true, {{0x00, 0x07, 0, 50}}, false, {}},
        {"no entry: no MBR", 0xFA, 0x33, true, {}, false, {}},
        {"an entry running past the end is clipped",
         0xFA,
         0x33,
         true,
         {{0x00, 0x07, 8000, 500}},
         true,
         {{4, 1, 8000 * 512, 192 * 512}}},
        {"three bad statuses (-1)",
         0,
         0,
         true,
         {{0x01, 0x83, 1, 1}, {0x02, 0x83, 1, 1}, {0x7F, 0x83, 1, 1}},
         false,
         {}},
        {"empty slots are skipped, numbers count the taken ones",
         0xFA,
         0x33,
         true,
         {{0x00, 0x00, 10, 10}, good1, {0x00, 0x83, 10, 0}, good2},
         true,
         {{4, 1, 2048 * 512, 100 * 512}, {4, 2, 4096 * 512, 50 * 512}}},
    };
    sktest::TempDir dir("mbr");
    const std::string image = (dir.path() / "mbr.img").string();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes disk(8192 * 512, 0);  // 4 MiB
        disk[0] = c.boot0;
        disk[1] = c.boot1;
        if (c.signature) disk[510] = 0x55, disk[511] = 0xAA;
        for (size_t i = 0; i < c.slots.size(); ++i) {
            uint8_t *e = disk.data() + 446 + 16 * i;
            e[0] = c.slots[i].status;
            e[4] = c.slots[i].type;
            memcpy(e + 8, sktest::le32(c.slots[i].lba).data(), 4);
            memcpy(e + 12, sktest::le32(c.slots[i].count).data(), 4);
        }
        sktest::write_bytes(image, disk);
        const PartitionTable t = read_map(image, 9);
        EXPECT_EQ(t.type, c.mbr ? PT_TYPE_MBR : 9) << "an unknown disk keeps the caller's type";
        EXPECT_EQ(entries(t), c.want);
    }
}

// A handmade Apple map: a driver descriptor block, then map entries of
// 512 bytes each.
struct AppleDisk {
    Bytes bytes = Bytes(64 << 10, 0);
    explicit AppleDisk(uint16_t ddr_block_size) {
        bytes[0] = 'E', bytes[1] = 'R';
        bytes[2] = uint8_t(ddr_block_size >> 8), bytes[3] = uint8_t(ddr_block_size);
    }
    void entry(int block, uint32_t map_blocks, uint32_t first, uint32_t count, const char *type) {
        uint8_t *e = bytes.data() + block * 512;
        e[0] = 'P', e[1] = 'M';
        auto be32 = [](uint8_t *p, uint32_t v) {
            p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8),
            p[3] = uint8_t(v);
        };
        be32(e + 4, map_blocks);
        be32(e + 8, first);
        be32(e + 12, count);
        strncpy(reinterpret_cast<char *>(e + 48), type, 32);
    }
    void put(size_t at, const char *text) {
        if (bytes.size() < at + 512) bytes.resize(at + 512, 0);
        memcpy(bytes.data() + at, text, strlen(text));
    }
};

TEST(PartitionMapEdges, AnHfsPartitionWithoutAVolumeHeaderUsesTheDriverBlockSize) {
    AppleDisk d(2048);
    d.entry(1, 3, 1, 63, "Apple_partition_map");
    d.entry(2, 3, 16, 100, "Apple_HFS");
    d.entry(3, 3, 200, 50, "Apple_Free");
    sktest::TempDir dir("apple");
    const std::string image = (dir.path() / "apple.img").string();
    sktest::write_bytes(image, d.bytes);
    sktest::LogCapture log;
    const PartitionTable t = read_map(image);
    EXPECT_EQ(t.type, PT_TYPE_APPLE);
    EXPECT_EQ(entries(t), (std::vector<Entry>{{3, 2, 16 * 2048, 100 * 2048}}));
    EXPECT_TRUE(log.has("Block size = 2048"));
    EXPECT_TRUE(log.has("Apple_HFS PM entry: start block 10, n_blocks=64"));
    EXPECT_TRUE(
        log.has("Could't find likely HFS volume in partition, using 2048 for a block size."));
}

TEST(PartitionMapEdges, TheVolumeHeaderGivesTheBlockSize) {
    AppleDisk d(512);
    d.entry(1, 4, 1, 63, "Apple_partition_map");
    d.entry(2, 4, 8, 4, "Apple_HFSX");
    d.entry(3, 4, 20, 2, "Apple_RAID");
    d.entry(4, 4, 30, 2, "Hidden_HFS");
    // The first volume header lies where 4096-byte blocks put it.
    d.put(8 * 4096 + 1024, "H+");
    d.put(30 * 512 + 1024, "BD");
    sktest::TempDir dir("apple");
    const std::string image = (dir.path() / "apple.img").string();
    sktest::write_bytes(image, d.bytes);
    MediaFsHooks hooks = {};
    hooks.hfsp_vh_score = [](const uint8_t *b) -> uint32_t {
        return b[0] == 'H' && b[1] == '+' ? (56u << 16) | 20u : 56u << 16;
    };
    hooks.hfs_mdb_score = [](const uint8_t *b) -> uint32_t {
        return b[0] == 'B' && b[1] == 'D' ? (41u << 16) | 8u : 0u;
    };
    media_set_fs_hooks(&hooks);
    const PartitionTable t = read_map(image);
    media_set_fs_hooks(nullptr);
    EXPECT_EQ(t.type, PT_TYPE_APPLE);
    // The RAID entry keeps the size found before it; the hidden HFS
    // partition has its master directory block with 512-byte blocks.
    EXPECT_EQ(entries(t), (std::vector<Entry>{{3, 2, 8 * 4096, 4 * 4096},
                                              {0, 3, 20 * 4096, 2 * 4096},
                                              {3, 4, 30 * 512, 2 * 512}}));
}

TEST(PartitionMapEdges, NothingRecognisedLeavesTheTable) {
    sktest::TempDir dir("none");
    const std::string image = (dir.path() / "zero.img").string();
    ASSERT_TRUE(sktest::make_sparse_image(image, 1 << 20));
    PartitionTable t = read_map(image, 7);
    EXPECT_EQ(t.type, 7);
    EXPECT_EQ(t.count, 0);
    const std::string tiny = (dir.path() / "tiny.img").string();
    sktest::write_bytes(tiny, Bytes(100, 0xFF));
    t = read_map(tiny);
    EXPECT_EQ(t.type, 0);
    EXPECT_EQ(t.count, 0);
}

TEST(PartitionMapEdges, KindNames) {
    const std::pair<int32_t, const char *> names[] = {
        {1, "Apple partition map"},
        {2, "GUID partition map"},
        {3, "DOS/MBR partition map"},
        {4, "Drive with volume and no partition map"},
        {5, "File"},
        {0, "Unknown partition map"},
        {6, "Unknown partition map"},
    };
    for (const auto &[type, name] : names) EXPECT_STREQ(partition_map_kind_name(type), name);
}

// The table is stored byte for byte in scan archives.
TEST(PartitionMapEdges, PartitionTableGolden) {
    PartitionTable t;
    memset(&t, 0, sizeof t);
    t.type = PT_TYPE_GPT;
    t.count = 2;
    t.entries[0] = {PART_KIND_HFS, 2, 0x100000, 0x7F00000};
    t.entries[1] = {PART_KIND_OTHER, 5, 0x123456789A00, 0x200};
    const Bytes want =
        sktest::cat({sktest::le32(2), sktest::le32(2), sktest::le32(3), sktest::le32(2),
                     sktest::le64(0x100000), sktest::le64(0x7F00000), sktest::le32(0),
                     sktest::le32(5), sktest::le64(0x123456789A00), sktest::le64(0x200)});
    EXPECT_EQ(memcmp(&t, want.data(), want.size()), 0);
    const auto *rest = reinterpret_cast<const uint8_t *>(&t) + want.size();
    EXPECT_EQ(rest[0], 0);
    EXPECT_EQ(sizeof t - want.size(), size_t(30 * 24));
}

}  // namespace
