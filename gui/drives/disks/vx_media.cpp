/*
 * Keeps the state of one disk, partition or volume and merges what three sources say about it: the
 * scanned properties, the mount table and the probe helper. updateProperties(), setIsMounted() and
 * applyProbeAnswer() each write their share under lock_, and the later ones respect what a mount
 * has already settled. lock_ is not recursive, so methods copy what they need, release it, and
 * only then call other methods that lock, run statvfs() or post. Notifications go through the
 * controller and stop once detach() has cleared it.
 */
#include "gui/drives/disks/vx_media.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/foundation/devices/mounts.h"
#include "gui/drives/disks/disk_scan.h"
#include "gui/drives/disks/vx_media_controller.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>

#include <sys/statvfs.h>

#include <algorithm>
#include <mutex>

namespace {

QString opt_text(const std::optional<std::string> &s) {
    return s ? QString::fromStdString(*s) : QString();
}

}  // namespace

VXMedia::VXMedia(VXMediaController *controller, const DiskProperties &properties)
    : bsdName_(properties.value(diskprop::kName)), controller_(controller) {
    // Runs inside the constructor, where shared_from_this() does not work yet, so
    // updateProperties() must not post. It returns whether something changed and leaves the
    // announcement to its caller.
    updateProperties(properties);
}

bool VXMedia::updateProperties(const DiskProperties &p) {
    using namespace diskprop;
    std::unique_lock lock(lock_);
    // An unchanged map returns before anything is recomputed, so a repeated scan does not
    // overwrite the size that a mounted file system gave.
    if (p == props_) return false;
    props_ = p;
    size_ = p.value(kSize).toULongLong();
    bool ok = false;
    const uint32_t bs = p.value(kBlockSize).toUInt(&ok);
    // A missing, unreadable or zero block size becomes 512, which keeps later divisions by it
    // valid.
    devBlockSize_ = ok && bs ? bs : 512;
    opticalType_ = p.value(kOptical) == "1" ? 0 : kOpticalNone;
    // Needs the old attributes_ and fsType_, since the mounted and claimed bits survive and a
    // blank device is judged by the type known so far.
    attributes_ = vx_attributes_from_properties(p, attributes_, fsType_);
    transport_ = vx_transport_from_properties(p);
    if (attributes_ & kAttrRAIDVolume) {
        const QString uuid = p.value(kDmUuid);
        if (!uuid.isEmpty())
            values_["raiduuid"] = uuid;
        else
            values_.remove("raiduuid");
    } else {
        values_.remove("raiduuid");
    }
    // Names shown for the device: what udev or sysfs says, bounded already.
    vendor_ = p.value(kVendor);
    model_ = p.value(kModel);
    virtualLocation_ = p.value(kBackingFile);
    const QString serial = p.value(kSerial);
    // Only a whole disk gets this key; a partition's record can repeat the serial of its disk.
    if (!serial.isEmpty() && p.value(kWhole) == "1")
        values_["e_SerialNumber_"] = vendor_ + model_ + serial;
    ioregName_ = !model_.isEmpty()             ? model_
                 : !virtualLocation_.isEmpty() ? virtualLocation_
                                               : bsdName_;
    // Label and UUID are replaced only when the map has them, so values from elsewhere survive a
    // scan without a udev record.
    if (p.contains(kFsLabel)) volName_ = p.value(kFsLabel);
    if (p.contains(kFsUuid)) uuid_ = p.value(kFsUuid);
    // A file system that udev names is known before any probe.
    bool known = false;
    const int32_t code = vx_fs_code_for_mount_type(p.value(kFsType), &known);
    // A mounted device keeps the type its mount gave.
    if (known && !(attributes_ & kAttrMounted)) {
        fsType_ = code;
        // The bits above were worked out with the former type. A blank device first seen as
        // kFsUnknown was marked not mountable; once udev says "ext4" the code is 14 and the mark
        // has to go.
        if ((attributes_ & kAttrBlank) && fsType_ <= 32766) attributes_ &= ~kAttrNotMountable;
    }
    return true;
}

