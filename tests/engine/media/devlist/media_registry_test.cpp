#include "engine/media/devlist/media_registry.h"

#include "engine/foundation/devices/dev_names.h"
#include "tests/engine/media/devlist/fake_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class Registry : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!machine_.build()) GTEST_SKIP() << "sgdisk or sfdisk missing";
        dev_set_sysfs_root(machine_.sysfs().c_str());
        // The partitioned disks' nodes are their images.
        media_registry_set_dev_root(
            std::filesystem::path(machine_.image("sdb")).parent_path().c_str());
    }
    void TearDown() override {
        dev_set_sysfs_root(nullptr);
        media_registry_set_dev_root(nullptr);
    }
    const RegMedia *find(const std::vector<RegMedia> &v, const char *name) {
        for (const RegMedia &m : v)
            if (strcmp(m.bsd_name, name) == 0) return &m;
        return nullptr;
    }
    sktest::FakeMachine machine_;
};

TEST_F(Registry, EntriesOfTheFakeMachine) {
    std::vector<RegMedia> reg;
    ASSERT_GT(media_registry_scan(&reg), 0);

    struct Want {
        const char *bsd, *name, *content, *bus, *location, *serial, *parent;
        int64_t size;
        int32_t block;
    };
    const uint64_t p1 =
        (machine_.stick_partitions()[0].last - machine_.stick_partitions()[0].first + 1) * 512;
    const Want want[] = {
        {"loop0", "loop0 Media", "", "Virtual Interface", "File", "", nullptr, 64 << 20, 512},
        {"loop2", "loop2 Media", "", "Virtual Interface", "File", "", nullptr, 1 << 20, 512},
        {"loop10", "loop10 Media", "", "Virtual Interface", "File", "", nullptr, 1 << 20, 4096},
        {"nvme0n1", "Samsung SSD 970 Media", "", "NVMe", "Internal", "S4EWNX0N", nullptr,
         512ll << 30, 4096},
        {"sda", "WDC WD10EZEX-08W Media", "", "SATA", "Internal", "WD-SERIAL-7", nullptr, 1ll << 30,
         512},
        {"sdb", "Generic Media", "", "USB", "External", "USB-SER-1", nullptr,
         sktest::FakeMachine::kStickBytes, 512},
        {"sdb1", "disk1", sktest::kRaidType, "USB", "External", "", "sdb", int64_t(p1), 512},
        {"sdb2", "disk2", sktest::kRaidType, "USB", "External", "", "sdb", 2 << 20, 512},
        {"sdc", "Locked Disk Media", "", "SATA", "Internal", "", nullptr, 1ll << 30, 4096},
        {"vda", "vda Media", "", "Virtio", "Internal", "VIRTSER", nullptr,
         sktest::FakeMachine::kVirtioBytes, 512},
        {"vda1", "vda1", "Windows_FAT_32", "Virtio", "Internal", "", "vda", 4096 * 512, 512},
        {"vda2", "vda2", "Windows_NTFS", "Virtio", "Internal", "", "vda", 4096 * 512, 512},
        {"vda3", "vda3", "", "Virtio", "Internal", "", "vda", 1024, 512},  // the extended one
        {"vda5", "vda5", "Linux", "Virtio", "Internal", "", "vda", 2048 * 512, 512},
        {"zram0", "zram0 Media", "", "RAM", "RAM", "", nullptr, 16 << 20, 4096},
    };
    ASSERT_EQ(reg.size(), std::size(want));  // loop1 holds no medium
    for (size_t i = 0; i < reg.size(); i++) {
        const RegMedia &m = reg[i];
        const Want &w = want[i];
        SCOPED_TRACE(w.bsd);
        EXPECT_STREQ(m.bsd_name, w.bsd);
        EXPECT_STREQ(m.name, w.name);
        EXPECT_STREQ(m.content, w.content);
        EXPECT_STREQ(m.interconnect, w.bus);
        EXPECT_STREQ(m.location, w.location);
        EXPECT_STREQ(m.serial, w.serial);
        EXPECT_EQ(m.size, w.size);
        EXPECT_EQ(m.block_size, w.block);
        EXPECT_TRUE(m.has_protocol);
        EXPECT_EQ(bool(m.whole), w.parent == nullptr);
        if (w.parent) {
            ASSERT_GE(m.parent, 0);
            EXPECT_STREQ(reg[size_t(m.parent)].bsd_name, w.parent);
        } else {
            EXPECT_EQ(m.parent, -1);
        }
        const std::string node = std::string(media_registry_dev_root()) + "/" + w.bsd;
        EXPECT_EQ(node, m.node);
    }
    EXPECT_STREQ(find(reg, "loop0")->virtual_path, "/images/My Disk.img");
    EXPECT_STREQ(find(reg, "loop10")->virtual_path, "/images/ten.img");
    EXPECT_STREQ(find(reg, "sdb")->virtual_path, "");
    EXPECT_FALSE(find(reg, "sdb")->leaf);
    EXPECT_TRUE(find(reg, "sdb1")->leaf);
    EXPECT_TRUE(find(reg, "sda")->leaf);
}

