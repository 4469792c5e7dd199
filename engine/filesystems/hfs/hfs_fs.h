// The "hfs " module: its record, the file-system object FileSystemHfs, the
// recognisers of volume headers, MDBs and B-tree nodes, and the readers of
// catalog, extents and attribute leaves. On-disk values are big-endian and
// read one field at a time.
#pragma once

#include "engine/control/filmodule/fil_module.h"
#include "engine/control/fs/file_system.h"
#include "engine/filesystems/hfs/hfs_be.h"
#include "engine/media/media/media.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

struct DataSet;
struct File;
struct HfsAttrStore;
struct MemBuf;
struct TempFiles;

constexpr int32_t kHfsFsType = 3;
constexpr uint32_t kHfsTail = 0xaeb0a0b0;
constexpr int32_t kHfsMaxNode = 32768;

// Packed score: possible points in the high half, earned (signed) in the low.
constexpr uint32_t hfs_pack(int points, int possible) {
    return uint32_t(uint16_t(possible)) << 16 | uint16_t(int16_t(points));
}
constexpr int16_t hfs_points(uint32_t s) {
    return int16_t(s & 0xFFFF);
}
constexpr int16_t hfs_possible(uint32_t s) {
    return int16_t(s >> 16);
}

enum HfsCounter : int32_t {
    HFSC_HFSP_VHS,
    HFSC_HFS_VHS,
    HFSC_HDR_NODES,
    HFSC_HFS_LEAFS,
    HFSC_HFSP_LEAFS,
    HFSC_HFSP_PAIRS,
    HFSC_HFS_PAIRS,
    HFSC_HFSP_FOLDERS,
    HFSC_HFS_FOLDERS,
    HFSC_HFSP_FILES,
    HFSC_HFS_FILES,
    HFSC_HFSP_EXTENTS,
    HFSC_HFS_EXTENTS,
    HFSC_HFSP_LINKS,
    HFSC_HFSP_INDIRECT,
    HFSC_HFSP_DLINKS,
    HFSC_HFSP_ATTRIBUTES,
    HFSC_COUNT
};
extern const char *const kHfsCounterNames[HFSC_COUNT];

struct HfsModule {
    FilModule head;
    int32_t hfs_qs_blocks;
    int32_t hfs_ns_blocks;
    int32_t ncc;
    int32_t prescan_search;
    float repartition_threshold;
    int32_t reduce_cruft;
    int64_t max_journal_size;
    int32_t scan_journal;
    int32_t hfss_encoding;
    int32_t enable_hfsp_attrs;
    uint32_t date_now;
    uint32_t date_min;
    MemBuf *contributors;  // {module, found-start count}
    MemBuf *name_patterns;
    int32_t trace;
    uint32_t *counters[HFSC_COUNT];
    int32_t counter_index[HFSC_COUNT];  // place in the display-variable table
    uint32_t tail;
};

struct HfsHeaderCandidate {
    int16_t points;
    int16_t possible;
    uint8_t reserved[4];
    int64_t pos;
    uint8_t block[512];
};
static_assert(sizeof(HfsHeaderCandidate) == 528);
static_assert(offsetof(HfsHeaderCandidate, pos) == 8);
static_assert(offsetof(HfsHeaderCandidate, block) == 16);

struct HfsBsEntry {
    uint32_t block_size;
    uint32_t count;
};

// The Deleted Files Scan's cursor over the bitmap copy "alloc" (archived as
// bytes; the handle never comes back from an archive). Sectors are 512-byte
// units whatever the medium's block size. The current byte is the bitmap
// byte of the current block, at file_pos - 1.
struct HfsFreeCursor {
    File *alloc;
    int32_t block_size;
    int32_t medium_block_size;
    int64_t start_sector;  // of allocation block 0
    int64_t end_sector;    // of the volume
    int64_t sector;        // relative to start_sector; -1 when exhausted
    int64_t file_pos;      // in "alloc", just past the current byte
    int32_t sectors_per_block;
    int32_t bit;  // of the current block in the byte, 0 = most significant
    uint8_t byte;
    uint8_t journal_copied;  // "j0" holds the journal
    uint8_t pad[6];
};
static_assert(sizeof(HfsFreeCursor) == 64);
static_assert(offsetof(HfsFreeCursor, block_size) == 8);
static_assert(offsetof(HfsFreeCursor, start_sector) == 16);
static_assert(offsetof(HfsFreeCursor, sector) == 32);
static_assert(offsetof(HfsFreeCursor, file_pos) == 40);
static_assert(offsetof(HfsFreeCursor, sectors_per_block) == 48);
static_assert(offsetof(HfsFreeCursor, byte) == 56);

