// Parses the input as a udev database record.
#include "gui/drives/disks/udev_record.h"

#include <cstdint>
#include <cstdlib>

// An empty result passes, because the check covers just the pairs that came back; rejecting a
// record is fine, keeping an oversized value is not.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto rec = udev_parse_record(reinterpret_cast<const char *>(data), size,
                                 {"ID_FS_TYPE", "ID_FS_LABEL", "ID_MODEL", "ID_SERIAL"});
    for (const auto &[k, v] : rec)
        if (v.size() > kUdevValueMax || !udev_text_ok(v)) abort();
    return 0;
}
