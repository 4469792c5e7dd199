// The local volumes: file systems mounted from a block device, read from
// the kernel's mount table without asking any file system (a network share
// that no longer answers cannot hold this up), and their labels.
#pragma once

#include <QList>
#include <QString>

struct SKLocalVolume {
    QString mountPoint;
    QString device;  // "/dev/<kernel name>"
    unsigned major = 0, minor = 0;
    bool operator==(const SKLocalVolume &) const = default;
};

// In mount order; nothing when the table cannot be read.
QList<SKLocalVolume> sk_local_volumes();
// Parses mountinfo text (exposed for tests).
QList<SKLocalVolume> sk_local_volumes_from(const QByteArray &mountinfo);

// The file-system label of the volume's device: udev's database record when
// there is one, else the device's superblock read with libblkid (when the
// device can be read). Empty with *found false when neither tells.
QString sk_volume_label(const SKLocalVolume &volume, bool *found = nullptr);
