// Binary property lists ("bplist00"): the object-by-object walk to the offset
// table and trailer that confirm the end, and the document kind told by the
// ASCII strings among the objects.
#pragma once

#include "engine/filemodules/builtin/fm_reader.h"

#include <cstdint>

constexpr int32_t kBplKinds = 16;
constexpr int32_t kBplWebArchive = 9, kBplWebBookmarks = 14;
constexpr int32_t kBplMaxTable = 1048576;             // the offset table read at most
constexpr int32_t kBplMaxObjects = kBplMaxTable / 4;  // more could never match a table
constexpr int32_t kBplMaxRepeats = 8;                 // nulls or empty strings in a row

struct BplWalk {
    int64_t end;  // after the trailer when found
    int32_t kind;
    uint32_t flags;    // SPAN_END_FOUND with the trailer
    int32_t ref_size;  // 1, 2 or 4
    int32_t offset_size;
};

// 0x400040 when head begins with "bplist00", else 0x400000.
uint32_t bpl_head_score(const uint8_t *head, int64_t length);
// Offsets 0-5 take only "bplist" in turn.
void bpl_start_bytes(int position, uint8_t *flags);
// The prefix that decides kind k (NULL for kind 0).
const char *bpl_kind_marker(int32_t kind);
// Walks the list at start, no further than start + max_size: 0 with w, or 2
// (not a list, no matching trailer, or its kind is not in enabled).
int bpl_walk(const FmReader *r, int64_t start, int64_t max_size, const uint8_t *enabled,
             BplWalk *w);
