/*
 * Holds one process-wide table of callbacks and wraps three of them in functions that test the
 * slot first; code that takes the table from fm_hfs_hooks must test slots itself.
 */
#include "engine/filemodules/builtin/fm_hfs_hooks.h"

namespace {

FmHfsHooks g_hooks;

}  // namespace

void fm_set_hfs_hooks(const FmHfsHooks *hooks) {
    g_hooks = hooks ? *hooks : FmHfsHooks{};
}

const FmHfsHooks *fm_hfs_hooks() {
    return &g_hooks;
}

uint32_t fm_hfsp_vh_score(const uint8_t *block) {
    return g_hooks.hfsp_vh_score && block ? g_hooks.hfsp_vh_score(block) : 0;
}

void fm_hfsp_swap_extents(void *extents, int n) {
    if (g_hooks.hfsp_swap_extents && extents) g_hooks.hfsp_swap_extents(extents, n);
}

int64_t fm_hfs_extent_offset(int64_t offset, int64_t block_size, const void *extents, int n) {
    // The final 0 says the extents are in host order, so big-endian records must be swapped first.
    return g_hooks.hfs_extent_offset ? g_hooks.hfs_extent_offset(offset, block_size, extents, n, 0)
                                     : -1;
}
