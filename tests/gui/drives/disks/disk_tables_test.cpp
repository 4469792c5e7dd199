// The disk layer's pure tables: attribute bits from property maps, names of
// file systems and transports, and the texts of failed operations.
#include "gui/drives/disks/disk_tables.h"

#include <gtest/gtest.h>

namespace {

using namespace diskprop;

// Feeds hand-made property maps, names and status codes to the disk layer's lookup functions and
// compares the results with fixed tables, so no device or event loop is needed. partition()
// supplies the base map, a writable, rotational, non-removable ATA partition, and the attribute
// tests change single keys of a copy to see which bits follow. A null content leaves kContent out
// of the map, while an empty string stores it as empty, and both forms have a row of their own.
// The remaining tests cover the lookups in both directions, with inputs the tables do not know.
DiskProperties partition(const QString &content) {
    DiskProperties p{{kName, "sdz1"},   {kWhole, "0"},      {kLeaf, "1"}, {kWritable, "1"},
                     {kRemovable, "0"}, {kRotational, "1"}, {kBus, "ata"}};
    if (!content.isNull()) p[kContent] = content;
    return p;
}

// One row of the attribute table. A bit named in neither mask is not checked against the row, so a
// row pins down only what its map is meant to decide.
struct AttrCase {
    const char *what;
    DiskProperties props;
    int32_t fs;
    uint32_t set;    // bits that must be set
    uint32_t clear;  // bits that must be clear
};

TEST(DiskAttributes, FromPropertyMaps) {
    // blank is a whole disk whose content and hint are both present but empty; noHint stays a
    // partition and has no hint key at all. Only the first is expected to get kAttrBlank.
    DiskProperties blank = partition("");
    blank[kWhole] = "1";
    blank[kContentHint] = "";
    DiskProperties noHint = partition("");
    DiskProperties usb = partition("EBD0A0A2-B9E5-4433-87C0-68B6B76899C7");
    usb[kBus] = "usb";
    DiskProperties loop = partition("0FC63DAF-8483-4772-8E79-3D69E4C7DE3E");
    loop[kBus] = "loop";
    loop[kRotational] = "0";
    DiskProperties ssd = partition("0FC63DAF-8483-4772-8E79-3D69E4C7DE3E");
    ssd[kRotational] = "0";
    DiskProperties ro = partition("0FC63DAF-8483-4772-8E79-3D69E4C7DE3E");
    ro[kWritable] = "0";
    // Starts from the read-only map but is made writable again, so a clear kAttrWritable in its
    // row can come only from the optical key.
    DiskProperties optical = ro;
    optical[kWritable] = "1";
    optical[kOptical] = "1";
    DiskProperties dm{{kName, "dm-0"}, {kWhole, "1"},        {kLeaf, "1"},      {kWritable, "1"},
                      {kBus, "dm"},    {kDmName, "vg-root"}, {kContent, "ext4"}};
    // crypt keeps dm's name and content and adds only the UUID, so the UUID alone must bring
    // kAttrEncrypted. md loses the device-mapper name, so its volume bit has to come from the md
    // keys.
    DiskProperties crypt = dm;
    crypt[kDmUuid] = "CRYPT-LUKS2-0123-home";
    DiskProperties md = dm;
    md.remove(kDmName);
    md[kBus] = "md";
    md[kMdLevel] = "raid1";
    // Two rows share the blank map and differ only in the file system code: with kFsUnknown it is
    // not mountable, with 10 (FAT) that bit must be clear although kAttrBlank stays set.
    const std::vector<AttrCase> cases = {
        {"EFI system partition", partition("c12a7328-f81f-11d2-ba4b-00a0c93ec93b"), kFsUnknown,
         kAttrNotMountable, kAttrBlank},
        {"basic data", partition("EBD0A0A2-B9E5-4433-87C0-68B6B76899C7"), kFsUnknown, 0,
         kAttrNotMountable | kAttrBlank},
        {"a partition map's entry", partition("Apple_partition_map"), kFsUnknown, kAttrNotMountable,
         0},
        {"no content", partition(QString()), kFsUnknown, kAttrNotMountable, kAttrBlank},
        {"empty content, no hint", noHint, kFsUnknown, kAttrNotMountable, kAttrBlank},
        {"blank, nothing known", blank, kFsUnknown, kAttrBlank | kAttrNotMountable | kAttrWhole, 0},
        {"blank, FAT known", blank, 10, kAttrBlank, kAttrNotMountable},
        {"RAID member content", partition("52414944-0000-11AA-AA11-00306543ECAC"), kFsUnknown,
         kAttrRAIDMember | kAttrNotMountable, 0},
        {"USB: external, ejectable", usb, kFsUnknown, kAttrEjectable | kAttrWritable,
         kAttrSolidState},
        {"loop: virtual, ejectable, no SSD", loop, kFsUnknown, kAttrEjectable, kAttrSolidState},
        {"non-rotational disk", ssd, kFsUnknown, kAttrSolidState, kAttrEjectable},
        {"read-only: probe blocked", ro, kFsUnknown, kAttrProbeBlocked, kAttrWritable},
        {"optical: never writable", optical, kFsUnknown, kAttrCD | kAttrProbeBlocked,
         kAttrWritable},
        {"device-mapper: logical volume", dm, kFsUnknown, kAttrRAIDVolume, kAttrEncrypted},
        {"dm-crypt: encrypted", crypt, kFsUnknown, kAttrRAIDVolume | kAttrEncrypted, 0},
        {"md: logical volume", md, kFsUnknown, kAttrRAIDVolume, 0},
    };
    for (const AttrCase &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t bits = vx_attributes_from_properties(c.props, kAttrInitial, c.fs);
        // Comparing with c.set demands all of its bits, where a plain non-zero test would pass
        // with one of them. An empty mask of 0 passes trivially.
        EXPECT_EQ(bits & c.set, c.set) << std::hex << bits;
        EXPECT_EQ(bits & c.clear, 0u) << std::hex << bits;
        EXPECT_EQ(bits & kAttrInitial, kAttrInitial);
        // Bits that have no form here stay clear.
        EXPECT_EQ(bits & (kAttrCSMember | kAttrCSVolume | kAttrSoftRAID | kAttrDrobo | kAttrApple),
                  0u);
    }
}

TEST(DiskAttributes, KeepsTheBitsTheMapDoesNotDecide) {
    // kAttrNotMountable is put in on purpose: the map and code 10 describe a mountable volume, so
    // this bit must be taken away while the mount and claim bits, which no property describes,
    // come through.
    const uint32_t old =
        kAttrInitial | kAttrMounted | kAttrMountedRW | kAttrClaimed | kAttrNotMountable;
    const uint32_t bits =
        vx_attributes_from_properties(partition("EBD0A0A2-B9E5-4433-87C0-68B6B76899C7"), old, 10);
    EXPECT_EQ(bits & (kAttrMounted | kAttrMountedRW | kAttrClaimed),
              kAttrMounted | kAttrMountedRW | kAttrClaimed);
    EXPECT_EQ(bits & kAttrNotMountable, 0u);
}

TEST(DiskTables, TransportsAndNames) {
    struct {
        const char *bus;
        uint32_t word;
    } buses[] = {{"loop", 0x2004}, {"usb", 0x802},     {"mmc", 0x40001}, {"dm", 0x10004},
                 {"ram", 0x80004}, {"nvme", 0x100001}, {"", 0x80000001u}};
    for (const auto &b : buses)
        EXPECT_EQ(vx_transport_from_properties({{kBus, b.bus}}), b.word) << b.bus;
    // The bare name gives 0x800, whereas the bus property "usb" gives 0x802 in the table above:
    // the property adds 0x2 to the word.
    EXPECT_EQ(vx_transport_bits_for_name("USB"), 0x800u);
    EXPECT_EQ(vx_transport_bits_for_name("RAM"), 0x80004u);
    EXPECT_EQ(vx_transport_bits_for_name("Bluetooth"), 0u);
    // Two kinds of miss are kept apart: 0x90000000 gets the text "Unknown", but 0x802 gets a null
    // string, as its extra 0x2 is not dropped before the lookup.
    EXPECT_EQ(vx_transport_display_name(0x2000), "Disk Image");
    EXPECT_EQ(vx_transport_display_name(0x90000000u), "Unknown");
    EXPECT_TRUE(vx_transport_display_name(0x802).isNull());

    EXPECT_EQ(vx_fs_display_name(0x9000), "Unknown");
    EXPECT_TRUE(vx_fs_display_name(20).isNull());
    EXPECT_EQ(vx_fs_display_name(14), "Linux Ext4");
    EXPECT_EQ(vx_fs_short_name(15), "xfs");
    EXPECT_EQ(vx_fs_short_name(40), "Unknown");
    struct {
        const char *type;
        int32_t code;
    } mounts[] = {{"vfat", 10},  {"ext4", 14},  {"xfs", 15},    {"btrfs", 16}, {"hfsplus", 3},
                  {"ntfs3", 11}, {"exfat", 13}, {"iso9660", 7}, {"hfs", 2},    {"ext2", 0}};
    for (const auto &m : mounts) EXPECT_EQ(vx_fs_code_for_mount_type(m.type), m.code) << m.type;
    // Starts as true so that the check below proves the function wrote false.
    bool known = true;
    EXPECT_EQ(vx_fs_code_for_mount_type("tmpfs", &known), kFsUnknown);
    EXPECT_FALSE(known);

    EXPECT_EQ(vx_optical_type_for_name("HD DVD-R"), 6u);
    EXPECT_EQ(vx_optical_type_for_name("BD-RE"), 11u);
    EXPECT_EQ(vx_optical_type_for_name("LaserDisc"), 0u);
    EXPECT_EQ(vx_optical_name_for_type(10), "Blu-ray Recordable");
    EXPECT_EQ(vx_optical_name_for_type(kOpticalNone), "Unknown Optical Disc");
    EXPECT_TRUE(vx_optical_name_for_type(12).isNull());

    // Runs of digits count as numbers. Plain text order would put "sda10" before "sda9", because
    // '1' sorts before '9'.
    EXPECT_LT(vx_compare_bsd_names("sda9", "sda10"), 0);
    EXPECT_LT(vx_compare_bsd_names("loop3", "loop30"), 0);
    EXPECT_GT(vx_compare_bsd_names("loop3p10", "loop3p2"), 0);
    EXPECT_EQ(vx_compare_bsd_names("dm-0", "dm-0"), 0);
}

TEST(DiskOpTexts, ErrorTextsAndTitles) {
    // The base is 0xF800C000, since 3 << 14 is 0xC000; with error 16 the status becomes
    // 0xF800C010, which is negative as an int32_t. The same text is expected for the bare 16.
    const uint32_t unix_sub = 0xF8000000u | (3u << 14);
    struct {
        int32_t status;
        const char *text;
    } cases[] = {
        {int32_t(unix_sub | 16), "Device is busy"},  // EBUSY in the Unix subsystem
        {16, "Device is busy"},                      // a bare EBUSY
        {60, "Device not ready"},                    // a time-out
        {int32_t(unix_sub | 23), "Unknown Error"},   // above 22
        {int32_t(unix_sub | 2), "Device not found"},
        {int32_t(0xF8DA000B), "Device is read only"},  // a not-writable status
        {int32_t(0xF8DA0002), "Device is busy"},
        {-1, "Unknown Error"},  // the backend's refusal
        {-12, "Unknown Error"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vx_disk_error_text(c.status), c.text) << std::hex << c.status;
    const DiskOpTexts mount = vx_disk_op_texts(kOpMount);
    EXPECT_EQ(mount.title, "Mount");
    EXPECT_EQ(mount.id, "VezEDMediaNotificationMounted");
    EXPECT_EQ(mount.message, "Please verify the drive, it may need to be repaired.");
    EXPECT_EQ(vx_disk_op_texts(kOpUnmount).message, "The drive may be in use by an application.");
    EXPECT_EQ(vx_disk_op_texts(kOpEject).title, "Eject");
    EXPECT_TRUE(vx_disk_op_texts(kOpEject).message.isEmpty());
    EXPECT_EQ(vx_disk_op_texts(kOpRename).title, "Rename");
    // An operation number outside the table still yields a usable title.
    EXPECT_EQ(vx_disk_op_texts(99).title, "Unknown");
}

}  // namespace
