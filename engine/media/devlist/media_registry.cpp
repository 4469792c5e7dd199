#include "engine/media/devlist/media_registry.h"

#include "engine/foundation/devices/dev_names.h"
#include "engine/media/bytestream/byte_stream.h"
#include "engine/media/gpt/gpt.h"
#include "engine/media/mbr/mbr.h"
#include "engine/media/media/media.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

std::string dev_root = "/dev";

void copy_text(char *dst, size_t size, const std::string &src) {
    snprintf(dst, size, "%s", src.c_str());
}

std::string trim(const std::string &s) {
    size_t a = 0, b = s.size();
    while (a < b && isspace(static_cast<unsigned char>(s[a]))) a++;
    while (b > a && (isspace(static_cast<unsigned char>(s[b - 1])) || s[b - 1] == 0)) b--;
    return s.substr(a, b - a);
}

// A small sysfs attribute, trimmed; empty when it cannot be read.
std::string read_attr(const std::string &path, size_t max = 4096) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    std::string out(max, '\0');
    ssize_t n = read(fd, out.data(), max);
    close(fd);
    out.resize(n > 0 ? size_t(n) : 0);
    return trim(out);
}

int64_t read_number(const std::string &path, int64_t dflt) {
    std::string s = read_attr(path);
    if (s.empty()) return dflt;
    char *end = nullptr;
    long long v = strtoll(s.c_str(), &end, 10);
    return end && *end == 0 ? int64_t(v) : dflt;
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool starts_with(const std::string &s, const char *prefix) {
    return s.compare(0, strlen(prefix), prefix) == 0;
}

bool is_ram_name(const std::string &name) {
    auto numbered = [&name](const char *prefix) {
        size_t n = strlen(prefix);
        return starts_with(name, prefix) && name.size() > n &&
               std::all_of(name.begin() + long(n), name.end(),
                           [](char c) { return isdigit(static_cast<unsigned char>(c)); });
    };
    return numbered("ram") || numbered("zram");
}

// The kernel writes "/" of a device name as "!".
std::string node_of(const std::string &name) {
    std::string n = name;
    std::replace(n.begin(), n.end(), '!', '/');
    return dev_root + "/" + n;
}

std::string resolved(const std::string &path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The components of a resolved sysfs path below "<root>/devices", or none
// when it does not lie there.
std::vector<std::string> device_components(const std::string &dir) {
    std::vector<std::string> parts;
    std::string base = resolved(std::string(dev_sysfs_root()) + "/devices");
    if (base.empty() || dir.compare(0, base.size() + 1, base + "/") != 0) return parts;
    size_t i = base.size() + 1;
    while (i < dir.size()) {
        size_t j = dir.find('/', i);
        if (j == std::string::npos) j = dir.size();
        parts.push_back(dir.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

const char *interconnect_of(const std::vector<std::string> &parts, const std::string &name) {
    if (!parts.empty() && parts[0] == "virtual") {
        if (starts_with(name, "loop")) return "Virtual Interface";
        if (is_ram_name(name)) return "RAM";
        return "Virtual";
    }
    struct Rule {
        const char *prefix;
        const char *bus;
    };
    // USB first: a USB-to-SATA bridge shows a SCSI host below the USB port.
    static const Rule rules[] = {{"usb", "USB"},       {"nvme", "NVMe"}, {"ata", "SATA"},
                                 {"virtio", "Virtio"}, {"mmc", "SD"},    {"host", "SCSI"}};
    for (const Rule &r : rules)
        for (const std::string &p : parts)
            if (starts_with(p, r.prefix)) return r.bus;
    return "unknown";
}

// The first serial found at the disk's folder or one of its parents: a
// "serial" attribute, or the SCSI unit serial page.
std::string serial_of(const std::string &dir) {
    std::string base = resolved(std::string(dev_sysfs_root()) + "/devices");
    for (std::string d = dir; !base.empty() && d.size() > base.size();) {
        std::string s = read_attr(d + "/serial", 256);
        if (!s.empty()) return s;
        std::string page = read_attr(d + "/vpd_pg80", 256 + 4);
        if (page.size() > 4) {
            size_t len = size_t(uint8_t(page[2])) << 8 | uint8_t(page[3]);
            s = trim(page.substr(4, len));
            if (!s.empty()) return s;
        }
        size_t slash = d.rfind('/');
        if (slash == std::string::npos) break;
        d.resize(slash);
    }
    return std::string();
}

std::string disk_name_of(const std::string &dir, const std::string &kernel_name) {
    std::string vendor = read_attr(dir + "/device/vendor");
    std::string model = read_attr(dir + "/device/model");
    if (model.empty()) model = read_attr(dir + "/device/name");  // SD and MMC cards
    if (vendor == "ATA") vendor.clear();                         // libata's filler, not a maker
    std::string name = vendor;
    if (!model.empty()) name += (name.empty() ? "" : " ") + model;
    if (name.empty()) name = kernel_name;
    return name + " Media";
}

// Read-only stream over an open device node or image file.
class NodeStream : public VX::ByteStream {
  public:
    NodeStream(int fd, uint64_t length, uint32_t block) : fd_(fd), size_(length), block_(block) {}
    ~NodeStream() override { close(fd_); }

  protected:
    uint64_t doLength() override { return size_; }
    uint32_t blockSize() override { return block_; }
    bool doSeek(uint64_t position) override {
        if (position > size_) return false;
        at_ = position;
        return true;
    }
    int64_t doRead(void *dest, uint64_t count) override {
        ssize_t r = pread(fd_, dest, count, off_t(at_));
        if (r > 0) at_ += uint64_t(r);
        return r;
    }

  private:
    int fd_;
    uint64_t size_;
    uint32_t block_;
    uint64_t at_ = 0;
};

RegMedia blank_entry() {
    RegMedia m;
    memset(&m, 0, sizeof m);
    m.parent = -1;
    return m;
}

struct Partition {
    int number;
    std::string name, dir;
};

void add_disk(const std::string &name, std::vector<RegMedia> *out) {
    const std::string link = std::string(dev_sysfs_root()) + "/class/block/" + name;
    const std::string dir = resolved(link);
    if (dir.empty() || read_number(dir + "/hidden", 0) == 1) return;
    const int64_t size = read_number(dir + "/size", 0) * 512;
    if (size <= 0) return;  // no medium

    RegMedia disk = blank_entry();
    copy_text(disk.bsd_name, sizeof disk.bsd_name, name);
    copy_text(disk.node, sizeof disk.node, node_of(name));
    disk.whole = 1;
    disk.size = size;
    disk.block_size = int32_t(read_number(dir + "/queue/logical_block_size", 512));
    if (disk.block_size <= 0) disk.block_size = 512;

    const std::vector<std::string> parts = device_components(dir);
    disk.has_protocol = !parts.empty();
    const std::string bus = interconnect_of(parts, name);
    copy_text(disk.interconnect, sizeof disk.interconnect, bus);
    const char *location = "Internal";
    if (bus == "Virtual Interface")
        location = "File";
    else if (bus == "RAM")
        location = "RAM";
    else if (bus == "USB" || read_number(dir + "/removable", 0) == 1)
        location = "External";
    copy_text(disk.location, sizeof disk.location, location);
    if (bus == "Virtual Interface")
        copy_text(disk.virtual_path, sizeof disk.virtual_path,
                  read_attr(dir + "/loop/backing_file", kRegPathSize - 1));
    copy_text(disk.name, sizeof disk.name, disk_name_of(dir, name));
    const std::string serial = serial_of(dir);
    copy_text(disk.serial, sizeof disk.serial, serial);
    disk.guid = media_device_guid(("/dev/" + name).c_str());

    std::vector<Partition> found;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string sub = dir + "/" + e->d_name;
            int64_t number = read_number(sub + "/partition", -1);
            if (number >= 0) found.push_back({int(number), e->d_name, sub});
        }
        closedir(d);
    }
    std::sort(found.begin(), found.end(),
              [](const Partition &a, const Partition &b) { return a.number < b.number; });

    const int disk_index = int(out->size());
    disk.leaf = found.empty();
    out->push_back(disk);
    if (found.empty()) return;

    const std::vector<RegMapEntry> map =
        media_registry_read_map(disk.node, uint32_t(disk.block_size));
    for (const Partition &p : found) {
        RegMedia part = disk;
        part.parent = disk_index;
        part.whole = 0;
        part.leaf = 1;
        part.guid = 0;
        part.serial[0] = 0;
        copy_text(part.bsd_name, sizeof part.bsd_name, p.name);
        copy_text(part.node, sizeof part.node, node_of(p.name));
        copy_text(part.name, sizeof part.name, p.name);
        part.size = read_number(p.dir + "/size", 0) * 512;
        const uint64_t start = uint64_t(read_number(p.dir + "/start", 0)) * 512;
        // Kernel partitions that no longer match the map (added by a tool
        // for an earlier medium of a loop device) get no content.
        for (const RegMapEntry &m : map) {
            if (m.start != start || m.size != uint64_t(part.size)) continue;
            copy_text(part.content, sizeof part.content, m.content);
            if (!m.name.empty()) copy_text(part.name, sizeof part.name, m.name);
            break;
        }
        out->push_back(part);
    }
}

// Kernel names in natural order: sda, sdb, ..., loop2 before loop10.
bool natural_less(const std::string &a, const std::string &b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isdigit(static_cast<unsigned char>(a[i])) &&
            isdigit(static_cast<unsigned char>(b[j]))) {
            size_t i2 = i, j2 = j;
            while (i2 < a.size() && a[i2] == '0') i2++;
            while (j2 < b.size() && b[j2] == '0') j2++;
            size_t ie = i2, je = j2;
            while (ie < a.size() && isdigit(static_cast<unsigned char>(a[ie]))) ie++;
            while (je < b.size() && isdigit(static_cast<unsigned char>(b[je]))) je++;
            if (ie - i2 != je - j2) return ie - i2 < je - j2;
            int c = a.compare(i2, ie - i2, b, j2, je - j2);
            if (c != 0) return c < 0;
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        i++;
        j++;
    }
    return a.size() - i < b.size() - j;
}

// The names of the whole disks of the block class, in natural order.
bool list_disks(std::vector<std::string> *disks) {
    const std::string cls = std::string(dev_sysfs_root()) + "/class/block";
    DIR *d = opendir(cls.c_str());
    if (!d) return false;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        if (!exists(cls + "/" + e->d_name + "/partition")) disks->push_back(e->d_name);
    }
    closedir(d);
    std::sort(disks->begin(), disks->end(), natural_less);
    return true;
}

}  // namespace

