// Parsers of the RAID headers found on a member, each over one disk view: a
// pointer into the reader's buffers, `length` bytes, not NUL-terminated, the
// first of which lies at byte `view_offset` of the member. Every search stays
// inside the view.
#pragma once

#include "engine/media/raid/raid_set.h"

#include <cstdint>

enum : int32_t {
    kRaidViewSize = 0x4000,     // the window a header is parsed in
    kRaidHeaderMaxListed = 32,  // member identifiers read from one header
    kRaidGptEntrySize = 128,
    kRaidGptMaxEntries = 128,
};

// The value of an integer property: key, then "</key><integer", the digits
// after the next '>' (decimal, 0x hexadecimal or 0 octal). 0 or -1.
int rs_plist_integer(const uint8_t *view, int32_t length, const char *key, int64_t *out);

// 1 when the view begins with the current header's signature.
int rs_is_plist_header(const uint8_t *view, int32_t length);
// Fills the member from the current header at the start of the view: its
// identifier, kind, sequence, chunk size and count, its place among the
// listed members, and where the data starts. 0 when every property was
// found and the member is among the listed ones; -1 otherwise (the
// positions are set in both cases).
int rs_parse_plist_header(RaidComponent *m, const uint8_t *view, int32_t length,
                          int64_t view_offset);

// Fills the member from an old-style header at the start of the view.
// 0 when the view is one of a known level; -1 (member unchanged) otherwise.
int rs_parse_old_header(RaidComponent *m, const uint8_t *view, int32_t length, int64_t view_offset);

// A backup GUID partition table header at the start of the view (its entry
// table lies before it): the member offset of the entries and the header's
// own block. 0, or -1 when the view is no such header.
int rs_gpt_backup_header(const uint8_t *view, int32_t length, int64_t view_offset,
                         int64_t *entries_offset, uint64_t *own_block);
// The first RAID partition among the entries whose start lies on the
// member: its member byte offset, from the header's view offset and block.
// 0, or -1 when there is none.
int rs_gpt_raid_partition(const uint8_t *entries, int32_t length, int64_t header_offset,
                          uint64_t own_block, int64_t *data_start);
