// Whether a drive is the bootable recovery drive: a GUID partition map whose
// second and third entries are the HFS+ partitions "com.quorbitlabs.
// recoveryboot" and "com.quorbitlabs.recoverydest", with an alternate table
// equal to the primary one.
#pragma once

#include <cstdint>
#include <string>

namespace VX {

// path: a device path, or a bare device name ("sdb"). count, when given,
// receives the number of primary entries on success.
bool IsRecoveryDiskLayout(const std::string &path, uint32_t *count);

}  // namespace VX

// The same test with every exception caught (logged, answered false). A
// null path is the empty text.
bool IsRecoveryDisk(const char *path);
