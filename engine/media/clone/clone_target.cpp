// Which storage a clone's source and target really are. A block device is
// followed down to what holds its bytes (a partition to its disk, a loop
// device to its backing file, at their offsets), so that a partition and its
// own disk, or two loop devices over one image, are seen to share bytes.
#include "engine/media/clone/clone_internal.h"

#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/media/diskutil/diskutil.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Devices stacked deeper than this are not followed further.
constexpr int kMaxDepth = 8;

bool read_attr(const std::string &path, std::string *out) {
    FILE *f = fopen(path.c_str(), "re");
    if (!f) return false;
    char buf[PATH_MAX + 2];
    const bool ok = fgets(buf, sizeof buf, f) != nullptr;
    fclose(f);
    if (!ok) return false;
    size_t n = strlen(buf);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == ' ')) buf[--n] = 0;
    *out = buf;
    return true;
}

bool read_u64(const std::string &path, uint64_t *out) {
    std::string text;
    if (!read_attr(path, &text) || text.empty()) return false;
    char *end = nullptr;
    const unsigned long long v = strtoull(text.c_str(), &end, 10);
    if (*end) return false;
    *out = v;
    return true;
}

// Clips [*start, *end) to the window [0, limit) of a holder (limit 0: none)
// and moves it by offset; false when nothing of it is left.
bool move_into(uint64_t offset, uint64_t limit, uint64_t *start, uint64_t *end) {
    if (limit) *end = std::min(*end, limit);
    if (*start >= *end) return false;
    if (*end > UINT64_MAX - offset) return false;
    *start += offset;
    *end += offset;
    return true;
}

bool resolve(const char *path, uint64_t start, uint64_t end, int depth, CloneExtent *out) {
    struct stat sb;
    if (!path || stat(path, &sb) != 0) return false;
    if (!S_ISBLK(sb.st_mode) || depth >= kMaxDepth) {
        out->dev = S_ISBLK(sb.st_mode) ? sb.st_rdev : sb.st_dev;
        out->ino = S_ISBLK(sb.st_mode) ? 0 : sb.st_ino;
        out->block = S_ISBLK(sb.st_mode);
        out->start = start;
        out->end = end;
        return true;
    }
    char canonical[kDevPathSize];
    const std::string sys = std::string(dev_sysfs_root()) + "/dev/block/" +
                            std::to_string(major(sb.st_rdev)) + ":" +
                            std::to_string(minor(sb.st_rdev));
    char dir[PATH_MAX];
    if (dev_path_of_number(major(sb.st_rdev), minor(sb.st_rdev), canonical, sizeof canonical) ==
            0 &&
        realpath(sys.c_str(), dir)) {
        uint64_t first = 0;
        if (read_u64(std::string(dir) + "/partition", &first) &&
            read_u64(std::string(dir) + "/start", &first)) {
            // A partition: the bytes of its disk from its start on.
            uint64_t sectors = 0;
            read_u64(std::string(dir) + "/size", &sectors);
            char disk[kDevPathSize];
            snprintf(disk, sizeof disk, "%s", canonical);
            if (dev_strip_slice(disk, sizeof disk) == 1 && first <= UINT64_MAX / 512 &&
                sectors <= UINT64_MAX / 512) {
                if (!move_into(first * 512, sectors * 512, &start, &end)) return false;
                return resolve(disk, start, end, depth + 1, out);
            }
        }
        std::string backing;
        if (read_attr(std::string(dir) + "/loop/backing_file", &backing) && !backing.empty()) {
            uint64_t offset = 0, limit = 0;
            read_u64(std::string(dir) + "/loop/offset", &offset);
            read_u64(std::string(dir) + "/loop/sizelimit", &limit);
            struct stat bb;
            // A backing file deleted since leaves only the device itself.
            if (stat(backing.c_str(), &bb) == 0) {
                if (!move_into(offset, limit, &start, &end)) return false;
                return resolve(backing.c_str(), start, end, depth + 1, out);
            }
        }
    }
    out->dev = sb.st_rdev;
    out->ino = 0;
    out->block = true;
    out->start = start;
    out->end = end;
    return true;
}