void media_registry_set_dev_root(const char *root) {
    dev_root = root && *root ? root : "/dev";
}

const char *media_registry_dev_root() {
    return dev_root.c_str();
}

std::vector<RegMapEntry> media_registry_read_map(const char *node, uint32_t block_size) {
    std::vector<RegMapEntry> out;
    int fd = node ? open(node, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) return out;
    struct stat st;
    uint64_t size = 0;
    int bs = 512;
    if (fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
        if (ioctl(fd, BLKGETSIZE64, &size) != 0) size = 0;
        if (block_size == 0 && ioctl(fd, BLKSSZGET, &bs) == 0 && bs > 0) block_size = uint32_t(bs);
    } else if (fstat(fd, &st) == 0) {
        size = uint64_t(st.st_size);
    }
    if (block_size == 0) block_size = 512;
    auto stream = std::make_shared<NodeStream>(fd, size, block_size);  // owns fd
    if (size == 0 || !stream->open(VX::ByteStream::kRead)) return out;
    try {
        VX::GPT gpt(stream);
        // A damaged primary table leaves the alternate one.
        if (gpt.hasTable()) {
            for (const VX::GPT::Entry &e : gpt.entries())
                out.push_back({e.first * block_size, (e.last - e.first + 1) * block_size,
                               e.type.toString(), e.name});
            return out;
        }
        VX::MBR mbr(stream, true);
        char buf[16];
        for (const VX::MBR::Entry &e : mbr.entries())
            out.push_back({uint64_t(e.start) * block_size, uint64_t(e.count) * block_size,
                           media_registry_mbr_content(e.type, buf, sizeof buf), ""});
    } catch (const std::exception &) {
        out.clear();  // a map the readers cannot take gives no types
    }
    return out;
}

