#include "engine/media/diskutil/media_format.h"

#include "engine/foundation/command/cmd.h"
#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/membuf/membuf_text.h"
#include "engine/media/devlist/media_registry.h"
#include "engine/media/diskutil/diskutil.h"
#include "engine/media/diskutil/tools.h"
#include "engine/media/media/media.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int64_t kReserve = 2 << 20;  // left free behind the volume

MemBuf *message(const std::string &text, int32_t status) {
    MemBuf *mb = membuf_new();
    membuf_strcat(mb, text.c_str());
    mb->error = status;
    return mb;
}

// The request cannot be carried out at all: no record or no tools.
MemBuf *unavailable(const Media *record, const char *caller) {
    std::string text;
    if (!record) {
        text = loc_str("The drive to be erased is no longer available.");
    } else {
        for (const char *tool : {"mkfs.hfsplus", "losetup"})
            if (cmd_tool_path(tool).empty()) {
                text = loc_string_format("Can't find %s", tool);
                break;
            }
        if (text.empty()) return nullptr;
    }
    log_printf("%s: nil cmd or media", caller);
    return message(text, -12);
}

bool is_whole_disk_path(const char *path) {
    return path && strncmp(path, "/dev/", 5) == 0 && dev_is_disk_path(path) &&
           !dev_is_slice_name(path);
}

MemBuf *finish(MemBuf *output, int result) {
    log_printf("Output for %s:\n%s\n", "diskutil", output->count ? output->data : "");
    output->error = result == 0 ? 0 : -1;
    return output;
}

// The slice's range as found is one partition of its drive's current map.
bool slice_is_partition(const Media *record) {
    const std::vector<RegMapEntry> map = media_registry_read_map(media_get_path(record), 0);
    for (const RegMapEntry &e : map)
        if (int64_t(e.start) == record->orig_start_pos &&
            int64_t(e.start + e.size) == record->orig_stop_pos)
            return true;
    return false;
}

}  // namespace

MemBuf *media_format(Media *record, const char *volume_name) {
    if (record && record->type == MEDIA_TYPE_DRIVE) return media_format_whole(record, volume_name);
    return media_format_volume(record, volume_name);
}

MemBuf *media_format_whole(Media *record, const char *volume_name) {
    if (MemBuf *r = unavailable(record, "media_format_whole")) return r;
    const char *path = media_get_path(record);
    if (record->type != MEDIA_TYPE_DRIVE || !is_whole_disk_path(path))
        return message(loc_string_format("A software error occurred.  %s is not a whole drive.",
                                         path ? path : "(null)"),
                       -12);
    MemBuf *output = membuf_new();
    if (diskutil_check_erasable(path, output) != 0) {
        output->error = -12;
        return output;
    }
    media_detach_by_path(path);
    char size[32];
    snprintf(size, sizeof size, "%" PRId64 "b", media_get_size(record) - kReserve);
    const std::string disk = dev_block_path(path);  // a static buffer: copied
    const int r = diskutil_partition_disk(disk.c_str(), kDiskutilGPT, kDiskutilJournaledHFS,
                                          volume_name, size, output);
    return finish(output, r);
}

MemBuf *media_format_volume(Media *record, const char *volume_name) {
    if (MemBuf *r = unavailable(record, "media_format_volume")) return r;
    const char *path = media_get_path(record);
    const bool slice = record->type == MEDIA_TYPE_SLICE;
    if ((record->type != MEDIA_TYPE_VOLUME && !slice) || !path || strncmp(path, "/dev/", 5) != 0 ||
        !dev_is_disk_path(path))
        return message(loc_string_format("A software error occurred. %s is not a volume.",
                                         path ? path : "(null)"),
                       -12);
    // Without a device of its own a slice is erased by its range, and only
    // when that range is a partition of the drive's map.
    if (slice && (!is_whole_disk_path(path) || !slice_is_partition(record)))
        return message(
            loc_str("This volume cannot be formatted without formatting the entire drive."), -12);
    MemBuf *output = membuf_new();
    if (diskutil_check_erasable(path, output) != 0) {
        output->error = -12;
        return output;
    }
    const std::string device = dev_block_path(path);  // a static buffer: copied
    int r;
    if (slice) {
        media_detach(record);
        r = diskutil_erase_partition(
            kDiskutilJournaledHFS, volume_name, device.c_str(), uint64_t(record->orig_start_pos),
            uint64_t(record->orig_stop_pos - record->orig_start_pos), output);
    } else {
        media_detach_by_path(path);
        r = diskutil_erase_volume(kDiskutilJournaledHFS, volume_name, device.c_str(), output);
    }
    return finish(output, r);
}
