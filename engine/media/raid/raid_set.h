// RAID sets the system can no longer assemble: the user names the member
// media and the kind, the members' own RAID headers give their places, chunk
// size and data start, and the set is read as one virtual file under its
// name (raid_vf.h). Sets live in one process-wide list, changed only on the
// engine thread (no lock).
//
//   RaidSet *s = rs_new("Stripe A", 0, RAID_STRIPE);
//   rs_add_component(s, "disk1", "/dev/sdb", size1, guid1, 3);
//   rs_add_component(s, "disk2", "/dev/sdc", size2, guid2, 4);
//   rs_order_members(s);   // -1 when headers are missing or disagree
//   rs_justify(s, 0);
//   File *f = file_open("Stripe A", "r", 1);   // reads the set
#pragma once

#include "engine/include/raid_set_info.h"

#include <cstdint>

enum : int32_t {
    RAID_STRIPE = 11,
    RAID_MIRROR = 12,
    RAID_CONCAT = 13,
    kRaidMaxMembers = 8,
    kRaidNameSize = 128,
    kRaidDevSize = 64,
    kRaidIdentifierSize = 64,
    kRaidDefaultChunk = 0x8000,
};

constexpr uint32_t kRaidSetMagic = 0xcafeb0b0;
constexpr uint32_t kRaidComponentMagic = 0xcafeb1b1;

struct RaidSet;

struct RaidComponent {
    uint32_t magic;                        // kRaidComponentMagic
    char name[kRaidNameSize];              // the member medium's display name
    char dev[kRaidDevSize];                // device path, opened for reading
    char identifier[kRaidIdentifierSize];  // from the member's RAID header
    RaidSet *set;
    int64_t size;   // bytes of the member medium
    int64_t start;  // where its first piece lies in the set (shown by rs_dump)
    uint64_t guid;
    int64_t offset;         // where the member's share of the set begins
    int64_t data_start;     // where the data begins according to the header
    int64_t chunk_size;     // header's chunk size in bytes
    int64_t chunk_count;    // header's chunk count
    int64_t header_pos;     // byte offset of the header on the member
    int32_t header_length;  // old-style headers; 0 otherwise
    int32_t flag;           // stripe member read from offset 0 instead of data start
    int32_t index;          // place in the set
    int32_t sequence;
    int32_t member_count;  // members the header declares
    int32_t kind;          // kind the header declares; 0 when none was found
    int32_t media_id;
};

struct RaidSet {
    uint32_t magic;  // kRaidSetMagic
    RaidSet *next;
    char name[kRaidNameSize];  // also the virtual file's name
    int32_t block_size;        // stripe chunk size in bytes
    int64_t smallest_size;
    int64_t size;
    int64_t smallest_offset;
    int32_t kind;                    // RAID_STRIPE, RAID_MIRROR, RAID_CONCAT
    int32_t media_id;                // the Media record of the set
    int32_t count;                   // members, 0..8
    int32_t order[kRaidMaxMembers];  // slot of the i-th piece (chunk of a row, segment)
    RaidComponent members[kRaidMaxMembers];
};

// A zeroed set at the front of the list, its name registered as a virtual
// file with the kind's table. NULL when memory is short.
RaidSet *rs_new(const char *name, int32_t block_size, int32_t kind);
// Appends a member (its slot goes to the end of order) and justifies.
// 0, or -1 when the set is full.
int rs_add_component(RaidSet *set, const char *name, const char *dev, int64_t size, uint64_t guid,
                     int32_t media_id);
// Finds every member's header, sorts the members by their index and checks
// that the headers agree. 0, or -1 when a header is missing (nothing is
// reordered then) or they disagree.
int rs_order_members(RaidSet *set);
// Recomputes member offsets, the chunk size (unless keep_block_size), the
// smallest member size and offset and the set size; registers the virtual
// file again with the current kind.
void rs_justify(RaidSet *set, int keep_block_size);
RaidSet *rs_find(const char *name);
RaidSet *rs_list_head();
// Unlinks the set, unregisters its name and zeroes it; its Files must be
// freed first. The record stays allocated (stale pointers see magic 0).
// 0, or -23 when the set is not in the list.
int rs_free(RaidSet *set);
int rs_free_by_name(const char *name);
int rs_has_media(const RaidSet *set, int32_t media_id);
int rs_shares_media(const RaidSet *a, const RaidSet *b);
void rs_dump(const RaidSet *set);
const char *rs_kind_name(int32_t kind);

// Bytes of the set that its reads can map, for the set's kind or another:
// stripe: member count x the smallest member share (size past its offset)
// in whole chunks; mirror: the smallest member; concatenation: the sum of
// the segments.
int64_t rs_set_size(const RaidSet *set);
int64_t rs_set_size_as(const RaidSet *set, int32_t kind);
// Bytes one member contributes to a concatenation: chunk size x chunk
// count, cut at the member's end.
int64_t rs_concat_length(const RaidComponent *member);

// The description for the application. 0, or -1 when no set has that name.
int rs_get_info(const char *name, RaidSetInfo *out);
// Applies a description to the set of its name: kind, chunk size, member
// count and order (by media id), then justifies keeping the chunk size. A
// smaller count keeps the named members, in set order. -1, with nothing
// changed, when no set has the name, the kind is unknown, the chunk size is
// negative, the count is out of range or a media id is not a member (or is
// named twice).
int rs_set_info(const RaidSetInfo *info);

// ---- Headers on the members ----

// The current header, kept near the end of the member (or a backup GUID
// partition map listing a RAID partition). 0 when found and parsed.
int rs_search_info_end(RaidComponent *member);
// The older header near the start of the member. 0 when found.
int rs_search_info_start(RaidComponent *member);

// Scores a 512-byte block as an HFS+ volume header: the high 16 bits the
// possible points, the low 16 bits (signed) the points earned. The
// file-system layer installs it at start-up; without it no block scores.
typedef uint32_t (*rs_vh_score_fn)(const uint8_t *block);
void rs_set_vh_score_hook(rs_vh_score_fn fn);
rs_vh_score_fn rs_vh_score_hook();
