// One look at the block devices the kernel shows: a property map per disk,
// partition and stacked device (dm, md) from sysfs, udev's database record
// when there is one, and the partition type from the disk's GUID partition
// table when udev gives none. Devices of size 0 (loop devices with nothing
// attached) are left out. Runs on the discovery thread; reads only.
#pragma once

#include "gui/drives/disks/disk_tables.h"

#include <QHash>
#include <QString>

#include <vector>

class DiskScanner {
  public:
    // sysfs_root "" means the naming module's root (dev_sysfs_root()).
    explicit DiskScanner(QString sysfs_root = {}, QString udev_dir = "/run/udev/data");
    // Whole disks first, then their partitions, each group in name order.
    std::vector<DiskProperties> scan();

  private:
    DiskProperties read_device(const QString &name, const QStringList &all);
    QHash<QString, QString> partition_types(const QString &disk, const QString &key);
    QString root_;
    QString udev_;
    // Partition types by disk, read once for a disk's layout (name, number,
    // size and its partitions' starts).
    struct GptTypes {
        QString key;
        QHash<QString, QString> by_start;  // first sector -> type GUID
    };
    QHash<QString, GptTypes> gpt_;
};

// A short text of sysfs or of a device: at most max bytes, cut at the first
// line end, trimmed, and empty unless valid UTF-8 without control characters.
QString vx_read_small_text(const QString &path, int max = 256);
