// dmprobe <kernel name>: what file system the device holds, as one property
// list on standard output (the keys of gui/drives/disks/probe_answer.h). udev's
// record when it has one, else low-level probing of the device opened
// read-only. The device may hold anything: this runs in its own process,
// reads only, and prints at most kProbeAnswerMax bytes. Exit 0 with an
// answer, 1 without one, 2 for a bad argument.
#include "gui/drives/disks/probe_answer.h"
#include "gui/drives/disks/udev_record.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool valid_name(const char *name) {
    const size_t n = strlen(name);
    if (n == 0 || n > 64 || name[0] == '.' || name[0] == '-') return false;
    for (size_t i = 0; i < n; i++) {
        const char c = name[i];
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
              c == ':'))
            return false;
    }
    return true;
}

struct TypeCode {
    const char *type;
    uint32_t code;
    bool journaled;
};
const TypeCode kCodes[] = {
    {"ext2", 0, false},
    {"ext3", 1, true},
    {"ext4", 14, true},
    {"xfs", 15, true},
    {"btrfs", 16, false},
    {"hfs", 2, false},
    {"hfsplus", 3, false},
    {"ufs", 6, false},
    {"iso9660", 7, false},
    {"udf", 9, false},
    {"vfat", 10, false},
    {"ntfs", 11, false},
    {"zfs_member", 12, false},
    {"exfat", 13, false},
    // Members of a RAID set or a volume group hold no file system of their own.
    {"linux_raid_member", 0x8000, false},
    {"LVM2_member", 0x8000, false},
    {"ddf_raid_member", 0x8000, false},
    {"isw_raid_member", 0x8000, false},
};

bool fill(ProbeAnswer &a, const std::string &type, const std::string &label,
          const std::string &uuid) {
    bool known = false;
    for (const TypeCode &t : kCodes)
        if (type == t.type) {
            a.fstype = t.code;
            a.journaled = t.journaled;
            known = true;
        }
    if (!known) return false;
    if (!label.empty() && udev_text_ok(label)) a.name = udev_cut_utf8(label, kProbeTextMax);
    if (!uuid.empty() && udev_text_ok(uuid)) a.uuid = udev_cut_utf8(uuid, kProbeTextMax);
    return true;
}

std::string value_of(blkid_probe pr, const char *key) {
    const char *v = nullptr;
    size_t len = 0;
    if (blkid_probe_lookup_value(pr, key, &v, &len) != 0 || !v) return {};
    return std::string(v, strnlen(v, len));
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2 || !valid_name(argv[1])) {
        fprintf(stderr, "usage: dmprobe <kernel device name>\n");
        return 2;
    }
    const std::string path = std::string("/dev/") + argv[1];
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return 1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) {
        close(fd);
        return 1;
    }
    ProbeAnswer a;
    bool found = false;
    auto rec = udev_read_record("/run/udev/data", major(st.st_rdev), minor(st.st_rdev),
                                {"ID_FS_TYPE", "ID_FS_LABEL", "ID_FS_UUID"});
    if (!rec["ID_FS_TYPE"].empty())
        found = fill(a, rec["ID_FS_TYPE"], rec["ID_FS_LABEL"], rec["ID_FS_UUID"]);
    if (!found) {
        blkid_probe pr = blkid_new_probe();
        if (pr && blkid_probe_set_device(pr, fd, 0, 0) == 0) {
            blkid_probe_enable_superblocks(pr, 1);
            blkid_probe_set_superblocks_flags(
                pr, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
            if (blkid_do_safeprobe(pr) == 0)
                found = fill(a, value_of(pr, "TYPE"), value_of(pr, "LABEL"), value_of(pr, "UUID"));
        }
        if (pr) blkid_free_probe(pr);
    }
    close(fd);
    if (!found) return 1;
    const std::string out = probe_write_answer(a);
    if (out.empty() || out.size() > kProbeAnswerMax) return 1;
    return fwrite(out.data(), 1, out.size(), stdout) == out.size() && fflush(stdout) == 0 ? 0 : 1;
}
