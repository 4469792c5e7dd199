/*
 * Takes hold of a whole disk so that it can be written. The constructor runs a chain of checks:
 * resolve the node, refuse a disk that holds paths to be kept, unmount, open, then confirm that
 * the opened device is the one checked and still has no mounted volume. The first failure ends the
 * chain and leaves its text in reason_. The destructor gives the descriptor back.
 */
#include "tools/vxdiskimager/claimer/disk_claimer.h"

#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/devices/volumes.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/media/diskutil/diskutil.h"
#include "engine/media/rawdisk/vx_log.h"
#include "tools/vxdiskimager/package/package_script.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace VX {

bool sleepOneSecond() {
    timespec left{1, 0};
    // A sleep cut short by a signal goes on for the time left.
    while (nanosleep(&left, &left) != 0 && errno == EINTR)
        if (left.tv_sec == 0 && left.tv_nsec < 1000) break;
    return true;
}

bool unmountDiskWithRetries(const std::string &diskPath) {
    return retry(3, [&](int, int, bool) { return dev_unmount_disk(diskPath.c_str()) == 0; });
}

DiskClaimer::DiskClaimer(const std::string &diskPath, const std::vector<std::string> &keepPaths)
    : diskPath_(diskPath) {
    // A refusal is not thrown: wholeDisk_ ends up empty and reason_ keeps the cause.
    if (!claim(keepPaths)) {
        log(2, "Disk claim of %s refused: %s", diskPath_.c_str(), reason_.c_str());
        wholeDisk_.clear();
    }
}

DiskClaimer::~DiskClaimer() {
    unclaim();
}

void DiskClaimer::unclaim() {
    if (fd_ < 0) return;
    ::close(fd_);
    // Lets the destructor run after an explicit unclaim without closing a descriptor number that
    // may by then belong to something else.
    fd_ = -1;
}

bool DiskClaimer::claim(const std::vector<std::string> &keepPaths) {
    if (!dev_is_disk_path(diskPath_.c_str())) {
        reason_ = diskPath_ + " is not a disk.";
        return false;
    }
    // The path is resolved once; what is checked, claimed and written is the
    // node it named then, whatever the path names later.
    char node[kDevPathSize], whole[kDevPathSize];
    unsigned maj = 0, mnr = 0;
    if (dev_resolve_node(diskPath_.c_str(), node, sizeof node, nullptr, nullptr) != 0) {
        reason_ = diskPath_ + " is not a disk.";
        return false;
    }
    // The node is resolved again once the slice is cut off, so /dev/sda1 gives /dev/sda in whole,
    // and maj and mnr are the whole disk's numbers.
    isWhole_ = dev_strip_slice(node, sizeof node) == 0;
    if (dev_resolve_node(node, whole, sizeof whole, &maj, &mnr) != 0) {
        reason_ = diskPath_ + " is not a disk.";
        return false;
    }
    wholeDisk_ = whole;

    // "/" and the workspace.
    MemBuf *why = membuf_new();
    const int erasable = diskutil_check_erasable(whole, why);
    if (erasable != 0) {
        reason_.assign(reinterpret_cast<const char *>(why->data), size_t(why->count));
        while (!reason_.empty() && (reason_.back() == '\n' || reason_.back() == 0))
            reason_.pop_back();
        if (reason_.empty()) reason_ = wholeDisk_ + " may not be written.";
    }
    membuf_free(why);
    if (erasable != 0) return false;

    // What the write reads from, and where its scripts are kept.
    std::vector<std::string> keep = keepPaths;
    keep.push_back(temporaryFolder());
    for (const std::string &path : keep) {
        if (path.empty()) continue;
        const bool isDevice = path.rfind("/dev/", 0) == 0 && dev_is_disk_path(path.c_str());
        char device[kDevPathSize] = "";
        if (isDevice)
            snprintf(device, sizeof device, "%s", path.c_str());
        else
            fs_device_of_path(path.c_str(), device, sizeof device);
        // With whole as /dev/sda, a kept path on /dev/sda2 refuses the claim. A path whose device
        // name does not start with /dev/ passes.
        if (device[0] && strncmp(device, "/dev/", 5) == 0 && dev_disk_carries(whole, device)) {
            reason_ = wholeDisk_ + " holds " + path + ".";
            return false;
        }
    }

    // Comes after the refusals above, so a disk that may not be written keeps its volumes mounted.
    if (!unmountDiskWithRetries(wholeDisk_)) {
        reason_ = "Can't unmount the volumes of " + wholeDisk_ + ".";
        return false;
    }
    int fd = dev_claim_disk(whole, O_RDWR);
    // Other errors, such as EBUSY, get no read-only attempt and refuse the claim below.
    if (fd < 0 && (errno == EROFS || errno == EACCES)) {
        // Still held against mounts; a write through it fails as the open did.
        writeErrno_ = errno;
        fd = dev_claim_disk(whole, O_RDONLY);
    }
    if (fd < 0) {
        reason_ = wholeDisk_ + " is in use: " + strerror(errno);
        return false;
    }
    struct stat st;
    // Compares device numbers, since the name could lead to another disk by now.
    if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != makedev(maj, mnr)) {
        ::close(fd);
        reason_ = wholeDisk_ + " is not the disk that was checked.";
        return false;
    }
    // A mount that came between the unmount and the exclusive open.
    if (dev_mounted_volumes(whole, nullptr) != 0) {
        ::close(fd);
        reason_ = "A volume of " + wholeDisk_ + " is mounted.";
        return false;
    }
    uint64_t size = 0;
    if (ioctl(fd, BLKGETSIZE64, &size) != 0) {
        reason_ = wholeDisk_ + ": can't get its size: " + strerror(errno);
        ::close(fd);
        return false;
    }
    // Stored only once the checks have passed; the earlier exits close fd themselves.
    size_ = size;
    fd_ = fd;
    return true;
}

}  // namespace VX