struct FileSystemHfs {
    FileSystem fs;
    File *thread_fp;
    File *tnames_fp;
    File *fp_hdr_node;
    File *fp_hfsp_hdr;
    File *fp_hfs_hdr;
    File *pairs_fp;
    DataSet *ds_inodes;
    DataSet *ds_pvt_dirs;
    HfsAttrStore *attrs;
    int32_t n_threads;
    int32_t last_trid;
    int32_t hfs_type;
    int32_t nodesize_count[7];
    int32_t nodesize;
    int32_t node_code;
    int32_t n_hfsp_extents_ovf;
    int32_t n_hfs_extents_ovf;
    int32_t n_hfsp_cat_records[4];
    int32_t n_hfs_cat_records[4];
    int32_t n_hfs_items;
    int32_t n_hfsp_items;
    int32_t doing_ncc;
    int32_t embedded;
    int64_t root_folder_pos;
    int64_t hfs_vh_pos;
    int64_t hfsp_vh_pos;
    int64_t hfs_hdr_node_pos;
    int64_t hfs_root_pos;
    int64_t hfsp_start;
    int64_t hfs_start;
    int64_t hfs_part_start;
    int64_t hfs_part_size;
    HfsHeaderCandidate vh;
    HfsHeaderCandidate mdb;
    int32_t alternate;
    int32_t hfs_root_folder_flag;
    uint32_t hfs_root_folder_score;
    uint8_t tmp_hfs_vol_name[32];
    uint8_t hfs_vol_name[32];
    int32_t hfsp_root_folder_flag;
    uint32_t hfsp_root_folder_score;
    uint8_t tmp_hfsp_vol_name[512];
    uint8_t hfsp_vol_name[512];
    int32_t n_hfs_root_folders;
    int32_t n_hfsp_root_folders;
    int32_t hfsp_embedded;
    int64_t hfsp_embedded_offset;
    int64_t hfsp_embedded_vh_pos;
    int32_t hfsp_block_size;
    int32_t hfsp_offset;
    int32_t hfs_block_size;
    int32_t starts_alignment;
    int32_t starts_block_size;
    int32_t n_hdr_nodes;
    int32_t n_hfsp_vhs;
    int32_t n_hfs_vhs;
    int32_t n_hfsp_pairs;
    int32_t n_hfs_pairs;
    int32_t n_pairs;
    int32_t n_hfs_leafs;
    int32_t n_hfsp_leafs;
    int64_t n_inode_files;
    int32_t hfsp_bs_histogram[6];
    int32_t hfsp_primary_block_size;
    int32_t hfsp_secondary_block_size;
    HfsBsEntry hfs_bs_histogram[32];
    int32_t n_hfs_bs_histogram;
    int32_t hfs_primary_block_size;
    int32_t hfs_secondary_block_size;
    int32_t ncc_n_volumes;
    int64_t ncc_vh_pos[8];
    int64_t ncc_catpos[8];
    int32_t ncc_vol_type[8];
    HfsFreeCursor bfc;
    int64_t i_btree_node;
    int64_t start_block;
    int64_t stop_block;
    int64_t bn;
    int64_t last_hit_pos;
    int64_t leaf_run;
    // The node-end marks of the start test's last full view (see
    // hfs_no_node_end_at): bit i is set when the 2 bytes before
    // end_bits_pos + 512 * (i + 1) read as a first record's offset; -1: none.
    int64_t end_bits_pos;
    uint64_t end_bits;
    uint8_t end_bits_held;  // end_bits holds the marks of end_bits_pos
    int64_t journal_info_pos;
    int64_t journal_pos;
    uint8_t journal_folder_made;
    uint32_t _hfs_archive_end;
};

inline FileSystemHfs *hfs_of(FileSystem *fs) {
    return reinterpret_cast<FileSystemHfs *>(fs);
}

// ---- Module (hfs_module.cpp) ----
void hfs_register(int phase, uint32_t fm_id);
const char *hfs_module_name();
HfsModule *hfs_module();
// Frees the module's lists and forgets it (harnesses that clear the registry).
void hfs_forget_module();
void hfs_reread_settings(FilModule *m);
// The clock of date_now (Unix seconds); null restores the system clock.
// Takes effect at the next registration.
void hfs_set_clock(int64_t (*now)());
FileSystem *hfs_create_fs(ScanContext *scan, FsTypeEntry *type, int32_t index);
int hfs_init_fs(FileSystem *fs);
void hfs_destroy(FileSystem *fs);
// Raises a counter and marks it the last one changed.
void hfs_count(HfsCounter c, uint32_t by = 1);

