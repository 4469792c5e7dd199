/*
 * Decides whether bytes begin a SQLite 3 database, where that database ends and which
 * application's schema it holds. The header check is the base: the score and the header's size
 * both go through it, so a block it refuses gets 0 from each. The end comes either from the page
 * count in the header or, failing that, from cutting the available range to whole pages. Once the
 * end is known, the range is opened as a live connection and its kind is read from the tables it
 * has. No state is kept between calls.
 */
#include "engine/filemodules/builtin/sqlt_parse.h"

#include "engine/filemodules/builtin/sqlt_media.h"
#include "engine/foundation/log/log.h"

#include <sqlite3.h>

#include <cstring>

int32_t sqlt_head_page_size(const uint8_t *h, int64_t length) {
    if (!h || length < 100) return 0;
    if (std::memcmp(h, "SQLite format 3", 15) != 0 || h[15] != 0) return 0;
    // Big-endian: bytes 0x10 0x00 give 4096.
    const int32_t page = h[16] << 8 | h[17];
    if (page % 2 != 0 || page < 512 || page > 32768) return 0;
    // The text encoding: 1 is UTF-8, 2 and 3 are the two UTF-16 byte orders.
    const uint32_t encoding =
        uint32_t(h[56]) << 24 | uint32_t(h[57]) << 16 | uint32_t(h[58]) << 8 | h[59];
    if (encoding < 1 || encoding > 3) return 0;
    return page;
}

uint32_t sqlt_head_score(const uint8_t *head, int64_t length) {
    return sqlt_head_page_size(head, length) ? kSqltScore : 0;
}

// Only clears flags and never sets one, so the caller's table must start with the wanted bytes on.
// The second column spells "SQLi", the start of the header text. Positions past 3 are left alone.
void sqlt_start_bytes(int position, uint8_t *flags) {
    static const uint8_t kKeep[4][2] = {{0x86, 'S'}, {'E', 'Q'}, {0x00, 'L'}, {0x00, 'i'}};
    if (position < 0 || position > 3) return;
    for (int b = 0; b < 256; ++b)
        if (b != kKeep[position][0] && b != kKeep[position][1]) flags[b] = 0;
}

// For start 1000, limit 11000 and pages of 4096, the size 10000 leaves a remainder of 1808, so the
// end is 9192, two whole pages.
int64_t sqlt_end(int64_t start, int64_t limit, int32_t page_size) {
    if (page_size <= 0 || limit <= start) return -1;
    const int64_t size = limit - start;
    if (size < 2 * int64_t(page_size)) return -1;
    return limit - size % page_size;
}

int64_t sqlt_header_size(const uint8_t *h, int64_t length) {
    const int32_t page = sqlt_head_page_size(h, length);
    if (!page) return 0;
    auto be32 = [h](int at) {
        return uint32_t(h[at]) << 24 | uint32_t(h[at + 1]) << 16 | uint32_t(h[at + 2]) << 8 |
               h[at + 3];
    };
    const uint32_t pages = be32(28);
    if (pages == 0 || be32(92) != be32(24)) return 0;
    // Widened before multiplying, as the product can exceed 32 bits.
    return int64_t(page) * pages;
}

namespace {

// Prepares the whole statement: the statement, or NULL.
sqlite3_stmt *prepare(sqlite3 *db, const char *sql) {
    sqlite3_stmt *st = nullptr;
    const char *tail = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, &tail) != SQLITE_OK || !st) {
        sqlite3_finalize(st);
        return nullptr;
    }
    return st;
}

int32_t kind_from_schema(sqlite3 *db) {
    // Preparing resolves the table names, so success alone proves both tables exist. The statement
    // is never stepped, which avoids counting a join of the two.
    if (sqlite3_stmt *st = prepare(db, "SELECT count() FROM ZABCDRECORD, ZABCDCONTACTINDEX;")) {
        sqlite3_finalize(st);
        return kSqltAddressBook;
    }
    // Mode 1 reads entity names, mode 2 the newest schema version; the second is tried only when
    // the first table is missing.
    int mode = 1;
    sqlite3_stmt *st = prepare(db, "SELECT z_name FROM z_primarykey;");
    if (!st) {
        mode = 2;
        st = prepare(db, "SELECT version FROM schemaHistory ORDER BY version DESC LIMIT 1;");
    }
    if (!st) return kSqltGeneric;
    int32_t kind = kSqltGeneric;
    int64_t cc_info = 0, vehicles = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        if (mode == 1) {
            const unsigned char *t = sqlite3_column_text(st, 0);
            if (!t) continue;
            const char *text = reinterpret_cast<const char *>(t);
            if (std::strcmp(text, "QBCCInfo") == 0) cc_info += 1;
            if (std::strcmp(text, "vehicles") == 0) vehicles += 1;
        } else {
            const int v = sqlite3_column_int(st, 0);
            // The tens digit selects the release: 74 is QB2007. A version such as 83 is logged as
            // 8 and the kind stays generic.
            if (v >= 60 && v <= 69)
                kind = kSqltQb2006;
            else if (v >= 70 && v <= 79)
                kind = kSqltQb2007;
            else if (v >= 90 && v <= 99)
                kind = kSqltQb2009;
            else
                log_printf("Unknown QuickBooks version %d", v / 10);
        }
    }
    // Must come before sqlt_kind closes the connection, since an open statement can keep it from
    // closing.
    sqlite3_finalize(st);
    // Exactly one QBCCInfo row is required; a single "vehicles" row then separates QB2011 from
    // QB2010.
    if (mode == 1 && cc_info == 1) kind = vehicles == 1 ? kSqltQb2011 : kSqltQb2010;
    return kind;
}

}  // namespace

int32_t sqlt_kind(const FmReader *r, int64_t start, int64_t end) {
    sqlite3 *db = nullptr;
    int32_t kind = kSqltGeneric;
    if (sqlt_reader_open(r, start, end - start, &db) == SQLITE_OK) kind = kind_from_schema(db);
    // The handle can be set even when opening failed, so closing depends on the handle and not on
    // the result.
    if (db && sqlt_media_close(db) != SQLITE_OK)
        log_printf("%s: sqlite close error %s", "sqlt_parse0", sqlite3_errmsg(db));
    return kind;
}
