// Finding HFS and HFS+ volumes on a medium, the quick catalog scan, the
// allocation bitmap, the extents routines and the HFS+ journal.
#pragma once

#include "engine/filesystems/hfs/hfs_fs.h"

#include <cstddef>
#include <cstdint>

struct File;
struct MemBuf;
struct ScanContext;
struct SpanRecord;

struct HfsBtreeInfo {
    int32_t node_size;
    uint32_t first_leaf;  // 0 when the tree has no leaf records
    uint32_t total_nodes;
    int32_t max_key_length;
    int64_t catpos;  // byte offset of the header node on the medium
};

// Host-order extent {start, count}.
struct HfsExtent {
    uint32_t start;
    uint32_t count;
};
static_assert(sizeof(HfsExtent) == 8);

constexpr int32_t kHfsLoopLimit = 10000;
constexpr int64_t kHfsFixedPartitionStart = 0xC805000;

// ---- Reads of the medium (hfs_locate.cpp) ----
// length bytes at pos of the medium's file: 0, or -1 when not all came back
// or the range lies outside the medium.
int hfs_read_at(FileSystemHfs *fs, void *buf, int32_t length, int64_t pos);
// Up to length bytes at pos (the rest zeroed); the count read, -1 on failure.
int32_t hfs_read_some(FileSystemHfs *fs, void *buf, int32_t length, int64_t pos);
int64_t hfs_medium_end(FileSystemHfs *fs);
// Clears the module's run state (and, but in a deep scan, the AblTable).
void hfs_clear_run_state(FileSystemHfs *fs);
// Total nodes a tree may have: what its extents hold, logging a clamp.
uint32_t hfs_clamp_nodes(const char *what, uint32_t total, const HfsExtent *ext, int n,
                         int64_t block_size, int32_t node_size);

// ---- Location (hfs_locate.cpp) ----
int hfs_ncc(FileSystemHfs *fs);
// The journal of the HFS+ volume at vstart whose header is vh: true with the
// positions of its info block and of the journal itself.
bool hfsp_journal_of(FileSystemHfs *fs, const uint8_t *vh, int64_t vstart, int64_t *info_pos,
                     int64_t *journal_pos);
void ncc_check_volume(FileSystemHfs *fs, int64_t start, int32_t index);
int hfsp_read_btree_info(FileSystemHfs *fs, int64_t pos, MemBuf *extents, HfsBtreeInfo *out,
                         int alternate);
int hfss_read_btree_info(FileSystemHfs *fs, int64_t pos, MemBuf *extents, HfsBtreeInfo *out);
int hfs_prescan(FileSystemHfs *fs, int64_t start, int64_t end, int32_t window);
int hfs_name_from_volume(FileSystem *fs, char *name, int32_t size);
int hfs_name_from_catalog(FileSystemHfs *fs, int64_t pos, char *name, int32_t size);
// The Apple partition-map entry points of the prescan (block of 512 bytes).
int hfs_apple_pm_points(const uint8_t *block);

// ---- Extents and allocation files (hfs_extents.cpp) ----
int64_t hfs_extent_offset(int64_t offset, int64_t block_size, const void *extents, int n,
                          int big_endian);
int get_hfsp_ovf_extents(FileSystemHfs *fs, const uint8_t *header, MemBuf *list, uint32_t file_id);
int hfss_make_alloc_file(FileSystemHfs *fs, int32_t *block_size, int64_t *start_sector,
                         int64_t *end_sector);
int hfsp_make_alloc_file(FileSystemHfs *fs, int32_t *block_size, int64_t *start_sector,
                         int64_t *end_sector);

// ---- Quick scan (hfs_quick.cpp) ----
int hfs_quick_scan(FileSystem *fs);
int hfs_rqs_scan(FileSystem *fs);
int hfsp_quick_cat_scan(FileSystemHfs *fs, int64_t pos, int alternate);
int hfss_quick_cat_scan(FileSystemHfs *fs);
void hfss_find_headers(FileSystemHfs *fs, int64_t start, int64_t length, int32_t window,
                       HfsHeaderCandidate *vh, HfsHeaderCandidate *mdb);
// The header search of a medium whose partition starts show no volume: the
// first blocks, the partition the prescan saw, then the ends of the
// partition and of the medium. True with an HFS+ volume header in *vh
// (fs->alternate set when it is an alternate one); *best is the best MDB
// seen (pos -1: none), *best_alt whether it was an alternate one.
bool hfs_search_headers(FileSystemHfs *fs, HfsHeaderCandidate *vh, HfsHeaderCandidate *best,
                        bool *best_alt);
void hfsp_quick_attr_scan(FileSystemHfs *fs, int64_t pos);

// ---- Journal (hfs_journal.cpp) ----
int hfs_copy_journal(FileSystemHfs *fs, int64_t pos, const char *name);
int hfs_parse_journal(FileSystemHfs *fs, const char *name);
// Tests every even offset of [begin, end) of f for a catalog record; out:
// the offset after the last record accepted (begin when none).
void hfs_journal_scan_nodes(FileSystemHfs *fs, File *f, int64_t begin, int64_t end, int64_t *out,
                            MemBuf *list);
// A journal header found at start by the system-file module; span is the
// reconstruction's current span (may be null).
int hfsp_found_journal(ScanContext *scan, int64_t start, SpanRecord *span, int64_t *end);

// ---- Deleted Files Scan (hfs_deleted.cpp) ----
// The deleted_scan slot: 0; -21 suspended; -3 a workspace write failed; 39
// no reader; -1 or the bitmap builder's code when no bitmap could be made.
int hfs_deleted_scan(FileSystem *fs);
// Moves the cursor to the next sector of a free block: with check_current
// the current sector counts when its block is free. 0, or -1 (sector -1)
// when the bitmap or the volume ends.
int hfs_next_free_block(FileSystemHfs *fs, int check_current);
// Opens "alloc" of the file system's folder and puts the cursor on the
// first free sector. 0, or -1 for a block size that is not whole sectors
// or a file that cannot be opened.
int hfs_free_cursor_begin(FileSystemHfs *fs, int32_t block_size, int64_t start_sector,
                          int64_t end_sector);
