/*
 * Keeps one global hook table whose slot is never null, so callers need no check.
 */
#include "engine/filesystems/hfs/hfs_hooks.h"

namespace {

int no_etc_start() {
    return 0;
}

const HfsScanHooks kDefaults = {no_etc_start};
HfsScanHooks g_hooks = kDefaults;

}  // namespace

void hfs_set_scan_hooks(const HfsScanHooks *hooks) {
    // Reset first, so a null slot also drops a hook set earlier.
    g_hooks = kDefaults;
    if (hooks == nullptr) return;
    if (hooks->etc_start_from_hfs != nullptr) g_hooks.etc_start_from_hfs = hooks->etc_start_from_hfs;
}

const HfsScanHooks *hfs_scan_hooks() {
    return &g_hooks;
}
