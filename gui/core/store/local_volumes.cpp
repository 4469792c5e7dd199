/*
 * Lists the mounts whose source lies under /dev/ and finds a label for one of them on request.
 * sk_local_volumes reads the kernel's mount table and hands the text to sk_local_volumes_from,
 * which keeps an entry with the device number for each matching line. sk_volume_label takes such
 * an entry and looks in udev's record for that number first, then probes the device itself with
 * libblkid. Nothing is cached between calls.
 */
#include "gui/core/store/local_volumes.h"

#include <QFile>

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>

namespace {

// A mount table of this many bytes is far beyond any real one.
constexpr qsizetype kMaxTable = 16 << 20;

// mountinfo writes space, tab, newline and backslash as \ooo.
QByteArray unescape(const QByteArray &field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); i++) {
        // Only a backslash followed by three octal digits, the first at most 3, is an escape, so
        // the result fits one byte: \040 gives 0 * 64 + 4 * 8 + 0 = 32, a space. Anything else is
        // copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out +=
                char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

// udev writes unsafe characters of a label as \xHH.
QString decode_udev(const QByteArray &raw) {
    QByteArray out;
    for (qsizetype i = 0; i < raw.size(); i++) {
        // Both hex digits must be present: \x20 becomes the byte 32. The bytes are gathered first
        // and decoded as UTF-8 at the end, because one character may span several escapes.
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

// True means the record has a label line, even one with an empty value; *label is written only
// then.
bool udev_label(unsigned major, unsigned minor, QString *label) {
    QFile f(QString("/run/udev/data/b%1:%2").arg(major).arg(minor));
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray data = f.read(1 << 20);
    QByteArray plain;
    bool have_enc = false, have_plain = false;
    for (const QByteArray &line : data.split('\n')) {
        if (line.startsWith("E:ID_FS_LABEL_ENC=")) {
            *label = decode_udev(line.mid(18));
            have_enc = true;
        } else if (line.startsWith("E:ID_FS_LABEL=")) {
            plain = line.mid(14);
            have_plain = true;
        }
    }
    // The encoded line wins over the plain one, whichever comes first in the record.
    if (!have_enc && have_plain) *label = QString::fromUtf8(plain);
    return have_enc || have_plain;
}

bool blkid_label(const QString &device, unsigned major, unsigned minor, QString *label) {
    const QByteArray path = QFile::encodeName(device);
    // The node must still be the device the table named.
    int fd = open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // The check runs on the open descriptor, not on the path, so what is compared here is also
    // what gets probed.
    if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || ::major(st.st_rdev) != major ||
        ::minor(st.st_rdev) != minor) {
        close(fd);
        return false;
    }
    blkid_probe pr = blkid_new_probe();
    bool found = false;
    if (pr && blkid_probe_set_device(pr, fd, 0, 0) == 0) {
        blkid_probe_enable_superblocks(pr, 1);
        blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL);
        if (blkid_do_safeprobe(pr) == 0) {
            const char *value = nullptr;
            size_t len = 0;
            found = true;
            // The value belongs to the probe and is copied before the probe is freed. Its length
            // counts the closing NUL, which strnlen leaves out. A file system without a label
            // still counts as found, with an empty text.
            if (blkid_probe_lookup_value(pr, "LABEL", &value, &len) == 0 && value)
                *label = QString::fromUtf8(value, qsizetype(strnlen(value, len)));
            else
                label->clear();
        }
    }
    if (pr) blkid_free_probe(pr);
    close(fd);
    return found;
}

}  // namespace

// A device mounted in two places gives two entries.
QList<SKLocalVolume> sk_local_volumes_from(const QByteArray &mountinfo) {
    QList<SKLocalVolume> out;
    for (const QByteArray &line : mountinfo.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        // id parent major:minor root mount-point options [optional...] - type source super
        qsizetype dash = -1;
        // The optional fields may be absent, so the search for the separator starts at index 6. In
        // "36 25 8:1 / / rw - ext4 /dev/sda1 rw" it stands at 6 and the source at 6 + 2 = 8.
        for (qsizetype i = 6; i < f.size(); i++)
            if (f[i] == "-") {
                dash = i;
                break;
            }
        if (f.size() < 7 || dash < 0 || dash + 2 >= f.size()) continue;
        // Unescaping has to follow the split, or an escaped space inside a path would break the
        // field in two.
        const QByteArray source = unescape(f[dash + 2]);
        if (!source.startsWith("/dev/")) continue;
        unsigned major = 0, minor = 0;
        if (std::sscanf(f[2].constData(), "%u:%u", &major, &minor) != 2) continue;
        SKLocalVolume v;
        v.mountPoint = QFile::decodeName(unescape(f[4]));
        v.device = QFile::decodeName(source);
        v.major = major;
        v.minor = minor;
        out << v;
    }
    return out;
}

QList<SKLocalVolume> sk_local_volumes() {
    QFile f("/proc/self/mountinfo");
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray table = f.readAll();
    return sk_local_volumes_from(table.size() > kMaxTable ? QByteArray() : table);
}

QString sk_volume_label(const SKLocalVolume &volume, bool *found) {
    QString label;
    // The device is opened only when udev's record gives no label line.
    const bool ok = udev_label(volume.major, volume.minor, &label) ||
                    blkid_label(volume.device, volume.major, volume.minor, &label);
    if (found) *found = ok;
    return ok ? label : QString();
}
