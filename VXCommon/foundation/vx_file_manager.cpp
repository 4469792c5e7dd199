/*
 * Answers questions about volumes by matching a path's file system against the mount table, and
 * passes mount, unmount and eject requests to an installed service. Several path queries start
 * from recordOf: diskIDAtPath takes the device name from its record, and volumeAtPath looks that
 * name up among mountedLocalVolumes. Disk operations all pass through performOperation, which
 * needs setDiskService to have been called first. The remaining functions measure, compare and
 * name files and folders.
 */
#include "VXCommon/foundation/vx_file_manager.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/textconv/folder_size.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// Guards g_service and g_limit_ms, which may be replaced while another thread starts an operation.
std::mutex g_service_mutex;
std::shared_ptr<VXDiskService> g_service;
int g_limit_ms = 15000;

// "/dev/sda1" gives "sda1", and "/dev/mapper/root" gives "root"; a name without a slash is
// returned whole.
QString lastComponent(const char *device) {
    const char *slash = strrchr(device, '/');
    return QString::fromUtf8(slash ? slash + 1 : device);
}

// Matches whole path components: the character after the root must end the string or be a slash,
// so "/dev/shm" matches but "/devices" does not.
bool underPseudo(const char *mountPoint) {
    static const char *const roots[] = {"/dev", "/proc", "/sys", "/run"};
    for (const char *r : roots) {
        const size_t n = strlen(r);
        if (strncmp(mountPoint, r, n) == 0 && (mountPoint[n] == 0 || mountPoint[n] == '/'))
            return true;
    }
    return false;
}

// The mount record of the volume that holds path.
bool recordOf(const QString &path, MountRecord *out) {
    // The record from statfs_up serves only for its device numbers; the answer is the mount
    // table's row with the same major and minor. *out is written only on success. Failures are
    // logged here, so callers just return.
    const QByteArray p = QFile::encodeName(path);
    MountRecord rec;
    if (path.isEmpty() || statfs_up(p.constData(), &rec) != 0) {
        VXLog("Can't statfs %s (%s)", p.constData(), strerror(errno ? errno : ENOENT));
        return false;
    }
    MemBuf *table = membuf_new();
    bool found = false;
    if (fs_mount_table(table) == 0) {
        const auto *r = reinterpret_cast<const MountRecord *>(table->data);
        // The last mount of that file system is the one that shows.
        for (int32_t i = table->count - 1; i >= 0 && !found; i--) {
            if (r[i].dev_major == rec.dev_major && r[i].dev_minor == rec.dev_minor) {
                *out = r[i];
                found = true;
            }
        }
    }
    membuf_free(table);
    if (!found) VXLog("Can't statfs %s (%s)", p.constData(), strerror(ENOENT));
    return found;
}

}  // namespace

