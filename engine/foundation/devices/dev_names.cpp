#include "engine/foundation/devices/dev_names.h"

#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/fsutil/ptr_list.h"
#include "engine/foundation/log/log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kNameSize = 256;
constexpr int kMaxStackDepth = 8;

std::string sysfs_root = "/sys";

struct DevInfo {
    char name[kNameSize];  // kernel name, "/" written as "!" as sysfs does
    char disk[kNameSize];  // kernel name of the whole disk
    int partition;         // -1 for a whole disk
    bool in_sysfs;
};

bool copy_text(char *dst, size_t size, const char *src) {
    if (!dst || size == 0) return false;
    size_t n = strlen(src);
    bool fits = n < size;
    if (!fits) n = size - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
    return fits;
}

// Reads a small sysfs attribute without its trailing newline.
bool read_attr(const std::string &path, char *out, size_t size) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = read(fd, out, size - 1);
    close(fd);
    if (n < 0) return false;
    out[n] = 0;
    while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == ' ')) out[--n] = 0;
    return true;
}

std::string class_block(const char *name) {
    return sysfs_root + "/class/block/" + name;
}

const char *skip_digits(const char *p) {
    while (isdigit(static_cast<unsigned char>(*p))) p++;
    return p;
}

bool all_digits(const char *p) {
    return *p && !*skip_digits(p);
}

bool starts_with(const char *s, const char *prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

// Families whose whole-disk name ends in a digit, so that partitions add
// "p<n>": nvme0n1p2, mmcblk0p1, loop0p1, md0p1, nbd0p1.
bool numbered_disk_name(const char *name) {
    static const char *const prefixes[] = {"mmcblk", "loop", "md", "nbd"};
    if (starts_with(name, "nvme")) {
        const char *p = name + 4;
        if (!isdigit(static_cast<unsigned char>(*p))) return false;
        p = skip_digits(p);
        if (*p != 'n') return false;
        return all_digits(p + 1);
    }
    for (const char *prefix : prefixes)
        if (starts_with(name, prefix)) return all_digits(name + strlen(prefix));
    return false;
}

// Families named by letters, partitions adding digits: sda1, vdb2, xvda1.
size_t lettered_disk_length(const char *name) {
    static const char *const prefixes[] = {"xvd", "sd", "hd", "vd"};
    for (const char *prefix : prefixes) {
        if (!starts_with(name, prefix)) continue;
        const char *p = name + strlen(prefix);
        const char *q = p;
        while (*q >= 'a' && *q <= 'z') q++;
        if (q == p) return 0;
        return size_t(q - name);
    }
    return 0;
}

bool other_whole_disk_name(const char *name) {
    static const char *const prefixes[] = {"dm-", "sr", "zram", "ram"};
    for (const char *prefix : prefixes)
        if (starts_with(name, prefix)) return all_digits(name + strlen(prefix));
    return false;
}

// The naming families, for devices sysfs does not list.
bool parse_family(DevInfo *d) {
    const char *name = d->name;
    if (numbered_disk_name(name) || other_whole_disk_name(name)) {
        copy_text(d->disk, kNameSize, name);
        d->partition = -1;
        return true;
    }
    if (size_t n = lettered_disk_length(name)) {
        if (!name[n]) {
            copy_text(d->disk, kNameSize, name);
            d->partition = -1;
            return true;
        }
        if (!all_digits(name + n) || n >= kNameSize) return false;
        memcpy(d->disk, name, n);
        d->disk[n] = 0;
        d->partition = atoi(name + n);
        return true;
    }
    const char *p = strrchr(name, 'p');
    if (p && p > name && all_digits(p + 1)) {
        size_t n = size_t(p - name);
        if (n >= kNameSize) return false;
        char disk[kNameSize];
        memcpy(disk, name, n);
        disk[n] = 0;
        if (!numbered_disk_name(disk)) return false;
        copy_text(d->disk, kNameSize, disk);
        d->partition = atoi(p + 1);
        return true;
    }
    return false;
}

// The kernel name of a "/dev/..." path; a link below /dev (by-id, mapper)
// is followed to the node it names.
bool kernel_name(const char *path, char *out) {
    if (!path || strncmp(path, "/dev/", 5) != 0) return false;
    char resolved[PATH_MAX];
    const char *p = path;
    struct stat sb;
    if (lstat(path, &sb) == 0 && S_ISLNK(sb.st_mode) && realpath(path, resolved) &&
        strncmp(resolved, "/dev/", 5) == 0)
        p = resolved;
    p += 5;
    if (!*p || strlen(p) >= kNameSize) return false;
    size_t i = 0;
    for (; p[i]; i++) out[i] = p[i] == '/' ? '!' : p[i];
    out[i] = 0;
    return true;
}

bool dev_info(const char *path, DevInfo *d) {
    memset(d, 0, sizeof *d);
    d->partition = -1;
    if (!kernel_name(path, d->name)) return false;
    char dir[PATH_MAX];
    if (realpath(class_block(d->name).c_str(), dir)) {
        d->in_sysfs = true;
        char value[32];
        if (read_attr(std::string(dir) + "/partition", value, sizeof value) && all_digits(value)) {
            d->partition = atoi(value);
            char *slash = strrchr(dir, '/');
            if (slash) *slash = 0;
            slash = strrchr(dir, '/');
            copy_text(d->disk, kNameSize, slash ? slash + 1 : dir);
        } else {
            copy_text(d->disk, kNameSize, d->name);
        }
        return true;
    }
    return parse_family(d);
}

void name_to_path(const char *name, char *dest, size_t size) {
    std::string p = "/dev/";
    for (const char *c = name; *c; c++) p += *c == '!' ? '/' : *c;
    copy_text(dest, size, p.c_str());
}

// Whole-disk names below which the device of `name` lies: its own disk, and
// through sysfs "slaves" the disks under stacked devices.
bool carried_by(const char *name, const char *disk, int depth) {
    if (depth > kMaxStackDepth) return false;
    DevInfo d;
    std::string path = std::string("/dev/") + name;
    if (!dev_info(path.c_str(), &d)) return false;
    if (strcmp(d.disk, disk) == 0) return true;
    if (!d.in_sysfs) return false;
    for (const char *owner : {d.name, d.disk}) {
        DIR *dir = opendir((class_block(owner) + "/slaves").c_str());
        if (!dir) continue;
        bool found = false;
        while (dirent *e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            if (carried_by(e->d_name, disk, depth + 1)) {
                found = true;
                break;
            }
        }
        closedir(dir);
        if (found) return true;
        if (strcmp(d.name, d.disk) == 0) break;
    }
    return false;
}

}  // namespace

