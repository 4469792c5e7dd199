/*
 * Keeps the temporary storage location and the list of scans the backend reports, and judges
 * whether other folders could serve as the location. Calls to the running backend go through an
 * SKWorkspaceBackend, and volume facts through figures(), so both can be supplied from outside.
 * initialSetup picks and verifies a location, hands it to setLocation and then loads the scans;
 * after that, each refresh of the media list runs updateScans again. The source and scan type
 * providers feed the space checks, which fall back to no source and no scan type when they are not
 * set.
 */
#include "gui/settings/workspace/sk_workspace.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_file_manager.h"
#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/devices/mounts.h"
#include "gui/core/backend/backend.h"
#include "gui/core/extensions/sk_extensions.h"
#include "gui/drives/media/media_list.h"
#include "gui/core/store/recovery_environment.h"
#include "gui/core/store/sk_user_defaults.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QFile>
#include <QFileInfo>
#include <QStringConverter>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

SKWorkspaceBackend::~SKWorkspaceBackend() = default;

namespace {

// The instance constructed last, not owned here; nullptr before the first one and after that one
// is destroyed.
SKWorkspace *g_workspace = nullptr;

// The backend used when the constructor is given none. It looks up Backend::backend() on every
// call instead of keeping the pointer, so it copes with a proxy that appears later or goes away.
class ProxyWorkspaceBackend : public SKWorkspaceBackend {
  public:
    int32_t setWorkspaceLocation(const QString &path) override {
        Backend *b = Backend::backend();
        // Any value but 0 counts as failure in setLocation, so without a backend the location
        // stays as it was.
        if (!b) return -1;
        return b->sendInt("set_workspace_location:", {sklink::Value(path.toStdString())});
    }
    QByteArray scansInfo() override {
        Backend *b = Backend::backend();
        if (!b) return {};
        sklink::Result r = b->send("scans_info");
        if (!r.ok()) return {};
        const sklink::Bytes &bytes = r.value.as_bytes();
        // Makes a deep copy, which must outlive the result r that owns the bytes.
        return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
    }
    QString logFileName(int64_t n) override {
        Backend *b = Backend::backend();
        if (!b) return {};
        sklink::Result r = b->send("get_log_filename_immediate:", {sklink::Value(int32_t(n))});
        if (!r.ok()) return {};
        return QString::fromStdString(r.value.as_string());
    }
};

// Reads the figures from the mounted file system that holds the path. No value means that the path
// is empty or could not be queried, which verifyLocation treats as an incompatible file system
// unless that check is skipped.
std::optional<SKVolumeFigures> realFigures(const QString &path) {
    const QByteArray p = QFile::encodeName(path);
    MountRecord rec;
    if (p.isEmpty() || statfs_up(p.constData(), &rec) != 0) return std::nullopt;
    SKVolumeFigures f;
    const size_t devLen = strnlen(rec.device, sizeof rec.device);
    // The disk ID is the device name without its "/dev/" prefix: "/dev/sda1" gives "sda1". Sources
    // with no such device, as tmpfs has, leave it empty, and an empty ID matches no drive.
    if (devLen > 5 && strncmp(rec.device, "/dev/", 5) == 0)
        f.diskID = QString::fromUtf8(rec.device + 5, qsizetype(devLen - 5));
    f.fsType = QString::fromUtf8(rec.fs_type, qsizetype(strnlen(rec.fs_type, sizeof rec.fs_type)));
    f.readOnly = (rec.flags & FS_FLAG_RDONLY) != 0;
    f.freeBytes = fs_free_bytes(p.constData());
    return f;
}

// "%@" filled in order.
QString fill(QString format, const QStringList &args) {
    for (const QString &a : args) {
        const qsizetype at = format.indexOf("%@");
        if (at < 0) break;
        format.replace(at, 2, a);
    }
    return format;
}

// Callers that only want the verdict pass a null reason.
void say(QString *reason, const char *text) {
    if (reason) *reason = VXLocalizedString(text);
}

// Uses lstat, so a link to a folder is not accepted as a folder.
bool isRealFolder(const QString &path) {
    struct stat st;
    const QByteArray p = QFile::encodeName(path);
    return !p.isEmpty() && lstat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool readOnlyVolume(const QString &path) {
    const int64_t flags = fs_flags(QFile::encodeName(path).constData());
    // A negative result means the flags are unknown, and that is not taken as read-only.
    return flags >= 0 && (flags & FS_FLAG_RDONLY);
}

// Makes the folder (0700) when missing; true when a real folder of ours is
// there. A link or anything else planted at the name is never followed.
bool makePrivateFolder(const QString &path) {
    const QByteArray p = QFile::encodeName(path);
    // Creating first and looking only after EEXIST leaves no gap between a check and the mkdir in
    // which something else could take the name.
    if (mkdir(p.constData(), 0700) == 0) return true;
    if (errno != EEXIST) {
        VXLog("Can't mkdir %s (%s)", p.constData(), strerror(errno));
        return false;
    }
    struct stat st;
    if (lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        VXLog("Not using %s: it is not a folder", p.constData());
        return false;
    }
    return true;
}

// Asked in both directions, because either ID may be the whole disk and the other a part of it.
// Only an answer of 1 counts as a match, and an empty ID never matches.
bool sameDrive(const QString &a, const QString &b) {
    if (a.isEmpty() || b.isEmpty()) return false;
    const QByteArray da = QFile::encodeName("/dev/" + a), db = QFile::encodeName("/dev/" + b);
    return dev_disk_carries(da.constData(), db.constData()) == 1 ||
           dev_disk_carries(db.constData(), da.constData()) == 1;
}

// A source that is not a device node gets an empty ID, so the drive comparisons don't apply to it.
QString sourceDiskID(const Media &source) {
    return source.dev().startsWith("/dev/") ? source.diskID() : QString();
}

}  // namespace

SKWorkspace *SKWorkspace::workspace() {
    return g_workspace;
}

// Not a plain getter: outside the recovery environment it creates the default folder and its
// parents when they are missing, and it does so for location(), displayNameAtPath and the other
// callers too. In the recovery environment it looks for the storage volume on the disk that holds
// "/". A candidate on a read-only volume gives way to kFallbackLocation, and that in turn to the
// system's temporary folder.
QString SKWorkspace::defaultLocation() {
    QString candidate;
    if (sk_recovery_environment()) {
        const QString root = VXFileManager::diskIDByStrippingSlice(VXFileManager::diskIDAtPath("/"));
        candidate = kFallbackLocation;
        if (auto vols = VXFileManager::mountedLocalVolumes()) {
            for (const VXVolumeEntry &v : *vols) {
                // The name alone is not enough: a volume of the same name on another disk must not
                // be picked, so the disk has to match the root's as well.
                if (VXFileManager::volumeNameAtPath(v.volumePath) == kStorageVolumeName &&
                    VXFileManager::diskIDByStrippingSlice(v.volumeDiskID) == root) {
                    candidate = v.volumePath.isEmpty() ? QString(kFallbackLocation) : v.volumePath;
                    break;
                }
            }
        }
    } else {
        candidate = Backend::defaultWorkspaceLocation();
        const QString base = QFileInfo(candidate).path();
        // mkpath makes only the parents; the last folder is left to makePrivateFolder, which sets
        // its mode and refuses links.
        if (!QDir().mkpath(base) || !makePrivateFolder(candidate)) {
            // The name stays what it is so that verification refuses it;
            // nothing is made through whatever sits there.
            return candidate;
        }
    }
    if (!readOnlyVolume(candidate)) return candidate;
    if (!readOnlyVolume(kFallbackLocation)) return kFallbackLocation;
    return QDir::tempPath();
}

QString SKWorkspace::displayNameAtPath(const QString &path) {
    const QString def = defaultLocation();
    if (path.startsWith(def)) return VXFileManager::volumeNameAtPath(path);
    if (path == "/") return VXFileManager::volumeNameAtPath(path);
    return QFileInfo(path).fileName();
}

// The match is exact and case-sensitive, so any type not listed here is refused, an empty one
// included.
bool SKWorkspace::isCompatibleFileSystem(const QString &fsType) {
    static const QStringList ok{"ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "jfs", "zfs", "tmpfs"};
    return ok.contains(fsType);
}

bool SKWorkspace::isVolumeAtPathFormattable(const QString &) {
    return false;
}

SKWorkspace::SKWorkspace(SKWorkspaceBackend *backend, QObject *parent)
    : QObject(parent), backend_(backend) {
    // A backend passed in stays owned by the caller and must outlive this object; own_backend_
    // holds only the default one.
    if (!backend_) {
        own_backend_ = std::make_unique<ProxyWorkspaceBackend>();
        backend_ = own_backend_.get();
    }
    g_workspace = this;
    // A media refresh can come with new scans, so the list is fetched again each time.
    connect(MediaList::sharedList(), &MediaList::didRefresh, this, &SKWorkspace::updateScans);
}

SKWorkspace::~SKWorkspace() {
    // A newer instance may have taken the global pointer, and destroying an older one must not
    // clear it.
    if (g_workspace == this) g_workspace = nullptr;
}

void SKWorkspace::setVolumeFiguresProvider(
    std::function<std::optional<SKVolumeFigures>(const QString &)> f) {
    figures_ = std::move(f);
}

void SKWorkspace::setCurrentSourceProvider(std::function<MediaPtr()> source,
                                           std::function<unsigned()> scanType) {
    source_ = std::move(source);
    scan_type_ = std::move(scanType);
}

std::optional<SKVolumeFigures> SKWorkspace::figures(const QString &path) const {
    // A provider replaces the real lookup completely; when it returns no value, realFigures is not
    // tried.
    return figures_ ? figures_(path) : realFigures(path);
}

void SKWorkspace::initialSetup() {
    if (!sk_recovery_environment()) {
        QString loc = SKUserDefaults::standardUserDefaults()->objectForKey(kLocationKey).toString();
        // A stored location that no longer passes is replaced by the default, which is then
        // verified like any other. No scan type is given, so only the general checks run and not
        // the space needs of a particular scan.
        if (loc.isEmpty() || verifyLocation(loc, kNoScanType, nullptr) != kValid) loc = defaultLocation();
        QString why;
        if (verifyLocation(loc, kNoScanType, nullptr, &why) == kValid)
            setLocation(loc);
        else
            VXLog("Not using the workspace location %s: %s", loc.toUtf8().constData(),
                  why.toUtf8().constData());
    }
    updateScans();
}

QString SKWorkspace::location() const {
    // A null string means that no location has been set yet, so the default stands in without
    // being stored.
    return location_.isNull() ? defaultLocation() : location_;
}

QString SKWorkspace::directory() const {
    return QDir(location()).filePath(folderName());
}

QString SKWorkspace::displayName() const {
    return displayNameAtPath(location());
}

void SKWorkspace::setLocation(const QString &path) {
    // The null test lets the first call through to the backend whatever the path is.
    if (!location_.isNull() && path == location_) return;
    // The backend must accept the path before anything changes here. On failure the old location,
    // the stored default and the listeners stay untouched.
    if (backend_->setWorkspaceLocation(path) != 0) {
        VXLog("Failed to setLocation: %s", path.toUtf8().constData());
        return;
    }
    location_ = path;
    SKUserDefaults *ud = SKUserDefaults::standardUserDefaults();
    ud->setObject(path, kLocationKey);
    ud->synchronize();
    emit locationDidChange();
}

// Runs the checks in order and stops at the first that fails, so reason names only that one; on
// kValid it is left unchanged. Later steps rely on earlier ones, such as the folder being real
// before its volume is examined.
int32_t SKWorkspace::verifyLocation(const QString &path, unsigned scanType, const MediaPtr &source,
                                    QString *reason) const {
    if (!isRealFolder(path)) {
        say(reason, "This location no longer exists.");
        return kInvalid;
    }
    const std::optional<SKVolumeFigures> f = figures(path);
    const QString disk = f ? f->diskID : QString();
    // For a source that is not a whole drive, its own volume is ruled out first. The check below
    // would also concern the drive, but this one doesn't depend on dev_disk_carries.
    if (source && !source->whole()) {
        const QString src = sourceDiskID(*source);
        if (!disk.isEmpty() && disk == src) {
            say(reason, "This location is on the same drive as the volume selected for scanning.");
            return kInvalid;
        }
    }
    if (source && verifyLocationRelativeToSource(path, *source, reason) != kValid) return kInvalid;
    // The fallback folder in the recovery environment is exempt from the file system and write
    // checks, but not from those for nesting and free space.
    if (!shouldSkipFormattingForPath(path)) {
        if (isVolumeAtPathFormattable(path)) {
            say(reason, "This location has an incompatible file system (erase required).");
            return kEraseRequired;
        }
        if (!f || !isCompatibleFileSystem(f->fsType)) {
            say(reason, "This location has an incompatible file system.");
            return kInvalid;
        }
        // Both tests are needed: a writable volume can still hold a folder this user may not write
        // to.
        if (f->readOnly || access(QFile::encodeName(path).constData(), W_OK) != 0) {
            say(reason, "This location is read-only.");
            return kInvalid;
        }
    }
    // Whole path components are compared, so a folder whose name merely contains folderName()
    // passes.
    if (path.split('/', Qt::SkipEmptyParts).contains(folderName())) {
        say(reason, "This location is within an existing temporary storage location directory.");
        return kInvalid;
    }
    // Unknown or negative free space counts as 0 and so fails the minimum.
    const int64_t free = f ? std::max<int64_t>(f->freeBytes, 0) : 0;
    if (free < kMinimumFreeSpace) {
        if (reason)
            *reason = fill(VXLocalizedString("This location must have %@ free space available, but only has %@."),
                           {SKExtensions::stringWithFormattedSize(uint64_t(kMinimumFreeSpace)),
                            SKExtensions::stringWithFormattedSize(uint64_t(free))});
        return kInvalid;
    }
    // Without a scan type there is no need to measure against, and the general minimum above is
    // enough.
    if (scanType == kNoScanType) return kValid;
    const int64_t est = source ? source->estimated_space_for_scan_type(scanType) : 0;
    // With a scan type but no source the need is 0, so the location passes.
    const int64_t min = source ? source->min_space_for_scan_type(scanType) : 0;
    if (free >= min) return kValid;
    if (reason)
        *reason = fill(VXLocalizedString("This location does not have enough free space for %@ (%@ required)."),
                       {scan_type_name(int32_t(scanType)),
                        SKExtensions::stringWithFormattedSize(uint64_t(std::max<int64_t>(est, 0)))});
    return kInvalid;
}

// Covers other volumes of the source's drive, not just the source itself. Unknown figures are not
// a refusal here; verifyLocation judges them later.
int32_t SKWorkspace::verifyLocationRelativeToSource(const QString &path, const Media &source,
                                                    QString *reason) const {
    const std::optional<SKVolumeFigures> f = figures(path);
    if (f && sameDrive(f->diskID, sourceDiskID(source))) {
        say(reason, source.whole()
                        ? "This location must be on a separate physical drive from the drive selected for scanning."
                        : "This location must be on a separate physical drive from the volume selected for scanning.");
        return kInvalid;
    }
    return kValid;
}

bool SKWorkspace::shouldSkipFormattingForPath(const QString &path) const {
    return sk_recovery_environment() && path == kFallbackLocation;
}

bool SKWorkspace::path_contains_workspace_dir(const QString &path) {
    // Links resolved as far as the path exists; the rest as written.
    QString p = QDir::cleanPath(QDir(path).absolutePath());
    QString rest;
    // Moves missing components from p to rest until something exists. If only /data exists,
    // /data/new/x ends with p as "/data" and rest as "new/x". This is needed because
    // canonicalFilePath returns an empty string for a path that doesn't exist.
    while (!p.isEmpty() && !QFileInfo::exists(p) && p != "/") {
        rest = QFileInfo(p).fileName() + (rest.isEmpty() ? "" : "/" + rest);
        p = QFileInfo(p).path();
    }
    const QString resolved = QFileInfo(p).canonicalFilePath() + "/" + rest;
    return resolved.split('/', Qt::SkipEmptyParts).contains(folderName());
}

// Takes the needs from the current source and scan type. Without a source both become 0, so
// free_space_adequate finds any volume sufficient.
void SKWorkspace::set_free_ws() {
    const MediaPtr src = source_ ? source_() : nullptr;
    if (src) {
        const unsigned type = scan_type_ ? scan_type_() : kNoScanType;
        free_ws_needed_est_ = src->estimated_space_for_scan_type(type);
        free_ws_needed_min_ = src->min_space_for_scan_type(type);
    } else {
        free_ws_needed_est_ = free_ws_needed_min_ = 0;
    }
}

// Returns -2 below the minimum, 1 between the minimum and the estimate, and 0 from the estimate
// up. With a minimum of 10 and an estimate of 20, free space of 5 gives -2, 15 gives 1 and 20
// gives 0. The figures stay in the members after the call.
int SKWorkspace::free_space_adequate(const QString &path, QString *volumeName) {
    const std::optional<SKVolumeFigures> f = figures(path);
    vol_free_space_ = f ? std::max<int64_t>(f->freeBytes, 0) : 0;
    if (volumeName) *volumeName = VXFileManager::volumeNameAtPath(path);
    set_free_ws();
    // The needs must be refreshed by set_free_ws before this comparison, as the source may have
    // changed since the last call.
    if (vol_free_space_ < free_ws_needed_min_) return -2;
    if (vol_free_space_ < free_ws_needed_est_) return 1;
    return 0;
}

void SKWorkspace::setScans(const ScanList &scans) {
    scans_ = scans;
    // The latest stop time comes first, which is what makes firstScanForState return the most
    // recently stopped match. The stable sort keeps scans with equal times in their order, so rows
    // don't jump about between updates.
    std::stable_sort(scans_.begin(), scans_.end(),
                     [](const ScanPtr &a, const ScanPtr &b) { return a->stopTime() > b->stopTime(); });
}

ScanList SKWorkspace::scansForState(int32_t state) const {
    ScanList out;
    for (const ScanPtr &s : scans_)
        if (s->state() == state) out << s;
    return out;
}

ScanPtr SKWorkspace::firstScanForState(int32_t state) const {
    for (const ScanPtr &s : scans_)
        if (s->state() == state) return s;
    return nullptr;
}

// Takes either the workspace folder itself or the folder that contains it. A folder that doesn't
// exist has no entries and gives 0.
int SKWorkspace::numberOfScansAtPath(const QString &path) {
    const QString dir = QFileInfo(path).fileName() == folderName() ? path : QDir(path).filePath(folderName());
    int n = 0;
    for (const QString &e : QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        if (e.startsWith("Scan.")) n++;
    return n;
}

// Merges the backend's list into the held one by serial and reports the difference. Holding
// serials 1 and 2 and receiving a changed 2 and a new 3 gives 3 as added, 2 as updated and 1 as
// removed. The signal goes out after the new list is in place, and not at all when nothing
// changed.
void SKWorkspace::updateScans() {
    const ScanList fresh = Scan::scansFromData(backend_->scansInfo());
    ScanList added, updated, removed;
    if (scans_.isEmpty()) {
        added = fresh;
        setScans(fresh);
    } else {
        // Entries are added to and removed from this copy, so scans_ still shows the earlier list
        // to the removal pass below. The Scan objects themselves are shared by both.
        ScanList copy = scans_;
        for (const ScanPtr &n : fresh) {
            if (std::any_of(copy.begin(), copy.end(), [&](const ScanPtr &o) { return o->isEqual(n.get()); }))
                continue;
            auto same = std::find_if(copy.begin(), copy.end(),
                                     [&](const ScanPtr &o) { return o->serial() == n->serial(); });
            // The held object is changed in place and not replaced, so pointers to it elsewhere
            // see the new values.
            if (same != copy.end()) {
                (*same)->updateWithScan(n.get());
                // Two fresh records with the same serial must not list one scan twice.
                if (!updated.contains(*same)) updated << *same;
            } else {
                copy << n;
                added << n;
            }
        }
        for (const ScanPtr &o : scans_) {
            const bool kept = std::any_of(fresh.begin(), fresh.end(),
                                          [&](const ScanPtr &n) { return n->serial() == o->serial(); });
            if (!kept) {
                removed << o;
                copy.removeAll(o);
            }
        }
        // Sorted again, because an update may have changed a stop time.
        setScans(copy);
    }
    if (!added.isEmpty() || !updated.isEmpty() || !removed.isEmpty()) emit scansDidChange(added, updated, removed);
}

WorkspaceLocation SKWorkspace::workspaceLocationWithPath(const QString &path, bool loadIcon) const {
    WorkspaceLocation w;
    // Outside the recovery environment the startup volume is represented by the default folder on
    // it, so the checks, name and scan count below all describe that folder and not "/".
    const QString p = path == "/" && !sk_recovery_environment() ? defaultLocation() : path;
    const MediaPtr src = source_ ? source_() : nullptr;
    const unsigned type = scan_type_ ? scan_type_() : kNoScanType;
    QString why;
    w.verify = verifyLocation(p, type, src, &why);
    // A location that needs erasing stays selectable; only an invalid one is disabled.
    w.enabled = w.verify != kInvalid;
    w.status = w.verify == kValid ? QString() : why;
    w.mountPath = p;
    w.displayName = displayNameAtPath(p);
    w.numberOfScans = uint64_t(numberOfScansAtPath(p));
    const std::optional<SKVolumeFigures> f = figures(p);
    w.freeSpace = f ? std::max<int64_t>(f->freeBytes, 0) : 0;
    if (loadIcon) loadWorkspaceLocationIcon(w);
    return w;
}

void SKWorkspace::loadWorkspaceLocationIcon(WorkspaceLocation &w) const {
    // The default location stands for the startup volume; volumes have no
    // icons of their own here, so the theme's by kind.
    char mount[kDevPathSize] = "";
    // A path is a volume when it is its own mount point; a folder inside a volume yields a
    // different mount path.
    const bool volume = fs_mount_point(QFile::encodeName(w.mountPath).constData(), mount, sizeof mount) == 0 &&
                        QFile::encodeName(w.mountPath) == QByteArray(mount);
    w.iconName = w.mountPath == defaultLocation() ? "drive-harddisk-system" : volume ? "drive-harddisk" : "folder";
    // Pixmaps need a QGuiApplication. Without one the icon name is still set and the image stays
    // empty.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        w.icon = QIcon::fromTheme(w.iconName).pixmap(32, 32).toImage();
}

QList<WorkspaceLocation> SKWorkspace::locationsForPaths(const QStringList &paths, bool custom,
                                                        bool loadIcon) const {
    QList<WorkspaceLocation> out;
    for (const QString &p : paths) {
        WorkspaceLocation w = workspaceLocationWithPath(p, loadIcon);
        w.custom = custom;
        out << w;
    }
    return out;
}

// Offers the mounted local volumes, none marked custom. If the volumes can't be listed the result
// is empty.
QList<WorkspaceLocation> SKWorkspace::locationsLoadingIcon(bool loadIcon) const {
    QStringList paths;
    if (auto vols = VXFileManager::mountedLocalVolumes())
        for (const VXVolumeEntry &v : *vols) paths << v.volumePath;
    return locationsForPaths(paths, false, loadIcon);
}

QString SKWorkspace::logFileName(int64_t n) const {
    return backend_->logFileName(n);
}

QString SKWorkspace::contentsOfLog(int64_t n) const {
    const QString name = logFileName(n);
    // A log without a name and one that can't be opened both read as empty text.
    if (name.isEmpty()) return QString("");
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) return QString("");
    const QByteArray bytes = f.readAll();
    auto toUtf16 = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = toUtf16(bytes);
    // The error state is known only once the text has been decoded. Latin-1 gives every byte a
    // character, so a log that isn't valid UTF-8 is still shown in full.
    if (toUtf16.hasError()) text = QString::fromLatin1(bytes);
    return text;
}

bool SKWorkspace::copyLog(int64_t n, const QString &destination) const {
    const QString name = logFileName(n);
    if (name.isEmpty() || destination.isEmpty()) return false;
    QFileInfo dest(destination);
    // A folder at the destination is not ours to take away.
    if (dest.isDir() && !dest.isSymLink()) return false;
    // QFile::copy refuses to overwrite, so an existing file has to go first. isSymLink is asked as
    // well because exists() follows links and is false for a dangling one; removing a link leaves
    // its target alone.
    if (dest.exists() || dest.isSymLink()) QFile::remove(destination);
    return QFile::copy(name, destination);
}