std::string canonical_device(const char *path) {
    struct stat sb;
    char name[kDevPathSize];
    if (!path || stat(path, &sb) != 0 || !S_ISBLK(sb.st_mode) ||
        dev_path_of_number(major(sb.st_rdev), minor(sb.st_rdev), name, sizeof name) != 0)
        return std::string();
    return name;
}

}  // namespace

bool clone_extent(const char *path, int64_t start, int64_t end, CloneExtent *out) {
    if (start < 0 || end <= start) return false;
    return resolve(path, uint64_t(start), uint64_t(end), 0, out);
}

bool clone_extents_meet(const CloneExtent &a, const CloneExtent &b) {
    return a.dev == b.dev && a.ino == b.ino && a.block == b.block && a.start < b.end &&
           b.start < a.end;
}

int clone_ranges_meet(const char *source, int64_t source_start, int64_t source_end,
                      const char *target, int64_t target_start, int64_t target_end) {
    CloneExtent s, t;
    return clone_extent(source, source_start, source_end, &s) &&
                   clone_extent(target, target_start, target_end, &t) && clone_extents_meet(s, t)
               ? 1
               : 0;
}

int clone_check_target(const char *source, int64_t source_start, int64_t source_end,
                       const char *target, int64_t target_start, int64_t target_end) {
    struct stat tb;
    // A target that is not there yet is a new file: it shares nothing.
    if (!target || stat(target, &tb) != 0) return 0;
    if (S_ISBLK(tb.st_mode)) {
        // A disk that may not be erased may not be overwritten either: the
        // name given and the device it opens are both asked about.
        MemBuf *why = membuf_new();
        const std::string device = canonical_device(target);
        int r = strncmp(target, "/dev/", 5) == 0 ? diskutil_check_erasable(target, why) : 0;
        if (r == 0 && !device.empty() && device != target)
            r = diskutil_check_erasable(device.c_str(), why);
        if (r != 0) {
            log_printf("Clone target %s refused: %.*s", target, int(why->count), why->data);
            membuf_free(why);
            return -12;
        }
        membuf_free(why);
    }
    CloneExtent t;
    if (!clone_extent(target, target_start, target_end, &t)) return 0;
    CloneExtent s;
    if (clone_extent(source, source_start, source_end, &s) && clone_extents_meet(s, t)) {
        log_printf("Clone target %s shares bytes with the source %s", target, source);
        return -12;
    }
    if (!S_ISBLK(tb.st_mode)) return 0;
    // Nothing mounted may lie in the range written.
    MemBuf *table = membuf_new();
    int r = 0;
    if (fs_mount_table(table) == 0) {
        const MountRecord *m = reinterpret_cast<const MountRecord *>(table->data);
        for (int32_t i = 0; i < table->count && r == 0; i++) {
            if (strncmp(m[i].device, "/dev/", 5) != 0) continue;
            CloneExtent v;
            struct stat vb;
            if (stat(m[i].device, &vb) != 0 || !S_ISBLK(vb.st_mode)) continue;
            // A volume on the target's own storage counts where its range
            // meets the target's; one on a device stacked over the disk (dm,
            // md), whose range cannot be followed, is found by the disk's
            // holders and counts anywhere on it.
            const bool resolved = clone_extent(m[i].device, 0, INT64_MAX, &v);
            const bool same_storage =
                resolved && v.dev == t.dev && v.ino == t.ino && v.block == t.block;
            const bool meets = same_storage && clone_extents_meet(v, t);
            const bool carried = !same_storage && !dev_is_slice_name(target) &&
                                 dev_disk_carries(target, m[i].device) == 1;
            if (meets || carried) {
                log_printf("Clone target %s holds the mounted volume %s", target, m[i].mount_point);
                r = -12;
            }
        }
    }
    membuf_free(table);
    return r;
}

int clone_target_holds_source(const char *source, int64_t source_start, int64_t source_end,
                              const char *target, int64_t target_start, int64_t target_end) {
    struct stat sb, tb;
    const bool device = (target && stat(target, &tb) == 0 && S_ISBLK(tb.st_mode)) ||
                        (source && stat(source, &sb) == 0 && S_ISBLK(sb.st_mode));
    CloneExtent s, t;
    if (!device || !clone_extent(source, source_start, source_end, &s) ||
        !clone_extent(target, target_start, target_end, &t) || !clone_extents_meet(s, t))
        return 0;
    log_printf("Clone target %s holds the source %s", target, source);
    return -12;
}