// Keeps both directions of the tree in step: the old parent loses this child and the new one gains
// it. A null parent only removes the link. The object must already be owned by a shared pointer.
void VXMedia::setParentDisk(const VXMediaPtr &parent) {
    VXMediaPtr old;
    {
        std::unique_lock lock(lock_);
        if (parent_ == parent) return;
        old = parent_;
        parent_ = parent;
    }
    // Called after the lock is released, because both calls lock the parent and may post a
    // notification whose handlers read this object.
    if (old) old->remChild(shared_from_this());
    if (parent) parent->addChild(shared_from_this());
}

void VXMedia::addChild(const VXMediaPtr &child) {
    bool added = false;
    {
        std::unique_lock lock(lock_);
        // An equal child is replaced in place without a notification, so adding the same device
        // twice leaves one entry.
        auto it = std::find_if(children_.begin(), children_.end(),
                               [&](const VXMediaPtr &c) { return c->isEqual(child.get()); });
        if (it == children_.end()) {
            children_.push_back(child);
            added = true;
        } else {
            *it = child;
        }
    }
    if (added) post("VezEDMediaNotificationChildChange", {{"add", QVariant::fromValue(child)}});
}

void VXMedia::remChild(const VXMediaPtr &child) {
    bool removed = false;
    {
        std::unique_lock lock(lock_);
        auto it = std::find_if(children_.begin(), children_.end(),
                               [&](const VXMediaPtr &c) { return c->isEqual(child.get()); });
        if (it != children_.end()) {
            children_.erase(it);
            removed = true;
        }
    }
    if (removed)
        post("VezEDMediaNotificationChildChange", {{"remove", QVariant::fromValue(child)}});
}

// Parent and child hold strong references to each other, so without this step the pair would not
// be freed. Clearing controller_ also makes later calls of post() do nothing. The former parent's
// list of children is not changed here.
void VXMedia::detach() {
    VXMediaPtr parent;
    std::vector<VXMediaPtr> kids;
    {
        std::unique_lock lock(lock_);
        parent.swap(parent_);
        kids.swap(children_);
        backingStore_.clear();
        controller_ = nullptr;
        attributes_ &= ~kAttrClaimed;
    }
    // Released after the lock: the last reference may be one of these.
    parent.reset();
    kids.clear();
}

// A record means mounted, null means unmounted. May be called again for a device that is already
// mounted, for instance after a remount with other flags; the fields are refreshed but the mounted
// notification is not repeated.
void VXMedia::setIsMounted(const MountRecord *r) {
    if (r) {
        bool known = false;
        const QString type = QString::fromUtf8(r->fs_type);
        int32_t code = vx_fs_code_for_mount_type(type, &known);
        if (!known) VXLog("VezED: Unknown filesystem '%s'.\n", r->fs_type);
        bool was = false;
        {
            std::unique_lock lock(lock_);
            was = attributes_ & kAttrMounted;
            // A file system served in user space names no type of its own:
            // what the probe found stays.
            if (known || fsType_ == kFsUnknown) fsType_ = code;
            attributes_ |= kAttrMounted | kAttrPermissions;
            // Code 8 is "cddafs": a mounted audio CD proves mountable, whatever its content
            // suggested.
            if (code == 8) attributes_ &= ~kAttrNotMountable;
            if (r->flags & FS_FLAG_RDONLY)
                attributes_ &= ~kAttrMountedRW;
            else
                attributes_ |= kAttrMountedRW;
            where_ = QString::fromUtf8(r->mount_point);
            fsBlockSize_ = uint32_t(r->block_size);
            blockAvail_ = r->blocks_avail;
        }
        // Takes lock_ itself, so the block above has to end first. It replaces the figures of the
        // mount record with fresh ones from statvfs().
        fsInfoUsingCache(false);
        {
            std::unique_lock lock(lock_);
            // Bit 0x8 comes from a probe that found a journal. An ext2 type (0) with that bit is
            // therefore shown as ext3 (1).
            if (fsType_ == 0 && (volCaps_ & 0x8)) fsType_ = 1;
        }
        if (!was) post("VezEDMediaNotificationMounted");
        return;
    }
    {
        std::unique_lock lock(lock_);
        // A device that was not mounted returns without a notification.
        if (!(attributes_ & kAttrMounted)) return;
        attributes_ &= ~(kAttrMounted | kAttrPermissions | kAttrMountedRW | kAttrCustomIcon);
        fsBlockSize_ = 0;
        blockCountFs_ = 0;
        blockAvail_ = 0;
        lastFSUpdate_ = 0;
        // While mounted, size_ held the size of the file system; the device's own size comes back
        // from the properties. fsType_ is left as it was.
        size_ = props_.value(diskprop::kSize).toULongLong();
        where_.clear();
    }
    fsInfoUsingCache(false);
    post("VezEDMediaNotificationUnmounted");
}