// ---- Scores (hfs_scores.cpp) ----
uint32_t hfsp_vh_score(const uint8_t *block);
uint32_t hfs_mdb_score(const uint8_t *block);
// Date points against now; mdb selects the MDB's rule for old dates.
uint32_t hfs_date_points(uint32_t date, uint32_t now, uint32_t date_min, int mdb);
int hfs_vol_size_check(FileSystemHfs *fs, int64_t fs_size, int64_t pos, int alternate);
uint32_t hfsp_vh_full_score(FileSystemHfs *fs, const uint8_t *block, int64_t pos, int min_check);
uint32_t hfs_mdb_full_score(FileSystemHfs *fs, const uint8_t *block, int64_t pos, int min_check);
// The largest volume size hfs_vol_size_check takes without a log line, 0
// when it may log or take any size. Beside it: whether the full scores with
// min_check 0 surely give a 512-byte header no points for its volume size.
// Inline: the start test asks it at every block.
// m: the module, when the caller has it at hand.
inline int64_t hfs_quiet_size_limit(const FileSystemHfs *fs, const HfsModule *m = hfs_module()) {
    const Media *media = fs ? fs->fs.media : nullptr;
    const int64_t d = media ? media_get_size(media) : 0;
    if (d <= 0) return 0;
    return (m ? m->head.debug : fs->fs.debug) < 2 ? d : 0;
}
inline bool hfs_size_refused(uint64_t size, int64_t limit) {
    return limit > 0 && (size < 1000 || size > uint64_t(limit));
}
inline bool hfsp_vh_size_refused(const uint8_t *block, int64_t limit) {
    return hfs_size_refused(uint64_t(be32(block + 40)) * be32(block + 44), limit);
}
inline bool hfs_mdb_size_refused(const uint8_t *block, int64_t limit) {
    return hfs_size_refused(uint64_t(be16(block + 18)) * be32(block + 20), limit);
}
// node: length bytes read at the candidate (up to 32768).
uint32_t hfs_btree_header_score(FileSystemHfs *fs, const uint8_t *node, size_t length);
// How many of the first 8 bytes of p are not zero.
inline int hfs_nonzero_of_8(const uint8_t *p) {
    uint64_t w;
    memcpy(&w, p, 8);
    // Each byte's low bit set when the byte is not zero; the multiply sums them.
    w |= w >> 4;
    w |= w >> 2;
    w |= w >> 1;
    return int(((w & 0x0101010101010101u) * 0x0101010101010101u) >> 56);
}
// The points of a header node's descriptor (its first 14 bytes); the rest of
// the node adds 32 at most, so a header with points > 0 has more than -32.
inline int hfs_header_descriptor_points(const uint8_t *node) {
    int points = -8 * hfs_nonzero_of_8(node);
    points += node[8] == 1 ? 8 : -8;
    if (node[9]) points -= 8;
    points += be16(node + 10) == 3 ? 16 : -16;
    if (be16(node + 12)) points -= 16;
    return points;
}
// Whether the descriptor leaves a header more than -32 (the score's call is
// worth it). Each of bytes 0-7 not zero takes 8 and the rest gives 24 at
// most: with seven of them no points are left, and most blocks stop there.
inline bool hfs_header_descriptor_may_pass(const uint8_t *node) {
    uint64_t w;
    memcpy(&w, node, 8);
    // The top bit of each zero byte (no carry leaves a byte); one at most
    // means seven not zero.
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    const uint64_t zero = ~(((w & kLow7) + kLow7) | w | kLow7);
    if ((zero & (zero - 1)) == 0) return false;
    return hfs_header_descriptor_points(node) + 32 > 0;
}
void hfsp_swap_extents(void *extents, int n);

