/*
 * Describes each block device as a map of properties gathered from sysfs, then from udev's record,
 * and for a partition type udev does not give, from the disk's GPT. scan lists the devices, has
 * read_device fill one map for each, and leaves out those that come back empty. The tables read by
 * partition_types are cached in gpt_ between scans under a key describing the disk's layout, so an
 * unchanged disk is not opened again.
 */
#include "gui/drives/disks/disk_scan.h"

#include "engine/foundation/devices/dev_names.h"
#include "engine/media/bytestream/byte_stream_raw_disk.h"
#include "engine/media/gpt/gpt.h"
#include "gui/drives/disks/udev_record.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace {

// The keys handed to udev_read_record. The pairs it returns go into the map under their own names,
// over a value already set there.
const std::vector<std::string> kUdevKeys = {"ID_FS_TYPE",         "ID_FS_LABEL", "ID_FS_UUID",
                                            "ID_PART_ENTRY_TYPE", "ID_MODEL",    "ID_SERIAL",
                                            "ID_VENDOR"};

// Names in sorted order, empty for a missing directory. QDir::System keeps entries that are
// neither regular files nor directories, such as broken links.
QStringList entries(const QString &dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
}

}  // namespace

// Returns the first line of a file, trimmed, from a single read of at most max bytes; longer text
// is cut. The content "  disk0 \r\nx" is cut at the newline, loses "\r" and the space at its end,
// then the two leading spaces, and gives "disk0". A file that is missing, empty or unreadable, or
// text that udev_text_ok refuses, gives an empty string, so callers cannot tell these apart.
QString vx_read_small_text(const QString &path, int max) {
    // O_NONBLOCK keeps the open from waiting if the path is a pipe, and O_CLOEXEC keeps the
    // descriptor out of programs started meanwhile.
    int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    std::string buf(size_t(max), '\0');
    ssize_t n = read(fd, buf.data(), buf.size());
    close(fd);
    if (n <= 0) return {};
    buf.resize(size_t(n));
    if (size_t nl = buf.find('\n'); nl != std::string::npos) buf.resize(nl);
    while (!buf.empty() && (buf.back() == ' ' || buf.back() == '\r' || buf.back() == '\0'))
        buf.pop_back();
    size_t start = 0;
    while (start < buf.size() && buf[start] == ' ') start++;
    buf.erase(0, start);
    if (!udev_text_ok(buf)) return {};
    return QString::fromStdString(buf);
}

DiskScanner::DiskScanner(QString sysfs_root, QString udev_dir)
    : root_(std::move(sysfs_root)), udev_(std::move(udev_dir)) {}

std::vector<DiskProperties> DiskScanner::scan() {
    const QString root = root_.isEmpty() ? QString::fromUtf8(dev_sysfs_root()) : root_;
    const QString cls = root + "/class/block";
    const QStringList names = entries(cls);
    std::vector<DiskProperties> wholes, parts;
    for (const QString &n : names) {
        DiskProperties p = read_device(n, names);
        if (p.isEmpty()) continue;
        (p.value(diskprop::kWhole) == "1" ? wholes : parts).push_back(std::move(p));
    }
    auto by_name = [](const DiskProperties &a, const DiskProperties &b) {
        return vx_compare_bsd_names(a.value(diskprop::kName), b.value(diskprop::kName)) < 0;
    };
    std::sort(wholes.begin(), wholes.end(), by_name);
    std::sort(parts.begin(), parts.end(), by_name);
    // Disks that left take their partition tables' cache entries with them.
    for (auto it = gpt_.begin(); it != gpt_.end();)
        it = names.contains(it.key()) ? std::next(it) : gpt_.erase(it);
    // Whole devices come first, so no partition stands before its disk in the result.
    wholes.insert(wholes.end(), parts.begin(), parts.end());
    return wholes;
}

