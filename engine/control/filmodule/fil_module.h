// The file-module record: every recogniser of the engine (content modules,
// file-system scanners, the reconstruction module) is one FilModule, keyed by
// its four-character code. The framework knows only this head; a module
// allocates a larger zeroed record and keeps its own state after it. Also the
// fixed records that modules exchange with the framework: the 64-byte span of
// a found file start, the 260-byte category record of a classification and
// the 16-byte found-starts count element.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

struct FileSystem;
struct FilModule;
struct FmCountElem;
struct FmFolder;
struct FsTypeEntry;
struct Media;
struct MemBuf;
struct ScanContext;
struct SpanRecord;

// Four-character code, first character in the high byte.
constexpr uint32_t fm_code(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
           uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3]));
}
static_assert(fm_code("jpeg") == 0x6A706567);

// A type key: fm_id << 16 | subtype.
constexpr uint64_t fm_type_key(uint32_t fm_id, uint16_t subtype) {
    return uint64_t(fm_id) << 16 | subtype;
}

// ---- Slots, in slot order; an empty slot is skipped by every caller ----

typedef FileSystem *(*fm_create_fs_fn)(ScanContext *scan, FsTypeEntry *type, int32_t fs_index);
typedef int (*fm_init_fs_fn)(FileSystem *fs);
typedef int (*fm_make_name_fn)(FilModule *m, SpanRecord *span);
typedef int (*fm_start_test_fn)(FilModule *m);
typedef void (*fm_parse_begin_fn)(FilModule *m);
typedef int (*fm_parse_fn)(FilModule *m);
typedef void (*fm_parse_end_fn)(FilModule *m, int aborted);
typedef void (*fm_scan_attach_fn)(FilModule *m);
typedef void (*fm_reset_fn)(FilModule *m);
typedef void (*fm_scan_end_fn)(FilModule *m, int unused);
// position 0..7 of a file's first bytes; flags[256] preset to 1
typedef void (*fm_start_bytes_fn)(int position, uint8_t *flags);
typedef void (*fm_count_fn)(FilModule *m, MemBuf *list, void *arg);
typedef void (*fm_name_globs_fn)(const FmCountElem *elem, MemBuf *patterns);
typedef void (*fm_post_scan_fn)(FilModule *m);
typedef void (*fm_classify_head_fn)(FilModule *m, const uint8_t *head, MemBuf *list);
typedef void (*fm_classify_sectors_fn)(FilModule *m, Media *reader, MemBuf *list, void *arg);
typedef void (*fm_reread_prefs_slot_fn)(FilModule *m);
typedef void (*fm_dump_fn)(FilModule *m, const char *pattern);

enum : int32_t { kFmSlotCount = 18, kFmModuleAreaBytes = 64 };

struct FilModule {
    FilModule *next;  // next module in registration order
    uint32_t fm_id;
    int32_t is_generic;  // runs while built-in modules are off, skipped while generic ones are
    int32_t is_fs;       // file-system module: skipped by classification
    int32_t always_on;   // runs while built-in modules are off

    fm_create_fs_fn create_fs;
    fm_init_fs_fn init_fs;
    fm_make_name_fn make_name;
    fm_start_test_fn start_test;
    fm_parse_begin_fn parse_begin;
    fm_parse_fn parse;
    fm_parse_end_fn parse_end;
    fm_scan_attach_fn scan_attach;
    fm_reset_fn reset;
    fm_scan_end_fn scan_end;
    fm_start_bytes_fn start_bytes;
    fm_count_fn count;
    fm_name_globs_fn name_globs;
    fm_post_scan_fn post_scan;
    fm_classify_head_fn classify_head;
    fm_classify_sectors_fn classify_sectors;
    fm_reread_prefs_slot_fn reread_prefs;
    fm_dump_fn dump;

    MemBuf *type_paths;  // pointers to FmTypeEntry: paths whose spans may lie inside our files
    ScanContext *scan;
    FileSystem *fs;   // cleared at every scan start
    int32_t enabled;  // 0: finds nothing
    int32_t debug;
    int32_t copy_size;
    int32_t spare0;
    int64_t max_file_size;  // 0: no limit
    int32_t folder_per_type;
    int32_t min_image_dim;
    int32_t min_file_size;
    int32_t min_duration;
    uint32_t creator_code;
    uint32_t type_code;