// Returns 0 after a refresh or when the cached figures are recent enough, 22 when there is neither
// a mount point nor a label, and otherwise the error of statvfs().
int VXMedia::fsInfoUsingCache(bool useCache) {
    auto self = shared_from_this();  // held for the refresh
    const int64_t now = QDateTime::currentSecsSinceEpoch();
    QString where;
    {
        std::unique_lock lock(lock_);
        if (useCache && now - lastFSUpdate_ < 15) return 0;
        // Stamped before the slow call, so that other threads asking with the cache in the next 15
        // seconds return at once instead of starting a second statvfs().
        lastFSUpdate_ = now;
        where = where_;
    }
    if (where.isEmpty()) {
        std::unique_lock lock(lock_);
        const QString label = props_.value(diskprop::kFsLabel);
        if (label.isEmpty()) return 22;
        volName_ = label;
    } else {
        struct statvfs vfs;
        // Runs without the lock, since statvfs() can block for long on a file system that does not
        // answer.
        if (statvfs(QFile::encodeName(where).constData(), &vfs) != 0) {
            // Copied at once, because later calls may change errno.
            const int e = errno;
            std::unique_lock lock(lock_);
            // Zero makes the cache stale, so the next call tries again without waiting 15 seconds.
            lastFSUpdate_ = 0;
            if (e != ENOENT) attributes_ &= ~kAttrVolumeAttrs;
            return e ? e : -1;
        }
        std::unique_lock lock(lock_);
        // f_blocks and f_bavail are counted in f_frsize units, so that is the size to store:
        // 262144 blocks of 4096 bytes make 1 GiB.
        fsBlockSize_ = uint32_t(vfs.f_frsize);
        blockCountFs_ = vfs.f_blocks;
        blockAvail_ = vfs.f_bavail;
        // Some file systems may report more free than total inodes; the test avoids an unsigned
        // wrap to a huge count.
        fileCount_ = uint32_t(vfs.f_files >= vfs.f_ffree ? vfs.f_files - vfs.f_ffree : 0);
        size_ = uint64_t(vfs.f_blocks) * vfs.f_frsize;
    }
    post("VezEDMediaNotificationUpdatedInfo");
    return 0;
}

// ---- Probe ----

bool VXMedia::shouldProbe() const {
    // Disk images are probed too: without udev nothing else names a loop
    // device's file system.
    return !isOptical();
}