namespace VXFileManager {

void setDiskService(std::shared_ptr<VXDiskService> service) {
    std::lock_guard<std::mutex> lock(g_service_mutex);
    g_service = std::move(service);
}

void setDiskOperationLimit(int ms) {
    std::lock_guard<std::mutex> lock(g_service_mutex);
    // Zero or a negative value brings back the default of 15,000 ms.
    g_limit_ms = ms > 0 ? ms : 15000;
}

QString diskIDAtPath(const QString &path) {
    MountRecord rec;
    if (!recordOf(path, &rec)) return QString();
    // File systems without a device node, such as tmpfs or a network share, have no disk name and
    // give a null string.
    if (strncmp(rec.device, "/dev/", 5) != 0) {
        VXLog("Can't statfs %s (%s)", QFile::encodeName(path).constData(), strerror(ENODEV));
        return QString();
    }
    return lastComponent(rec.device);
}

QString deviceDiskIDAtPath(const QString &path) { return diskIDByStrippingSlice(diskIDAtPath(path)); }

// dev_strip_slice edits a device path in place, so the name gets a "/dev/" prefix first and
// lastComponent takes it off again: "sda1" becomes "/dev/sda1", then "/dev/sda", then "sda". Any
// answer but 1 returns the name unchanged, and diskIDContainsSlice relies on that to recognise a
// name without a slice.
QString diskIDByStrippingSlice(const QString &diskID) {
    if (diskID.isNull()) return QString();
    char buf[kDevPathSize];
    snprintf(buf, sizeof buf, "/dev/%s", diskID.toUtf8().constData());
    if (dev_strip_slice(buf, sizeof buf) != 1) return diskID;
    return lastComponent(buf);
}

bool diskIDContainsSlice(const QString &diskID) {
    return !diskID.isNull() && diskIDByStrippingSlice(diskID) != diskID;
}

std::optional<QList<VXVolumeEntry>> mountedLocalVolumes() {
    MemBuf *table = membuf_new();
    // A table without rows is treated like one that cannot be read. An empty list therefore means
    // that the table was read but no row passed the filter below.
    if (fs_mount_table(table) != 0 || table->count <= 0) {
        membuf_free(table);
        return std::nullopt;
    }
    QList<VXVolumeEntry> out;
    const auto *r = reinterpret_cast<const MountRecord *>(table->data);
    for (int32_t i = 0; i < table->count; i++) {
        if (strncmp(r[i].device, "/dev/", 5) != 0 || (r[i].flags & FS_FLAG_HIDDEN) ||
            underPseudo(r[i].mount_point))
            continue;
        out.push_back({QString::fromUtf8(r[i].mount_point), lastComponent(r[i].device)});
    }
    membuf_free(table);
    return out;
}

// Expects a whole-disk name: "sda" finds the volumes of sda1 and sda2, but "sda1" finds nothing,
// because each volume's name is stripped before the comparison. A volume mounted straight from the
// whole disk matches too.
QList<VXVolumeEntry> mountedVolumesResidingOnDeviceWithDiskID(const QString &wholeDiskID) {
    QList<VXVolumeEntry> out;
    if (wholeDiskID.isEmpty()) return out;
    if (auto all = mountedLocalVolumes())
        for (const VXVolumeEntry &v : *all)
            if (diskIDByStrippingSlice(v.volumeDiskID) == wholeDiskID) out.push_back(v);
    return out;
}

// Returns the first entry in table order with the path's disk name, and nothing when
// mountedLocalVolumes filters that mount out.
std::optional<VXVolumeEntry> volumeAtPath(const QString &path) {
    const QString id = diskIDAtPath(path);
    if (id.isEmpty()) return std::nullopt;
    if (auto all = mountedLocalVolumes())
        for (const VXVolumeEntry &v : *all)
            if (v.volumeDiskID == id) return v;
    return std::nullopt;
}

uint64_t volumeFreeSpaceAtPath(const QString &path) {
    const int64_t v = fs_free_bytes(QFile::encodeName(path).constData());
    // A negative answer would turn into a huge unsigned number, so it is reported as 0.
    return v > 0 ? uint64_t(v) : 0;
}

uint64_t volumeSizeAtPath(const QString &path) {
    struct statvfs s;
    if (statvfs(QFile::encodeName(path).constData(), &s) != 0) return 0;
    // f_blocks counts units of f_frsize, with f_bsize standing in where that is 0. Both factors
    // are widened first so that the product is computed in 64 bits.
    return uint64_t(s.f_blocks) * uint64_t(s.f_frsize ? s.f_frsize : s.f_bsize);
}

bool performOperation(int operation, const QString &diskID) {
    if (diskID.isEmpty()) return false;
    std::shared_ptr<VXDiskService> service;
    int limit;
    {
        // The lock covers only the copying. The operation may last as long as the limit, and the
        // setters must not wait for it; the copied pointer keeps the service alive if it is
        // replaced meanwhile.
        std::lock_guard<std::mutex> lock(g_service_mutex);
        service = g_service;
        limit = g_limit_ms;
    }
    const QByteArray id = diskID.toUtf8();
    if (!service) {
        VXLog("No disk service for disk op %d on %s", operation, id.constData());
        return false;
    }
    switch (service->perform(operation, diskID, limit)) {
    case VXDiskService::Result::Accepted:
        return true;
    case VXDiskService::Result::TimedOut:
        VXLog("Timed out performing disk op %d on %s", operation, id.constData());
        return false;
    // A refusal answers false without a log line.
    case VXDiskService::Result::Refused:
        break;
    }
    return false;
}

bool unmountVolumeWithDiskID(const QString &diskID) { return performOperation(0, diskID); }

bool mountVolumeWithDiskID(const QString &diskID) { return performOperation(2, diskID); }

// A partition name works as well: for "sdb1" both requests go to "sdb". Each request gets the full
// limit, so the call can last twice as long as a single operation.
bool ejectDeviceWithDiskID(const QString &diskID) {
    const QString whole = diskIDByStrippingSlice(diskID);
    performOperation(1, whole);
    return performOperation(3, whole);
}

bool isHFSVolumeAtPath(const QString &path) {
    MountRecord rec;
    if (!recordOf(path, &rec)) return false;
    // The substring test accepts both "hfs" and "hfsplus".
    return QString::fromUtf8(rec.fs_type).contains("hfs", Qt::CaseInsensitive);
}

bool isDeviceWritableWithDiskID(const QString &diskID) {
    // A slash is refused because the name has to be a single component below class/block.
    if (diskID.isEmpty() || diskID.contains('/')) return false;
    QFile ro(QString("%1/class/block/%2/ro").arg(QString::fromUtf8(dev_sysfs_root()), diskID));
    if (!ro.open(QIODevice::ReadOnly)) return false;
    // The kernel's ro attribute reads "0" for a writable device. A device without that file was
    // already answered false.
    return ro.readAll().trimmed() == "0";
}

bool isVolumeFormattableAtPath(const QString &path) {
    return isDeviceWritableWithDiskID(diskIDAtPath(path));
}

// Counts direct entries, hidden ones included; a subfolder counts as one. An empty folder gives 0,
// and one that cannot be opened gives nothing.
std::optional<uint32_t> itemCountForDirectory(const QString &path) {
    DIR *d = opendir(QFile::encodeName(path).constData());
    if (!d) return std::nullopt;
    uint32_t n = 0;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) n++;
    closedir(d);
    return n;
}

