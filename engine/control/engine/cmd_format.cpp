// Commands that erase a drive or a volume, named by media id or by a path
// (a mount point or a device). The erase itself refuses the disks that hold
// "/", the workspace or a scanned source; these commands make sure the
// medium erased is exactly the one named.
#include "engine/control/bridge/sc_protocol.h"
#include "engine/control/engine/cmd_frame.h"
#include "engine/control/engine/cmd_media.h"
#include "engine/control/engine/scan_engine.h"
#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/membuf/membuf_text.h"
#include "engine/media/diskutil/media_format.h"
#include "engine/media/media/media.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr int kStNoMedium = -7;
constexpr int kStNotDisk = -12;
constexpr int kStWrongKind = -15;
constexpr size_t kDevicePathMax = 15;  // the device buffer holds 16 bytes

std::string text_of(const MemBuf *mb) {
    if (!mb || !mb->data || mb->count <= 0) return {};
    const char *p = mb->data;
    return std::string(p, strnlen(p, size_t(mb->count)));
}

MemBuf *text_answer(const std::string &text, int status) {
    MemBuf *mb = membuf_new();
    membuf_append_str(mb, text.c_str());
    mb->error = status;
    return mb;
}

// The device of the volume mounted exactly at mount_point, from the mount
// table (no path is resolved: a planted link cannot redirect it); "" when none.
std::string device_mounted_at(const std::string &mount_point) {
    MemBuf *table = membuf_new();
    std::string dev;
    if (fs_mount_table(table) == 0) {
        const auto *r = reinterpret_cast<const MountRecord *>(table->data);
        for (int32_t i = 0; i < table->count; ++i) {
            if (mount_point == r[i].mount_point) dev = r[i].device;  // the latest mount wins
        }
    }
    membuf_free(table);
    return dev;
}

enum class Node { Block, Missing, Other };

// What is at a device path, links not followed.
Node node_at(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Node::Missing : Node::Other;
    return S_ISBLK(st.st_mode) ? Node::Block : Node::Other;
}

// Present records with exactly this media path; a drive first when one is
// asked for, since a drive's slice records carry its path too.
Media *record_at(const char *path, bool want_drive) {
    MemBuf *all = media_get_all();
    Media *found = nullptr;
    for (int32_t i = 0; all && i < all->count; ++i) {
        Media *m = reinterpret_cast<Media **>(all->data)[i];
        const char *p = m ? media_get_path(m) : nullptr;
        if (!p || std::strcmp(p, path) != 0 || !cmd_medium_present(m)) continue;
        if (!found || (want_drive && media_is_drive(m) && !media_is_drive(found))) found = m;
    }
    membuf_free(all);
    return found;
}

// The slice record of a partition the kernel made no node for. Its number
// is the entry's in a GUID or Apple map, as the kernel numbers them; an MBR's
// logical partitions are numbered otherwise, so none is taken by number there.
Media *slice_without_node(const char *disk, int32_t number) {
    Media *slice = cmd_find_present_slice(disk, number);
    if (!slice) return nullptr;
    const Media *drive = media_find_attached(slice->parent_media_id);
    const int32_t map = drive ? drive->partition_table.type : 0;
    return map == PT_TYPE_GPT || map == PT_TYPE_APPLE ? slice : nullptr;
}

// The medium the path names, or a status: -12 when it names no disk, does
// not fit the device buffer, or is no partition where one is required; -7
// when no such medium is known; -15 when the medium is of the wrong kind.
int medium_for(const std::string &path, int whole, Media **out) {
    const std::string dev = path.rfind("/dev/", 0) == 0 ? path : device_mounted_at(path);
    if (dev.empty() || dev.size() > kDevicePathMax || !dev_is_disk_path(dev.c_str()))
        return kStNotDisk;
    char disk[kDevicePathMax + 1];
    std::memcpy(disk, dev.c_str(), dev.size() + 1);
    dev_whole_disk_path(disk, sizeof disk);
    const Node own = node_at(dev);
    if (own == Node::Other || node_at(disk) != Node::Block) return kStNotDisk;
    Media *m = nullptr;
    if (whole) {
        // A partition path without a node names its disk only when the
        // partition is known: a mistyped number must not take a disk.
        if (own == Node::Missing && !slice_without_node(disk, dev_slice_number(dev.c_str())))
            return kStNoMedium;
        m = record_at(disk, true);
        if (m && !media_is_drive(m)) return kStWrongKind;
    } else {
        if (!dev_is_slice_name(dev.c_str())) return kStNotDisk;
        m = own == Node::Block ? record_at(dev.c_str(), false)
                               : slice_without_node(disk, dev_slice_number(dev.c_str()));
        if (m && !media_is_volume(m)) return kStWrongKind;
    }
    if (!m) return kStNoMedium;
    *out = m;
    return 0;
}

}  // namespace

int ScanEngine::start_format(int32_t media_id, MemBuf *name) {
    CmdFrame frame("-[ScanEngine start_format:name:]");
    const std::string volume = text_of(name);
    membuf_free(name);
    Media *m = cmd_find_present(media_id);
    MemBuf *answer =
        m ? media_format(m, volume.c_str())
          : text_answer(loc_str("Could not find the drive or volume to format"), kStNoMedium);
    if (!answer) answer = text_answer(loc_string_format("Erase failed with error code %d", -1), -1);
    const int st = answer->error;
    control()->format_complete(answer);
    return frame.exit(st);
}

int ScanEngine::start_format_with_path(MemBuf *path_mb, MemBuf *name_mb, int whole) {
    CmdFrame frame("-[ScanEngine start_format_with_path:name:whole:]");
    const std::string path = text_of(path_mb);
    const std::string volume = text_of(name_mb);
    membuf_free(path_mb);
    membuf_free(name_mb);
    Media *m = nullptr;
    int st = medium_for(path, whole, &m);
    MemBuf *answer = nullptr;
    if (st == 0) {
        answer = media_format(m, volume.c_str());
        st = answer ? answer->error : -1;
    }
    if (st != 0) log_printf("Format of %s refused or failed (%d)\n", path.c_str(), st);
    if (!answer) answer = text_answer(loc_string_format("Erase failed with error code %d", st), st);
    control()->format_complete(answer);
    return frame.exit(st);
}
