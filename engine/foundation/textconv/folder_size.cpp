#include "engine/foundation/textconv/folder_size.h"

#include "engine/foundation/misc/arith.h"
#include "engine/foundation/misc/tree_walk.h"

#include <sys/statvfs.h>
#include <cerrno>

namespace {

struct Walk {
    int flags;
    uint64_t block_size;
    uint64_t total;
};

// One item's size; the volumes here have no second fork, so only the data
// fork counts.
uint64_t item_size(const struct stat &st, int flags, uint64_t block_size) {
    const uint64_t logical = st.st_size > 0 ? uint64_t(st.st_size) : 0;
    const uint64_t physical = uint64_t(st.st_blocks) * 512;
    if (flags & FOLDER_SIZE_PHYSICAL_OR_LOGICAL) return physical ? physical : logical;
    if (flags & FOLDER_SIZE_ROUND_UP) {
        if (physical >= logical) return physical;
        return round_up(block_size, logical);
    }
    if (flags & FOLDER_SIZE_ALLOCATED) return physical;
    return logical;
}

void add(const struct stat *st, void *ctx) {
    auto *w = static_cast<Walk *>(ctx);
    if (!S_ISDIR(st->st_mode)) w->total += item_size(*st, w->flags, w->block_size);
}

}  // namespace

uint64_t folder_size(const char *path, int flags) {
    if (!path) {
        errno = EINVAL;
        return 0;
    }
    struct statvfs vfs;
    uint64_t block_size = 4096;
    if (statvfs(path, &vfs) == 0) block_size = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    Walk w{flags, block_size, 0};
    if (tree_walk(path, add, &w) != 0) return 0;
    return w.total;
}