DiskProperties DiskScanner::read_device(const QString &name, const QStringList &all) {
    using namespace diskprop;
    const QString root = root_.isEmpty() ? QString::fromUtf8(dev_sysfs_root()) : root_;
    const QString dir = root + "/class/block/" + name;
    DiskProperties p;
    bool ok = false;
    // An unreadable size converts to no number, and a drive without a medium may report 0; both
    // return the empty map that scan skips.
    const qulonglong sectors = vx_read_small_text(dir + "/size", 32).toULongLong(&ok);
    if (!ok || sectors == 0) return p;
    // Entries of class/block are links into the device tree. The resolved path is needed to find a
    // partition's disk and to recognise the bus.
    const QString devpath = QFileInfo(dir).canonicalFilePath();
    const bool partition = QFileInfo::exists(dir + "/partition");
    QString disk = name;
    if (partition) {
        // A partition's directory lies inside its disk's: ".../block/sda/sda1" gives "sda". If
        // that disk is not in the listing, the partition is left out.
        disk = QFileInfo(QFileInfo(devpath).path()).fileName();
        if (disk.isEmpty() || !all.contains(disk)) return p;
    }
    const QString wdir = root + "/class/block/" + disk;
    p[kName] = name;
    // sysfs counts sizes in units of 512 bytes whatever the device's block size: 2048 sectors are
    // 1048576 bytes.
    p[kSize] = QString::number(sectors * 512);
    p[kWhole] = partition ? "0" : "1";
    p[kDev] = vx_read_small_text(dir + "/dev", 32);
    p[kWritable] = vx_read_small_text(dir + "/ro", 8) == "1" ? "0" : "1";
    // Read from the whole disk's directory, as are the queue and device attributes below, because
    // a partition has none of its own.
    p[kRemovable] = vx_read_small_text(wdir + "/removable", 8) == "1" ? "1" : "0";
    p[kRotational] = vx_read_small_text(wdir + "/queue/rotational", 8);
    const QString bs = vx_read_small_text(wdir + "/queue/logical_block_size", 16);
    p[kBlockSize] = bs.isEmpty() ? "512" : bs;
    if (vx_read_small_text(wdir + "/device/type", 8) == "5") p[kOptical] = "1";
    if (partition) {
        p[kParent] = disk;
        p[kPartition] = vx_read_small_text(dir + "/partition", 16);
        p[kStart] = vx_read_small_text(dir + "/start", 32);
    }
    // The kinds of device, by what sysfs holds for them.
    QString bus;
    // The order decides. Virtual devices are told by their own directories or names first, then
    // the path is searched from specific to general: the path of a USB stick or an ATA disk also
    // holds "/host", so "scsi" is right only after "/usb" and "/ata" have failed.
    if (QFileInfo::exists(wdir + "/loop")) {
        bus = "loop";
        const QString backing = vx_read_small_text(wdir + "/loop/backing_file", 4096);
        if (!backing.isEmpty()) p[kBackingFile] = backing;
    } else if (QFileInfo::exists(wdir + "/dm")) {
        bus = "dm";
    } else if (QFileInfo::exists(wdir + "/md")) {
        bus = "md";
    } else if (disk.startsWith("ram") || disk.startsWith("zram")) {
        bus = "ram";
    } else if (devpath.contains("/usb")) {
        bus = "usb";
    } else if (devpath.contains("/mmc")) {
        bus = "mmc";
    } else if (devpath.contains("/nvme")) {
        bus = "nvme";
    } else if (devpath.contains("/ata")) {
        bus = "ata";
    } else if (devpath.contains("/host")) {
        bus = "scsi";
    }
    if (!bus.isEmpty()) p[kBus] = bus;
    if (!partition && bus == "dm") {
        p[kDmName] = vx_read_small_text(dir + "/dm/name", 128);
        const QString uuid = vx_read_small_text(dir + "/dm/uuid", 160);
        if (!uuid.isEmpty()) p[kDmUuid] = uuid;
    }
    if (!partition && bus == "md") {
        const QString level = vx_read_small_text(dir + "/md/level", 32);
        p[kMdLevel] = level.isEmpty() ? "unknown" : level;
    }
    // The devices this one is built on: a mapped volume over two disks gives "sda sdb".
    const QStringList slaves = entries(dir + "/slaves");
    if (!slaves.isEmpty()) p[kSlaves] = slaves.join(' ');

    // udev's record, when udev runs here.
    const QStringList dev = p.value(kDev).split(':');
    // "8:1" splits into major 8 and minor 1. An unreadable number gives a single empty part, and
    // udev is not asked.
    if (dev.size() == 2) {
        const auto rec =
            udev_read_record(udev_.toStdString(), dev[0].toUInt(), dev[1].toUInt(), kUdevKeys);
        for (const auto &[k, v] : rec) p[QString::fromStdString(k)] = QString::fromStdString(v);
    }
    // Comes after udev's values are merged, so sysfs fills in the vendor, and below it the model,
    // only where they are still absent.
    if (!p.contains(kVendor)) {
        const QString v = vx_read_small_text(wdir + "/device/vendor", 64);
        if (!v.isEmpty()) p[kVendor] = v;
    }
    if (!p.contains(kModel)) {
        const QString m = vx_read_small_text(wdir + "/device/model", 64);
        if (!m.isEmpty()) p[kModel] = m;
    }

    // What the device holds.
    QStringList own_parts;
    // A disk's partitions are subdirectories that begin with its name and hold a "partition" file,
    // as sda1 does within sda.
    if (!partition)
        for (const QString &n : entries(dir))
            if (n.startsWith(name) && QFileInfo::exists(dir + "/" + n + "/partition"))
                own_parts << n;
    if (partition) {
        p[kLeaf] = "1";
        QString type = p.value(kPartEntryType).toUpper();
        if (type.isEmpty()) {
            // The key holds what changes when a disk is swapped or repartitioned: its name, device
            // number, size and each partition's start, for example "sda|8:0|8192|sda1@2048". A
            // different key makes partition_types read the table again.
            QString key = disk + "|" + vx_read_small_text(wdir + "/dev", 32) + "|" +
                          vx_read_small_text(wdir + "/size", 32);
            for (const QString &n : entries(wdir))
                if (QFileInfo::exists(wdir + "/" + n + "/partition"))
                    key += "|" + n + "@" + vx_read_small_text(wdir + "/" + n + "/start", 32);
            // Matched by the start sector as text. A partition the table does not list gives an
            // empty type, and kContent stays unset.
            type = partition_types(disk, key).value(p.value(kStart));
        }
        if (!type.isEmpty()) p[kContent] = type;
    } else if (!own_parts.isEmpty()) {
        p[kLeaf] = "0";
        p[kContent] = "partition_scheme";
    } else {
        p[kLeaf] = "1";
        // A bare volume or nothing known: blank until a probe tells.
        p[kContent] = p.value(kFsType);
        p[kContentHint] = QString();
    }
    return p;
}

