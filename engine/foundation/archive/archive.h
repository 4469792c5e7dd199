// Archive: the keyed binary file in which scan state is saved. A writer
// appends typed, named items inside named, nested blocks; closing appends a
// table of the blocks and a trailer. A reader loads every item at open and
// then takes items by name within the block it has opened, each once.
//
// File (little-endian): an 8-byte header; items ('n', name length with its
// NUL, name, type letter, value); the block table (48-byte entries in the
// order the blocks were started); a 24-byte trailer. An archive whose
// trailer does not check out is read in cursor mode (items in file order).
//
// Archive files come from users' disks: every length and count in them is
// checked against the file before it is used.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

struct File;
struct MemBuf;
struct TempFiles;

static_assert(std::endian::native == std::endian::little, "records are stored as laid out");

constexpr uint8_t kArchiveVersion = 1;
constexpr uint16_t kArchiveCheck = 4403;
constexpr uint32_t kArchiveTrailerMagic = 0xacb1acb1;
constexpr uint32_t kArchiveLengthMax = 0x800000;  // longest name, text or byte block read
constexpr int kArchiveBlockNameMax = 15;

enum {
    ARCHIVE_NOT_FOUND = -1,  // no such item or block, or a wrong type letter
    ARCHIVE_WRITE_FAILED = -3,
    ARCHIVE_WRONG_MODE = -15,  // also a block nesting error
    ARCHIVE_TOO_LONG = -16,    // a length above kArchiveLengthMax
};

enum : uint32_t { ARCHIVE_MODE_WRITE = 0, ARCHIVE_MODE_READ = 1 };

struct ArchiveHeader {
    char magic[4];    // "arch"
    uint8_t version;  // kArchiveVersion
    uint8_t zero;
    uint16_t check;  // kArchiveCheck
};
static_assert(sizeof(ArchiveHeader) == 8);
static_assert(offsetof(ArchiveHeader, version) == 4);
static_assert(offsetof(ArchiveHeader, check) == 6);

struct ArchiveBlockEntry {
    char magic[4];  // "blk0"
    uint32_t zero;
    int32_t flag;   // as given to archive_start_block
    int16_t depth;  // 1 for a block outside any other
    uint16_t zero2;
    char name[16];       // at most 15 characters, NUL-padded
    int32_t first_item;  // first item written after the start
    int32_t end_item;    // one past the last item before the end; 0 when never ended
    uint8_t taken;       // 0 on file; a reader's mark
    uint8_t zero3[7];
};
static_assert(sizeof(ArchiveBlockEntry) == 48);
static_assert(offsetof(ArchiveBlockEntry, flag) == 8);
static_assert(offsetof(ArchiveBlockEntry, depth) == 12);
static_assert(offsetof(ArchiveBlockEntry, name) == 16);
static_assert(offsetof(ArchiveBlockEntry, first_item) == 32);
static_assert(offsetof(ArchiveBlockEntry, end_item) == 36);
static_assert(offsetof(ArchiveBlockEntry, taken) == 40);

struct ArchiveTrailer {
    uint32_t magic;  // kArchiveTrailerMagic
    uint32_t count;  // block entries
    uint64_t table_offset;
    uint32_t zero;
    uint32_t magic2;  // kArchiveTrailerMagic
};
static_assert(sizeof(ArchiveTrailer) == 24);
static_assert(offsetof(ArchiveTrailer, count) == 4);
static_assert(offsetof(ArchiveTrailer, table_offset) == 8);
static_assert(offsetof(ArchiveTrailer, magic2) == 20);

// One item read (in memory only).
struct ArchiveItem {
    char *name;     // owned
    uint8_t type;   // 'c' 'h' 'l' 'q' 'f' 'd' 's' 'b'
    uint8_t taken;  // returned once in block mode
    int16_t depth;  // innermost block holding it; 0 outside blocks
    int32_t size;   // L of an 's' or 'b' item, else 0
    union {
        uint64_t bits;   // numbers: the value's bytes from the lowest, zero above
        uint8_t *bytes;  // 's' and 'b': owned copy of the L bytes (and a NUL past them)
    } value;
};
static_assert(sizeof(ArchiveItem) == 24);

typedef void (*archive_free_fn)(struct Archive *a, void *data);

