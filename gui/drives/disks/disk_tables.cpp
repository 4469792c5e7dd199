/*
 * Turns a device's property map into the numbers the disk layer works with, and those numbers into
 * texts for the user. The transport word comes first: vx_attributes_from_properties() asks
 * vx_transport_from_properties() for it and reads the location from its low three bits. The
 * lookups by code or name are linear searches through constant tables, where the first match wins
 * and a miss has its own fixed answer, such as 0, an empty string or kFsUnknown. Nothing is kept
 * between calls, so a caller that needs the former attribute bits passes them in.
 */
#include "gui/drives/disks/disk_tables.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <QStringList>

namespace {

// Partition types that are never mounted.
const QStringList kNeverMounted = {
    "024DEE41-33E7-11D3-9D69-0008C781F39F", "C12A7328-F81F-11D2-BA4B-00A0C93EC93B",
    "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "8DA63339-0007-60C0-C436-083AC8230908",
    "4A6F7572-6E61-11AA-AA11-00306543ECAC", "52414944-0000-11AA-AA11-00306543ECAC",
    "52414944-5F4F-11AA-AA11-00306543ECAC", "426F6F74-0000-11AA-AA11-00306543ECAC",
    "53746F72-6167-11AA-AA11-00306543ECAC", "B6FA30DA-92D2-4A9A-96F1-871EC6486200",
    "2E313465-19B9-463F-8126-8A7993773801", "FA709C7E-65B1-4593-BFD5-E71D61DE9B02",
};
// Searched for as case-sensitive substrings of the content, not as whole values:
// "Apple_partition_map" is caught by "partition". A short new entry would therefore match more
// contents than the one it was added for.
const QStringList kNotMountableMarks = {"partition", "Boot",       "Driver",     "Patches",
                                        "CD_DA",     "Apple_Boot", "Apple_RAID", "Apple_Boot_RAID"};
// Compared as whole values. The GUIDs stand in upper case and the Apple names in mixed case, so
// the lookup has to try the content both ways.
const QStringList kRAIDMemberContent = {"52414944-0000-11AA-AA11-00306543ECAC",
                                        "52414944-5F4F-11AA-AA11-00306543ECAC", "Apple_RAID",
                                        "Apple_Boot_RAID", "FA709C7E-65B1-4593-BFD5-E71D61DE9B02"};

// A missing key reads as an empty string and so counts as false, the same as "0".
bool flag(const DiskProperties &p, const QString &key) {
    return p.value(key) == "1";
}

// The table is in upper case, while udev writes its GUIDs in lower case, so the content is raised
// before the lookup.
bool never_mounted(const QString &c) {
    return kNeverMounted.contains(c.toUpper());
}

struct FsRow {
    int32_t code;
    const char *shortName;
    const char *display;
    bool localised;
};
// Several codes share the short name "hfs", so a short name does not lead back to one code;
// kMountNames serves that direction.
const FsRow kFsRows[] = {
    {0, "ext2", "Linux Ext2", false},
    {1, "ext3", "Linux Ext3 (Journaled)", true},
    {2, "hfs", "Mac OS Standard", true},
    {3, "hfs", "Mac OS Extended", true},
    {4, "hfs", "Mac OS Extended (Journaled)", true},
    {5, "hfs", "Mac OS Extended (Case-sensitive, Journaled)", true},
    {6, "ufs", "UNIX", false},
    {7, "cd9660", "ISO 9660", false},
    {8, "cddafs", "CD Audio", true},
    {9, "udf", "Universal Disk Format (UDF)", true},
    {10, "msdos", "Windows FAT", false},
    {11, "ntfs", "Windows NTFS", false},
    {12, "zfs", "ZFS", false},
    {13, "exfat", "Windows Extended FAT", false},
    {14, "ext4", "Linux Ext4", false},
    {15, "xfs", "XFS", false},
    {16, "btrfs", "Btrfs", false},
    {kFsUnknown, "Unknown", "Unknown", true},
};

struct MountName {
    const char *name;
    int32_t code;
};
// Names are matched exactly, with case. Different drivers for one format share a code, for example
// "ntfs", "ntfs3" and "ufsd_NTFS" all give 11. Each code used here needs a row in kFsRows, or it
// has no display name.
const MountName kMountNames[] = {
    {"ext2", 0},   {"ext3", 1},       {"ext4", 14},  {"xfs", 15},   {"btrfs", 16},
    {"hfs", 2},    {"hfsplus", 3},    {"ufs", 6},    {"cd9660", 7}, {"iso9660", 7},
    {"cddafs", 8}, {"udf", 9},        {"msdos", 10}, {"vfat", 10},  {"ntfs", 11},
    {"ntfs3", 11}, {"ufsd_NTFS", 11}, {"zfs", 12},   {"exfat", 13}, {"Unknown", kFsUnknown},
};

struct TransportName {
    const char *name;
    uint32_t bits;
};
// Holds location names (values 1 to 4) beside bus names. "RAM" alone carries both parts: bus bit
// 0x80000 and location 4.
const TransportName kTransportNames[] = {
    {"Internal", 1},
    {"External", 2},
    {"Internal/External", 3},
    {"File", 4},
    {"RAM", 0x80004},
    {"ATA", 0x100},
    {"ATAPI", 0x200},
    {"FireWire", 0x400},
    {"USB", 0x800},
    {"SCSI Parallel Interface", 0x1000},
    {"SAS", 0x1000},
    {"Fibre Channel Interface", 0x8000},
    {"SATA", 0x4000},
    {"RAID", 0x10000},
    {"Thunderbolt", 0x20000},
    {"Secure Digital", 0x40000},
    {"Virtual Interface", 0x2000},
    {"PCI", 0x100000},
};

struct TransportDisplay {
    uint32_t bits;
    const char *name;
    bool localised;
};
// Rows match by equality and hold one part of the transport word each. A full word such as 0x802
// (USB, external) has no row, so the caller must pass 0x800 or 2 separately.
const TransportDisplay kTransportDisplay[] = {
    {1, "Internal", true},           {2, "External", true},
    {3, "Internal/External", true},  {4, "Virtual", true},
    {0x100, "ATA", false},           {0x200, "ATAPI", false},
    {0x400, "FireWire", false},      {0x800, "USB", false},
    {0x1000, "SCSI", false},         {0x8000, "Fibre Channel", true},
    {0x4000, "SATA", false},         {0x10000, "RAID", false},
    {0x20000, "Thunderbolt", false}, {0x40000, "Secure Digital", false},
    {0x2000, "Disk Image", true},    {0x80000, "RAM", true},
    {0x100000, "PCI", false},        {0x80000000u, "Unknown", true},
};

QString text(const char *s, bool localised) {
    return localised ? VXLocalizedString(s) : QString::fromUtf8(s);
}

}  // namespace