QHash<QString, QString> DiskScanner::partition_types(const QString &disk, const QString &key) {
    auto it = gpt_.find(disk);
    if (it != gpt_.end() && it->key == key) return it->by_start;
    GptTypes t;
    t.key = key;
    try {
        auto stream = std::make_shared<VX::ByteStreamRawDisk>(("/dev/" + disk).toStdString());
        if (stream->open(VX::ByteStream::kRead)) {
            VX::GPT gpt(stream);
            if (gpt.hasTable()) {
                // GPT entries count in the table's own blocks, sysfs in 512-byte sectors. With
                // 4096-byte blocks per is 8, so an entry starting at block 256 is filed under
                // "2048". A block size below 512 uses 1, since the division would give 0.
                const uint64_t per = gpt.blockSize() >= 512 ? gpt.blockSize() / 512 : 1;
                for (const VX::GPT::Entry &e : gpt.entries())
                    if (!e.type.isNull())
                        t.by_start[QString::number(e.first * per)] =
                            QString::fromStdString(e.type.toString());
            }
        }
    } catch (const std::exception &) {
        // An unreadable table gives no types.
    }
    // Stored even when the disk could not be opened or has no table, so such a disk is not tried
    // again for every partition and scan until its key changes.
    gpt_[disk] = t;
    return t.by_start;
}
