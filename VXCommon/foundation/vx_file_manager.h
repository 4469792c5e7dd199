// Volumes, disks and folders. Disks are named by their kernel names (sda1,
// nvme0n1p2, loop3); mounting, unmounting and ejecting are the backend's,
// reached through the installed disk service.
#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// One mounted local volume.
struct VXVolumeEntry {
    QString volumePath;    // the mount point
    QString volumeDiskID;  // the kernel name of the device it is mounted from
    bool operator==(const VXVolumeEntry &) const = default;
};

// Carries out disk operations for the application: 0 unmount the volume,
// 1 unmount every volume of the whole disk, 2 mount, 3 eject.
class VXDiskService {
  public:
    enum class Result { Accepted, Refused, TimedOut };
    virtual ~VXDiskService() = default;
    virtual Result perform(int operation, const QString &diskID, int limitMs) = 0;
};

namespace VXFileManager {

// The service every disk operation goes through (none: every operation
// answers false, logged).
void setDiskService(std::shared_ptr<VXDiskService> service);
// The wait for one operation's answer (15 s; tests shorten it).
void setDiskOperationLimit(int ms);

QString diskIDAtPath(const QString &path);
QString deviceDiskIDAtPath(const QString &path);
// The whole disk's kernel name of a partition's; other names unchanged.
QString diskIDByStrippingSlice(const QString &diskID);
bool diskIDContainsSlice(const QString &diskID);
// Volumes mounted from a block device, except hidden ones and those under
// /dev, /proc, /sys and /run; nothing when the mount table cannot be read.
std::optional<QList<VXVolumeEntry>> mountedLocalVolumes();
QList<VXVolumeEntry> mountedVolumesResidingOnDeviceWithDiskID(const QString &wholeDiskID);
std::optional<VXVolumeEntry> volumeAtPath(const QString &path);
uint64_t volumeFreeSpaceAtPath(const QString &path);
uint64_t volumeSizeAtPath(const QString &path);

bool performOperation(int operation, const QString &diskID);
bool unmountVolumeWithDiskID(const QString &diskID);
bool mountVolumeWithDiskID(const QString &diskID);
// Unmounts the whole disk (its answer ignored), then ejects it.
bool ejectDeviceWithDiskID(const QString &diskID);
bool isHFSVolumeAtPath(const QString &path);
// The kernel does not mark the disk read-only.
bool isDeviceWritableWithDiskID(const QString &diskID);
bool isVolumeFormattableAtPath(const QString &path);

std::optional<uint32_t> itemCountForDirectory(const QString &path);
uint64_t logicalSizeOfDirectory(const QString &path);
uint64_t physicalSizeOfDirectory(const QString &path);
// The volume's label, else its mount point's name ("/": the host name).
QString volumeNameAtPath(const QString &path);
bool volumeSupportsLargeFiles(const QString &path);
// path when free, else "<last component> <n>" beside it.
QString makePathUnique(const QString &path);
// Two trees with the same names, kinds, sizes and contents.
bool isDirectoryEqualToDirectory(const QString &a, const QString &b);
// Volume icons have no Linux form: false, logged.
bool itemHasCustomIcon(const QString &path);
bool setCustomIconWithICNSResource(const QString &icon, const QString &volume);
bool isQuorbitRecoveryVolumeAtMountedURL(const QString &mountPoint);

}  // namespace VXFileManager
