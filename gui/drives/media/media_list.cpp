/*
 * Collects the backend's device records into a working list and publishes it as the application's
 * drive list. A rebuild runs reset(), addMedia() for each record, then finish(), which fills in
 * mount data, filters, sorts, replaces list_ and emits didRefresh(). The lookups and filters read
 * list_, so during a rebuild they go on answering from the last finished one. Optical drive types
 * come from sysfs and udev files and are cached for the whole process until the next reset().
 */
#include "gui/drives/media/media_list.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_file_manager.h"
#include "engine/foundation/devices/mounts.h"
#include "engine/include/clone_target_info.h"
#include "engine/include/dev_info.h"
#include "gui/core/base/app_delegate.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace {

QString g_sysfs_root = "/sys";
QString g_udev_root = "/run/udev/data";
// Keyed by disk ID; a 0 answer is kept too, so a drive without a disc is not probed again within
// one rebuild.
std::map<QString, int> g_optical_cache;

// Without an application delegate the user counts as not expert.
bool isExpert() {
    SKAppDelegate *d = SKAppDelegate::shared();
    return d && d->is_expert();
}

// Takes the device number from sysfs and uses it to find udev's record: for "sr0" whose dev file
// holds "11:0", the record read is b11:0 in the udev data folder. Whatever can't be opened or read
// gives 0.
int probeOptical(const QString &diskID) {
    // Only the kernel's optical drives; a name is never a path.
    if (!diskID.startsWith("sr") || diskID.contains('/')) return 0;
    QFile devFile(g_sysfs_root + "/class/block/" + diskID + "/dev");
    if (!devFile.open(QIODevice::ReadOnly)) return 0;
    const QByteArray majorMinor = devFile.read(32).trimmed();
    // The text becomes part of a file name, so a slash in it would lead to another folder.
    if (majorMinor.isEmpty() || majorMinor.contains('/')) return 0;
    QFile record(g_udev_root + "/b" + QString::fromLatin1(majorMinor));
    if (!record.open(QIODevice::ReadOnly)) return 0;
    int type = 0;
    const QList<QByteArray> lines = record.read(1 << 20).split('\n');
    for (const QByteArray &line : lines) {
        // DVD and Blu-ray both count as 2 and end the search, while a CD line is only remembered,
        // because a DVD line may still follow it and must win.
        if (line == "E:ID_CDROM_MEDIA_DVD=1" || line == "E:ID_CDROM_MEDIA_BD=1") return 2;
        if (line == "E:ID_CDROM_MEDIA_CD=1") type = 1;
    }
    return type;
}

}  // namespace

MediaList *MediaList::sharedList() {
    static MediaList *shared = new MediaList;
    return shared;
}

int MediaList::opticalTypeForDiskID(const QString &diskID) {
    auto it = g_optical_cache.find(diskID);
    if (it != g_optical_cache.end()) return it->second;
    const int type = probeOptical(diskID);
    g_optical_cache.emplace(diskID, type);
    return type;
}

void MediaList::setOpticalRoots(const QString &sysfsRoot, const QString &udevDataRoot) {
    g_sysfs_root = sysfsRoot;
    g_udev_root = udevDataRoot;
    // Cached answers came from the old folders.
    g_optical_cache.clear();
}

// Leaves list_ alone, so views and lookups keep their drives until finish() swaps in the new ones.
void MediaList::reset() {
    temp_list_.clear();
    building_ = true;
    g_optical_cache.clear();
}

void MediaList::addMedia(const DevInfo &record) {
    if (MediaPtr m = Media::fromDevInfo(record)) temp_list_.push_back(std::move(m));
}

void MediaList::addMedia(const QByteArray &recordBytes) {
    if (MediaPtr m = Media::fromRecordBytes(recordBytes)) temp_list_.push_back(std::move(m));
}

// Works on temp_list_, so it has to run before finish() empties that list. When the mounted
// volumes can't be had, the children stay as their records made them.
void MediaList::updateVolumes() {
    const auto mounted = VXFileManager::mountedLocalVolumes();
    if (!mounted) return;
    for (const MediaPtr &device : temp_list_) {
        for (const MediaPtr &child : device->children()) {
            // A partition's record names its disk: match by its own kernel name.
            const QString part = sk_partition_path(child->dev(), child->start());
            // Cuts off "/dev/", so "/dev/loop0p1" is compared as "loop0p1". Without a partition
            // path the child's own disk ID is used.
            const QString id = part.isEmpty() ? child->diskID() : part.mid(5);
            auto it = std::find_if(mounted->begin(), mounted->end(),
                                   [&](const VXVolumeEntry &e) { return e.volumeDiskID == id; });
            if (it == mounted->end()) continue;
            child->setMountPath(it->volumePath);
            child->setName(VXFileManager::volumeNameAtPath(it->volumePath));
            child->setFreeSpace(int64_t(VXFileManager::volumeFreeSpaceAtPath(it->volumePath)));
        }
    }
}

