/*
 * Answers questions about mounted file systems by joining the kernel's mount table with live
 * figures from statvfs. Table queries read and parse the file again on each call, so nothing is
 * cached between them. A path query climbs to the nearest existing ancestor, resolves its symlinks
 * and takes the longest mount point over it; device and disk queries walk the parsed records in
 * table order. Failures below leave errno set for the callers that log it. The table's path is the
 * one state shared by threads; returned static buffers are per thread.
 */
#include "engine/foundation/devices/mounts.h"

#include "engine/foundation/fsutil/ptr_list.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Read without a lock by each table query, so it has to be set before other threads start asking.
std::string mountinfo_path = "/proc/self/mountinfo";

// Cuts src to size - 1 bytes and always terminates: with size 4, "ext4" becomes "ext". src must
// not be null.
void copy_text(char *dst, size_t size, const char *src) {
    if (!dst || size == 0) return;
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Reads until end of file instead of asking for the size first, because files under /proc report a
// size of 0.
bool read_whole(const char *path, std::string *out) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[16384];
    out->clear();
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may overwrite errno, and callers print the reason for the failed read.
            int e = errno;
            close(fd);
            errno = e;
            return false;
        }
        if (n == 0) break;
        out->append(buf, size_t(n));
    }
    close(fd);
    return true;
}

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string unescape(const char *s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) {
        // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. The first digit stops at 3 so that the
        // value fits a byte (\377 is 255); a backslash without three such digits stays as it is.
        if (s[i] == '\\' && i + 3 < n && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Runs of spaces count as one separator, so no field is empty. Splitting has to come before
// unescaping, or a space inside a mount point would cut it in two.
std::vector<std::string> split_fields(const char *line, size_t n) {
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < n) {
        while (i < n && line[i] == ' ') i++;
        size_t j = i;
        while (j < n && line[j] != ' ') j++;
        if (j > i) fields.emplace_back(line + i, j - i);
        i = j;
    }
    return fields;
}

// Compares whole comma-separated items, so "ro" is not found in "errors=remount-ro". In
// "rw,nosuid" the second item runs from 3 to 9, and its length 6 matches "nosuid".
bool has_option(const std::string &options, const char *name) {
    size_t len = strlen(name), pos = 0;
    while (pos <= options.size()) {
        size_t end = options.find(',', pos);
        if (end == std::string::npos) end = options.size();
        if (end - pos == len && options.compare(pos, len, name) == 0) return true;
        pos = end + 1;
    }
    return false;
}

bool parse_line(const char *line, size_t n, MountRecord *rec) {
    std::vector<std::string> f = split_fields(line, n);
    size_t dash = 0;
    // A varying number of optional fields precedes the "-", so the fields after it are found
    // relative to it. In "36 35 8:1 / /mnt rw shared:1 - ext4 /dev/sda1 rw" dash is 7, the type is
    // field 8 and the source field 9.
    for (size_t i = 6; i < f.size(); i++)
        if (f[i] == "-") {
            dash = i;
            break;
        }
    // The search starts at 6, so 0 can only mean that no dash was found. Passing this test also
    // proves that fields 2, 4 and 5 exist.
    if (dash == 0 || dash + 1 >= f.size()) return false;
    // Leaves the sizes at 0, meaning unknown, until a caller adds statvfs figures, and gives the
    // |= steps below a clean start.
    memset(rec, 0, sizeof *rec);
    unsigned major = 0, minor = 0;
    if (sscanf(f[2].c_str(), "%u:%u", &major, &minor) != 2) return false;
    rec->dev_major = major;
    rec->dev_minor = minor;
    std::string mp = unescape(f[4].data(), f[4].size());
    copy_text(rec->mount_point, sizeof rec->mount_point, mp.c_str());
    std::string type = unescape(f[dash + 1].data(), f[dash + 1].size());
    copy_text(rec->fs_type, sizeof rec->fs_type, type.c_str());
    std::string source =
        dash + 2 < f.size() ? unescape(f[dash + 2].data(), f[dash + 2].size()) : std::string();
    std::string super = dash + 3 < f.size() ? f[dash + 3] : std::string();
    // A mount can be read-only over a writable file system, and the reverse, so both option lists
    // are consulted.
    if (has_option(f[5], "ro") || has_option(super, "ro")) rec->flags |= FS_FLAG_RDONLY;
    if (has_option(f[5], "nosuid")) rec->flags |= FS_FLAG_NOSUID;
    if (has_option(f[5], "x-gvfs-hide") || has_option(super, "x-gvfs-hide"))
        rec->flags |= FS_FLAG_HIDDEN;
    char dev[kDevPathSize];
    // Major 0 marks file systems without a block device of their own, such as tmpfs; they keep the
    // source text, as does a number that has no device path.
    if (major != 0 && dev_path_of_number(major, minor, dev, sizeof dev) == 0)
        copy_text(rec->device, sizeof rec->device, dev);
    else
        copy_text(rec->device, sizeof rec->device, source.c_str());
    return true;
}

// Keeps the file's order, which callers use to tell a later mount from an earlier one. Lines that
// do not parse are skipped without failing the call.
bool read_table(std::vector<MountRecord> *table) {
    std::string text;
    if (!read_whole(mountinfo_path.c_str(), &text)) return false;
    table->clear();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        MountRecord rec;
        if (parse_line(text.data() + pos, end - pos, &rec)) table->push_back(rec);
        pos = end + 1;
    }
    return true;
}

