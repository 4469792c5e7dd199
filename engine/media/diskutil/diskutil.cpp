#include "engine/media/diskutil/diskutil.h"

#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/devices/volumes.h"
#include "engine/foundation/fsutil/ptr_list.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/membuf/membuf_text.h"
#include "engine/media/bytestream/byte_stream_raw_disk.h"
#include "engine/media/devlist/media_registry.h"
#include "engine/media/diskutil/tools.h"
#include "engine/media/gpt/gpt.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

diskutil_in_use_fn in_use_check = nullptr;

constexpr uint64_t kAlignment = 1 << 20;  // partitions start on a MiB

int refuse(MemBuf *output, const std::string &text) {
    if (output) membuf_printf(output, "%s\n", text.c_str());
    return -12;
}

int fail(MemBuf *output, const std::string &text) {
    if (output) membuf_printf(output, "%s\n", text.c_str());
    return -1;
}

std::string whole_disk_of(const char *path) {
    char disk[kDevPathSize];
    snprintf(disk, sizeof disk, "%s", path);
    dev_whole_disk_path(disk, sizeof disk);
    return disk;
}

bool is_whole_disk(const char *path) {
    return path && dev_is_disk_path(path) && !dev_is_slice_name(path);
}

// The disk carries the device of the volume that holds path, or would hold
// it (a folder not made yet lies on the volume of its nearest parent).
bool carries_volume_of(const std::string &disk, const std::string &path) {
    MountRecord rec;
    if (statfs_up(path.c_str(), &rec) != 0) return false;
    return strncmp(rec.device, "/dev/", 5) == 0 && dev_disk_carries(disk.c_str(), rec.device);
}

std::string sysfs_attr(const std::string &name, const char *attr) {
    std::string path = std::string(dev_sysfs_root()) + "/class/block/" + name + "/" + attr;
    FILE *f = fopen(path.c_str(), "re");
    if (!f) return std::string();
    char buf[64] = {0};
    if (!fgets(buf, sizeof buf, f)) buf[0] = 0;
    fclose(f);
    return buf;
}

// The byte range of a partition device from sysfs; false when unknown.
bool partition_range(const std::string &device, uint64_t *start, uint64_t *size) {
    std::string name = device.substr(5);
    std::replace(name.begin(), name.end(), '/', '!');
    std::string s = sysfs_attr(name, "start"), z = sysfs_attr(name, "size");
    if (s.empty() || z.empty()) return false;
    *start = strtoull(s.c_str(), nullptr, 10) * 512;
    *size = strtoull(z.c_str(), nullptr, 10) * 512;
    return true;
}

