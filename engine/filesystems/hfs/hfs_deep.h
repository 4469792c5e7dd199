// The HFS module in a Deep Scan: the block test that records volume headers,
// MDBs and B-tree nodes found anywhere on the medium, the parse of leaf spans
// into the catalog, and the analyses after the block pass (header pairing,
// block-size histograms and the file starts of every module), which fill the
// file system's AblTable.
#pragma once

#include "engine/filesystems/hfs/hfs_fs.h"

#include <cstddef>
#include <cstdint>

struct FilModule;

enum : uint16_t {
    HFS_SPAN_MDB = 1,
    HFS_SPAN_VH = 2,
    HFS_SPAN_HEADER_NODE = 3,
    HFS_SPAN_LEAF = 4,
};

// Payload of an HFS span (offsets within SpanRecord).
constexpr size_t kHfsSpanNodeCode = 40;
constexpr size_t kHfsSpanNodeSize = 44;
constexpr size_t kHfsSpanNonSeq = 48;

// A volume header or MDB found by the block test ("hfsp_vh", "hfs_vh", the
// halves of a pair). Workspace record, little-endian.
struct HfsVhRecord {
    uint32_t score;  // packed
    uint8_t zero0[4];
    int64_t pos;
    int64_t alt_pos;      // where the alternate would be
    int64_t primary_pos;  // where the primary would be, were this the alternate
    uint8_t zero1[4];
    int32_t hfsp_embedded;  // MDB wrapping an HFS+ volume
    int64_t embedded_pos;
    int64_t vol_start;
    int64_t vol_start_alt;  // volume start, were this the alternate
    int64_t cat_pos;
    int64_t ext_pos;
    uint32_t block_size;
    uint32_t total_blocks;
    int32_t is_hfsp;
    uint16_t signature;
    uint8_t trace;
    uint8_t header[512];
    uint8_t zero2;
};
static_assert(sizeof(HfsVhRecord) == 608);
static_assert(offsetof(HfsVhRecord, pos) == 8);
static_assert(offsetof(HfsVhRecord, alt_pos) == 16);
static_assert(offsetof(HfsVhRecord, primary_pos) == 24);
static_assert(offsetof(HfsVhRecord, hfsp_embedded) == 36);
static_assert(offsetof(HfsVhRecord, embedded_pos) == 40);
static_assert(offsetof(HfsVhRecord, vol_start) == 48);
static_assert(offsetof(HfsVhRecord, vol_start_alt) == 56);
static_assert(offsetof(HfsVhRecord, cat_pos) == 64);
static_assert(offsetof(HfsVhRecord, ext_pos) == 72);
static_assert(offsetof(HfsVhRecord, block_size) == 80);
static_assert(offsetof(HfsVhRecord, total_blocks) == 84);
static_assert(offsetof(HfsVhRecord, is_hfsp) == 88);
static_assert(offsetof(HfsVhRecord, signature) == 92);
static_assert(offsetof(HfsVhRecord, trace) == 94);
static_assert(offsetof(HfsVhRecord, header) == 95);
static_assert(offsetof(HfsVhRecord, zero2) == 607);

// A B-tree header node found by the block test ("bt_hnodes").
struct HfsHdrNodeRecord {
    uint32_t score;
    uint8_t zero0[4];
    int64_t pos;
    uint8_t node[120];  // descriptor and header record
    uint8_t trace;
    uint8_t zero1[7];
};
static_assert(sizeof(HfsHdrNodeRecord) == 144);
static_assert(offsetof(HfsHdrNodeRecord, pos) == 8);
static_assert(offsetof(HfsHdrNodeRecord, node) == 16);
static_assert(offsetof(HfsHdrNodeRecord, trace) == 136);

// A header and the alternate found one volume size away ("hfsp_pairs",
// "hfs_pairs").
struct HfsPairRecord {
    HfsVhRecord first;
    HfsVhRecord second;
    uint8_t reserved[4];
    uint32_t score;  // both records' points and denominators added
};
static_assert(sizeof(HfsPairRecord) == 1224);
static_assert(offsetof(HfsPairRecord, second) == 608);
static_assert(offsetof(HfsPairRecord, reserved) == 1216);
static_assert(offsetof(HfsPairRecord, score) == 1220);

// ---- Filling the records (hfs_deep.cpp); false: an impossible header ----
bool hfs_fill_vh_record(HfsVhRecord *r, const uint8_t *header, int64_t pos, uint32_t score,
                        uint8_t trace);
bool hfs_fill_mdb_record(HfsVhRecord *r, const uint8_t *mdb, int64_t pos, uint32_t score,
                         uint8_t trace);

// ---- Module slots ----
void hfs_deep_fill_slots(FilModule *m);
void hfs_scan_attach(FilModule *m);
void hfs_reset(FilModule *m);
int hfs_start_test(FilModule *m);
void hfs_parse_begin(FilModule *m);
int hfs_parse(FilModule *m);
void hfs_analyze_bs_histogram(FilModule *m, int aborted);
void hfs_scan_end(FilModule *m, int unused);
void hfsp_analyze_starts(FilModule *m);
// The three side files of the block pass; keep: closed but reopenable.
void hfs_close_side_files(FileSystemHfs *fs, bool keep);

// Counts as an AblTable score: halved together until the total fits the 16
// bits of a denominator.
int32_t hfs_count_score(int64_t total, int64_t count);

// The first block after pos (blocks 512 bytes apart) the view of got bytes
// from pos does not show the start test refusing whatever its state: no node
// end at any size, and volume sizes above size_limit (> 0) or below 1000 in
// both header forms. pos when the view holds no such block. fs's
// carried node-end marks are used when they are pos's, and left as the last
// refused block's.
int64_t hfs_quiet_end(FileSystemHfs *fs, const uint8_t *view, size_t got, int64_t pos,
                      int64_t size_limit);
// Scores a block as an index or map node and follows the leaf run (no span).
int hfs_index_map_points(FileSystemHfs *fs, const uint8_t *block, size_t length, int64_t pos);

// ---- Pairing (hfs_pairs.cpp) ----
typedef int32_t (*hfs_record_compare_fn)(void *user, const void *a, const void *b);
int32_t hfs_vh_score_compare(void *, const void *a, const void *b);
int32_t hfs_vh_catpos_compare(void *, const void *a, const void *b);
int32_t hfs_vh_extpos_compare(void *, const void *a, const void *b);
int32_t hfs_vh_altpos_compare(void *, const void *a, const void *b);
int32_t hfs_vh_pos_compare(void *, const void *a, const void *b);
int32_t hfs_fm_count_compare(void *, const void *a, const void *b);
int32_t hfs_cbr_size_compare(void *, const void *a, const void *b);
int32_t hfs_cat_start_compare(void *, const void *a, const void *b);
int32_t hfs_bs_count_compare(void *, const void *a, const void *b);

// Sorts a file of 608-byte records of the working folder: 0 / -1.
int hfs_sort_vh_file(FileSystemHfs *fs, const char *in, const char *out,
                     hfs_record_compare_fn compare, const char *title);
// Sorts a file of 32-byte start records of a folder: 0 / -1.
int hfs_sort_starts_file(TempFiles *folder, const char *name, hfs_record_compare_fn compare,
                         const char *title);
int hfs_match_hdr_nodes(FileSystemHfs *fs, const char *name, int by_extents);
int hfs_find_vh_pairs(FileSystemHfs *fs, const char *name, const char *pairs);