// The hidden flag has no statvfs counterpart and comes from the table's options alone.
uint32_t statvfs_flags(const struct statvfs &vfs) {
    uint32_t flags = 0;
    if (vfs.f_flag & ST_RDONLY) flags |= FS_FLAG_RDONLY;
    if (vfs.f_flag & ST_NOSUID) flags |= FS_FLAG_NOSUID;
    return flags;
}

// The nearest existing path at or above path: a missing path is answered
// for the folder that would hold it.
bool existing_ancestor(const char *path, std::string *out) {
    if (!path || !*path) {
        errno = ENOENT;
        return false;
    }
    std::string p = path;
    for (;;) {
        struct stat sb;
        if (stat(p.c_str(), &sb) == 0) {
            *out = p;
            return true;
        }
        // Only a missing path is worth climbing from; a refusal such as EACCES says nothing about
        // which volume would hold the path.
        if (errno != ENOENT) return false;
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        size_t slash = p.rfind('/');
        if (slash == std::string::npos || p == "/") {
            errno = ENOENT;
            return false;
        }
        // "/data/new" is cut at 5 to "/data", but "/data" has its slash at 0 and keeps that one
        // character, giving "/".
        p.erase(slash == 0 ? 1 : slash);
    }
}

bool statvfs_up(const char *path, struct statvfs *vfs) {
    std::string p;
    return existing_ancestor(path, &p) && statvfs(p.c_str(), vfs) == 0;
}

// The byte after the prefix must end a path component: "/mnt" covers "/mnt/a" but not "/mnt2". "/"
// needs its own case because its slash is already part of the prefix.
bool under_mount_point(const char *path, const char *mp) {
    size_t n = strlen(mp);
    if (n == 1 && mp[0] == '/') return path[0] == '/';
    return strncmp(path, mp, n) == 0 && (path[n] == 0 || path[n] == '/');
}

// The visible mount holding an existing path: the longest mount point over
// its resolved form, the later of equal ones (it hides the earlier).
bool record_of_existing(const char *path, MountRecord *out) {
    char resolved[PATH_MAX];
    // Mount points in the table are free of symlinks, so the path has to be resolved before
    // prefixes can be compared.
    if (!realpath(path, resolved)) return false;
    std::vector<MountRecord> table;
    if (!read_table(&table)) return false;
    const MountRecord *best = nullptr;
    size_t best_len = 0;
    for (const MountRecord &r : table) {
        if (!under_mount_point(resolved, r.mount_point)) continue;
        size_t len = strlen(r.mount_point);
        if (!best || len >= best_len) {
            best = &r;
            best_len = len;
        }
    }
    if (!best) {
        errno = ENOENT;
        return false;
    }
    *out = *best;
    struct statvfs vfs;
    // A failure here is tolerated: the record is still returned, with sizes 0 and the flags from
    // the table.
    if (statvfs(resolved, &vfs) == 0) {
        out->block_size = vfs.f_frsize;
        out->blocks_avail = vfs.f_bavail;
        out->flags |= statvfs_flags(vfs);
    }
    return true;
}

// The device number finds the node under another name, such as a symlink in /dev/disk. The text
// comparison serves sources that are no block device, and a null sb when stat failed.
bool same_device_node(const char *device, const MountRecord &r, const struct stat *sb) {
    if (sb && S_ISBLK(sb->st_mode) && r.dev_major == major(sb->st_rdev) &&
        r.dev_minor == minor(sb->st_rdev))
        return true;
    return strcmp(device, r.device) == 0;
}

}  // namespace