void dev_set_sysfs_root(const char *root) {
    sysfs_root = root && *root ? root : "/sys";
}

const char *dev_sysfs_root() {
    return sysfs_root.c_str();
}

const char *dev_block_path(const char *raw_path) {
    thread_local char buf[kDevPathSize];
    if (!raw_path || strncmp(raw_path, "/dev/", 5) != 0) return nullptr;
    copy_text(buf, sizeof buf, raw_path);
    return buf;
}

void dev_raw_path(const char *path, char *dest, size_t size) {
    if (!dest || size == 0) return;
    dest[0] = 0;
    if (path && strncmp(path, "/dev/", 5) == 0) {
        copy_text(dest, size, path);
        return;
    }
    log_printf("Unknown device name format: %s", path ? path : "(null)");
}

const char *dev_raw_path_static(const char *path) {
    thread_local char buf[kDevPathSize];
    dev_raw_path(path, buf, sizeof buf);
    return buf;
}

int dev_is_disk_path(const char *path) {
    DevInfo d;
    return dev_info(path, &d) ? 1 : 0;
}

void dev_whole_disk_path(char *path, size_t size) {
    dev_strip_slice(path, size);
}

int dev_strip_slice(char *path, size_t size) {
    DevInfo d;
    if (!path || !dev_info(path, &d) || d.partition < 0) return 0;
    char whole[kDevPathSize];
    name_to_path(d.disk, whole, sizeof whole);
    if (strlen(whole) >= size) return 0;
    copy_text(path, size, whole);
    return 1;
}

int dev_is_slice_name(const char *name) {
    if (!name) return 0;
    std::string path = strncmp(name, "/dev/", 5) == 0 ? name : std::string("/dev/") + name;
    DevInfo d;
    return dev_info(path.c_str(), &d) && d.partition >= 0 ? 1 : 0;
}

int dev_disk_number(const char *path) {
    DevInfo d;
    if (!dev_info(path, &d) || !d.in_sysfs) return -1;
    char value[32];
    unsigned major = 0, minor = 0;
    if (!read_attr(class_block(d.disk) + "/dev", value, sizeof value) ||
        sscanf(value, "%u:%u", &major, &minor) != 2)
        return -1;
    return int(((major & 0x7ff) << 20) | (minor & 0xfffff));
}