// The mount data comes first, because it changes volume names and mount paths that the later steps
// and the listeners may read.
void MediaList::finish() {
    updateVolumes();
    MediaArray kept;
    for (const MediaPtr &device : temp_list_) {
        if (device->isCD()) continue;
        bool drop = false;
        // One such volume takes the whole drive out of the list, unless the user is an expert.
        for (const MediaPtr &child : device->children())
            if (child->isCompanyDisc() && !isExpert()) {
                drop = true;
                break;
            }
        if (!drop) kept.push_back(device);
    }
    // Stable, so drives that compare equal stay in the order the backend reported them.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const MediaPtr &a, const MediaPtr &b) { return a->compareName(*b) < 0; });
    list_ = std::move(kept);
    temp_list_.clear();
    building_ = false;
    // The old identifier must be saved before the new one is computed from the list_ just
    // replaced. After the first finish() has_previous_ is still false, so devicesChanged() can
    // report a change from the second one on.
    previous_id_ = current_id_;
    has_previous_ = has_current_;
    current_id_ = mediaListIdentifier();
    has_current_ = true;
    // Emitted last, so that a slot called directly sees the new list, the new identifiers and
    // rebuilding() already false.
    emit didRefresh();
}

// Built from the drives in list order; volumes are not visited.
QString MediaList::mediaListIdentifier() const {
    QString id;
    for (const MediaPtr &m : list_) id += m->displayName() + m->size_str() + m->busString() + ",";
    return id;
}

bool MediaList::devicesChanged() const {
    return has_previous_ && has_current_ && previous_id_ != current_id_;
}

// Tries each drive and then its volumes before the next drive; the first match wins, and nullptr
// means no match.
MediaPtr MediaList::mediaWithID(int32_t mediaID) const {
    for (const MediaPtr &d : list_) {
        if (d->media_id() == mediaID) return d;
        for (const MediaPtr &c : d->children())
            if (c->media_id() == mediaID) return c;
    }
    return nullptr;
}

MediaPtr MediaList::mediaWithDiskID(const QString &diskID) const {
    for (const MediaPtr &d : list_) {
        if (d->diskID() == diskID) return d;
        for (const MediaPtr &c : d->children())
            if (c->diskID() == diskID) return c;
    }
    return nullptr;
}

MediaPtr MediaList::mediaForFile(const QString &path) const {
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty()) return nullptr;
    const char *dev = fs_device_of_path_rotating(native.constData());
    if (!dev || !*dev) return nullptr;
    const QString device = QFile::decodeName(dev);
    for (const MediaPtr &d : list_)
        for (const MediaPtr &c : d->children())
            if (c->dev() == device) return c;
    return nullptr;
}

// The backend answers with CloneTargetInfo records laid end to end. A length that is no whole
// number of records is rejected entirely; an empty answer passes and gives an empty list.
MediaArray MediaList::cloneTargetMediaListForSource(const Media &source, bool expert,
                                                    bool avoidVirtual) {
    const QByteArray answer = MediaBackend::current()->cloneTargetList(source.media_id(), 1);
    if (answer.size() % qsizetype(sizeof(CloneTargetInfo)) != 0) {
        VXLog("Clone target answer of %lld bytes dropped", static_cast<long long>(answer.size()));
        return {};
    }
    MediaArray out;
    const qsizetype n = answer.size() / qsizetype(sizeof(CloneTargetInfo));
    for (qsizetype i = 0; i < n; ++i) {
        CloneTargetInfo info;
        // Copied out because the bytes at this offset need not be aligned for the struct.
        std::memcpy(&info, answer.constData() + i * qsizetype(sizeof info), sizeof info);
        const bool accepted =
            info.usability == kCloneTargetFine || (info.usability == kCloneTargetWarn && expert);
        if (!accepted) continue;
        MediaPtr m = mediaWithID(info.media_id);
        // The answer may name an ID that the current list doesn't hold, for example a drive that
        // finish() filtered out.
        if (!m || (avoidVirtual && m->isVirtual())) continue;
        if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
    }
    // When a drive and one of its volumes were both accepted, only the drive stays.
    std::erase_if(out, [&](const MediaPtr &m) {
        MediaPtr p = m->parent();
        return p && std::find(out.begin(), out.end(), p) != out.end();
    });
    return out;
}

// Media are compared by object, not by ID, so avoid must hold pointers taken from this list.
MediaArray MediaList::filteredMediaAvoiding(const MediaArray &avoid, bool avoidVirtual) const {
    auto avoided = [&](const MediaPtr &m) {
        return std::find(avoid.begin(), avoid.end(), m) != avoid.end();
    };
    MediaArray out;
    for (const MediaPtr &d : list_) {
        if ((avoidVirtual && d->isVirtual()) || avoided(d)) continue;
        if (avoid.empty() || d->children().empty()) {
            out.push_back(d);
            continue;
        }
        // Children are erased from a copy, since the drive itself is shared with list_ and its
        // other holders. If nothing was erased the original goes out, which keeps its identity for
        // pointer comparisons.
        MediaPtr c = d->copy();
        const size_t before = c->children().size();
        std::erase_if(c->children(), avoided);
        out.push_back(c->children().size() != before ? c : d);
    }
    return out;
}

// The handler returns true for what is to be left out. A rejected drive goes with its volumes,
// which are then not asked about; otherwise volumes are removed from a copy, as in
// filteredMediaAvoiding().
MediaArray MediaList::filteredMediaListUsingHandler(
    const std::function<bool(const Media &)> &reject) const {
    MediaArray out;
    for (const MediaPtr &d : list_) {
        if (reject(*d)) continue;
        MediaPtr c = d->copy();
        const size_t before = c->children().size();
        std::erase_if(c->children(), [&](const MediaPtr &m) { return reject(*m); });
        out.push_back(c->children().size() != before ? c : d);
    }
    return out;
}
