// Services of the file modules that the HFS scanner's block test calls:
// a hot-file B-tree header node is measured by the system-file module, not
// by the scanner. The start-up function fills the table; an empty slot
// answers 0 (no start, no span).
#pragma once

struct HfsScanHooks {
    // The system-file module's start test on the reconstruction's current
    // block: 1 when it wrote a span, else 0.
    int (*etc_start_from_hfs)();
};

// The table is copied; null slots, or a null table, fall back to the default.
void hfs_set_scan_hooks(const HfsScanHooks *hooks);
const HfsScanHooks *hfs_scan_hooks();
