// One disk, partition or stacked device (dm, md) that the kernel shows,
// known by its kernel name (sda, sda1, loop3p1, dm-0). Made and fed by the
// media controller's discovery threads, read from any thread: every field
// is guarded by the object's reader-writer lock, and the size, transport
// word and optical type are single atomic words that their plain readers
// take without the lock. Changes are announced through the controller on
// the main thread.
//
// A partition holds its whole disk and the disk holds its partitions; the
// controller breaks the pair when either goes away.
#pragma once

#include "gui/drives/disks/disk_tables.h"
#include "gui/drives/disks/probe_answer.h"

#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

struct MountRecord;
class VXMediaController;
class VXMedia;
using VXMediaPtr = std::shared_ptr<VXMedia>;

class VXMedia : public std::enable_shared_from_this<VXMedia> {
  public:
    // From a device's property map: attribute bits 0x201, file system
    // unknown, then updateProperties.
    VXMedia(VXMediaController *controller, const DiskProperties &properties);
    VXMedia(const VXMedia &) = delete;
    VXMedia &operator=(const VXMedia &) = delete;

    // ---- Updates (the controller's threads) ----
    // false when the map is the one already held (nothing changes).
    bool updateProperties(const DiskProperties &properties);
    // The whole disk of a partition (nullptr for a whole disk); moves this
    // object from an old parent's children to the new one's.
    void setParentDisk(const VXMediaPtr &parent);
    // The mount of this device, or nullptr when none is mounted.
    void setIsMounted(const MountRecord *record);
    // File-system figures of the mounted volume: 0, 22 (not mounted and no
    // label known) or the failing call's error number.
    int fsInfoUsingCache(bool useCache);
    int fsInfo() { return fsInfoUsingCache(true); }
    void addChild(const VXMediaPtr &child);
    void remChild(const VXMediaPtr &child);
    // Drops parent, children and backing store, and the controller: the
    // object is gone from the registry.
    void detach();

    // ---- Probe ----
    bool shouldProbe() const;  // NO for optical media
    void probe(bool force = false);
    void forceProbe() { probe(true); }
    // Applies an answer of the probe helper (steps after the tool ran).
    void applyProbeAnswer(const ProbeAnswer &answer);
    QVariantMap probedAttributes() const;
    bool isBlessed() const;

    // ---- Backing stores ----
    // Searches the slaves of a logical volume down to the devices that are
    // not logical volumes themselves; stored once found.
    void discoverBackingStore();
    // A logical volume's members once found; otherwise the parent, or the
    // object itself.
    std::vector<VXMediaPtr> physicalBackingStore() const;
    // The logical volumes that have this disk or one of its partitions
    // among their members.
    std::vector<VXMediaPtr> logicalVolumes() const;
    bool isRAIDMember() const;

    // I/O statistics of the whole disk (its sysfs "stat"), cached one second.
    QVariantMap ioStatistics();
    // A freedesktop icon name for the device.
    QString iconName() const;

    void setClaimedExclusive(bool claimed);
    bool claimedByApplication() const { return attr(kAttrClaimed); }
    bool claimedExclusive() const;

    // ---- Readers ----
    QString bsdName() const { return bsdName_; }
    QString devicePath() const { return "/dev/" + bsdName_; }
    QString rawDevicePath() const { return "/dev/" + bsdName_; }
    QString ioRegistryName() const;
    VXMediaPtr parent() const;
    std::vector<VXMediaPtr> children() const;
    size_t childCount() const;
    DiskProperties properties() const;
    uint32_t attributeFlags() const;

    bool isEjectable() const { return attr(kAttrEjectable); }
    bool isMounted() const { return attr(kAttrMounted); }
    bool isMediaWritable() const { return attr(kAttrWritable); }
    bool isWholeDisk() const { return attr(kAttrWhole); }
    bool isLeafDisk() const { return attr(kAttrLeaf); }
    bool isSolidState() const { return attr(kAttrSolidState); }
    bool usesDiskArb() const { return attr(kAttrDiskArb); }
    bool hasPermissions() const { return attr(kAttrPermissions); }
    bool isEncrypted() const { return attr(kAttrEncrypted); }
    bool isCoreStorageMember() const { return attr(kAttrCSMember); }
    bool isDrobo() const { return attr(kAttrDrobo); }
    bool hasSparseBackingStore() const { return attr(kAttrDrobo); }
    bool isSMART() const { return !attr(kAttrNotSMART); }
    bool canMount() const { return !attr(kAttrNotMountable); }
    bool isOptical() const { return attr(kAttrCD) || attr(kAttrDVD); }
    bool isLogicalVolume() const { return attr(kAttrRAIDVolume) || attr(kAttrCSVolume); }
    bool isWritable() const;
    uint32_t opticalMediaType() const { return opticalType_.load(); }
    bool isDiskImage() const {
        const uint32_t bus = transportBus();
        return bus == 0x80000 || bus == 0x2000;
    }
    uint64_t size() const { return size_.load(); }
    uint32_t blockSize() const;
    int32_t fsType() const;
    QString volumeFormatName() const { return vx_fs_display_name(fsType()); }
    QString mountPoint() const;
    uint64_t availableSize();
    uint64_t blockCount() const;
    uint32_t fileCount();
    QString volumeName();
    QString uuidString() const;
    uint32_t transportType() const { return transport_.load() & 7; }
    uint32_t transportBus() const { return transport_.load() & ~7u; }
    QString transportName() const { return vx_transport_display_name(transportBus()); }
    QString vendorName() const;
    QString modelName() const;
    QString virtualLocation() const;
    // Asks the controller to rename the volume; its answer.
    bool changeVolumeName(const QString &name);

    // The value bag: any key, shared lock to read, exclusive to write; an
    // invalid value removes the key.
    QVariant valueForKey(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);

    // Same kernel name.
    bool isEqual(const VXMedia *other) const { return other && other->bsdName_ == bsdName_; }
    // "<name (w|r), address>"
    QString description() const;

    // The name the probe gave or the file system's, as renamed.
    void nameDidChange(const QString &name);

  private:
    bool attr(uint32_t bit) const { return (attributeFlags() & bit) != 0; }
    void post(const QString &name, const QVariantMap &userInfo = {});
    std::optional<ProbeAnswer> runProbe();

    const QString bsdName_;
    mutable std::shared_mutex lock_;
    VXMediaController *controller_;
    QVariantMap probed_;
    VXMediaPtr parent_;  // held, as the parent holds its children; see detach
    std::vector<VXMediaPtr> children_;
    DiskProperties props_;
    QString where_, ioregName_, volName_, uuid_, vendor_, model_, virtualLocation_;
    std::atomic<uint64_t> size_{0};
    uint64_t blockCountFs_ = 0, blockAvail_ = 0;
    int64_t lastFSUpdate_ = 0;
    uint32_t attributes_ = kAttrInitial;
    uint32_t devBlockSize_ = 512, fsBlockSize_ = 0, volCaps_ = 0, fileCount_ = 0;
    int32_t fsType_ = kFsUnknown;
    std::atomic<uint32_t> transport_{0x80000000u | 1};
    std::atomic<uint32_t> opticalType_{kOpticalNone};
    QVariantMap values_;
    bool backingStoreFound_ = false;
    std::vector<std::weak_ptr<VXMedia>> backingStore_;
    QVariantMap statistics_;
    int64_t statisticsUntilMs_ = 0;
};

Q_DECLARE_METATYPE(VXMediaPtr)