// Runs the helper with the device name as its only argument and blocks the calling thread until it
// ends. Each failure, from a missing tool to a bad exit code, gives nullopt, so the caller cannot
// tell them apart.
std::optional<ProbeAnswer> VXMedia::runProbe() {
    VXMediaController *c;
    {
        std::shared_lock lock(lock_);
        c = controller_;
    }
    if (!c || !shouldProbe()) return std::nullopt;
    const QString tool = c->probeToolPath();
    if (tool.isEmpty()) return std::nullopt;
    QProcess p;
    p.setProgram(tool);
    p.setArguments({bsdName_});
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setStandardErrorFile(QProcess::nullDevice());
    p.setStandardInputFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForStarted(5000)) return std::nullopt;
    QByteArray out;
    // Read as it comes, never more than an answer may hold.
    while (p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(200);
        // Asks for one byte more than the limit allows. With 65536 bytes permitted, a 65537th
        // shows that the answer is too long, and the buffer does not grow beyond that.
        out += p.read(qint64(kProbeAnswerMax) + 1 - out.size());
        if (out.size() > qsizetype(kProbeAnswerMax)) {
            p.kill();
            p.waitForFinished(2000);
            return std::nullopt;
        }
        if (p.state() == QProcess::NotRunning) break;
        if (p.waitForFinished(0)) break;
    }
    p.waitForFinished(30000);
    // Collects what was still buffered when the helper ended. If this brings the extra byte,
    // probe_parse_answer() rejects the answer by its size.
    out += p.read(qint64(kProbeAnswerMax) + 1 - out.size());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
    // The device may have gone while the helper ran; its answer is then dropped.
    if (!c->mediaWithBSDName(bsdName_)) return std::nullopt;
    if (out.isEmpty()) return std::nullopt;
    return probe_parse_answer(reinterpret_cast<const uint8_t *>(out.constData()),
                              size_t(out.size()));
}

// A forced probe skips the tests for hidden, claimed and not mountable devices, but it still
// respects kAttrProbeBlocked.
void VXMedia::probe(bool force) {
    auto self = shared_from_this();
    const uint32_t bits = attributeFlags();
    if (force) {
        if (bits & kAttrProbeBlocked) return;
    } else {
        if (bits & (kAttrNoGUI | kAttrProbeBlocked)) return;
        if (claimedExclusive()) return;
        // A partition marked not mountable is skipped unless it is a RAID member. Whole disks are
        // probed in spite of the mark.
        if (!(bits & (kAttrWhole | kAttrRAIDMember)) && (bits & kAttrNotMountable)) return;
    }
    {
        std::unique_lock lock(lock_);
        // Tested again under the exclusive lock: two threads can both pass the checks above, and
        // only the first to arrive here may start the helper.
        if (attributes_ & kAttrProbeBlocked) return;
        attributes_ |= kAttrProbeBlocked;
    }
    std::optional<ProbeAnswer> answer = runProbe();
    if (!answer) {
        std::unique_lock lock(lock_);
        // Unblocks the device after a failure so that a later call can try again. On success
        // applyProbeAnswer() clears the bit.
        attributes_ &= ~kAttrProbeBlocked;
        return;
    }
    applyProbeAnswer(*answer);
}

void VXMedia::applyProbeAnswer(const ProbeAnswer &a) {
    // An answer without a type counts as unknown, while the map built below records only the keys
    // that were present.
    const uint32_t c = a.fstype ? *a.fstype : uint32_t(kFsUnknown);
    const bool journaled = a.journaled.value_or(false);
    QVariantMap probed;
    if (a.fstype) probed[kProbeKeyFsType] = uint(*a.fstype);
    if (a.journaled) probed[kProbeKeyJournaled] = *a.journaled;
    if (a.blessed) probed[kProbeKeyBlessed] = *a.blessed;
    if (a.uuid) probed[kProbeKeyUuid] = opt_text(a.uuid);
    if (a.name) probed[kProbeKeyName] = opt_text(a.name);
    {
        std::unique_lock lock(lock_);
        // Bit 0x8 of this pair is what setIsMounted() later reads to tell ext3 from ext2.
        if (journaled)
            volCaps_ |= 0x18;
        else
            volCaps_ &= ~0x18u;
        // Membership is recorded in the attribute bits only; fsType_ does not take the value
        // 0x8000.
        if (c == uint32_t(kFsRAIDMember)) {
            attributes_ |= kAttrRAIDMember | kAttrNotMountable;
        } else if (!(attributes_ & kAttrMounted) || c <= 32766) {
            // Reached when the device is not mounted or the probe found a real type, so an unknown
            // answer does not erase the type of a mounted one. Larger codes are clamped to
            // kFsUnknown.
            fsType_ = int32_t(std::min<uint32_t>(c, uint32_t(kFsUnknown)));
        }
        if (attributes_ & kAttrBlank) {
            if (fsType_ > 32766)
                attributes_ |= kAttrNotMountable;
            else
                attributes_ &= ~kAttrNotMountable;
        }
        if (a.uuid) uuid_ = opt_text(a.uuid);
        // Kept apart from volName_, which takes precedence in volumeName().
        if (a.name) values_["VezEDMediaProbedNameKey"] = opt_text(a.name);
        probed_ = probed;
        // Cleared in the same locked block that stores the results, so the next probe cannot start
        // before they are in place.
        attributes_ &= ~kAttrProbeBlocked;
    }
    post("VezEDMediaNotificationProbed");
    post("VezEDMediaNotificationUpdatedInfo");
}

