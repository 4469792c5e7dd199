#include "engine/foundation/devices/volumes.h"

#include "engine/foundation/command/cmd.h"
#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/fsutil/dirs.h"
#include "engine/foundation/fsutil/ptr_list.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr const char *kMountRoot = "/media/skarvel";
// A volume from a medium is somebody else's data: nothing on it may gain
// privileges or become a device node or program for root's mounts.
constexpr const char *kMountOptions = "nosuid,nodev,noexec";

// Runs tool with args; its exit status, or -1 when it could not be run.
int run_tool(const std::string &tool, std::initializer_list<const char *> args) {
    if (tool.empty()) return -1;
    Cmd *cmd = cmd_new(tool.c_str());
    if (!cmd) return -1;
    cmd_add_arg(cmd, tool.c_str());
    for (const char *a : args) cmd_add_arg(cmd, a);
    cmd_add_arg(cmd, nullptr);
    int r = cmd_run0(cmd);
    int status = r == 0 ? cmd->exit_status : -1;
    if (status != 0 && cmd->output->count > 0)
        log_printf("%s: %.*s", tool.c_str(), int(cmd->output->count), cmd->output->data);
    cmd_free(&cmd);
    return status;
}

// udisks2 is used when its command-line client reaches the service.
bool use_udisks() {
    static std::once_flag once;
    static bool available = false;
    std::call_once(once, [] {
        std::string tool = cmd_tool_path("udisksctl");
        struct stat sb;
        available = !tool.empty() && stat("/run/dbus/system_bus_socket", &sb) == 0 &&
                    run_tool(tool, {"status"}) == 0;
    });
    return available;
}

std::string whole_disk(const char *path) {
    char disk[kDevPathSize];
    snprintf(disk, sizeof disk, "%s", path);
    dev_whole_disk_path(disk, sizeof disk);
    return disk;
}

struct Volume {
    std::string device, mount_point;
};

std::vector<Volume> volumes_of(const std::string &disk) {
    std::vector<Volume> out;
    MemBuf *mb = membuf_new();
    if (fs_mount_table(mb) == 0) {
        const MountRecord *r = reinterpret_cast<const MountRecord *>(mb->data);
        for (int32_t i = 0; i < mb->count; i++)
            if (strncmp(r[i].device, "/dev/", 5) == 0 &&
                dev_disk_carries(disk.c_str(), r[i].device))
                out.push_back({r[i].device, r[i].mount_point});
    }
    membuf_free(mb);
    return out;
}

int answer_unmounted(const std::string &disk) {
    int n = dev_mounted_volumes(disk.c_str(), nullptr);
    return n == 0 ? 0 : -1;
}

// A folder that dev_mount_disk made for a volume ("/media/skarvel/<name>")
// goes with the volume; anything else, or one that holds something, stays.
void remove_our_mount_point(const std::string &dir) {
    const std::string root = std::string(kMountRoot) + "/";
    if (dir.compare(0, root.size(), root) != 0 || dir.find('/', root.size()) != std::string::npos)
        return;
    rmdir(dir.c_str());
}