void fs_set_mountinfo_path(const char *path) {
    mountinfo_path = path && *path ? path : "/proc/self/mountinfo";
}

int statfs_up(const char *path, MountRecord *out) {
    std::string p;
    if (!out || !existing_ancestor(path, &p)) return -1;
    return record_of_existing(p.c_str(), out) ? 0 : -1;
}

// Unlike statfs_up this does not climb: the stat refuses a path that does not exist, and dest
// stays empty.
void fs_device_of_path(const char *path, char *dest, size_t size) {
    if (!dest || size == 0) return;
    dest[0] = 0;
    MountRecord rec;
    struct stat sb;
    if (!path || stat(path, &sb) != 0 || !record_of_existing(path, &rec)) {
        log_printf("Can't get fs stat for %s: %s", path ? path : "(null)", strerror(errno));
        return;
    }
    dev_raw_path(rec.device, dest, size);
}

// A result holds until the fourth further call on the same thread, so one log statement can carry
// four of them. A failure gives an empty string, not null.
const char *fs_device_of_path_rotating(const char *path) {
    thread_local char bufs[4][kDevPathSize];
    thread_local int next = 0;
    char *buf = bufs[next];
    next = (next + 1) % 4;
    fs_device_of_path(path, buf, kDevPathSize);
    return buf;
}

void boot_device(char *dest, size_t size) {
    fs_device_of_path("/", dest, size);
}

const char *boot_raw_device() {
    thread_local char buf[kDevPathSize];
    MountRecord rec;
    if (!record_of_existing("/", &rec)) {
        log_printf("Can't get boot drive stat: %s", strerror(errno));
        return nullptr;
    }
    dev_raw_path(rec.device, buf, sizeof buf);
    return buf;
}

const char *fs_type_name(const char *path) {
    thread_local char buf[kFsTypeSize];
    MountRecord rec;
    if (statfs_up(path, &rec) != 0) {
        log_printf("Can't get fs stat for %s: %s", path ? path : "(null)", strerror(errno));
        return nullptr;
    }
    copy_text(buf, sizeof buf, rec.fs_type);
    return buf;
}

int fs_is_hfs(const char *path) {
    const char *type = fs_type_name(path);
    return type && (strcmp(type, "hfsplus") == 0 || strcmp(type, "hfs") == 0) ? 1 : 0;
}

// The wide signed result keeps -1 apart from any set of 32 flag bits.
int64_t fs_flags(const char *path) {
    struct statvfs vfs;
    if (!statvfs_up(path, &vfs)) return -1;
    return statvfs_flags(vfs);
}

// A volume that cannot be queried counts as not allowing set-user-ID programs.
int fs_suid_allowed(const char *path) {
    int64_t flags = fs_flags(path);
    return flags >= 0 && !(flags & FS_FLAG_NOSUID) ? 1 : 0;
}

int64_t fs_free_bytes(const char *path) {
    struct statvfs vfs;
    if (!statvfs_up(path, &vfs)) return 0;
    // The product is formed in 128 bits so that it cannot wrap before the range check. A size
    // above INT64_MAX gives 0, the same answer as a failure.
    unsigned __int128 bytes = (unsigned __int128)vfs.f_frsize * vfs.f_bavail;
    return bytes > INT64_MAX ? 0 : int64_t(bytes);
}

int64_t fd_free_bytes(int fd) {
    struct statvfs vfs;
    if (fstatvfs(fd, &vfs) != 0) return 0;
    unsigned __int128 bytes = (unsigned __int128)vfs.f_frsize * vfs.f_bavail;
    return bytes > INT64_MAX ? 0 : int64_t(bytes);
}

// Does not climb to a parent: a missing path gives 0.
int64_t fs_block_size(const char *path) {
    struct statvfs vfs;
    if (!path || statvfs(path, &vfs) != 0) return 0;
    return int64_t(vfs.f_frsize);
}

int fs_type_at_mount_point(const char *mount_point, char *dest, size_t size) {
    if (!mount_point || !dest || size == 0) return -1;
    dest[0] = 0;
    std::vector<MountRecord> table;
    if (!read_table(&table)) return -1;
    int found = -1;
    for (const MountRecord &r : table) {
        if (strcmp(r.mount_point, mount_point) != 0) continue;
        copy_text(dest, size, r.fs_type);
        // The loop goes on after a match, so that the last mount on the same point overwrites the
        // earlier ones.
        found = 0;
    }
    return found;
}