QVariantMap VXMedia::probedAttributes() const {
    std::shared_lock lock(lock_);
    return probed_;
}

bool VXMedia::isBlessed() const {
    std::shared_lock lock(lock_);
    // Without a probe, or with an answer lacking the key, the empty variant converts to false.
    return probed_.value(kProbeKeyBlessed).toBool();
}

// ---- Backing stores ----

void VXMedia::discoverBackingStore() {
    auto self = shared_from_this();
    bool found;
    QStringList slaves;
    VXMediaController *c;
    {
        // Snapshot of the state, so that the walk below can ask the controller and other media
        // without holding this lock.
        std::shared_lock lock(lock_);
        found = backingStoreFound_;
        slaves = props_.value(diskprop::kSlaves).split(' ', Qt::SkipEmptyParts);
        c = controller_;
    }
    if (!c) return;
    if (!found && isLogicalVolume()) {
        std::vector<std::weak_ptr<VXMedia>> members;
        // Down through stacked devices (dm over md over partitions); at most
        // a few levels, and a loop in the graph ends at the visited set.
        QStringList todo = slaves, seen;
        // For a dm device over md0 over sda1 and sdb1, md0 is replaced by its own slaves and the
        // members become sda1 and sdb1.
        while (!todo.isEmpty() && seen.size() < 256) {
            const QString n = todo.takeFirst();
            if (seen.contains(n)) continue;
            seen << n;
            VXMediaPtr m = c->mediaWithBSDName(n);
            // The controller may not know this name; the walk then goes on with the others.
            if (!m) continue;
            if (m->isLogicalVolume())
                todo += m->properties().value(diskprop::kSlaves).split(' ', Qt::SkipEmptyParts);
            else
                members.push_back(m);
        }
        // With no member found the flag stays false, so a later call searches again. Members are
        // held weakly and are not kept alive by the volume.
        if (!members.empty()) {
            std::unique_lock lock(lock_);
            backingStore_ = std::move(members);
            backingStoreFound_ = true;
        }
    }
    if (!found) post("VezEDMediaNotificationUpdatedInfo");
}

// Gives the members of a volume once they are discovered, else the parent disk, else the object
// itself. Members that no longer exist are left out, so the list for a volume can be empty.
std::vector<VXMediaPtr> VXMedia::physicalBackingStore() const {
    std::shared_lock lock(lock_);
    if ((attributes_ & (kAttrRAIDVolume | kAttrCSVolume)) && backingStoreFound_) {
        std::vector<VXMediaPtr> out;
        for (const auto &w : backingStore_)
            if (auto m = w.lock()) out.push_back(m);
        return out;
    }
    if (parent_) return {parent_};
    return {std::const_pointer_cast<VXMedia>(shared_from_this())};
}

// The reverse of physicalBackingStore(): volumes that rest on this device or on one of its direct
// children. If sda1 backs dm-0, asking sda lists dm-0. A volume whose members are not yet
// discovered may answer with itself.
std::vector<VXMediaPtr> VXMedia::logicalVolumes() const {
    VXMediaController *c;
    {
        std::shared_lock lock(lock_);
        c = controller_;
    }
    if (!c) return {};
    std::vector<VXMediaPtr> mine = children();
    mine.push_back(std::const_pointer_cast<VXMedia>(shared_from_this()));
    std::vector<VXMediaPtr> out;
    for (const VXMediaPtr &m : c->media()) {
        if (!m->isLogicalVolume()) continue;
        for (const VXMediaPtr &b : m->physicalBackingStore())
            if (std::find(mine.begin(), mine.end(), b) != mine.end()) {
                out.push_back(m);
                // One matching member is enough, and stopping here keeps a volume with several
                // members from being listed twice.
                break;
            }
    }
    return out;
}

