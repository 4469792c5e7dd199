// Commands that erase a drive or a volume, named by media id or by a path
// (a mount point or a device). The erase itself refuses the disks that hold
// "/", the workspace or a scanned source; these commands make sure the
// medium erased is exactly the one named.
#include "engine/control/bridge/sc_protocol.h"
#include "engine/control/engine/cmd_frame.h"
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

bool is_block_device(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// The device the path names, or a status: -12 when it is no disk, does not
// fit the device buffer, or is no partition where one is required.
int device_for(const std::string &path, int whole, std::string *device) {
    std::string dev = path.rfind("/dev/", 0) == 0 ? path : device_mounted_at(path);
    if (dev.empty() || dev.size() > kDevicePathMax || !is_block_device(dev) ||
        !dev_is_disk_path(dev.c_str()))
        return kStNotDisk;
    if (whole) {
        char buf[kDevicePathMax + 1];
        std::memcpy(buf, dev.c_str(), dev.size() + 1);
        dev_whole_disk_path(buf, sizeof buf);
        dev = buf;
    } else if (!dev_is_slice_name(dev.c_str())) {
        return kStNotDisk;
    }
    *device = dev;
    return 0;
}

}  // namespace

int ScanEngine::start_format(int32_t media_id, MemBuf *name) {
    CmdFrame frame("-[ScanEngine start_format:name:]");
    const std::string volume = text_of(name);
    membuf_free(name);
    Media *m = media_find_attached(media_id);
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
    std::string device;
    int st = device_for(path, whole, &device);
    MemBuf *answer = nullptr;
    if (st == 0) {
        Media *m = media_find_by_path(device.c_str());
        if (!m) {
            st = kStNoMedium;
        } else if ((media_is_volume(m) != 0) == (whole != 0)) {
            st = kStWrongKind;
        } else {
            answer = media_format(m, volume.c_str());
            st = answer ? answer->error : -1;
        }
    }
    if (st != 0) log_printf("Format of %s refused or failed (%d)\n", path.c_str(), st);
    if (!answer) answer = text_answer(loc_string_format("Erase failed with error code %d", st), st);
    control()->format_complete(answer);
    return frame.exit(st);
}
