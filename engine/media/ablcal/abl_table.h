// AblTable: the allocation-block candidates of one file system. Each entry is
// a block size, an offset of allocation block 0 on the medium and/or an
// alignment (offset modulo block size), with a score and, per value, the
// names of the sources that support it. Equal or compatible candidates are
// merged; the table stays ordered by score. The table's bytes are also its
// archived form. Engine thread only.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

struct Archive;
struct MemBuf;

static_assert(std::endian::native == std::endian::little, "tables are archived as laid out");

enum : int32_t { ABL_CLASS_HFS = 1, ABL_CLASS_HFSP = 2, ABL_CLASS_FAT = 4 };

enum : uint16_t {
    ABL_SET_SIZE = 1,
    ABL_SET_OFFSET = 2,
    ABL_SET_ALIGNMENT = 4,
};

constexpr int kAblEntries = 128;
constexpr int kAblSources = 64;     // names in the process-wide list
constexpr int kAblSourceName = 64;  // slot per name, at most 63 characters
constexpr int32_t kAblTableSize = 7176;
constexpr int32_t kAblTableV1Size = 6660;  // older form, read only
constexpr int32_t kAblEntryV1Size = 52;
constexpr int kAblMalformed = -16;
constexpr const char *kAblArchiveName = "abl_table";

// A packed score: numerator in the low 16 bits, denominator in the high 16.
constexpr int32_t abl_score(int16_t num, int16_t den) {
    return int32_t(uint32_t(uint16_t(num)) | (uint32_t(uint16_t(den)) << 16));
}
constexpr int16_t abl_score_num(int32_t score) { return int16_t(uint32_t(score) & 0xffff); }
constexpr int16_t abl_score_den(int32_t score) { return int16_t(uint32_t(score) >> 16); }

struct AblEntry {
    int32_t cls;              // ABL_CLASS_*
    int32_t score;            // abl_score(num, den)
    uint64_t size_sources;    // bit i: source name i supports the block size
    uint64_t offset_sources;  // ... the offset
    uint64_t align_sources;   // ... the alignment
    uint32_t block_size;
    uint32_t reserved;
    int64_t offset;
    int32_t alignment;
    uint16_t set_flags;  // ABL_SET_*
    uint16_t reserved2;
};
static_assert(sizeof(AblEntry) == 56);
static_assert(offsetof(AblEntry, score) == 4);
static_assert(offsetof(AblEntry, size_sources) == 8);
static_assert(offsetof(AblEntry, offset_sources) == 16);
static_assert(offsetof(AblEntry, align_sources) == 24);
static_assert(offsetof(AblEntry, block_size) == 32);
static_assert(offsetof(AblEntry, offset) == 40);
static_assert(offsetof(AblEntry, alignment) == 48);
static_assert(offsetof(AblEntry, set_flags) == 52);

struct AblTable {
    AblEntry entries[kAblEntries];
    int32_t count;  // 0..128
    int32_t reserved;
};
static_assert(sizeof(AblTable) == kAblTableSize);
static_assert(offsetof(AblTable, count) == 7168);
static_assert(offsetof(AblTable, reserved) == 7172);

// Field offsets of the older 52-byte entry (offset is not 8-byte aligned
// there) and of its table's count.
enum : int32_t {
    ABL_V1_CLASS = 0,
    ABL_V1_SCORE = 4,
    ABL_V1_SIZE_SOURCES = 8,
    ABL_V1_OFFSET_SOURCES = 16,
    ABL_V1_ALIGN_SOURCES = 24,
    ABL_V1_BLOCK_SIZE = 32,
    ABL_V1_OFFSET = 36,
    ABL_V1_ALIGNMENT = 44,
    ABL_V1_SET_FLAGS = 48,
    ABL_V1_COUNT = kAblEntries * kAblEntryV1Size,  // 6656
};
static_assert(ABL_V1_COUNT + 4 == kAblTableV1Size);

// ---- Tables ----

// A zeroed table, or null.
AblTable *abl_new();
void abl_free(AblTable **table);
void abl_clear(AblTable *table);

// Merges the candidate into the table: the entry that took it (an equal
// candidate, one it refines, or a new one), or null when the table is full
// or no table is given.
AblEntry *abl_add(AblTable *table, int32_t cls, const char *source, int32_t score,
                  uint32_t block_size, int32_t alignment, int64_t offset, uint16_t set_flags);
AblEntry *abl_add_hfs_size(AblTable *table, const char *source, int32_t score, uint32_t block_size);
AblEntry *abl_add_hfsp_size(AblTable *table, const char *source, int32_t score,
                            uint32_t block_size);
AblEntry *abl_add_hfsp_size_alignment(AblTable *table, const char *source, int32_t score,
                                      uint32_t block_size, int32_t alignment);
AblEntry *abl_add_hfsp_size_offset(AblTable *table, const char *source, int32_t score,
                                   uint32_t block_size, int64_t offset);
AblEntry *abl_add_hfs_size_offset(AblTable *table, const char *source, int32_t score,
                                  uint32_t block_size, int64_t offset);
AblEntry *abl_add_fat_size_offset(AblTable *table, const char *source, int32_t score,
                                  uint32_t block_size, int64_t offset);
AblEntry *abl_add_sized(AblTable *table, int32_t cls, const char *source, int32_t score,
                        uint32_t block_size, int64_t offset);

// Table order: entries with a denominator of 1 or more first, by ratio.
int abl_score_compare(const AblEntry *a, const AblEntry *b);
// Sorted views: power-of-two block sizes, then non-negative offsets, then
// abl_score_compare.
int abl_candidate_compare(const AblEntry *a, const AblEntry *b);

// Copies of the entries of class cls (all when 0) in candidate order, in out
// (a new MemBuf when null; the caller frees it). Null when out is null and
// there is no table.
MemBuf *abl_sorted_entries(const AblTable *table, int32_t cls, MemBuf *out);
MemBuf *abl_sorted_hfs_entries(const AblTable *table, MemBuf *out);
MemBuf *abl_sorted_hfsp_entries(const AblTable *table, MemBuf *out);

// The index-th candidate of all entries: 0, or -1 when there is none.
int abl_get_choice(const AblTable *table, uint32_t *block_size, int64_t *offset, int32_t index);

// The names of a mask's sources in name order joined by ", ": into the
// emptied byte MemBuf, or into a static 128-byte buffer per kind.
void abl_format_size_sources(const AblEntry *entry, MemBuf *out);
void abl_format_offset_sources(const AblEntry *entry, MemBuf *out);
void abl_format_alignment_sources(const AblEntry *entry, MemBuf *out);
const char *abl_size_sources(const AblEntry *entry);
const char *abl_offset_sources(const AblEntry *entry);
const char *abl_alignment_sources(const AblEntry *entry);

// Logs every entry with its sources.
void abl_dump(const AblTable *table);

// ---- Source names (process-wide, only grows) ----

// The name's bit number, appending it while there is room; -1 when the list
// is full or no name is given.
int abl_source_index(const char *name);
// The bit number of the name, or -1; nothing is appended.
int abl_source_find(const char *name);
int abl_source_count();
const char *abl_source_name(int index);
// Forgets every name (a test's fresh process state).
void abl_sources_forget();

// ---- Archive ----

// Once per archive the block "abl_sources" (the names); then block name:
// "exist" and, with a table, its 7176 bytes as "AblTable". 0 or an archive
// error.
int abl_archive(Archive *archive, const char *name, const AblTable *table);
// *out is a new table, or null when none was saved. 0, an archive error, or
// -16 for a malformed table or name list (*out null).
int abl_unarchive(Archive *archive, const char *name, AblTable **out);