// The identity follows the WWID when there is one, else the serial; media
// without either have none, and partitions never carry one.
TEST_F(Registry, IdentityFromWwidElseSerial) {
    std::vector<RegMedia> before, after;
    ASSERT_GT(media_registry_scan(&before), 0);
    for (const char *none : {"loop0", "sdc", "sdb1", "zram0"})
        EXPECT_EQ(find(before, none)->guid, 0) << none;
    for (const char *some : {"sda", "nvme0n1", "vda"})
        EXPECT_NE(find(before, some)->guid, 0) << some;
    EXPECT_NE(find(before, "sda")->guid, find(before, "nvme0n1")->guid);

    machine_.set("sda", "serial", "ANOTHER");  // the WWID decides
    machine_.set("vda", "serial", "OTHER");
    ASSERT_GT(media_registry_scan(&after), 0);
    EXPECT_EQ(find(after, "sda")->guid, find(before, "sda")->guid);
    EXPECT_NE(find(after, "vda")->guid, find(before, "vda")->guid);
}

// Partition devices a tool added for an earlier medium of the same device
// stay in sysfs; only those matching the current map get its content.
TEST_F(Registry, PartitionsNotInTheMapGetNoContent) {
    machine_.set("sdb2", "size", "100");
    machine_.set("vda1", "start", "2049");
    std::vector<RegMedia> reg;
    ASSERT_GT(media_registry_scan(&reg), 0);
    EXPECT_STREQ(find(reg, "sdb1")->content, sktest::kRaidType);
    EXPECT_STREQ(find(reg, "sdb2")->content, "");
    EXPECT_STREQ(find(reg, "sdb2")->name, "sdb2");
    EXPECT_STREQ(find(reg, "vda1")->content, "");
    EXPECT_STREQ(find(reg, "vda2")->content, "Windows_NTFS");
}

TEST_F(Registry, MediaChangesShowInTheDiskKeys) {
    std::vector<RegDiskKey> a, b;
    ASSERT_GT(media_registry_disk_keys(&a), 0);
    std::vector<std::string> names;
    for (const RegDiskKey &k : a) names.push_back(k.name);
    // Partitions, RAM disks and empty loop devices are no disks with media.
    EXPECT_EQ(names, (std::vector<std::string>{"loop0", "loop2", "loop10", "nvme0n1", "sda", "sdb",
                                               "sdc", "vda"}));

    machine_.set("loop2", "loop/backing_file", "/images/another.img");
    machine_.set("loop1", "size", "2048");
    machine_.set("loop0", "size", "0");
    ASSERT_GT(media_registry_disk_keys(&b), 0);
    auto key = [](const std::vector<RegDiskKey> &v, const char *name) {
        for (const RegDiskKey &k : v)
            if (k.name == name) return k.identity;
        return std::string("absent");
    };
    EXPECT_EQ(key(b, "loop0"), "absent");
    EXPECT_NE(key(b, "loop1"), "absent");
    EXPECT_NE(key(a, "loop2"), key(b, "loop2"));
    EXPECT_EQ(key(a, "sda"), key(b, "sda"));

    // The kernel's medium sequence number decides when it has one.
    machine_.set("loop2", "diskseq", "41");
    ASSERT_GT(media_registry_disk_keys(&a), 0);
    machine_.set("loop2", "loop/backing_file", "/images/two.img");
    ASSERT_GT(media_registry_disk_keys(&b), 0);
    EXPECT_EQ(key(a, "loop2"), key(b, "loop2"));
    machine_.set("loop2", "diskseq", "42");
    ASSERT_GT(media_registry_disk_keys(&b), 0);
    EXPECT_NE(key(a, "loop2"), key(b, "loop2"));
}

TEST(RegistryMaps, DosTypeNames) {
    struct Case {
        uint8_t type;
        const char *text;
    } cases[] = {{0x01, "DOS_FAT_12"},     {0x04, "DOS_FAT_16_S"}, {0x06, "DOS_FAT_16"},
                 {0x07, "Windows_NTFS"},   {0x0B, "DOS_FAT_32"},   {0x0C, "Windows_FAT_32"},
                 {0x0E, "Windows_FAT_16"}, {0xAF, "Apple_HFS"},    {0xAC, "Apple_RAID"},
                 {0x83, "Linux"},          {0x42, "0x42"},         {0x00, "0x00"}};
    for (const Case &c : cases) {
        char buf[16];
        EXPECT_STREQ(media_registry_mbr_content(c.type, buf, sizeof buf), c.text);
    }
}

TEST(RegistryMaps, MapsReadFromImages) {
    if (!sktest::have_tool(sktest::kSgdisk)) GTEST_SKIP() << "sgdisk missing";
    sktest::TempDir dir("regmap");
    const std::string img = (dir.path() / "d.img").string();
    ASSERT_TRUE(sktest::make_sparse_image(img, 4 << 20));
    EXPECT_TRUE(media_registry_read_map(img.c_str(), 0).empty());  // blank: no map
    EXPECT_TRUE(media_registry_read_map((dir.path() / "none").c_str(), 0).empty());
    ASSERT_EQ(sktest::sgdisk({"-n", "1:2048:+1M", "-t", "1:af00", "-c", "1:Mac HD"}, img), 0);
    auto map = media_registry_read_map(img.c_str(), 0);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map[0].start, 2048u * 512);
    EXPECT_EQ(map[0].size, 1u << 20);
    EXPECT_EQ(map[0].content, "48465300-0000-11AA-AA11-00306543ECAC");
    EXPECT_EQ(map[0].name, "Mac HD");
}

}  // namespace
