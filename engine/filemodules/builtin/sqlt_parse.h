// The SQLite database module's tests: the file header, the end a candidate
// gets from the next start and its page size, and the kind told apart by
// the schema of the database opened in place (read-only VFS).
#pragma once

#include "engine/filemodules/builtin/fm_reader.h"

#include <cstdint>

constexpr uint32_t kSqltScore = 0x400040;
constexpr int32_t kSqltKinds = 7;
enum : int32_t {
    kSqltGeneric = 0,
    kSqltQb2006 = 1,
    kSqltQb2007 = 2,
    kSqltQb2009 = 3,
    kSqltQb2010 = 4,
    kSqltQb2011 = 5,
    kSqltAddressBook = 6,
};

// The header test on at least 100 bytes: the page size, or 0.
int32_t sqlt_head_page_size(const uint8_t *head, int64_t length);
uint32_t sqlt_head_score(const uint8_t *head, int64_t length);
void sqlt_start_bytes(int position, uint8_t *flags);
// The end of a candidate at start whose range reaches limit: whole pages,
// at least two, else -1.
int64_t sqlt_end(int64_t start, int64_t limit, int32_t page_size);
// The size the header gives (page size x the page count at offset 28) when
// that count is in force: not 0 and written by the same change as the
// header (the "version-valid-for" number at 92 equals the change counter at
// 24), as the database engine itself trusts it; else 0.
int64_t sqlt_header_size(const uint8_t *head, int64_t length);
// The kind of the database in [start, end) of the reader: 6 with the
// Address Book tables, 1-5 by the QuickBooks tables, else 0 (also when it
// cannot be opened).
int32_t sqlt_kind(const FmReader *r, int64_t start, int64_t end);