// Unmounts every file system on the given devices, nested mounts first.
// True when none of them is mounted afterwards.
bool unmount_devices(const std::vector<std::string> &devices, MemBuf *output) {
    auto mounted = [&devices](std::vector<std::string> *points) {
        MemBuf *table = membuf_new();
        bool any = false;
        if (fs_mount_table(table) == 0) {
            const MountRecord *r = reinterpret_cast<const MountRecord *>(table->data);
            for (int32_t i = 0; i < table->count; i++)
                if (std::find(devices.begin(), devices.end(), r[i].device) != devices.end()) {
                    any = true;
                    if (points) points->push_back(r[i].mount_point);
                }
        }
        membuf_free(table);
        return any;
    };
    std::vector<std::string> points;
    if (!mounted(&points)) return true;
    std::sort(points.begin(), points.end(),
              [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
    for (const std::string &p : points) diskutil_run_tool({"umount", "--", p.c_str()}, output);
    return !mounted(nullptr);
}

// Writes the device's cached blocks out and flushes its write cache.
int sync_device(const std::string &device) {
    int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int r = fsync(fd);
    close(fd);
    return r;
}

// Makes a journaled HFS+ volume on device. The name follows "-v" as its own
// argument, so a name beginning with "-" stays a name.
int make_hfs(const std::string &device, const char *name, MemBuf *output) {
    int r = name && *name
                ? diskutil_run_tool({"mkfs.hfsplus", "-J", "-v", name, device.c_str()}, output)
                : diskutil_run_tool({"mkfs.hfsplus", "-J", device.c_str()}, output);
    return r == 0 ? 0 : fail(output, loc_string_format("Formatting %s failed.", device.c_str()));
}

// Formats the range of the disk through a loop device over it, detached
// again in every case.
int make_hfs_in_range(const std::string &disk, uint64_t start, uint64_t size, uint32_t block,
                      const char *name, MemBuf *output) {
    const std::string offset = std::to_string(start), limit = std::to_string(size),
                      sector = std::to_string(block);
    MemBuf *shown = membuf_new();
    int r =
        diskutil_run_tool({"losetup", "--find", "--show", "--offset", offset.c_str(), "--sizelimit",
                           limit.c_str(), "--sector-size", sector.c_str(), disk.c_str()},
                          shown);
    std::string loop(shown->count ? shown->data : "");
    membuf_free(shown);
    while (!loop.empty() && (loop.back() == '\n' || loop.back() == '\r' || loop.back() == ' '))
        loop.pop_back();
    if (r != 0 || loop.compare(0, 9, "/dev/loop") != 0 || loop.find('\n') != std::string::npos) {
        if (output) membuf_printf(output, "%s\n", loop.c_str());
        return fail(output, loc_string_format("Can't reach the new volume on %s.", disk.c_str()));
    }
    int status = make_hfs(loop, name, output);
    // The formatter's writes may still sit in the loop device's cache when
    // another process holds it open (its close then flushes nothing).
    if (status == 0 && sync_device(loop) != 0)
        status = fail(output, loc_string_format("Can't flush %s.", loop.c_str()));
    if (diskutil_run_tool({"losetup", "--detach", loop.c_str()}, output) != 0)
        status = fail(output, loc_string_format("Can't detach %s.", loop.c_str()));
    if (status == 0 && sync_device(disk) != 0)
        status = fail(output, loc_string_format("Can't flush %s.", disk.c_str()));
    return status;
}

// The partition's blocks for a size argument: "100%" or "<bytes>b".
bool partition_blocks(const char *size, uint32_t block, uint64_t total_blocks, uint64_t *first,
                      uint64_t *last) {
    const uint64_t array = VX::GPT::entryArrayBlocks(block);
    const uint64_t align = std::max<uint64_t>(1, kAlignment / block);
    if (total_blocks < 2 * array + 3 + align) return false;
    const uint64_t last_usable = total_blocks - 2 - array;
    *first = align;
    if (strcmp(size, "100%") == 0) {
        *last = last_usable;
    } else {
        char *end = nullptr;
        errno = 0;
        unsigned long long bytes = strtoull(size, &end, 10);
        if (errno || end == size || strcmp(end, "b") != 0 || size[0] == '-') return false;
        uint64_t blocks = bytes / block;
        if (blocks == 0) return false;
        *last = std::min(last_usable, *first + blocks - 1);
    }
    return *last >= *first;
}

bool valid_utf8(const char *s) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    while (*p) {
        int n = *p < 0x80 ? 0 : (*p >> 5) == 6 ? 1 : (*p >> 4) == 14 ? 2 : (*p >> 3) == 30 ? 3 : -1;
        if (n < 0) return false;
        p++;
        for (int i = 0; i < n; i++, p++)
            if ((*p & 0xC0) != 0x80) return false;
    }
    return true;
}

int check_request(const char *format, const char *name, MemBuf *output) {
    if (!format || strcmp(format, kDiskutilJournaledHFS) != 0)
        return refuse(output, loc_string_format("The format %s is not supported.",
                                                format ? format : "(null)"));
    if (name && !valid_utf8(name))
        return refuse(output, loc_str("The volume name is not valid UTF-8."));
    return 0;
}

}  // namespace

void diskutil_set_in_use_check(diskutil_in_use_fn fn) {
    in_use_check = fn;
}

int diskutil_check_erasable(const char *raw_path, MemBuf *output) {
    if (int r = diskutil_check_system(raw_path, output)) return r;
    const std::string disk = whole_disk_of(raw_path);
    if (in_use_check && in_use_check(disk.c_str()))
        return refuse(output, loc_string_format("%s is in use by a scan and cannot be erased.",
                                                disk.c_str()));
    return 0;
}

int diskutil_check_system(const char *raw_path, MemBuf *output) {
    if (!raw_path || !dev_is_disk_path(raw_path))
        return refuse(output,
                      loc_string_format("%s is not a disk.", raw_path ? raw_path : "(null)"));
    const std::string disk = whole_disk_of(raw_path);
    if (dev_is_boot_disk(disk.c_str()))
        return refuse(output,
                      loc_string_format("%s holds the system volume \"/\" and cannot be erased.",
                                        disk.c_str()));
    const std::string workspace = std::string(be_workspace_location()) + "/" + be_workspace_name();
    if (carries_volume_of(disk, workspace))
        return refuse(output, loc_string_format("%s holds the workspace %s and cannot be erased.",
                                                disk.c_str(), workspace.c_str()));
    return 0;
}