// Each word joins a bus bit with a location: 1 internal, 2 external, 4 virtual. USB gives 0x802
// and a loop device 0x2004. A missing or unlisted bus gives 0x80000001, unknown but internal.
uint32_t vx_transport_from_properties(const DiskProperties &p) {
    const QString bus = p.value(diskprop::kBus);
    if (bus == "loop") return 0x2000 | 4;
    if (bus == "ram") return 0x80004;
    if (bus == "dm" || bus == "md") return 0x10000 | 4;
    if (bus == "usb") return 0x800 | 2;
    if (bus == "mmc") return 0x40000 | 1;
    if (bus == "nvme") return 0x100000 | 1;
    if (bus == "ata") return 0x4000 | 1;
    if (bus == "scsi") return 0x1000 | 1;
    return 0x80000000u | 1;
}

uint32_t vx_attributes_from_properties(const DiskProperties &p, uint32_t old_bits,
                                       int32_t fs_type) {
    using namespace diskprop;
    // The mask clears kAttrBlank, kAttrNotMountable, kAttrWritable, kAttrEjectable, kAttrWhole and
    // kAttrLeaf, which are then worked out afresh. Without this a device that turned read-only
    // would keep its old writable bit. Bits such as kAttrMounted and kAttrClaimed pass through.
    uint32_t bits = old_bits & 0x7FFFF7C3u;
    const uint32_t transport = vx_transport_from_properties(p);
    const uint32_t location = transport & 7;
    // External and virtual devices count as ejectable even when the kernel does not flag them
    // removable, as with a USB hard disk.
    if (flag(p, kRemovable) || location == 2 || location == 4) bits |= kAttrEjectable;
    const bool optical = flag(p, kOptical);
    // An optical drive is not marked writable whatever its flag says, which also sets
    // kAttrProbeBlocked at the end.
    if (flag(p, kWritable) && !optical) bits |= kAttrWritable;
    if (flag(p, kWhole)) bits |= kAttrWhole;
    if (flag(p, kLeaf)) bits |= kAttrLeaf;

    QString c;
    // A missing Content key and an empty one differ: missing means not mountable at once, empty
    // hands the decision to the hint.
    if (!p.contains(kContent)) {
        bits |= kAttrNotMountable;
    } else {
        c = p.value(kContent);
        bool marked = never_mounted(c);
        for (const QString &m : kNotMountableMarks) marked = marked || c.contains(m);
        if (marked) {
            bits |= kAttrNotMountable;
        } else if (c.isEmpty()) {
            if (!p.contains(kContentHint)) {
                bits |= kAttrNotMountable;
            } else {
                // From here c holds the hint, so the RAID member test further down looks at the
                // hint when the content was empty.
                c = p.value(kContentHint);
                if (c.isEmpty()) {
                    bits |= kAttrBlank;
                    // Content and hint both present but empty mean a blank device. It stays
                    // mountable only if a file system is already known: fs_type 14 passes, while
                    // kFsUnknown (32767) sets the bit.
                    if (fs_type > 32766) bits |= kAttrNotMountable;
                } else if (never_mounted(c) || c.contains("partition")) {
                    bits |= kAttrNotMountable;
                }
            }
        }
    }
    // Core Storage and SoftRAID have no form here.
    bits &= ~(kAttrCSMember | kAttrSoftRAID | kAttrCSVolume | kAttrDrobo | kAttrApple);
    // Upper case finds a GUID in any spelling; the second lookup finds names such as "Apple_RAID",
    // which the raised form would miss.
    if (kRAIDMemberContent.contains(c.toUpper()) || kRAIDMemberContent.contains(c))
        bits |= kAttrRAIDMember;
    else
        bits &= ~kAttrRAIDMember;
    // Device-mapper and md devices are logical volumes over their slaves.
    if (p.contains(kMdLevel) || p.contains(kDmName))
        bits |= kAttrRAIDVolume;
    else
        bits &= ~kAttrRAIDVolume;
    // dm-crypt mappings set up by cryptsetup carry a device-mapper UUID with this prefix.
    if (p.value(kDmUuid).startsWith("CRYPT-")) bits |= kAttrEncrypted;

    bits &= ~(kAttrCD | kAttrDVD | kAttrSolidState);
    if (optical) bits |= kAttrCD;
    const QString bus = p.value(kBus);
    // A missing Rotational value is not "0", so an unknown disk is not called solid state. Virtual
    // and stacked devices are left out whatever they report.
    if (p.value(kRotational) == "0" && bus != "loop" && bus != "ram" && bus != "dm" && bus != "md")
        bits |= kAttrSolidState;
    // Probing follows the writable bit: VXMedia::probe() returns early while kAttrProbeBlocked is
    // set.
    if (bits & kAttrWritable)
        bits &= ~kAttrProbeBlocked;
    else
        bits |= kAttrProbeBlocked;
    return bits;
}