const char *media_registry_mbr_content(uint8_t type, char *buf, int size) {
    struct Name {
        uint8_t type;
        const char *text;
    };
    static const Name names[] = {
        {0x01, "DOS_FAT_12"},
        {0x04, "DOS_FAT_16_S"},
        {0x05, "DOS_Extended"},
        {0x06, "DOS_FAT_16"},
        {0x07, "Windows_NTFS"},
        {0x0B, "DOS_FAT_32"},
        {0x0C, "Windows_FAT_32"},
        {0x0E, "Windows_FAT_16"},
        {0x0F, "Windows_Extended"},
        {0x82, "Linux_Swap"},
        {0x83, "Linux"},
        {0x85, "Linux_Extended"},
        {0xAB, "Apple_Boot"},
        {0xAC, "Apple_RAID"},
        {0xAF, "Apple_HFS"},
        {0xEE, "EFI"},
        {0xEF, "EFI"},
    };
    for (const Name &n : names)
        if (n.type == type) return n.text;
    snprintf(buf, size_t(size), "0x%02X", type);
    return buf;
}

int media_registry_scan(std::vector<RegMedia> *out) {
    if (!out) return -1;
    out->clear();
    std::vector<std::string> disks;
    if (!list_disks(&disks)) return -1;
    for (const std::string &name : disks) add_disk(name, out);
    return int(out->size());
}

int media_registry_disk_keys(std::vector<RegDiskKey> *out) {
    if (!out) return -1;
    out->clear();
    std::vector<std::string> disks;
    if (!list_disks(&disks)) return -1;
    for (const std::string &name : disks) {
        if (is_ram_name(name)) continue;
        const std::string dir = std::string(dev_sysfs_root()) + "/class/block/" + name;
        const int64_t size = read_number(dir + "/size", 0);
        if (size <= 0 || read_number(dir + "/hidden", 0) == 1) continue;
        // diskseq grows with every new medium; older kernels lack it.
        std::string id = read_attr(dir + "/diskseq");
        if (id.empty())
            id = std::to_string(size) + ":" + read_attr(dir + "/loop/backing_file", kRegPathSize);
        out->push_back({name, id});
    }
    return int(out->size());
}
