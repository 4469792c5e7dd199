// The block devices as the application reads them from sysfs and udev's
// database, over a tree made here: a USB disk with a partition, a loop, a
// device-mapper and an md device, whose attribute files and udev records
// hold the input's pieces (apart at each 0xFF byte). No name is one of
// this machine's devices. Every device listed has a size of its sector
// count times 512, exactly; each text is valid UTF-8 without control
// characters and within the length read; a partition names its disk.
#include "gui/drives/disks/disk_scan.h"
#include "gui/drives/disks/udev_record.h"
#include "tests/fuzz/support/scratch_dir.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char *const kFiles[] = {
    "D/size", "D/dev", "D/ro", "D/removable", "D/queue/rotational", "D/queue/logical_block_size",
    "D/device/type", "D/device/vendor", "D/device/model", "D/fzd0p1/size", "D/fzd0p1/dev",
    "D/fzd0p1/partition", "D/fzd0p1/start", "L/size", "L/dev", "L/loop/backing_file",
    "M/size", "M/dev", "M/dm/name", "M/dm/uuid", "R/size", "R/dev", "R/md/level",
    "U/b8:0", "U/b8:1", "U/b7:0", "U/b253:0", "U/b9:0"};

struct Tree {
    QString root, sys, udev;
    Tree() {
        root = QString::fromStdString(fuzz_scratch_dir("disk_scan"));
        sys = root + "/sys";
        udev = root + "/udev";
        const QString dev = sys + "/devices/pci0000:00/0000:00:14.0/usb1/1-1/host6/block/fzd0";
        const QString virt = sys + "/devices/virtual/block";
        for (const QString &d : {dev + "/fzd0p1", dev + "/queue", dev + "/device", virt + "/fzl0/loop",
                                 virt + "/fzm0/dm", virt + "/fzr0/md", sys + "/class/block", udev})
            QDir().mkpath(d);
        QFile::link(dev, sys + "/class/block/fzd0");
        QFile::link(dev + "/fzd0p1", sys + "/class/block/fzd0p1");
        for (const char *n : {"fzl0", "fzm0", "fzr0"})
            QFile::link(virt + "/" + n, sys + "/class/block/" + n);
    }
    QString path(const char *f) const {
        const QString s = QString::fromLatin1(f);
        const QString rest = s.mid(2);
        const QString virt = sys + "/class/block/";
        switch (f[0]) {
            case 'D': return virt + "fzd0/" + rest;
            case 'L': return virt + "fzl0/" + rest;
            case 'M': return virt + "fzm0/" + rest;
            case 'R': return virt + "fzr0/" + rest;
            default: return udev + "/" + rest;
        }
    }
};

void put(const QString &path, const std::string &text) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) abort();
    f.write(text.data(), qint64(text.size()));
}

// The size file as the scanner reads it: up to 32 bytes, the first line,
// trimmed of blanks.
bool sectors_of(const std::string &text, qulonglong *out) {
    std::string s = text.substr(0, 32);
    if (size_t nl = s.find('\n'); nl != std::string::npos) s.resize(nl);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\0')) s.pop_back();
    s.erase(0, s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
    if (!udev_text_ok(s)) return false;
    bool ok = false;
    *out = QString::fromStdString(s).toULongLong(&ok);
    return ok && *out > 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const Tree tree;
    if (size > (64u << 10)) return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> pieces;
    for (size_t at = 0; pieces.size() < std::size(kFiles);) {
        size_t end = text.find('\xff', at);
        pieces.push_back(at < size ? text.substr(at, end == std::string::npos ? end : end - at)
                                   : std::string());
        at = end == std::string::npos ? size : end + 1;
    }
    for (size_t i = 0; i < std::size(kFiles); i++) put(tree.path(kFiles[i]), pieces[i]);

    DiskScanner scanner(tree.sys, tree.udev);
    const std::vector<DiskProperties> found = scanner.scan();
    const char *sizes[] = {"D/size", "D/fzd0p1/size", "L/size", "M/size", "R/size"};
    const char *names[] = {"fzd0", "fzd0p1", "fzl0", "fzm0", "fzr0"};
    for (const DiskProperties &p : found) {
        const QString name = p.value(diskprop::kName);
        int which = -1;
        for (int i = 0; i < 5; i++)
            if (name == names[i]) which = i;
        if (which < 0) abort();
        size_t k = 0;
        while (std::string(kFiles[k]) != sizes[which]) k++;
        qulonglong sectors = 0;
        if (!sectors_of(pieces[k], &sectors) || sectors > UINT64_MAX / 512 ||
            p.value(diskprop::kSize) != QString::number(sectors * 512))
            abort();
        if (which == 1 && p.value(diskprop::kParent) != "fzd0") abort();
        for (auto it = p.begin(); it != p.end(); ++it) {
            const QByteArray v = it.value().toUtf8();
            if (v.size() > 4096 || !udev_text_ok(std::string(v.constData(), size_t(v.size()))))
                abort();
        }
    }
    return 0;
}