struct Archive {
    uint32_t mode;           // ARCHIVE_MODE_*
    File *file;              // writing; closed once a reading archive is loaded
    MemBuf *scratch;         // the latest text or bytes read, or the peeked name
    MemBuf *block_stack;     // table indices (int32) of the open blocks, innermost last
    MemBuf *shared;          // {key, object} pairs, ascending by key address
    MemBuf *free_callbacks;  // {callback, data} pairs, made on first use
    MemBuf *items;           // ArchiveItem (reading); position is the cursor
    MemBuf *blocks;        // ArchiveBlockEntry: always when writing; reading: with a valid trailer
    int32_t user_version;  // free for the caller
    int32_t item_count;    // items written
    int16_t depth;         // blocks open
    int64_t table_offset;  // reading
};

// ---- Life cycle ----

// read 0: creates the file and writes the header (version 0 means 1).
// read 1: loads every item; NULL when the file is not a readable archive.
Archive *archive_new(const char *path, int read, int version);
Archive *archive_new_in_dir(const TempFiles *node, const char *name, int read);
// A writing archive over an open File (the caller made it, e.g. exclusively
// under a temporary name); the archive owns it from here, also on failure.
Archive *archive_new_on_file(File *f, int version);
// Clears the pointer; a written archive gets its block table and trailer
// first. Then the free callbacks run in registration order.
void archive_free(Archive **a);
void archive_add_free_callback(Archive *a, archive_free_fn callback, void *data);

// ---- Blocks (always called in pairs, also after a failed start) ----

// 0, or -1 when reading finds no untaken block of that name.
int archive_start_block(Archive *a, const char *name, int32_t flag);
// 0, or -15 when no block is open or its name differs.
int archive_end_block(Archive *a, const char *name);

// ---- Writing items: 0, -3, -15, -16 (too long to read back) ----

int archive_char(Archive *a, const char *name, int8_t value);
int archive_short(Archive *a, const char *name, int16_t value);
int archive_int(Archive *a, const char *name, int32_t value);
int archive_long(Archive *a, const char *name, int64_t value);
int archive_float(Archive *a, const char *name, float value);
int archive_double(Archive *a, const char *name, double value);
// A NULL text is written as the empty text.
int archive_string(Archive *a, const char *name, const char *text);
// data may be NULL only with length 0.
int archive_bytes(Archive *a, const char *name, const void *data, int32_t length);

// ---- Reading items: 0, -1, -15 ----

// The low 8 bits; -1 when an h, l or q value lies outside -128..255.
int unarchive_char(Archive *a, const char *name, int8_t *out);
// -1 when an l or q value lies outside -32768..65535.
int unarchive_short(Archive *a, const char *name, int16_t *out);
// -1 when a q value lies outside -2147483648..4294967295.
int unarchive_int(Archive *a, const char *name, int32_t *out);
int unarchive_long(Archive *a, const char *name, int64_t *out);
int unarchive_float(Archive *a, const char *name, float *out);
int unarchive_double(Archive *a, const char *name, double *out);
// The item's L bytes (a text with its NUL) in a->scratch; a NUL always
// follows them there.
int unarchive_string(Archive *a, const char *name);
int unarchive_bytes(Archive *a, const char *name);
// The item's own bytes (NUL-terminated), valid until archive_free.
int unarchive_string_ref(Archive *a, const char *name, const char **text, int32_t *length);
int unarchive_bytes_ref(Archive *a, const char *name, const void **data, int32_t *length);
// min(length, L) bytes, the rest of buf zeroed; a length mismatch is logged.
int unarchive_bytes_copy(Archive *a, const char *name, void *buf, int32_t length);
// The name of the item at the read cursor in a->scratch.
int unarchive_peek_name(Archive *a);

// ---- Objects shared by several blocks ----

// The object stored for key, or NULL when the key is new (it is entered).
void *archive_lookup_shared(Archive *a, const void *key);
void archive_store_shared(Archive *a, const void *key, void *object);

// ---- State of an open File (block "fp"); the name argument is not used ----

// The File's mode, option word, position and path (relative to base when
// inside it).
int archive_file_state(Archive *a, const char *name, File *f, const char *base);
int archive_file_state_in_dir(Archive *a, const char *name, File *f, const TempFiles *node);
// Reopens the saved File at its position ("w" reopens as "W": no
// truncation). Only a relative name below base is opened: an absolute
// name, a ".." component, a path that leaves base through a link, an
// unknown mode or no base gives -1.
int unarchive_file_state(Archive *a, const char *name, File **out, const char *base);
int unarchive_file_state_in_dir(Archive *a, const char *name, File **out, const TempFiles *node);

// Every item of the archive at path (ArchiveItem records) in a new MemBuf
// that frees the names and values when it is freed; empty, with error -1
// and the message "Couldn't open archive file %s", when it does not open.
MemBuf *archive_read_items(const char *path);
