// The identity number of a drive: Linux has no registry GUID, so a hash of
// the drive's world-wide id, else of its serial number, from sysfs.
#include "engine/media/media/media.h"

#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/hash/hash_table.h"
#include "engine/foundation/misc/strutil.h"

#include <cstdio>
#include <cstring>

namespace {

// The first line of a sysfs attribute of the disk, trimmed; false when it
// is missing or empty.
bool read_attr(const char *disk, const char *rel, char *out, size_t size) {
    char path[kDevPathSize];
    if (snprintf(path, sizeof path, "%s/class/block/%s/%s", dev_sysfs_root(), disk, rel) >=
        int(sizeof path))
        return false;
    FILE *f = fopen(path, "re");
    if (!f) return false;
    const bool got = fgets(out, int(size), f) != nullptr;
    fclose(f);
    if (!got) return false;
    str_trim(out);
    return out[0] != 0;
}

}  // namespace

int64_t media_device_guid(const char *device_path) {
    if (!device_path || !str_begins_with(device_path, "/dev/")) return 0;
    char whole[kDevPathSize];
    str_ncopy(whole, device_path, sizeof whole);
    dev_whole_disk_path(whole, sizeof whole);
    const char *disk = whole + 5;
    static const char *const kSources[] = {"wwid", "device/wwid", "serial", "device/serial"};
    char id[512];
    for (const char *rel : kSources) {
        if (!read_attr(disk, rel, id, sizeof id)) continue;
        const size_t n = strlen(id);
        const uint64_t h =
            uint64_t(htab_hashlittle(id, n, 0)) << 32 | htab_hashlittle(id, n, 0x9E3779B9u);
        // 0 means no identity.
        return h ? int64_t(h) : 1;
    }
    return 0;
}
