// VX::DiskClaimer keeps a whole disk to this process while it is written:
// nothing mounts its volumes and no other program opens it exclusively.
//
// Before anything is unmounted the claim is refused for a disk that holds
// "/" or the workspace, the image being written, or the temporary folder.
// Then the disk's volumes are unmounted and the whole disk is held open with
// O_EXCL, so the kernel refuses mounts of it (EBUSY) until unclaim. A volume
// still mounted or a refused exclusive open leaves it not claimed. The path
// is resolved once, before the checks; the descriptor's device number must
// be the checked disk's, and writers work through that descriptor only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace VX {

class DiskClaimer {
  public:
    // keepPaths: files or folders whose disk must not be claimed (the image);
    // the temporary folder is always among them.
    explicit DiskClaimer(const std::string &diskPath,
                         const std::vector<std::string> &keepPaths = {});
    ~DiskClaimer();
    DiskClaimer(const DiskClaimer &) = delete;
    DiskClaimer &operator=(const DiskClaimer &) = delete;

    bool isClaimed() const { return fd_ >= 0; }
    // Mounts are allowed again; nothing when not claimed.
    void unclaim();

    const std::string &diskPath() const { return diskPath_; }
    // "/dev/<name>" of the whole disk claimed (empty when none): the node the
    // disk path named when it was checked, not the path as given.
    const std::string &wholeDiskPath() const { return wholeDisk_; }
    // The disk path named the whole disk, not a partition of it.
    bool isWholeDisk() const { return isWhole_; }
    // The claimed whole disk, open read-write unless writeErrno() says why
    // not; every write goes through it (-1 when not claimed).
    int descriptor() const { return fd_; }
    int writeErrno() const { return writeErrno_; }
    // Bytes of the claimed disk (0 when not claimed).
    uint64_t diskSize() const { return size_; }
    // Why the claim was refused (empty when claimed).
    const std::string &reason() const { return reason_; }

  private:
    bool claim(const std::vector<std::string> &keepPaths);

    std::string diskPath_;
    std::string wholeDisk_;
    std::string reason_;
    uint64_t size_ = 0;
    int fd_ = -1;
    int writeErrno_ = 0;
    bool isWhole_ = false;
};

// Unmounts every volume of the disk: 3 tries, 1 second apart.
bool unmountDiskWithRetries(const std::string &diskPath);

// Calls attempt(number from 0, count, last) at most count times, sleeping
// 1 second between; the first true ends it. The last answer.
template <class Attempt>
bool retry(int count, Attempt attempt);
bool sleepOneSecond();

template <class Attempt>
bool retry(int count, Attempt attempt) {
    bool ok = false;
    for (int i = 0; i < count; ++i) {
        ok = attempt(i, count, i + 1 == count);
        if (ok || i + 1 == count) break;
        sleepOneSecond();
    }
    return ok;
}

}  // namespace VX