// Ejecting a disk image attached as a loop device detaches it, so that the
// drive goes away as an ejected medium does; the kernel drops it and its
// partitions once the last descriptor is closed. False for any other disk.
bool detach_if_loop(const std::string &disk) {
    int fd = open(disk.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat sb;
    const bool loop = fstat(fd, &sb) == 0 && S_ISBLK(sb.st_mode) && major(sb.st_rdev) == LOOP_MAJOR;
    const bool cleared = loop && ioctl(fd, LOOP_CLR_FD, 0) == 0;
    if (loop && !cleared) log_printf("eject: detaching %s: %s", disk.c_str(), strerror(errno));
    close(fd);
    if (!cleared) return loop;
    // Another holder (a probe, a scan's reader) defers the detach to its own
    // close: wait a little, so that the next device list already lacks it.
    const std::string size =
        std::string(dev_sysfs_root()) + "/class/block/" + disk.substr(5) + "/size";
    for (int tries = 0; tries < 40; tries++) {
        char text[32] = {0};
        int sfd = open(size.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t n = sfd >= 0 ? read(sfd, text, sizeof text - 1) : -1;
        if (sfd >= 0) close(sfd);
        if (n <= 0 || strtoll(text, nullptr, 10) == 0) return true;
        usleep(50 * 1000);
    }
    log_printf("eject: %s is detached once its last user closes it", disk.c_str());
    return true;
}

std::vector<Volume> volumes_from(const std::string &device) {
    std::vector<Volume> out;
    struct stat want;
    if (stat(device.c_str(), &want) != 0 || !S_ISBLK(want.st_mode)) return out;
    MemBuf *mb = membuf_new();
    if (fs_mount_table(mb) == 0) {
        const MountRecord *r = reinterpret_cast<const MountRecord *>(mb->data);
        struct stat st;
        for (int32_t i = 0; i < mb->count; i++)
            if (strncmp(r[i].device, "/dev/", 5) == 0 && stat(r[i].device, &st) == 0 &&
                S_ISBLK(st.st_mode) && st.st_rdev == want.st_rdev)
                out.push_back({r[i].device, r[i].mount_point});
    }
    membuf_free(mb);
    return out;
}

// Mounted means the kernel holds the mount and its file system answers: a
// volume served by a user-space daemon that died leaves a mount whose every
// call fails (ENOTCONN), and one that the daemon took down on its way out is
// gone from the table.
bool any_answering(const std::vector<Volume> &vols) {
    for (const Volume &v : vols) {
        struct statvfs vfs;
        if (statvfs(v.mount_point.c_str(), &vfs) == 0) return true;
    }
    return false;
}

void unmount_volumes(std::vector<Volume> vols) {
    // Nested mounts first.
    std::sort(vols.begin(), vols.end(), [](const Volume &a, const Volume &b) {
        return a.mount_point.size() > b.mount_point.size();
    });
    const bool udisks = use_udisks();
    const std::string umount = cmd_tool_path("umount");
    for (const Volume &v : vols) {
        if (udisks && run_tool(cmd_tool_path("udisksctl"),
                               {"unmount", "--no-user-interaction", "-b", v.device.c_str()}) == 0)
            continue;
        if (run_tool(umount, {"--", v.mount_point.c_str()}) == 0)
            remove_our_mount_point(v.mount_point);
    }
}

void unmount_all(const std::string &disk) {
    unmount_volumes(volumes_of(disk));
}

// Mounts one device unless it is mounted already.
void mount_one(const std::string &dev, bool udisks, const std::string &mount) {
    char mp[kDevPathSize];
    if (fs_mount_point_of_device(dev.c_str(), mp, sizeof mp) == 0) return;
    if (udisks) {
        run_tool(cmd_tool_path("udisksctl"),
                 {"mount", "--no-user-interaction", "-o", kMountOptions, "-b", dev.c_str()});
        return;
    }
    std::string name = dev.substr(5);
    std::replace(name.begin(), name.end(), '/', '_');
    std::string dir = std::string(kMountRoot) + "/" + name;
    if (make_dir_path(dir.c_str()) != 0) return;
    // A file system served by a user-space daemon (NTFS through FUSE) must
    // outlive the tool's terminal, whose end hangs up its whole session: the
    // mount runs in a session of its own.
    const std::string setsid = cmd_tool_path("setsid");
    const int r = setsid.empty()
                      ? run_tool(mount, {"-o", kMountOptions, "--", dev.c_str(), dir.c_str()})
                      : run_tool(setsid, {"--wait", "--", mount.c_str(), "-o", kMountOptions, "--",
                                          dev.c_str(), dir.c_str()});
    if (r != 0) rmdir(dir.c_str());
}

// A volume is busy while a file on it is open, but also for the instant any
// other process walks a path on it (whatever stats every mount point does):
// a few tries apart tell a held volume from a passing look. 0 when none of
// the disk's volumes is mounted at the end.
int unmount_with_retries(const std::string &disk) {
    for (int attempt = 1;; attempt++) {
        unmount_all(disk);
        if (answer_unmounted(disk) == 0) return 0;
        if (attempt == 3) return -1;
        usleep(useconds_t(attempt) * 100000);
    }
}

}  // namespace

int dev_unmount_disk(const char *raw_disk_path) {
    if (!raw_disk_path || !dev_is_disk_path(raw_disk_path)) return -1;
    return unmount_with_retries(whole_disk(raw_disk_path));
}

// A process that entered its own mount namespace while the disk was mounted
// keeps a copy of the mount, and so the disk busy, until it exits.
int dev_claim_disk(const char *whole_disk_path, int access) {
    if (!whole_disk_path) {
        errno = EINVAL;
        return -1;
    }
    for (int tries = 0;; tries++) {
        int fd = open(whole_disk_path, (access == O_RDWR ? O_RDWR : O_RDONLY) | O_EXCL | O_CLOEXEC);
        if (fd >= 0 || errno != EBUSY || tries == 60) return fd;
        usleep(50 * 1000);
    }
}

int dev_eject(const char *raw_disk_path) {
    if (!raw_disk_path || !dev_is_disk_path(raw_disk_path)) return -1;
    std::string disk = whole_disk(raw_disk_path);
    if (unmount_with_retries(disk) != 0) return -1;
    if (!detach_if_loop(disk)) {
        if (use_udisks())
            run_tool(cmd_tool_path("udisksctl"),
                     {"power-off", "--no-user-interaction", "-b", disk.c_str()});
        else
            run_tool(cmd_tool_path("eject"), {"--", disk.c_str()});
    }
    return answer_unmounted(disk);
}

int dev_mount_disk(const char *raw_disk_path) {
    if (!raw_disk_path || !dev_is_disk_path(raw_disk_path)) return -1;
    std::string disk = whole_disk(raw_disk_path);
    std::vector<std::string> targets;
    MemBuf *parts = strptr_list_new();
    if (dev_list_partitions(disk.c_str(), parts) > 0)
        for (int32_t i = 0; i < parts->count; i++) targets.push_back(strptr_list_get(parts, i));
    else
        targets.push_back(disk);
    membuf_free(parts);
    const bool udisks = use_udisks();
    const std::string mount = cmd_tool_path("mount");
    for (const std::string &dev : targets) mount_one(dev, udisks, mount);
    return any_answering(volumes_of(disk)) ? 0 : -1;
}

int dev_unmount_volume(const char *raw_path) {
    if (!raw_path || !dev_is_disk_path(raw_path)) return -1;
    const std::string part = raw_path;
    if (whole_disk(raw_path) == part) return dev_unmount_disk(raw_path);
    for (int attempt = 1;; attempt++) {
        unmount_volumes(volumes_from(part));
        if (volumes_from(part).empty()) return 0;
        if (attempt == 3) return -1;
        usleep(useconds_t(attempt) * 100000);
    }
}

int dev_mount_volume(const char *raw_path) {
    if (!raw_path || !dev_is_disk_path(raw_path)) return -1;
    const std::string part = raw_path;
    if (whole_disk(raw_path) == part) return dev_mount_disk(raw_path);
    mount_one(part, use_udisks(), cmd_tool_path("mount"));
    return any_answering(volumes_from(part)) ? 0 : -1;
}