uint64_t logicalSizeOfDirectory(const QString &path) {
    return folder_size(QFile::encodeName(path).constData(), 0);
}

uint64_t physicalSizeOfDirectory(const QString &path) {
    return folder_size(QFile::encodeName(path).constData(), 4);
}

QString volumeNameAtPath(const QString &path) {
    MountRecord rec;
    if (!recordOf(path, &rec)) return QString();
    if (strncmp(rec.device, "/dev/", 5) == 0) {
        // udev's label links, where a udev daemon made them.
        QDir labels("/dev/disk/by-label");
        for (const QFileInfo &link : labels.entryInfoList(QDir::System | QDir::Files)) {
            // The links are resolved before the comparison, since udev writes them as relative
            // targets such as "../../sda1" while the record holds "/dev/sda1".
            if (link.canonicalFilePath() == QString::fromUtf8(rec.device)) {
                QString name = link.fileName();
                // udev writes unsafe characters as \xHH.
                QByteArray raw = QFile::encodeName(name), out;
                for (qsizetype i = 0; i < raw.size(); i++) {
                    // In "My\x20Disk" the four characters "\x20" become one space: i moves on by 3
                    // here and by 1 in the loop header. Bytes are collected first and read as
                    // UTF-8 only at the end, so a character escaped as several bytes comes out
                    // whole. An incomplete or non-hex escape is copied as it stands.
                    if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] == 'x') {
                        bool ok = false;
                        const int c = raw.mid(i + 2, 2).toInt(&ok, 16);
                        if (ok) {
                            out += char(c);
                            i += 3;
                            continue;
                        }
                    }
                    out += raw[i];
                }
                return QString::fromUtf8(out);
            }
        }
    }
    // The root needs its own case because the last component of "/" is empty.
    if (strcmp(rec.mount_point, "/") == 0) {
        char host[256] = "";
        // The array starts zeroed and its last byte is held back, so the name stays NUL-terminated
        // even when it is cut.
        gethostname(host, sizeof host - 1);
        return QString::fromUtf8(host);
    }
    return QFileInfo(QString::fromUtf8(rec.mount_point)).fileName();
}