int dev_slice_number(const char *path) {
    DevInfo d;
    if (!dev_info(path, &d)) return -1;
    return d.partition;
}

int dev_same_disk(const char *a, const char *b) {
    if (!a || !b) return 0;
    DevInfo da, db;
    bool ia = dev_info(a, &da), ib = dev_info(b, &db);
    if (!ia && !ib) return 1;
    if (ia != ib) return 0;
    return strcmp(da.disk, db.disk) == 0 ? 1 : 0;
}

int dev_same_slice(const char *a, const char *b) {
    DevInfo da, db;
    if (!dev_info(a, &da) || !dev_info(b, &db)) return 0;
    return strcmp(da.disk, db.disk) == 0 && da.partition >= 0 && da.partition == db.partition ? 1
                                                                                              : 0;
}

int dev_is_within(const char *a, const char *b) {
    DevInfo da, db;
    if (!dev_info(a, &da) || !dev_info(b, &db)) return 0;
    if (strcmp(da.disk, db.disk) != 0) return 0;
    if (strcmp(da.name, db.name) == 0) return 1;
    return da.partition < 0 ? 1 : 0;
}

int dev_disk_carries(const char *disk_path, const char *other) {
    DevInfo d, o;
    if (!dev_info(disk_path, &d) || !dev_info(other, &o)) return 0;
    return carried_by(o.name, d.disk, 0) ? 1 : 0;
}

int dev_is_boot_disk(const char *path) {
    char root[kDevPathSize];
    fs_device_of_path("/", root, sizeof root);
    if (!path || !root[0]) return 0;
    if (strcmp(path, root) == 0) return 1;
    return dev_disk_carries(path, root);
}

int dev_loop_backing_file(const char *path, char *dest, size_t size) {
    if (dest && size) dest[0] = 0;
    DevInfo d;
    if (!dest || size == 0 || !dev_info(path, &d) || !d.in_sysfs) return -1;
    char value[kDevPathSize];
    if (!read_attr(class_block(d.disk) + "/loop/backing_file", value, sizeof value) || !value[0])
        return -1;
    return copy_text(dest, size, value) ? 0 : -1;
}

int dev_resolve_node(const char *path, char *dest, size_t size, unsigned *major, unsigned *minor) {
    if (dest && size) dest[0] = 0;
    DevInfo d;
    if (!dest || size == 0 || !dev_info(path, &d) || !d.in_sysfs) return -1;
    char value[32];
    unsigned ma = 0, mi = 0;
    if (!read_attr(class_block(d.name) + "/dev", value, sizeof value) ||
        sscanf(value, "%u:%u", &ma, &mi) != 2)
        return -1;
    char node[kDevPathSize];
    name_to_path(d.name, node, sizeof node);
    if (!copy_text(dest, size, node)) {
        dest[0] = 0;
        return -1;
    }
    if (major) *major = ma;
    if (minor) *minor = mi;
    return 0;
}

int dev_path_of_number(unsigned major, unsigned minor, char *dest, size_t size) {
    if (!dest || size == 0) return -1;
    dest[0] = 0;
    char link[64];
    snprintf(link, sizeof link, "/dev/block/%u:%u", major, minor);
    char dir[PATH_MAX];
    if (!realpath((sysfs_root + link).c_str(), dir)) return -1;
    const char *slash = strrchr(dir, '/');
    name_to_path(slash ? slash + 1 : dir, dest, size);
    return 0;
}

int dev_list_partitions(const char *path, MemBuf *list) {
    DevInfo d;
    if (!list || !dev_info(path, &d) || !d.in_sysfs) return -1;
    strptr_list_own(list);
    char dir_path[PATH_MAX];
    if (!realpath(class_block(d.disk).c_str(), dir_path)) return -1;
    DIR *dir = opendir(dir_path);
    if (!dir) return -1;
    std::vector<std::string> names;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        struct stat sb;
        if (stat((std::string(dir_path) + "/" + e->d_name + "/partition").c_str(), &sb) == 0)
            names.push_back(e->d_name);
    }
    closedir(dir);
    // sda2 before sda10.
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const std::string &n : names) {
        char p[kDevPathSize];
        name_to_path(n.c_str(), p, sizeof p);
        if (strptr_list_add(list, p) != 0) return -1;
    }
    return int(names.size());
}