// ---- Leaves and records (hfs_leaf.cpp, hfs_records.cpp) ----
uint32_t hfs_leaf_score(FileSystemHfs *fs, const uint8_t *block, size_t length);
// fs->node_code of a node no record walk took.
constexpr int32_t kHfsNodeCodeNone = 0;
// The 2 bytes before offset t of b read as a first record's offset (14).
[[gnu::always_inline]] inline bool hfs_node_end_at(const uint8_t *b, size_t t) {
    static const uint8_t kFirst[2] = {0, 14};
    return memcmp(b + t - 2, kFirst, 2) == 0;
}
// What hfs_leaf_score leaves in fs when it gives no points for want of a
// node end.
[[gnu::always_inline]] inline void hfs_mark_no_node_end(FileSystemHfs *fs, size_t length) {
    fs->hfs_root_folder_flag = 0;
    fs->hfsp_root_folder_flag = 0;
    if (length >= 512) fs->node_code = kHfsNodeCodeNone;
}
// True when no node size ends in the first record's offset: then neither
// hfs_leaf_score nor an index test gives points, and fs is left as
// hfs_leaf_score would leave it. Inline: the start test asks it at every
// block.
[[gnu::always_inline]] inline bool hfs_no_node_end(FileSystemHfs *fs, const uint8_t *b,
                                                   size_t length) {
    if (!fs || !b || length < 14) return false;
    static_assert(kHfsMaxNode == 32768);
    bool end = false;
    // The usual read holds every size: no branch per size then.
    if (length >= size_t(kHfsMaxNode)) {
        end = hfs_node_end_at(b, 512) | hfs_node_end_at(b, 1024) | hfs_node_end_at(b, 2048) |
              hfs_node_end_at(b, 4096) | hfs_node_end_at(b, 8192) | hfs_node_end_at(b, 16384) |
              hfs_node_end_at(b, 32768);
    } else {
        for (size_t t = 512; t <= length; t *= 2) end |= hfs_node_end_at(b, t);
    }
    if (end) return false;
    hfs_mark_no_node_end(fs, length);
    return true;
}
// The node-end marks of the block at b: bit i is set when the 2 bytes before
// 512 * (i + 1) read as a first record's offset (b holds 32768 bytes).
[[gnu::always_inline]] inline uint64_t hfs_node_end_bits(const uint8_t *b) {
    uint64_t bits = 0;
    for (int i = 0; i < 64; ++i) bits |= uint64_t(hfs_node_end_at(b, size_t(512) * (i + 1))) << i;
    return bits;
}
// The marks of the block at b from those of the block 512 bytes before:
// moved by one block, and the mark at the largest size's end read.
[[gnu::always_inline]] inline uint64_t hfs_node_end_bits_after(uint64_t before, const uint8_t *b) {
    return before >> 1 | uint64_t(hfs_node_end_at(b, size_t(kHfsMaxNode))) << 63;
}
// The marks of hfs_node_end_bits that end a node size, 512 to 32768.
constexpr uint64_t kHfsNodeEndSizes = 1u << 0 | 1u << 1 | 1u << 3 | 1u << 7 | 1u << 15 |
                                      1u << 31 | uint64_t(1) << 63;
// hfs_no_node_end of the block at pos. Consecutive blocks share their node
// ends' offsets: when the last full view tested was the block before, its
// marks moved by one block and the mark at the largest size's end answer,
// one load instead of seven.
[[gnu::always_inline]] inline bool hfs_no_node_end_at(FileSystemHfs *fs, const uint8_t *b,
                                                      size_t length, int64_t pos) {
    if (!fs || !b || length < size_t(kHfsMaxNode)) {
        if (fs) fs->end_bits_pos = -1;
        return hfs_no_node_end(fs, b, length);
    }
    // The marks are gathered only once blocks come 512 bytes apart: a
    // medium read in larger steps keeps the seven loads.
    const bool next = fs->end_bits_pos >= 0 && pos - 512 == fs->end_bits_pos;
    fs->end_bits_pos = pos;
    if (!next) {
        fs->end_bits_held = 0;
        return hfs_no_node_end(fs, b, length);
    }
    uint64_t bits;
    if (fs->end_bits_held) {
        bits = hfs_node_end_bits_after(fs->end_bits, b);
    } else {
        bits = hfs_node_end_bits(b);
    }
    fs->end_bits = bits;
    fs->end_bits_held = 1;
    if (bits & kHfsNodeEndSizes) return false;
    hfs_mark_no_node_end(fs, length);
    return true;
}
uint32_t hfs_cat_record_score(const uint8_t *block, size_t length, int *type,
                              const uint8_t **record);
int hfsp_parse_cat_leaf(FileSystemHfs *fs, const uint8_t *node, size_t length);
int hfss_parse_cat_leaf(FileSystemHfs *fs, const uint8_t *node, size_t length);
// key and rec point into a buffer of which key_room / rec_room bytes are valid.
int hfsp_write_folder(FileSystemHfs *fs, const uint8_t *key, size_t key_room, const uint8_t *rec,
                      size_t rec_room, int journal);
int hfsp_write_file(FileSystemHfs *fs, const uint8_t *key, size_t key_room, const uint8_t *rec,
                    size_t rec_room, uint32_t *journal_entry, int journal);
int hfsp_parse_ext_leaf(FileSystemHfs *fs, const uint8_t *node, size_t length);
int hfss_parse_ext_leaf(FileSystemHfs *fs, const uint8_t *node, size_t length);
int hfsp_parse_attr_leaf(FileSystemHfs *fs, const uint8_t *node, size_t size, uint32_t *next);

// Thread record ("thread" file).
struct HfsThreadRec {
    uint32_t id;
    uint32_t parent;
    uint32_t name_offset;
    char name7[7];
    uint8_t zero;
    uint32_t flags;
};
static_assert(sizeof(HfsThreadRec) == 24);
static_assert(offsetof(HfsThreadRec, name7) == 12);
static_assert(offsetof(HfsThreadRec, flags) == 20);
int hfs_u32pair_compare(const void *a, const void *b);

// ---- Catalog modes (hfs_cat_mode.cpp) ----
int hfs_cat_mode(FileSystemHfs *fs, int32_t mode);
