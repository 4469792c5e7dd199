#include "engine/media/partmap/recovery_layout.h"

#include "engine/foundation/log/log.h"
#include "engine/media/bytestream/byte_stream_raw_disk.h"
#include "engine/media/gpt/gpt.h"
#include "engine/media/gpt/guid.h"

#include <memory>
#include <vector>

namespace VX {

namespace {

constexpr const char *kBootName = "com.quorbitlabs.recoveryboot";
constexpr const char *kDestName = "com.quorbitlabs.recoverydest";

bool is_hfs_named(const GPT::Entry &e, const char *name) {
    return e.name == name && e.type == kGuidHFSPlus;
}

}  // namespace

bool IsRecoveryDiskLayout(const std::string &path, uint32_t *count) {
    auto stream = std::make_shared<ByteStreamRawDisk>(path);
    if (!stream->open(ByteStream::kRead)) return false;
    GPT gpt(stream);
    if (!gpt.hasTable()) return false;
    // A damaged primary table leaves the alternate one.
    const std::vector<GPT::Entry> primary = gpt.entries();
    if (primary.size() < 3 || !is_hfs_named(primary[1], kBootName) ||
        !is_hfs_named(primary[2], kDestName))
        return false;
    // A table rewritten in one copy only is not the layout the builder left.
    if (gpt.isValid() && gpt.isAlternateValid() && gpt.alternateEntries() != primary) return false;
    if (count) *count = uint32_t(primary.size());
    return true;
}

}  // namespace VX

bool IsRecoveryDisk(const char *path) {
    try {
        return VX::IsRecoveryDiskLayout(path ? path : "", nullptr);
    } catch (...) {
        log_printf("%s: unknown exception thrown", "IsRecoveryDisk");
        return false;
    }
}
