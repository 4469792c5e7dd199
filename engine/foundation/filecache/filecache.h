// FileCache: a set-associative block cache over a file of fixed-size records.
// 1,024 slots of 32 records, in 256 buckets of 4 ways with LRU replacement
// inside a bucket and write-back of changed blocks. A block is 32
// consecutive records (block = record >> 5); its bucket is block & 0xFF and
// its tag block >> 8. Three pin hints keep a block in place while a caller
// holds a pointer into it. One thread at a time.
#pragma once

#include <cstdint>

struct File;

constexpr int kFcBlockRecords = 32;
constexpr int kFcBuckets = 256;
constexpr int kFcWays = 4;
constexpr int kFcSlots = kFcBuckets * kFcWays;
constexpr int kFcRecords = kFcSlots * kFcBlockRecords;
constexpr uint64_t kFcTagMask = 0x7FFFFFFFFFFFFull;  // also the empty tag
constexpr uint64_t kFcDirty = 1ull << 63;
constexpr uint8_t kFcWayMask = 0x0F;
constexpr uint8_t kFcPinMask = 0xE0;  // bit 4 + hint: hint 1, 2, 3

struct FileCache {
    char *path;
    uint8_t *data;  // kFcRecords records, zeroed when made
    File *file;     // descriptor type, "R+b"; null while closed
    int32_t record_size;
    int32_t changed;  // set by fc_mark_dirty: closing cuts the file to count
    int64_t count;    // records the file is treated as holding
    int64_t accesses, misses, write_backs;
    uint64_t tags[kFcSlots];  // tag in the low 51 bits, kFcDirty
    int32_t fill[kFcSlots];   // records loaded into each slot
    uint8_t order[kFcBuckets][kFcWays];  // most to least recently used; pins
    int64_t hint_block[4];               // block last fetched per hint 1..3
    // Read-ahead of misses that follow each other (fc_set_read_ahead): the
    // file's bytes from ahead_start, read in one call; the slots, their
    // order and every count stay as without it.
    int32_t read_ahead;    // allowed by the owner
    int32_t ahead_blocks;  // blocks the next read-ahead asks for
    uint8_t *ahead;        // kFcAheadBlocks blocks, made on first use
    int64_t ahead_start;   // byte offset of ahead[0]; -1 when empty
    int64_t ahead_bytes;   // bytes the file gave there
    int64_t last_miss;     // block of the last miss, -2 after opening
    int32_t offset_stale;  // the descriptor's offset is not file->position
    // The block fc_get answered last, first in its bucket's order; -1 when
    // the order may have changed since.
    int64_t mru_block;
    // Records whose changes live in the cache only (fc_set_keep_stored).
    bool (*keep_stored)(const void *record);
    // Every record of the file while held (fc_hold_resident), with one
    // changed flag per block; null otherwise.
    uint8_t *resident;
    uint8_t *resident_dirty;
    int64_t resident_count;  // records held
};

// Most blocks one read-ahead asks for.
constexpr int kFcAheadBlocks = 64;

// Closed, every slot empty. Null on failure (660 object, 661 path).
FileCache *fc_new(const char *path, int32_t record_size);
// Writes back, cuts the file when changed, closes and frees; clears *cp.
void fc_free(FileCache **cp);
// Write-back, cut when changed, close. 0 or -1 (the write-back's result).
int fc_close(FileCache *c);
int fc_is_open(const FileCache *c);
// Opens "R+b" with count = whole records of the file (540 for a partial
// one). 0 or -4 (code 45). Already open: 0.
int fc_open(FileCache *c);
int fc_open_count(FileCache *c, int64_t count);
// Opens with the current count and positions after the last record. 0 or
// -1 (659).
int fc_open_at_end(FileCache *c);
// One record at the file's position; the count covers it. 0 or -1 (658).
int fc_write_record(FileCache *c, const void *record);
// Cuts the file to count records. 0 or -1.
int fc_truncate(FileCache *c);
// Writes back and closes, then reopens over new_path (removing the old file
// when asked). The same path: -1 (662).
int fc_switch_file(FileCache *c, const char *new_path, int remove_old);

// The record's address in the cache, or null. hint 1..3 pins the block until
// the same hint is used on another block; grow extends count to record + 1.
void *fc_get(FileCache *c, int64_t record, int hint, int grow);
// Record number of a pointer into the cache, or -1 (654).
int64_t fc_record_index(const FileCache *c, const void *p);
// Marks the block holding p dirty; the slot number (0 for a held record),
// or -1 (655).
int fc_mark_dirty(FileCache *c, const void *p);
// Writes back every dirty block. 0 or -1 (38/39 with 44).
int fc_flush(FileCache *c);
// Lets misses of consecutive blocks read ahead in larger reads. Only for a
// file nothing else writes while the cache is open; a file with simulated
// read errors, a virtual file or a watched one reads block by block anyway.
void fc_set_read_ahead(FileCache *c, int on);
// Holds every record in memory when the file's count of records takes at
// most max_bytes: one read instead of a block at a time, and changed blocks
// written back in runs. Holding writes back the blocks first and empties
// every slot (pointers answered before are stale). While held, fc_get
// answers pointers that stay valid until the release, growing past the held
// records answers null (656), the miss count stays still and write-backs
// count blocks; fc_flush writes the changed runs; fc_write_record, fc_truncate, fc_switch_file and fc_close release
// first. 1 held, 0 not (too large, no memory, or the read failed: the blocks
// are then read one by one as before), -1 closed or a write-back failed.
int fc_hold_resident(FileCache *c, int64_t max_bytes);
// Writes back what changed and frees the records. 0 or -1 (39 with 44).
int fc_release_resident(FileCache *c);
// Records for which keep answers true are left as the file holds them when
// their block is written back: their changes stay in the cache. A record the
// file does not hold yet is written. Null: every record is written.
void fc_set_keep_stored(FileCache *c, bool (*keep)(const void *record));
