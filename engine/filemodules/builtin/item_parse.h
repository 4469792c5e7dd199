// Classic Mac OS items that are not documents: resource forks stored as
// data, code-fragment (PEF) containers and Norton FS items. Header tests and
// walks over an FmReader, so tests and fuzzing run them on bytes in memory.
#pragma once

#include "engine/filemodules/builtin/fm_reader.h"

#include <cstdint>

enum : int32_t { NFS_UNKNOWN = 0, NFS_VOLUME = 1, NFS_DATA = 2, NFS_INDEX = 3 };

constexpr uint32_t kRsrcScore = 0x400040;
constexpr uint32_t kPefScore = 0x9F009F, kPefRefused = 0x9F0000;
constexpr uint32_t kNfsScore = 0x400040;
constexpr int32_t kPefMaxContainers = 1000;

// 0x400040 when the 16-byte resource header holds data offset 256 and data
// offset + data length = map offset; else 0.
uint32_t rsrc_header_score(const uint8_t *bytes, int64_t length);
// PEF container header (40 bytes).
bool pef_header_ok(const uint8_t *bytes, int64_t length);
uint32_t pef_head_score(const uint8_t *bytes, int64_t length);
// The data offset 256 in the first word.
void rsrc_start_bytes(int position, uint8_t *flags);
void pef_start_bytes(int position, uint8_t *flags);
// Norton FS item header: the score, and *kind.
uint32_t nfs_header_score(const uint8_t *bytes, int64_t length, int32_t *kind);
void nfs_start_bytes(int position, uint8_t *flags);

struct ItemWalk {
    int64_t end = 0;
    int64_t fence = 0;
    int32_t containers = 0;  // PEF
    int32_t kind = 0;        // Norton
    int64_t length = 0;      // Norton item length
};

// 0, 2 (not this type) or a read error.
int rsrc_walk(const FmReader *r, int64_t start, ItemWalk *w);
int pef_walk(const FmReader *r, int64_t start, ItemWalk *w);
// The item's kind and length (Volume: from its extent pairs; Data and Index:
// unknown, 0). 0, 2 for a failed test, or a read error.
int nfs_walk(const FmReader *r, int64_t start, ItemWalk *w);
