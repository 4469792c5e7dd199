// The formats of the "misc" module (keychains, BMP images, address-book
// data, ICNS icons) and the "etc " module (Finder .DS_Store files, HFS+
// journals, hot-file B-trees): the identifications on a file's first bytes
// and the walks that measure a file, over an FmReader so that tests and the
// fuzz target run them on bytes in memory.
#pragma once

#include "engine/filemodules/builtin/fm_reader.h"

#include <cstdint>

enum : int32_t {
    MISC_KEYCHAIN = 0,
    MISC_BMP = 1,
    MISC_ADDRBOOK = 2,
    MISC_ICNS = 3,
    kMiscSubtypes = 4,
};

enum : int32_t { ETC_DSSTORE = 1, ETC_JOURNAL = 2, ETC_HOTFILE = 3 };

constexpr int32_t kMiscHeadBytes = 128;  // what an identification reads
constexpr uint32_t kMiscRefused = 0x300000;
constexpr uint32_t kEtcRefused = 0x200000;
constexpr int64_t kIcnsMaxSize = 2097152;

struct MiscOptions {
    int32_t keychain_on = 1;
    int32_t addrbook_on = 1;
    int64_t max_file_size = 10485760;  // 0: none
};

// The values of the last identification.
struct MiscId {
    int32_t subtype = 0;
    uint32_t size = 0;
    int32_t height = 0, width = 0, data_offset = 0;
    uint16_t bpp = 0;
    int32_t raid_header = 0;  // the bytes began "AppleRAIDHeader"
};

// Start score (strength << 16 | achieved) of the bytes (fewer than 128 read
// as zeros past their end).
uint32_t misc_identify(const MiscOptions *o, const uint8_t *bytes, int64_t length, MiscId *id);
void misc_start_bytes(int position, uint8_t *flags);

struct MiscWalk {
    int32_t subtype = 0;
    int64_t end = 0;
    int64_t fence = 0;
    int32_t damaged = 0;  // cut at the limit
};

// Measures the file at start, no byte at or past limit belonging to it
// except a keychain or BMP whose header claims more: that one is cut at
// limit and marked damaged, unless its size passes max_file_size (refused).
// 0, 2 (not this type) or a read error.
int misc_walk(const FmReader *r, int64_t start, int64_t limit, const MiscOptions *o, MiscWalk *w);

struct EtcOptions {
    int32_t dsstore_on = 1, journal_on = 1, hotfile_on = 1;
};

// Start score; *subtype set for the three kinds (also when switched off).
uint32_t etc_identify(const EtcOptions *o, const uint8_t *bytes, int64_t length, int32_t *subtype);
void etc_start_bytes(int position, uint8_t *flags);

struct EtcWalk {
    int64_t end = 0;
    int64_t fence = 0;
    int32_t end_found = 0;
    int64_t last_node = 0;  // hot-file tree: position of the last plausible node
};

// The hot-file B-tree whose header node is at start: 0 or 2 (or -5 aborted).
int etc_hotfile_walk(const FmReader *r, int64_t start, EtcWalk *w);
// The .DS_Store file at start: 0, 2, or a read error.
int etc_dsstore_walk(const FmReader *r, int64_t start, EtcWalk *w);