int diskutil_partition_disk(const char *disk_path, const char *scheme, const char *format,
                            const char *name, const char *size, MemBuf *output) {
    if (!is_whole_disk(disk_path))
        return refuse(
            output, loc_string_format("%s is not a whole disk.", disk_path ? disk_path : "(null)"));
    if (!scheme || strcmp(scheme, kDiskutilGPT) != 0)
        return refuse(output, loc_string_format("The partition scheme %s is not supported.",
                                                scheme ? scheme : "(null)"));
    if (int r = check_request(format, name, output)) return r;
    if (!size) return refuse(output, loc_str("No size given."));
    const std::string disk = disk_path;
    if (int r = diskutil_check_erasable(disk.c_str(), output)) return r;

    if (output)
        membuf_printf(output, "%s\n",
                      loc_string_format("Started erase on %s", disk.c_str()).c_str());
    if (dev_unmount_disk(disk.c_str()) != 0)
        return fail(output, loc_string_format("Can't unmount the volumes of %s.", disk.c_str()));
    // Held to the end: nothing mounts the disk while it is rewritten.
    int claim = dev_claim_disk(disk.c_str());
    if (claim < 0)
        return fail(output, loc_string_format("%s is in use: %s", disk.c_str(), strerror(errno)));

    int status = 0;
    uint64_t first = 0, last = 0;
    uint32_t block = 0;
    {
        auto stream = std::make_shared<VX::ByteStreamRawDisk>(disk);
        std::shared_ptr<VX::Error> error;
        if (!stream->open(VX::ByteStream::kReadWrite)) {
            status = fail(output, loc_string_format("Can't open %s for writing.", disk.c_str()));
        } else {
            block = stream->rawDisk().blockSize();
            if (!partition_blocks(size, block, stream->rawDisk().blockCount(), &first, &last)) {
                status = refuse(
                    output, loc_string_format("The size %s does not fit %s.", size, disk.c_str()));
            } else {
                VX::GPT::Entry entry;
                entry.type = VX::kGuidHFSPlus;
                entry.first = first;
                entry.last = last;
                entry.name = name ? name : "";
                if (!VX::GPT::writeGPT(stream, {entry}, &error) || !stream->rawDisk().fullSync())
                    status = fail(output, loc_string_format(
                                              "Can't write the partition map of %s: %s",
                                              disk.c_str(), error ? error->message().c_str() : ""));
            }
        }
    }
    if (status == 0) {
        if (output)
            membuf_printf(output, "%s\n", loc_string_format("Formatting %s", disk.c_str()).c_str());
        status =
            make_hfs_in_range(disk, first * block, (last - first + 1) * block, block, name, output);
    }
    // Partition devices follow the new map (loop devices here have none).
    ioctl(claim, BLKRRPART);
    close(claim);
    if (status == 0 && output)
        membuf_printf(output, "%s\n",
                      loc_string_format("Finished erase on %s", disk.c_str()).c_str());
    return status;
}

int diskutil_erase_partition(const char *format, const char *name, const char *disk_path,
                             uint64_t start, uint64_t size, MemBuf *output) {
    if (!is_whole_disk(disk_path))
        return refuse(
            output, loc_string_format("%s is not a whole disk.", disk_path ? disk_path : "(null)"));
    if (int r = check_request(format, name, output)) return r;
    const std::string disk = disk_path;
    if (int r = diskutil_check_erasable(disk.c_str(), output)) return r;
    const std::vector<RegMapEntry> map = media_registry_read_map(disk.c_str(), 0);
    auto it = std::find_if(map.begin(), map.end(), [start, size](const RegMapEntry &e) {
        return e.start == start && e.size == size;
    });
    if (size == 0 || it == map.end())
        return refuse(output, loc_string_format("%s has no partition from byte %llu to %llu.",
                                                disk.c_str(), (unsigned long long)start,
                                                (unsigned long long)(start + size)));

    // The partition's device, when the kernel made one, and every other
    // partition device overlapping the range are unmounted.
    std::vector<std::string> devices;
    std::string own;
    MemBuf *parts = strptr_list_new();
    dev_list_partitions(disk.c_str(), parts);
    for (int32_t i = 0; i < parts->count; i++) {
        uint64_t s = 0, z = 0;
        const char *p = strptr_list_get(parts, i);
        if (!partition_range(p, &s, &z) || s + z <= start || start + size <= s) continue;
        devices.push_back(p);
        if (s == start && z == size) own = p;
    }
    membuf_free(parts);
    devices.push_back(disk);  // a file system on the whole disk covers the range too
    if (output)
        membuf_printf(output, "%s\n",
                      loc_string_format("Started erase on %s", disk.c_str()).c_str());
    if (!unmount_devices(devices, output))
        return fail(output, loc_string_format("Can't unmount the volume on %s.", disk.c_str()));
    int block = 512;
    if (int fd = open(disk.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        if (ioctl(fd, BLKSSZGET, &block) != 0 || block <= 0) block = 512;
        close(fd);
    }
    int status = own.empty() ? make_hfs_in_range(disk, start, size, uint32_t(block), name, output)
                             : make_hfs(own, name, output);
    if (status == 0 && !own.empty() && sync_device(own) != 0)
        status = fail(output, loc_string_format("Can't flush %s.", own.c_str()));
    if (status == 0 && output)
        membuf_printf(output, "%s\n",
                      loc_string_format("Finished erase on %s", disk.c_str()).c_str());
    return status;
}

int diskutil_erase_volume(const char *format, const char *name, const char *volume_path,
                          MemBuf *output) {
    uint64_t start = 0, size = 0;
    if (!volume_path || !dev_is_slice_name(volume_path) ||
        !partition_range(volume_path, &start, &size))
        return refuse(
            output, loc_string_format("%s is not a volume.", volume_path ? volume_path : "(null)"));
    return diskutil_erase_partition(format, name, whole_disk_of(volume_path).c_str(), start, size,
                                    output);
}