// On failure dest is left untouched, not emptied.
int fs_mount_point(const char *path, char *dest, size_t size) {
    MountRecord rec;
    if (!dest || size == 0 || statfs_up(path, &rec) != 0) return -1;
    copy_text(dest, size < kDevPathSize ? size : kDevPathSize, rec.mount_point);
    return 0;
}

int fs_mount_point_of_device(const char *device, char *dest, size_t size) {
    if (!device || !dest || size == 0) return -1;
    dest[0] = 0;
    std::vector<MountRecord> table;
    if (!read_table(&table)) return -1;
    struct stat sb;
    // A failed stat is no error, since device may be a source such as "server:/export" that is no
    // path here. The first matching record wins.
    bool have_stat = stat(device, &sb) == 0;
    for (const MountRecord &r : table) {
        if (!same_device_node(device, r, have_stat ? &sb : nullptr)) continue;
        copy_text(dest, size, r.mount_point);
        return 0;
    }
    return -1;
}

const char *fs_mount_point_of_device_static(const char *device) {
    thread_local char buf[kDevPathSize + 1];
    return fs_mount_point_of_device(device, buf, sizeof buf) == 0 ? buf : nullptr;
}

int fs_mount_table(MemBuf *mb) {
    if (!mb) return -1;
    mb->count = 0;
    mb->element_size = sizeof(MountRecord);
    std::vector<MountRecord> table;
    if (!read_table(&table)) return -1;
    for (MountRecord &r : table) {
        struct statvfs vfs;
        // Where mounts are stacked on one point, statvfs answers for the topmost, so the earlier
        // records get its figures too.
        if (statvfs(r.mount_point, &vfs) == 0) {
            r.block_size = vfs.f_frsize;
            r.blocks_avail = vfs.f_bavail;
            r.flags |= statvfs_flags(vfs);
        }
        if (!membuf_push(mb, &r)) {
            mb->count = 0;
            return -1;
        }
    }
    return 0;
}

MemBuf *fs_mount_points() {
    MemBuf *list = strptr_list_new();
    std::vector<MountRecord> table;
    if (read_table(&table))
        for (const MountRecord &r : table) strptr_list_add(list, r.mount_point);
    return list;
}

// An unreadable table leaves list as it was; when an add fails, the entries already appended stay.
int fs_devices_under(const char *prefix, MemBuf *list) {
    if (!prefix || !list) return -1;
    std::vector<MountRecord> table;
    if (!read_table(&table)) return -1;
    strptr_list_own(list);
    size_t n = strlen(prefix);
    for (const MountRecord &r : table)
        if (strncmp(r.mount_point, prefix, n) == 0 && strptr_list_add(list, r.device) != 0)
            return -1;
    return 0;
}

int dev_mounted_volumes(const char *raw_disk_path, char ***list) {
    if (list) *list = nullptr;
    if (!raw_disk_path || !dev_is_disk_path(raw_disk_path)) return -1;
    std::vector<MountRecord> table;
    if (!read_table(&table)) return -1;
    // The pointers refer into table, which must not change until the texts are copied.
    std::vector<const MountRecord *> hits;
    size_t text_bytes = 0;
    for (const MountRecord &r : table) {
        if (strncmp(r.device, "/dev/", 5) != 0 || !dev_disk_carries(raw_disk_path, r.device))
            continue;
        hits.push_back(&r);
        text_bytes += strlen(r.mount_point) + 1;
    }
    if (hits.empty() || !list) return int(hits.size());
    // One block lets the caller release everything with a single free. For "/" and "/mnt" with
    // 8-byte pointers it takes 2 * 8 + 2 + 5 = 23 bytes.
    char **block = static_cast<char **>(malloc(hits.size() * sizeof(char *) + text_bytes));
    if (!block) return -1;
    char *text = reinterpret_cast<char *>(block + hits.size());
    for (size_t i = 0; i < hits.size(); i++) {
        size_t n = strlen(hits[i]->mount_point) + 1;
        memcpy(text, hits[i]->mount_point, n);
        block[i] = text;
        text += n;
    }
    *list = block;
    return int(hits.size());
}