// A disk counts as a member when any partition below it does, found by recursion through the
// children.
bool VXMedia::isRAIDMember() const {
    if (attr(kAttrRAIDMember)) return true;
    for (const VXMediaPtr &c : children())
        if (c->isRAIDMember()) return true;
    return false;
}

QVariantMap VXMedia::ioStatistics() {
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    QString disk;
    {
        std::shared_lock lock(lock_);
        // Valid for one second. An empty result is not served from the cache, so a failed read is
        // tried again on the next call.
        if (!statistics_.isEmpty() && now < statisticsUntilMs_) return statistics_;
        // A partition reports the counters of its whole disk.
        disk = parent_ ? parent_->bsdName() : bsdName_;
    }
    VXMediaController *c;
    {
        std::shared_lock lock(lock_);
        c = controller_;
    }
    const QString root = c ? c->sysfsRoot() : QString();
    const QStringList f = vx_read_small_text(root + "/class/block/" + disk + "/stat", 512)
                              .split(' ', Qt::SkipEmptyParts);
    QVariantMap stats;
    // Newer kernels append further counters; those past the eleventh are ignored. With fewer, the
    // result is empty and the stored "Statistics" value is removed.
    if (f.size() >= 11) {
        static const char *const kKeys[] = {
            "Operations (Read)",  "Reads Merged",  "Sectors (Read)",  "Time (Read)",
            "Operations (Write)", "Writes Merged", "Sectors (Write)", "Time (Write)",
            "In Flight",          "Time (Busy)",   "Time (Weighted)"};
        for (int i = 0; i < 11; i++) stats[kKeys[i]] = f[i].toULongLong();
        // Holds the time the figures expire, one second ahead, not the time they were read.
        stats["__cdate"] = QDateTime::fromMSecsSinceEpoch(now + 1000);
    }
    std::unique_lock lock(lock_);
    statistics_ = stats;
    statisticsUntilMs_ = now + 1000;
    if (stats.isEmpty())
        values_.remove("Statistics");
    else
        values_["Statistics"] = stats;
    return stats;
}

QString VXMedia::iconName() const {
    std::shared_lock lock(lock_);
    const QString bus = props_.value(diskprop::kBus);
    if (attributes_ & (kAttrCD | kAttrDVD)) return "drive-optical";
    // The bus is tested before kAttrEjectable, because USB and loop devices carry that bit too and
    // would end up with the generic icon.
    if (bus == "usb") return "drive-removable-media-usb";
    if (bus == "mmc") return "media-flash";
    if (bus == "loop") return "media-optical-data";
    if (attributes_ & kAttrEjectable) return "drive-removable-media";
    return "drive-harddisk";
}

void VXMedia::setClaimedExclusive(bool claimed) {
    std::unique_lock lock(lock_);
    if (claimed)
        attributes_ |= kAttrClaimed;
    else
        attributes_ &= ~kAttrClaimed;
}

// A claim on a disk covers its partitions, but a claim on a partition does not cover the disk.
// parent() returns a copy, so no lock is held while climbing.
bool VXMedia::claimedExclusive() const {
    VXMediaPtr p = parent();
    if (p && p->claimedExclusive()) return true;
    return claimedByApplication();
}

// ---- Readers ----