// The HD DVD names share numbers with DVD kinds, so the way back is lossy: "HD DVD-R" gives 6,
// which vx_optical_name_for_type() shows as "DVD+R". An unknown name gives 0, the same as
// "CD-ROM".
uint32_t vx_optical_type_for_name(const QString &name) {
    static const struct {
        const char *name;
        uint32_t type;
    } kTypes[] = {{"CD-ROM", 0},     {"CD-R", 1},       {"CD-RW", 2},    {"DVD-ROM", 3},
                  {"DVD-R", 4},      {"DVD-RW", 5},     {"DVD+R", 6},    {"DVD+RW", 7},
                  {"DVD-RAM", 8},    {"HD DVD-ROM", 3}, {"HD DVD-R", 6}, {"HD DVD-RW", 7},
                  {"HD DVD-RAM", 8}, {"BD-ROM", 9},     {"BD-R", 10},    {"BD-RE", 11}};
    for (const auto &t : kTypes)
        if (name == QLatin1String(t.name)) return t.type;
    return 0;
}

// The type is the index into kNames, so the order of the array must follow the numbers in
// vx_optical_type_for_name(). The first nine names are shown untranslated.
QString vx_optical_name_for_type(uint32_t type) {
    static const char *const kNames[] = {"CD-ROM",
                                         "CD-R",
                                         "CD-RW",
                                         "DVD-ROM",
                                         "DVD-R",
                                         "DVD-RW",
                                         "DVD+R",
                                         "DVD+RW",
                                         "DVD-RAM",
                                         "Blu-ray",
                                         "Blu-ray Recordable",
                                         "Blu-ray Record/Erase"};
    if (type < 9) return QString::fromUtf8(kNames[type]);
    if (type < 12) return VXLocalizedString(kNames[type]);
    if (type == kOpticalNone) return VXLocalizedString("Unknown Optical Disc");
    return {};
}

QString vx_fs_short_name(int32_t type) {
    for (const FsRow &r : kFsRows)
        if (r.code == type && type != kFsUnknown) return QString::fromUtf8(r.shortName);
    return "Unknown";
}

QString vx_fs_display_name(int32_t type) {
    // Folds kFsRAIDMember and larger values into the row for unknown. A smaller number without a
    // row, such as 17, gives an empty string instead.
    if (type >= 0x8000) type = kFsUnknown;
    for (const FsRow &r : kFsRows)
        if (r.code == type) return text(r.display, r.localised);
    return {};
}