    // Module area: the output folder chosen by the settings function (for
    // make_name) and settings of the individual module.
    FmFolder *folder;
    uint8_t module_area[kFmModuleAreaBytes];

    uint32_t *starts;    // found-starts counter, a display variable in the status block
    int64_t cand_start;  // candidate or span being handled
    int64_t cand_pos;    // where the parse stands; starts at cand_start
    int64_t fence;       // end of the last accepted file
    int32_t subtype;     // a u16; 0 before a start test
    // Set by a start test whose next answer depends on the next block
    // whatever that block's first bytes: start detection asks it there.
    int32_t ask_next;
    // A second set of first bytes a start may begin with (as start_bytes),
    // for a module whose starts take one of two forms; NULL for none.
    fm_start_bytes_fn start_bytes_alt;
    // Set by a start test that read, in the view it was given, that it
    // would refuse every block 512 * k bytes after this one and before
    // quiet_until whatever its state then: start detection, whose blocks
    // come in steps of 512 bytes or a multiple, does not ask it there. Reset
    // to 0 before each test; a module that asks for the next block is asked.
    int64_t quiet_until;
};

static_assert(offsetof(FilModule, create_fs) == 24);
static_assert(offsetof(FilModule, dump) == 24 + 17 * sizeof(void *));
static_assert(offsetof(FilModule, type_paths) == 24 + kFmSlotCount * sizeof(void *));

// ---- SpanRecord: one found file start ("spans", "spans1", saved scans) ----

enum : uint8_t {
    SPAN_KEEP = 1,        // a catalog node is made for the span
    SPAN_END_FOUND = 2,   // the file's end marker was found
    SPAN_MODULE_BIT = 8,  // free for the module
    SPAN_DAMAGED = 0x10,  // the catalog node is marked bad
    SPAN_TRACED = 0x20,   // set at the trace location
};

// Little-endian on disk, stored as it is in memory.
static_assert(std::endian::native == std::endian::little);
struct SpanRecord {
    int64_t start;  // file start on the medium
    int64_t end;    // just past the file; start until parsed
    uint32_t fm_id;
    uint8_t flags;
    uint8_t reserved;
    uint16_t subtype;
    uint16_t achieved;  // low half of the start score
    uint16_t strength;  // high half
    uint32_t type_code;
    uint32_t creator_code;
    uint8_t payload[28];  // the module's own: name offset, dimensions, dates...
};
static_assert(sizeof(SpanRecord) == 64);
static_assert(offsetof(SpanRecord, end) == 8);
static_assert(offsetof(SpanRecord, fm_id) == 16);
static_assert(offsetof(SpanRecord, flags) == 20);
static_assert(offsetof(SpanRecord, reserved) == 21);
static_assert(offsetof(SpanRecord, subtype) == 22);
static_assert(offsetof(SpanRecord, achieved) == 24);
static_assert(offsetof(SpanRecord, strength) == 26);
static_assert(offsetof(SpanRecord, type_code) == 28);
static_assert(offsetof(SpanRecord, creator_code) == 32);
static_assert(offsetof(SpanRecord, payload) == 36);

// Start score: strength << 16 | achieved; accepted when achieved != 0.
inline void span_set_score(SpanRecord *span, uint32_t score) {
    span->achieved = uint16_t(score & 0xFFFF);
    span->strength = uint16_t(score >> 16);
}

// ---- Classification result (in-process) ----

enum : uint32_t { FM_CAT_MODULE_DISABLED = 1 };

struct FmCatRecord {
    char path[256];  // file-type path, at most 255 bytes
    uint32_t flags;  // FM_CAT_MODULE_DISABLED
};
static_assert(sizeof(FmCatRecord) == 260);
static_assert(offsetof(FmCatRecord, flags) == 256);

// ---- Found-starts count element (in-process) ----

struct FmCountElem {
    FilModule *module;
    uint32_t zero;
    uint32_t starts;
};
static_assert(sizeof(FmCountElem) == 16);
static_assert(offsetof(FmCountElem, starts) == 12);
