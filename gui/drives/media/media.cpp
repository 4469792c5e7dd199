#include "gui/drives/media/media.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_file_manager.h"
#include "engine/include/dev_info.h"
#include "gui/core/backend/backend.h"
#include "gui/core/extensions/sk_extensions.h"
#include "gui/drives/media/media_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cstring>
#include <optional>

namespace {

// A peer's char[N]: up to its first NUL or its end, and only valid UTF-8.
std::optional<QString> recordText(const void *field, size_t n) {
    const char *p = static_cast<const char *>(field);
    const size_t len = strnlen(p, n);
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = dec.decode(QByteArrayView(p, qsizetype(len)));
    if (dec.hasError()) return std::nullopt;
    return s;
}

// A text field that is set only when present and valid.
QString textOrNull(const void *field, size_t n) {
    auto s = recordText(field, n);
    return s ? *s : QString();
}

QString lastComponent(const QString &path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

QString tr(const char *key) {
    return VXLocalizedString(key);
}

class ProxyMediaBackend : public MediaBackend {
  public:
    int32_t deviceCommand(const char *selector, const QString &rawDevice) override {
        Backend *b = Backend::backend();
        if (!b) return -1;
        return b->sendInt(selector, {sklink::Value(rawDevice.toStdString())});
    }
    QByteArray cloneTargetList(int32_t mediaID, int32_t flags) override {
        Backend *b = Backend::backend();
        if (!b) return {};
        sklink::Result r = b->send("clone_target_list_for_source:flags:",
                                   {sklink::Value(mediaID), sklink::Value(flags)});
        if (!r.ok()) return {};
        const sklink::Bytes &bytes = r.value.as_bytes();
        return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
    }
};

MediaBackend *g_backend = nullptr;

void askRefresh() {
    MediaList::sharedList()->requestRefresh();
}

}  // namespace

MediaBackend::~MediaBackend() = default;

MediaBackend *MediaBackend::current() {
    static ProxyMediaBackend proxy;
    return g_backend ? g_backend : &proxy;
}

void MediaBackend::install(MediaBackend *backend) {
    g_backend = backend;
}

MediaPtr Media::fromRecordBytes(const QByteArray &bytes) {
    if (bytes.size() != qsizetype(sizeof(DevInfo))) {
        VXLog("Device record of %lld bytes dropped", static_cast<long long>(bytes.size()));
        return nullptr;
    }
    // Copied out: the peer's bytes carry no alignment.
    auto record = std::make_unique<DevInfo>();
    std::memcpy(record.get(), bytes.constData(), sizeof(DevInfo));
    return fromDevInfo(*record);
}

MediaPtr Media::fromDevInfo(const DevInfo &r) {
    auto m = std::make_shared<Media>();
    if (auto f = recordText(r.file, sizeof r.file); f && !f->isEmpty()) m->setFile(*f);
    if (auto v = recordText(r.virtual_path, sizeof r.virtual_path); v && !v->isEmpty())
        m->setVirtualPath(*v);
    if (auto n = recordText(r.name, sizeof r.name)) {
        QString name = *n;
        if (name.endsWith(" Media")) name.chop(6);
        m->setName(name);
    }
    m->setDev(textOrNull(r.dev, sizeof r.dev));
    char location[sizeof r.location + 1] = {};
    std::memcpy(location, r.location, strnlen(r.location, sizeof r.location));
    m->location_ = locationFromCString(location);
    char bus[sizeof r.bus + 1] = {};
    std::memcpy(bus, r.bus, strnlen(r.bus, sizeof r.bus));
    m->bus_ = busFromCString(bus);
    if (auto s = recordText(r.serial, sizeof r.serial); s && !s->isEmpty()) m->setSerial(*s);
    m->size_ = r.size;
    m->start_ = r.start;
    m->stop_ = r.stop;
    m->media_id_ = r.media_id;
    m->fs_type_ = r.fs_type;
    m->content_type_ = r.content_type;
    const int n = std::clamp<int32_t>(r.n_volumes, 0, kDevInfoMaxVolumes);
    for (int i = 0; i < n; ++i) {
        MediaPtr v = fromVolInfo(r.vol_info[i], m);
        if (!m->virtual_path_.isNull()) v->setVirtualPath(m->virtual_path_);
        m->children_.push_back(std::move(v));
    }
    m->whole_ = true;
    return m;
}

MediaPtr Media::fromVolInfo(const VolInfo &r, const MediaPtr &parent) {
    auto v = std::make_shared<Media>();
    v->setName(textOrNull(r.name, sizeof r.name));
    v->setDev(textOrNull(r.dev, sizeof r.dev));
    v->setHfsName(textOrNull(r.hfs_name, sizeof r.hfs_name));
    v->parent_ = parent;
    v->size_ = r.size;
    v->start_ = r.start;
    v->stop_ = r.stop;
    v->media_id_ = r.media_id;
    v->fs_type_ = r.fs_type;
    if (parent) {
        v->bus_ = parent->bus_;
        v->location_ = parent->location_;
    }
    v->os_ = uint8_t(r.os & 0xff);
    v->whole_ = false;
    return v;
}

MediaPtr Media::fromVolume(const QString &volumePath, const QString &volumeDiskID) {
    auto v = std::make_shared<Media>();
    v->setMountPath(volumePath);
    v->setName(VXFileManager::volumeNameAtPath(volumePath));
    v->setHfsName(v->name_);
    v->setDev("/dev/" + volumeDiskID);
    v->size_ = int64_t(VXFileManager::volumeSizeAtPath(volumePath));
    return v;
}

MediaPtr Media::fromPath(const QString &path) {
    auto vol = VXFileManager::volumeAtPath(path);
    if (!vol) {
        VXLog("Couldn't get volume info for path: %s", path.toUtf8().constData());
        return nullptr;
    }
    return fromVolume(vol->volumePath, vol->volumeDiskID);
}

MediaPtr Media::copy() const {
    return std::make_shared<Media>(*this);
}

int32_t Media::busFromCString(const char *text) {
    if (!text || !*text) return kBusUnknown;
    static const struct {
        const char *text;
        int32_t code;
    } kExact[] = {
        {"SATA", kBusSATA},
        {"ATA", kBusATA},
        {"ATAPI", kBusATAPI},
        {"Disk Image", kBusDiskImage},
        {"Striped RAID", kBusStripedRAID},
        {"Mirrored RAID", kBusMirroredRAID},
        {"Concatenated RAID", kBusConcatRAID},
    };
    for (const auto &e : kExact)
        if (std::strcmp(text, e.text) == 0) return e.code;
    if (std::strncmp(text, "SCSI", 4) == 0) return kBusSCSI;
    static const struct {
        const char *text;
        int32_t code;
    } kLater[] = {
        {"SAS", kBusSAS},   {"FireWire", kBusFireWire},
        {"USB", kBusUSB},   {"Secure Digital", kBusSecureDigital},
        {"PCI", kBusPCI},   {"SD", kBusSecureDigital},
        {"NVMe", kBusNVMe}, {"Virtio", kBusVirtio},
    };
    for (const auto &e : kLater)
        if (std::strcmp(text, e.text) == 0) return e.code;
    VXLog("Unknown bus: %s", text);
    return kBusUnknown;
}

int32_t Media::locationFromCString(const char *text) {
    return text && std::strcmp(text, "External") == 0 ? 1 : 0;
}

QString Media::fname() const {
    if (is_file_) return lastComponent(file_);
    return name_;
}

QString Media::displayName() const {
    if (is_file_) return fname();
    if (isVirtual() && whole_ && !virtual_path_.isEmpty()) return lastComponent(virtual_path_);
    // An empty text in a record is no name.
    if (!hfs_name_.isEmpty()) return hfs_name_;
    if (!name_.isEmpty()) return name_;
    const QString f = fname();
    if (!f.isEmpty()) return f;
    return "(Unknown)";
}

QString Media::diskID() const {
    return lastComponent(dev_);
}

QByteArray Media::cdev() const {
    return QFile::encodeName(dev_);
}

QString Media::fdev() const {
    return is_file_ ? file_ : dev_;
}

QString Media::busString() const {
    if (is_file_) return QString("");
    static const char *const kTexts[] = {
        "SATA",
        "ATA",
        "USB",
        "FireWire",
        "ATAPI",
        "Disk Image",
        "Striped RAID",
        "Mirrored RAID",
        "Concatenated RAID",
        "SCSI",
        "Serial Attached SCSI",
        "Secure Digital",
        "PCI",
        "Unknown",
        "NVMe",
        "Virtio",
    };
    if (bus_ < 0 || bus_ >= int32_t(std::size(kTexts))) return tr("Unknown");
    return tr(kTexts[bus_]);
}

QString Media::locationString() const {
    if (is_file_) return tr("File");
    return tr(location_ == 1 ? "External" : "Internal");
}

namespace {
struct FsText {
    int32_t code;
    const char *shortText;
    const char *longText;
};
const FsText kFsTexts[] = {
    {48, "HFS", "Volume using Apple's HFS file system format"},
    {49, "HFS Std", "Volume using Apple's old HFS Standard file system format"},
    {50, "HFS+", "Volume using Apple's traditional HFS Plus file system format"},
    {64, "FAT", "Volume using Windows/DOS FAT file system foramt"},
    {65, "FAT12", "Volume using Windows/DOS FAT12 file system format"},
    {66, "FAT16", "Volume using Windows/DOS FAT16 file system format"},
    {67, "FAT32", "Volume using FAT32 file system format"},
    {68, "ExFAT", "Volume using ExFAT file system format"},
    {81, "NTFS", "Volume using Windows/NT NTFS file system format"},
};
const FsText *fsText(int32_t code) {
    for (const auto &e : kFsTexts)
        if (e.code == code) return &e;
    return nullptr;
}
}  // namespace

QString Media::fs_type_str() const {
    const FsText *e = fsText(fs_type_);
    return tr(e ? e->shortText : "Unknown");
}

QString Media::long_fs_type_str() const {
    const FsText *e = fsText(fs_type_);
    return tr(e ? e->longText : "Missing or damaged volume, or one with an unknown format");
}

QString Media::content_str() const {
    if (!whole_) return fs_type_str();
    switch (content_type_) {
        case 1:
            return tr("Apple Partitions");
        case 2:
            return tr("GUID Partitions");
        case 3:
            return tr("MBR Partitions");
        case 4:
            return fs_type_str();
        case 5:
            return QString("");
        case 11:
            return tr("Striped RAID");
        case 12:
            return tr("Mirror RAID");
        case 13:
            return tr("Concat RAID");
        default:
            return tr("Unknown");
    }
}

QString Media::long_content_str() const {
    if (!whole_) return long_fs_type_str();
    switch (content_type_) {
        case 1:
            return tr("Drive partitioned into volumes using the Apple Partition Map scheme");
        case 2:
            return tr("Drive partitioned into volumes using the GUID Partition Map scheme");
        case 3:
            return tr(
                "Drive partitioned into volumes using the MBR Partition Map scheme "
                "(Windows/DOS)");
        case 4:
            return tr("Drive containing just a volume of type %@ (no partition map)")
                .replace("%@", fs_type_str());
        case 11:
            return tr("A set of drives or volumes set up to act as a striped RAID (RAID-0)");
        case 12:
            return tr("A set of drives or volumes set up to act as a mirrored RAID (RAID-1)");
        case 13:
            return tr("A set of drives or volumes set up to act as a concatenated RAID");
        default:
            return tr("Drive with unknown content.");
    }
}

QString Media::size_str() const {
    return SKExtensions::stringWithFormattedSize(uint64_t(size_));
}

QString Media::free_str() const {
    return SKExtensions::stringWithFormattedSize(uint64_t(free_space_));
}

QString Media::name_size() const {
    return QString("%1 (%2)").arg(name_, size_str());
}

QString Media::information() const {
    if (is_file_) return file_;
    return QString("%1 %2 %3").arg(dev_, locationString(), busString());
}

QString Media::description() const {
    return QString(
               "Media %1 {name: %2, media_id: %3, dev: %4, bus: %5, size_str: %6, free_str: "
               "%7, location: %8, name_size: %9, information: %10, hfs_name: %11, "
               "mount_path: %12, size: %13, free: %14, start: %15, stop: %16, os: %17, "
               "whole: %18, file: %19, # children: %20}")
        .arg(QString::asprintf("%p", static_cast<const void *>(this)), name_)
        .arg(media_id_)
        .arg(dev_, busString(), size_str(), free_str(), locationString(), name_size(),
             information())
        .arg(hfs_name_, mount_path_)
        .arg(size_)
        .arg(free_space_)
        .arg(start_)
        .arg(stop_)
        .arg(int(os_))
        .arg(int(whole_))
        .arg(file_)
        .arg(children_.size());
}

int Media::compareName(const Media &other) const {
    return QString::compare(displayName(), other.displayName(), Qt::CaseSensitive);
}

bool Media::isHFSVolume() const {
    return !whole_ && fs_type_ >= 48 && fs_type_ <= 50;
}

int Media::opticalType() const {
    return MediaList::opticalTypeForDiskID(diskID());
}

bool Media::isCompanyDisc() const {
    return opticalType() != 0 && displayName().contains("Skarvel", Qt::CaseInsensitive);
}

bool Media::isiPod() const {
    if (whole_) return displayName().contains("iPod");
    MediaPtr p = parent();
    return p && p->displayName().contains("iPod");
}

bool Media::isMounted() const {
    return !whole_ && !mount_path_.isEmpty() && QFileInfo(mount_path_).isDir();
}

bool Media::mount() {
    if (whole_ || isMounted()) return false;
    if (MediaBackend::current()->deviceCommand("mount:", dev_) != 0) {
        VXLog("Could not mount %s", dev_.toUtf8().constData());
        return false;
    }
    askRefresh();
    return true;
}

bool Media::unmount() {
    if (whole_ || !isMounted()) return false;
    if (MediaBackend::current()->deviceCommand("unmount:", dev_) != 0) {
        VXLog("Could not unmount %s", dev_.toUtf8().constData());
        return false;
    }
    askRefresh();
    return true;
}

bool Media::unmountAllVolumes() {
    if (!whole_) return false;
    for (const MediaPtr &c : children_)
        if (c->isMounted() && !c->unmount()) return false;
    return true;
}

MediaArray Media::mountedChildren() const {
    MediaArray out;
    if (!whole_) return out;
    for (const MediaPtr &c : children_)
        if (c->isMounted()) out.push_back(c);
    return out;
}

bool Media::eject() {
    if (!whole_) {
        MediaPtr p = parent();
        return p && p->eject();
    }
    if (!unmountAllVolumes()) return false;
    if (MediaBackend::current()->deviceCommand("eject:", dev_) != 0) {
        VXLog("Could not eject %s", dev_.toUtf8().constData());
        return false;
    }
    askRefresh();
    return true;
}

QString Media::iconPath() const {
    const QString path = is_file_ ? file_ : mount_path_;
    return !path.isEmpty() && QFileInfo::exists(path) ? path : QString();
}

QString Media::iconName() const {
    if (isVirtual()) return "application-x-raw-disk-image";
    if (isDVD() || isCD()) return "drive-optical";
    if (bus_ == kBusSCSI) return "drive-harddisk-scsi";
    if (bus_ == kBusFireWire) return "drive-harddisk-ieee1394";
    if (bus_ == kBusUSB) return "drive-removable-media";
    if (location_ == 1) return "drive-removable-media";
    return "drive-harddisk";
}

int64_t Media::estimated_space_for_scan_type(unsigned scanType) const {
    constexpr int64_t kBase = 20971520;
    // Wraps like the signed span it stands for instead of overflowing.
    const int64_t span = int64_t(uint64_t(stop_) - uint64_t(start_));
    switch (scanType) {
        case 1:
            return span / 200 + kBase;
        case 2:
        case 3:
            return span / 100 + kBase;
        default:
            return kBase;
    }
}

int64_t Media::min_space_for_scan_type(unsigned scanType) const {
    const int64_t e = estimated_space_for_scan_type(scanType);
    return e == -1 ? -1 : e / 5;
}

NewDiskImageMedia::NewDiskImageMedia() {
    bus_ = kBusUnknown;
    whole_ = true;
}

MediaPtr NewDiskImageMedia::copy() const {
    return std::make_shared<NewDiskImageMedia>(*this);
}

QString NewDiskImageMedia::fname() const {
    return lastComponent(file_);
}

QString NewDiskImageMedia::displayName() const {
    if (is_file_) return tr("New Disk Image File (%@)").replace("%@", fname());
    return tr("New Disk Image File");
}

QString NewDiskImageMedia::iconName() const {
    return "application-x-raw-disk-image";
}

QString sk_partition_path(const QString &diskDev, int64_t startBytes, const QString &sysfsBlock) {
    if (!diskDev.startsWith("/dev/") || startBytes <= 0 || startBytes % 512) return QString();
    const QString disk = diskDev.mid(5);
    if (disk.isEmpty() || disk.contains('/') || disk.startsWith('.')) return QString();
    const QDir dir(sysfsBlock + "/" + disk);
    for (const QString &part : dir.entryList({disk + "*"}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(dir.filePath(part + "/start"));
        if (!f.open(QIODevice::ReadOnly)) continue;
        bool ok = false;
        const qint64 sector = QString::fromLatin1(f.read(32)).trimmed().toLongLong(&ok);
        if (ok && sector * 512 == startBytes) return "/dev/" + part;
    }
    return QString();
}
