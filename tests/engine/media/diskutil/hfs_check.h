// Checks of an erased disk by the system's own tools: the GUID table by
// sgdisk -v, the HFS+ volume by fsck.hfsplus and its name by fshfsinfo, the
// volume copied out of the device first.
#pragma once

#include "tests/support/partition_tools.h"
#include "tests/support/temp_files.h"
#include "tests/support/tool_pipe.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace sktest {

inline const char kFsckHfs[] = "/usr/sbin/fsck.hfsplus";
inline const char kFsHfsInfo[] = "/usr/bin/fshfsinfo";
inline const char kMkfsHfs[] = "/usr/sbin/mkfs.hfsplus";

inline bool have_hfs_tools() {
    return have_tool(kSgdisk) && have_tool(kFsckHfs) && have_tool(kFsHfsInfo) &&
           have_tool(kMkfsHfs);
}

// sgdisk -v finds nothing wrong with the table.
inline bool gpt_verifies(const std::string &device) {
    std::string out;
    return sgdisk({"-v"}, device, &out) == 0 && out.find("No problems found") != std::string::npos;
}

// Copies count bytes at offset of device into a new file.
inline bool copy_range(const std::string &device, uint64_t offset, uint64_t count,
                       const std::string &to) {
    int in = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    // A volume written through its partition's device may still be cached
    // as it was in the whole disk's: drop that cache before reading.
    if (in >= 0) ioctl(in, BLKFLSBUF, 0);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = in >= 0 && out >= 0;
    std::vector<char> buf(1 << 20);
    for (uint64_t done = 0; ok && done < count;) {
        size_t n = size_t(std::min<uint64_t>(buf.size(), count - done));
        ssize_t r = pread(in, buf.data(), n, off_t(offset + done));
        ok = r == ssize_t(n) && write(out, buf.data(), n) == ssize_t(n);
        done += n;
    }
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    return ok;
}

struct HfsCheck {
    bool fsck_ok = false;
    std::string name;  // "" when fshfsinfo found no volume
};

// fsck.hfsplus (forced, read-only) and the volume name of the HFS+ volume at
// offset of device.
inline HfsCheck check_hfs(const std::string &device, uint64_t offset, uint64_t size) {
    HfsCheck c;
    TempDir dir("hfscheck");
    const std::string copy = (dir.path() / "volume").string();
    if (!copy_range(device, offset, size, copy)) return c;
    c.fsck_ok = run_piped({kFsckHfs, "-f", "-n", copy}, "") == 0;
    std::string out;
    run_piped({kFsHfsInfo, copy}, "", &out);
    const std::string label = "\tName\t\t\t\t: ";
    size_t at = out.find(label);
    if (at != std::string::npos) {
        at += label.size();
        c.name = out.substr(at, out.find('\n', at) - at);
    }
    return c;
}

}  // namespace sktest
