// The HFS scanner's services that the system-file and disk-image modules
// use. The modules sit below the scanners, so they reach them through this
// table, filled by the start-up function; an empty slot answers "nothing".
#pragma once

#include <cstdint>

struct ScanContext;
struct SpanRecord;

struct FmHfsHooks {
    // Packed score of a 512-byte HFS+ volume header.
    uint32_t (*hfsp_vh_score)(const uint8_t *block);
    // n big-endian extent records {start, count} to host order, in place.
    void (*hfsp_swap_extents)(void *extents, int n);
    // Volume offset of a fork offset through n extents; -1 past them.
    int64_t (*hfs_extent_offset)(int64_t offset, int64_t block_size, const void *extents, int n,
                                 int big_endian);
    // Checks and copies the HFS+ journal at start; sets *end. 0, 2 or negative.
    int (*hfsp_found_journal)(ScanContext *scan, int64_t start, SpanRecord *span, int64_t *end);
};

// The table is copied; a null table empties it.
void fm_set_hfs_hooks(const FmHfsHooks *hooks);
const FmHfsHooks *fm_hfs_hooks();

// The hooks' answers with empty slots: score 0, extents unchanged, -1.
uint32_t fm_hfsp_vh_score(const uint8_t *block);
void fm_hfsp_swap_extents(void *extents, int n);
int64_t fm_hfs_extent_offset(int64_t offset, int64_t block_size, const void *extents, int n);