// The returned code alone does not tell a miss, since the name "Unknown" is in the table with
// kFsUnknown; *known does.
int32_t vx_fs_code_for_mount_type(const QString &name, bool *known) {
    for (const MountName &m : kMountNames)
        if (name == QLatin1String(m.name)) {
            if (known) *known = true;
            return m.code;
        }
    if (known) *known = false;
    return kFsUnknown;
}

uint32_t vx_transport_bits_for_name(const QString &name) {
    for (const TransportName &t : kTransportNames)
        if (name == QLatin1String(t.name)) return t.bits;
    return 0;
}

QString vx_transport_display_name(uint32_t bits) {
    // The unknown bus bit may come with a location in the low bits. 0x80000001 is cut to
    // 0x80000000 here and so finds "Unknown".
    if (bits > 0x80000000u) bits = 0x80000000u;
    for (const TransportDisplay &t : kTransportDisplay)
        if (t.bits == bits) return text(t.name, t.localised);
    return {};
}

// The result is an index into the 13 texts of vx_disk_error_text(), 0 meaning no error text.
int vx_disk_error_index(int32_t status) {
    const uint32_t s = uint32_t(status);
    // Bits 14 to 25 hold the subsystem, and 3 marks a wrapped Unix error. 0xC010 shifted by 14
    // gives 3, its low byte is 16, and the result is 2, "Device is busy". The unsigned copy keeps
    // a negative status from shifting in sign bits unpredictably.
    if (((s >> 14) & 0xFFF) == 3) {
        const uint32_t e = s & 0xFF;
        if (e > 22) return 1;
        switch (e) {
            case 0:
                return 0;
            case 1:
                return 8;
            case 2:
                return 6;
            case 6:
                return 10;
            case 16:
                return 2;
            case 22:
                return 3;
            default:
                return 1;
        }
    }
    const uint32_t v = s & 0xFF;
    // A bare status below 13 is already an index, so 5 is "Resource shortage". This differs from
    // the wrapped form, where error 1 becomes 8. A status of -1 has the low byte 255 and ends as
    // 1.
    if (v >= 13) return v == 16 ? 2 : v == 60 ? 10 : 1;
    return int(v);
}

QString vx_disk_error_text(int32_t status) {
    static const char *const kTexts[13] = {"",
                                           "Unknown Error",
                                           "Device is busy",
                                           "Bad argument",
                                           "Device is locked",
                                           "Resource shortage",
                                           "Device not found",
                                           "Device not mounted",
                                           "Operation not permitted",
                                           "Not authorized",
                                           "Device not ready",
                                           "Device is read only",
                                           "Unsupported request"};
    const int i = vx_disk_error_index(status);
    return i == 0 ? QString() : VXLocalizedString(kTexts[i]);
}

// Unlisted types get a title too, with an empty id and no message, so the caller need not check
// the type first.
DiskOpTexts vx_disk_op_texts(int type) {
    const QString mounted = "VezEDMediaNotificationMounted";
    const QString unmounted = "VezEDMediaNotificationUnmounted";
    switch (type) {
        case kOpEject:
        case kOpNoSender:
            return {unmounted, VXLocalizedString("Eject"), {}};
        case kOpUnmount:
            return {unmounted, VXLocalizedString("Unmount"),
                    VXLocalizedString("The drive may be in use by an application.")};
        case kOpChange:
            return {QString(""), VXLocalizedString("Change Request"), {}};
        case kOpMount:
            return {mounted, VXLocalizedString("Mount"),
                    VXLocalizedString("Please verify the drive, it may need to be repaired.")};
        case kOpRename:
            return {"VezEDMediaNotificationRenamed", VXLocalizedString("Rename"), {}};
        default:
            return {QString(""), VXLocalizedString("Unknown"), {}};
    }
}

// Returns -1, 0 or 1. A result of 0 does not mean identical strings: "sda02" and "sda2" compare
// equal because leading zeros are dropped.
int vx_compare_bsd_names(const QString &a, const QString &b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ie = i, je = j;
            while (ie < a.size() && a[ie].isDigit()) ie++;
            while (je < b.size() && b[je].isDigit()) je++;
            // Compare the runs by value: strip leading zeros, then by length.
            qsizetype is = i, js = j;
            while (is + 1 < ie && a[is] == '0') is++;
            while (js + 1 < je && b[js] == '0') js++;
            // With leading zeros gone, the longer run is the larger number, so "2" sorts before
            // "10". Nothing is converted to an integer, so a run of any length cannot overflow.
            if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
            const int c = QStringView(a).mid(is, ie - is).compare(QStringView(b).mid(js, je - js));
            if (c != 0) return c < 0 ? -1 : 1;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
            i++;
            j++;
        }
    }
    // One name is used up. The name with characters left sorts later, which puts "sda" before
    // "sda1".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}
