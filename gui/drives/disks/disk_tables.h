// The disk layer's fixed tables and the pure functions over them: file-system
// codes and names, transport words and names, the attribute bits that a
// device's property map gives, and the texts of failed disk operations.
#pragma once

#include <QMap>
#include <QString>

#include <cstdint>

// A device's properties as sysfs and udev's database give them (keys below).
using DiskProperties = QMap<QString, QString>;

namespace diskprop {
inline const QString kName = "BSD Name";
inline const QString kSize = "Size";  // bytes
inline const QString kBlockSize = "Preferred Block Size";
inline const QString kWhole = "Whole";  // "1" / "0"
inline const QString kLeaf = "Leaf";
inline const QString kWritable = "Writable";
inline const QString kRemovable = "Removable";
inline const QString kRotational = "Rotational";
inline const QString kOptical = "Optical";
inline const QString kParent = "Parent";        // whole disk of a partition
inline const QString kPartition = "Partition";  // its number
inline const QString kStart = "Start";          // first 512-byte sector
inline const QString kBus = "Bus";              // loop, usb, mmc, nvme, ata, scsi, dm, md, ram
inline const QString kDev = "Dev";              // "major:minor"
inline const QString kBackingFile = "Backing File";
inline const QString kDmName = "DM Name";
inline const QString kDmUuid = "DM UUID";
inline const QString kMdLevel = "MD Level";
inline const QString kSlaves = "Slaves";  // space-separated kernel names
inline const QString kContent = "Content";
inline const QString kContentHint = "Content Hint";
// udev's record.
inline const QString kFsType = "ID_FS_TYPE";
inline const QString kFsLabel = "ID_FS_LABEL";
inline const QString kFsUuid = "ID_FS_UUID";
inline const QString kPartEntryType = "ID_PART_ENTRY_TYPE";
inline const QString kModel = "ID_MODEL";
inline const QString kSerial = "ID_SERIAL";
inline const QString kVendor = "ID_VENDOR";
}  // namespace diskprop

// Attribute bits of a disk object.
enum : uint32_t {
    kAttrDiskArb = 0x1,
    kAttrMounted = 0x2,
    kAttrWritable = 0x4,
    kAttrEjectable = 0x8,
    kAttrWhole = 0x10,
    kAttrLeaf = 0x20,
    kAttrCD = 0x40,
    kAttrDVD = 0x80,
    kAttrVolumeAttrs = 0x200,
    kAttrNoIcon = 0x400,
    kAttrNotMountable = 0x800,
    kAttrPermissions = 0x1000,
    kAttrNotSMART = 0x2000,
    kAttrClaimed = 0x4000,
    kAttrCustomIcon = 0x8000,
    kAttrMountedRW = 0x10000,
    kAttrSolidState = 0x20000,
    kAttrRAIDMember = 0x40000,
    kAttrRAIDVolume = 0x80000,
    kAttrNoGUI = 0x100000,
    kAttrProbeBlocked = 0x200000,
    kAttrPrivate = 0x400000,
    kAttrDrobo = 0x800000,
    kAttrApple = 0x1000000,
    kAttrTargetMode = 0x2000000,
    kAttrCSMember = 0x4000000,
    kAttrCSVolume = 0x8000000,
    kAttrSoftRAID = 0x10000000,
    kAttriPod = 0x20000000,
    kAttrEncrypted = 0x40000000,
    kAttrBlank = 0x80000000,
};
inline constexpr uint32_t kAttrInitial = kAttrDiskArb | kAttrVolumeAttrs;

inline constexpr int32_t kFsUnknown = 0x7fff;
inline constexpr int32_t kFsRAIDMember = 0x8000;  // the probe's code for RAID and LVM members
inline constexpr uint32_t kOpticalNone = 0x7fff;

// The attribute bits a property map gives, from the bits held before (those
// the map does not decide are kept) and the file-system code known so far.
uint32_t vx_attributes_from_properties(const DiskProperties &p, uint32_t old_bits, int32_t fs_type);
// The transport word: location in the low three bits, bus above.
uint32_t vx_transport_from_properties(const DiskProperties &p);

// File-system codes.
QString vx_fs_short_name(int32_t type);
// nullptr-like empty QString for a number missing from the table.
QString vx_fs_display_name(int32_t type);
// The code of a mounted file system's type name ("vfat", "ext4", ...);
// *known false (and kFsUnknown) for a name the table lacks.
int32_t vx_fs_code_for_mount_type(const QString &name, bool *known = nullptr);
// Transport bits of a name ("USB", "External", ...); 0 when unknown.
uint32_t vx_transport_bits_for_name(const QString &name);
// Display name of transport bits; empty for a value missing from the table.
QString vx_transport_display_name(uint32_t bits);

// Optical disc kinds: the type number of a disc type name (0 for an
// unknown name) and the display name of a type number (empty when unknown).
uint32_t vx_optical_type_for_name(const QString &name);
QString vx_optical_name_for_type(uint32_t type);

// Texts of a failed disk operation (status: a bare error number, a Unix
// error wrapped in its subsystem, or a negative answer of the backend).
int vx_disk_error_index(int32_t status);
QString vx_disk_error_text(int32_t status);
// Operation types of a failure report.
enum DiskOpType : int {
    kOpEject = 1,
    kOpUnmount = 2,
    kOpNoSender = 3,
    kOpChange = 4,
    kOpMount = 5,
    kOpRename = 6
};
struct DiskOpTexts {
    QString id;       // "ExtMediaKeyOpFailureID"
    QString title;    // "ExtMediaKeyOpFailureType"
    QString message;  // empty when the type has none
};
DiskOpTexts vx_disk_op_texts(int type);

// Numeric ordering of digit runs: sda2 before sda10, loop3 before loop30.
int vx_compare_bsd_names(const QString &a, const QString &b);