QString VXMedia::ioRegistryName() const {
    std::shared_lock lock(lock_);
    return ioregName_;
}
VXMediaPtr VXMedia::parent() const {
    std::shared_lock lock(lock_);
    return parent_;
}
std::vector<VXMediaPtr> VXMedia::children() const {
    std::shared_lock lock(lock_);
    return children_;
}
size_t VXMedia::childCount() const {
    std::shared_lock lock(lock_);
    return children_.size();
}
DiskProperties VXMedia::properties() const {
    std::shared_lock lock(lock_);
    return props_;
}
uint32_t VXMedia::attributeFlags() const {
    std::shared_lock lock(lock_);
    return attributes_;
}
bool VXMedia::isWritable() const {
    const uint32_t b = attributeFlags();
    // Once mounted, the mount flags decide: a writable partition mounted read-only gives false.
    return (b & kAttrMounted) ? (b & kAttrMountedRW) : (b & kAttrWritable);
}
uint32_t VXMedia::blockSize() const {
    std::shared_lock lock(lock_);
    return (attributes_ & kAttrMounted) ? fsBlockSize_ : devBlockSize_;
}
int32_t VXMedia::fsType() const {
    std::shared_lock lock(lock_);
    return fsType_;
}
QString VXMedia::mountPoint() const {
    std::shared_lock lock(lock_);
    return where_;
}
uint64_t VXMedia::availableSize() {
    // Called before the lock is taken, since a refresh needs it exclusively. An unmounted device
    // gives 0, because setIsMounted() clears both factors.
    fsInfo();
    std::shared_lock lock(lock_);
    return uint64_t(fsBlockSize_) * blockAvail_;
}
uint64_t VXMedia::blockCount() const {
    std::shared_lock lock(lock_);
    // Counts file-system blocks when a mount has supplied them, otherwise device blocks: 1 GiB at
    // 512 bytes gives 2097152.
    if (blockCountFs_) return blockCountFs_;
    return devBlockSize_ ? size_.load() / devBlockSize_ : 0;
}
uint32_t VXMedia::fileCount() {
    fsInfo();
    std::shared_lock lock(lock_);
    return fileCount_;
}
// Prefers the known volume name, then the probed one, and refreshes only when both are empty. The
// inner block releases the read lock before that refresh.
QString VXMedia::volumeName() {
    {
        std::shared_lock lock(lock_);
        if (!volName_.isEmpty()) return volName_;
        const QString probed = values_.value("VezEDMediaProbedNameKey").toString();
        if (!probed.isEmpty()) return probed;
    }
    fsInfo();
    std::shared_lock lock(lock_);
    return volName_;
}
QString VXMedia::uuidString() const {
    std::shared_lock lock(lock_);
    return uuid_;
}
QString VXMedia::vendorName() const {
    std::shared_lock lock(lock_);
    return vendor_;
}
QString VXMedia::modelName() const {
    std::shared_lock lock(lock_);
    return model_;
}
QString VXMedia::virtualLocation() const {
    std::shared_lock lock(lock_);
    return virtualLocation_;
}
bool VXMedia::changeVolumeName(const QString &name) {
    VXMediaController *c;
    {
        std::shared_lock lock(lock_);
        c = controller_;
    }
    // The controller does the renaming; after detach() there is none and the answer is false.
    return c && c->renameMedia(shared_from_this(), name);
}
QVariant VXMedia::valueForKey(const QString &key) const {
    std::shared_lock lock(lock_);
    return values_.value(key);
}
void VXMedia::setValue(const QString &key, const QVariant &value) {
    std::unique_lock lock(lock_);
    // An invalid variant deletes the key instead of storing an empty entry.
    if (value.isValid())
        values_[key] = value;
    else
        values_.remove(key);
}
QString VXMedia::description() const {
    return QString("<%1 (%2), %3>")
        .arg(bsdName_)
        .arg(isMediaWritable() ? 'w' : 'r')
        .arg(QString::asprintf("%p", static_cast<const void *>(this)));
}

void VXMedia::nameDidChange(const QString &name) {
    {
        std::unique_lock lock(lock_);
        // Both names are set, so the fallback in volumeName() cannot bring back an older probed
        // name.
        volName_ = name;
        values_["VezEDMediaProbedNameKey"] = name;
    }
    fsInfoUsingCache(false);
}

// Must be called without lock_ held, as it locks to read the controller and handlers may call back
// into this object.
void VXMedia::post(const QString &name, const QVariantMap &userInfo) {
    VXMediaController *c;
    {
        std::shared_lock lock(lock_);
        c = controller_;
    }
    if (c) c->postNotification(name, shared_from_this(), userInfo);
}