bool volumeSupportsLargeFiles(const QString &path) {
    const long bits = pathconf(QFile::encodeName(path).constData(), _PC_FILESIZEBITS);
    // The value is the width of a signed file size, so 32 bits end just below 2 GiB. pathconf
    // answers -1 on failure, which counts as no support.
    return bits > 32;
}

// exists() follows links and reports a dangling one as missing, so isSymLink() is asked too and
// such a name counts as taken. The number goes after the extension: "a.txt" becomes "a.txt 1",
// then "a.txt 2". Nothing is created, so the name is free only at the moment of the check.
QString makePathUnique(const QString &path) {
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return path;
    for (unsigned long n = 1;; n++) {
        const QString candidate = QString("%1 %2").arg(path).arg(n);
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink()) return candidate;
    }
}

namespace {

// Lists paths relative to root, so that trees in different places compare equal, and sorts them,
// because folders are read in no fixed order and the caller compares index by index.
QStringList treeItems(const QString &root) {
    QStringList items;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) items.push_back(base.relativeFilePath(it.next()));
    std::sort(items.begin(), items.end());
    return items;
}

bool sameContents(const QString &a, const QString &b) {
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly)) return false;
    // Equal sizes are required first; after that the two files are read in step, and an empty pair
    // of blocks ends the comparison.
    if (fa.size() != fb.size()) return false;
    for (;;) {
        const QByteArray x = fa.read(4096), y = fb.read(4096);
        if (x != y) return false;
        if (x.isEmpty()) return true;
    }
}

}  // namespace

bool isDirectoryEqualToDirectory(const QString &a, const QString &b) {
    const QFileInfo ia(a), ib(b);
    if (!ia.isDir() || !ib.isDir()) return false;
    const QStringList la = treeItems(a), lb = treeItems(b);
    if (la.size() != lb.size()) return false;
    for (qsizetype i = 0; i < la.size(); i++) {
        // Names count: two trees that differ only in names are not equal.
        if (la[i] != lb[i]) return false;
        // These checks follow symbolic links: a link to a file is compared by its target's
        // contents, and a dangling link makes the trees unequal. A link to a folder counts as a
        // folder, but the listing does not descend into it.
        const QFileInfo x(a + "/" + la[i]), y(b + "/" + lb[i]);
        if (!x.exists() || !y.exists() || x.isDir() != y.isDir()) return false;
        if (!x.isDir() && !sameContents(x.filePath(), y.filePath())) return false;
    }
    return true;
}

bool itemHasCustomIcon(const QString &path) {
    VXLog("Custom icons are not kept on this system (%s)", QFile::encodeName(path).constData());
    return false;
}

bool setCustomIconWithICNSResource(const QString &, const QString &volume) {
    VXLog("Volume icons cannot be set on this system (%s)", QFile::encodeName(volume).constData());
    return false;
}

bool isQuorbitRecoveryVolumeAtMountedURL(const QString &mountPoint) {
    // Both the marker file and the CoreServices folder must be present.
    return QFileInfo::exists(mountPoint + "/.com.quorbitlabs.recoverydisk") &&
           QFileInfo(mountPoint + "/System/Library/CoreServices").isDir();
}

}  // namespace VXFileManager
