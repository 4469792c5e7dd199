#include "engine/foundation/devices/dest_rule.h"

#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/devices/mounts.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Loops over loops are followed this deep; a deeper chain is not made by
// anyone in earnest.
constexpr int kMaxChain = 8;
constexpr unsigned kLoopMajor = 7;

struct FileId {
    dev_t dev;
    ino_t ino;
};

// What writing to the source could reach: its devices and, for an image or
// a loop over a file, the files themselves.
struct SourceSet {
    std::vector<std::string> devices;
    std::vector<FileId> files;
};

bool is_device_path(const std::string &p) {
    return p.compare(0, 5, "/dev/") == 0 && p.size() > 5;
}

// What lies behind a loop device: a block device, or a file (its identity
// and the device of the file system that holds it).
struct Backing {
    bool block = false;
    std::string device;
    FileId file{};
};

std::string path_of_number(dev_t number) {
    char node[kDevPathSize];
    return dev_path_of_number(major(number), minor(number), node, sizeof node) == 0 ? node : "";
}

// The backing of a loop device (or of a partition of one). The device
// itself tells it exactly, to whoever may open it; sysfs tells anyone its
// path as the kernel saw it (from another mount namespace that path names
// something else, so it is trusted only where it matches).
// False for other devices.
bool loop_backing(const std::string &device, Backing *b) {
    *b = Backing();
    bool known = false;
    char whole[kDevPathSize], node[kDevPathSize];
    snprintf(whole, sizeof whole, "%s", device.c_str());
    dev_whole_disk_path(whole, sizeof whole);
    unsigned ma = 0, mi = 0;
    // Only a loop device is opened: opening another could wake a drive.
    if (dev_resolve_node(whole, node, sizeof node, &ma, &mi) == 0 && ma == kLoopMajor) {
        const int fd = open(node, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        loop_info64 info{};
        if (fd >= 0 && ioctl(fd, LOOP_GET_STATUS64, &info) == 0) {
            known = true;
            b->block = info.lo_rdevice != 0;
            if (b->block)
                b->device = path_of_number(dev_t(info.lo_rdevice));
            else
                b->file = {dev_t(info.lo_device), ino_t(info.lo_inode)};
        }
        if (fd >= 0) close(fd);
    }
    char path[kDevPathSize];
    struct stat st;
    if (dev_loop_backing_file(device.c_str(), path, sizeof path) == 0 && stat(path, &st) == 0) {
        if (!known) {
            known = true;
            b->block = S_ISBLK(st.st_mode);
            if (b->block)
                b->device = path;
            else
                b->file = {st.st_dev, st.st_ino};
        }
        // The file system's device by its mount (a number alone does not
        // name every file system's device).
        MountRecord rec{};
        if (!b->block && st.st_dev == b->file.dev && st.st_ino == b->file.ino &&
            statfs_up(path, &rec) == 0 && is_device_path(rec.device))
            b->device = rec.device;
    }
    if (known && !b->block && b->device.empty()) b->device = path_of_number(b->file.dev);
    return known;
}

// The sources reachable from a device: it, and what its loops lie on.
void add_source_device(SourceSet *s, std::string device) {
    for (int depth = 0; depth < kMaxChain && is_device_path(device); depth++) {
        s->devices.push_back(device);
        Backing b;
        if (!loop_backing(device, &b)) return;
        if (!b.block) {
            // Writing beside that file changes nothing of it.
            s->files.push_back(b.file);
            return;
        }
        device = b.device;
    }
}

bool read_names(const std::string &dir, std::vector<std::string> *names) {
    DIR *d = opendir(dir.c_str());
    if (!d) return false;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') names->push_back(e->d_name);
    closedir(d);
    return true;
}

// True when the device named upper is lower or stacked over it (dm, md):
// sysfs's slaves followed down.
bool stacked_on(const std::string &upper, const std::string &lower, int depth = 0) {
    if (upper.empty() || lower.empty() || depth > kMaxChain) return false;
    if (upper == lower) return true;
    std::vector<std::string> slaves;
    read_names(std::string(dev_sysfs_root()) + "/class/block/" + upper + "/slaves", &slaves);
    for (const std::string &s : slaves)
        if (stacked_on(s, lower, depth + 1)) return true;
    return false;
}

// The kernel name of a device path, links below /dev followed; "" if unknown.
std::string kernel_name(const std::string &path) {
    char resolved[kDevPathSize];
    unsigned ma = 0, mi = 0;
    if (dev_resolve_node(path.c_str(), resolved, sizeof resolved, &ma, &mi) != 0) return {};
    return resolved + 5;
}

int device_against(const std::string &dev, const std::string &src) {
    const std::string d = kernel_name(dev), s = kernel_name(src);
    if (!d.empty() && (d == s || stacked_on(d, s))) return DEST_SOURCE_VOLUME;
    // Names no naming rule knows are compared as they are, never as disks.
    if (dev_is_disk_path(dev.c_str()) != 1 || dev_is_disk_path(src.c_str()) != 1)
        return dev == src ? DEST_SOURCE_VOLUME : DEST_CLEAR;
    if (dev_same_slice(dev.c_str(), src.c_str()) == 1) return DEST_SOURCE_VOLUME;
    if (dev_same_disk(dev.c_str(), src.c_str()) == 1 ||
        dev_disk_carries(src.c_str(), dev.c_str()) == 1 ||
        dev_disk_carries(dev.c_str(), src.c_str()) == 1)
        return DEST_SOURCE_DRIVE;
    return DEST_CLEAR;
}

// A destination volume on device dev, judged with its loops followed.
int judge_device(std::string dev, const SourceSet &src) {
    bool followed = false;
    for (int depth = 0; depth < kMaxChain && is_device_path(dev); depth++) {
        for (const std::string &s : src.devices)
            if (int v = device_against(dev, s)) return followed ? DEST_SOURCE_DRIVE : v;
        Backing b;
        if (!loop_backing(dev, &b)) return DEST_CLEAR;
        if (!b.block)
            for (const FileId &f : src.files)
                if (f.dev == b.file.dev && f.ino == b.file.ino)
                    return followed || dev_is_slice_name(dev.c_str()) ? DEST_SOURCE_DRIVE
                                                                      : DEST_SOURCE_VOLUME;
        dev = b.device;
        followed = true;
    }
    return DEST_CLEAR;
}

// The nearest existing path at or above p ("" when none).
std::string nearest_existing(std::string p, struct stat *st) {
    while (!p.empty()) {
        if (stat(p.c_str(), st) == 0) return p;
        if (errno != ENOENT && errno != ENOTDIR) return std::string();
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        const size_t slash = p.rfind('/');
        if (slash == std::string::npos || p == "/") return std::string();
        p.erase(slash == 0 ? 1 : slash);
    }
    return std::string();
}

}  // namespace

int dest_on_source(const char *dest, const char *source) {
    if (!dest || !*dest || !source || !*source) return DEST_CLEAR;
    struct stat sst;
    if (stat(source, &sst) != 0) return DEST_CLEAR;
    SourceSet src;
    if (S_ISREG(sst.st_mode))
        src.files.push_back({sst.st_dev, sst.st_ino});
    else if (S_ISBLK(sst.st_mode))
        add_source_device(&src, source);
    else
        return DEST_CLEAR;

    struct stat dst;
    const std::string at = nearest_existing(dest, &dst);
    if (at.empty()) return DEST_CLEAR;
    // The image itself, or a path below it.
    for (const FileId &f : src.files)
        if (S_ISREG(dst.st_mode) && f.dev == dst.st_dev && f.ino == dst.st_ino)
            return DEST_IS_SOURCE;
    MountRecord volume{};
    if (statfs_up(at.c_str(), &volume) != 0 || !is_device_path(volume.device)) return DEST_CLEAR;
    return judge_device(volume.device, src);
}
