// SQLite databases read in place: the read-only VFS over registered ranges
// (names, access, sizes, refusals), the header test, the end in whole
// pages, and the kind told by the schema of databases made by the sqlite3
// command; hostile databases end without a hang.
#include "engine/filemodules/builtin/sqlt_media.h"
#include "engine/filemodules/builtin/sqlt_parse.h"

#include "tests/support/log_capture.h"
#include "tests/support/mail_doc_samples.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

namespace {

using sktest::Bytes;

// Fixture that registers the SQLite VFS and supplies a temporary directory, so that each test can
// make a real database, load its bytes and put them behind an in-memory FmReader. The lower-level
// tests register a range of that reader, turn its id, start and length into a name and hand the
// name to SQLite or straight to the VFS methods. The later ones go through sqlt_reader_open, the
// header functions or sqlt_kind. A range has to be registered before its name is opened and is
// removed after the file is closed.
class Sqlt : public ::testing::Test {
  protected:
    // gtest runs this before each test, so the registration is repeated within one process and has
    // to return SQLITE_OK every time, not just the first.
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        ASSERT_EQ(sqlt_media_register_vfs(), SQLITE_OK);
    }
    sktest::MailDocSamples samples() { return sktest::MailDocSamples(dir_.path()); }
    sktest::TempDir dir_{"sqlt"};
};

const char *kGeneric =
    "PRAGMA page_size=1024; CREATE TABLE t(a, b); INSERT INTO t VALUES (1, 'one'), (2, 'two');";

TEST_F(Sqlt, VfsRefusesWritersAndAnswersAccessByNameLength) {
    sqlite3_vfs *vfs = sqlite3_vfs_find(kSqltVfsName);
    ASSERT_NE(vfs, nullptr);
    EXPECT_NE(sqlite3_vfs_find(nullptr), vfs);  // not the default
    const Bytes db = samples().sqlite("g.db", kGeneric);
    ASSERT_FALSE(db.empty());
    const FmReader r = fmr_memory(db.data(), db.size(), 512);
    const uint64_t id = sqlt_range_add(&r, 0, int64_t(db.size()));
    ASSERT_NE(id, 0u);
    char name[101];
    sqlt_range_name(id, 0, int64_t(db.size()), name, sizeof name);
    ASSERT_EQ(std::strlen(name), 50u);
    {
        sktest::LogCapture log;
        sqlite3 *h = nullptr;
        // sqlite3_open_v2 can hand back a handle even when it fails, so each refused open is still
        // followed by sqlite3_close.
        EXPECT_EQ(
            sqlite3_open_v2(name, &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, kSqltVfsName),
            SQLITE_CANTOPEN);
        sqlite3_close(h);
        EXPECT_TRUE(log.has(std::string("sqlt_media_xOpen: rejecting file for writing ") + name));
        // A name whose range is not registered.
        char other[101];
        sqlt_range_name(id + 1000, 0, int64_t(db.size()), other, sizeof other);
        EXPECT_EQ(sqlite3_open_v2(other, &h, SQLITE_OPEN_READONLY, kSqltVfsName), SQLITE_CANTOPEN);
        sqlite3_close(h);
        EXPECT_TRUE(log.has(std::string("sqlt_media_xOpen: bad filename ") + other));
    }
    const std::string n50(name);
    // The probes are 49, 50, 51 and 58 characters long, and only the exact 50 counts as present.
    // The last is the name under which SQLite looks for a rollback journal; were it reported as
    // existing, SQLite could try to recover from it.
    for (const auto &[text, present] : std::vector<std::pair<std::string, int>>{
             {n50.substr(0, 49), 0}, {n50, 1}, {n50 + "x", 0}, {n50 + "-journal", 0}}) {
        // Starts at a value that is neither answer, so a call that leaves the result unset fails
        // the comparison.
        int out = -1;
        EXPECT_EQ(vfs->xAccess(vfs, text.c_str(), SQLITE_ACCESS_EXISTS, &out), SQLITE_OK);
        EXPECT_EQ(out, present) << text.size();
        EXPECT_EQ(vfs->xAccess(vfs, text.c_str(), SQLITE_ACCESS_READWRITE, &out), SQLITE_OK);
        EXPECT_EQ(out, 0);
    }
    EXPECT_EQ(vfs->xDelete(vfs, name, 0), SQLITE_READONLY);
    sqlt_range_remove(id);
}

TEST_F(Sqlt, FileSizeFromTheNameAndReadsPastItAreZeros) {
    Bytes medium(5000, 0x77);
    const FmReader r = fmr_memory(medium.data(), medium.size(), 512);
    // A range longer than the medium: the size is still the name's.
    const uint64_t id = sqlt_range_add(&r, 1000, 1 << 20);
    char name[101];
    sqlt_range_name(id, 1000, 1 << 20, name, sizeof name);
    sqlite3_vfs *vfs = sqlite3_vfs_find(kSqltVfsName);
    // In the VFS interface the caller provides the file object: szOsFile bytes, which xOpen fills
    // in. SQLite does this itself when it opens a database; here the methods are called directly.
    std::vector<uint8_t> storage(size_t(vfs->szOsFile) + 16);
    auto *f = reinterpret_cast<sqlite3_file *>(storage.data());
    int flags = 0;
    ASSERT_EQ(vfs->xOpen(vfs, name, f, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &flags),
              SQLITE_OK);
    sqlite3_int64 size = 0;
    EXPECT_EQ(f->pMethods->xFileSize(f, &size), SQLITE_OK);
    // Only 4000 bytes of the medium lie behind the start at 1000, yet the size reported is the
    // full 1048576 from the name.
    EXPECT_EQ(size, 1 << 20);
    uint8_t buf[100];
    EXPECT_EQ(f->pMethods->xRead(f, buf, 100, 0), SQLITE_OK);
    EXPECT_EQ(buf[0], 0x77);
    // Past the medium inside the range: a read error.
    EXPECT_EQ(f->pMethods->xRead(f, buf, 100, 4000), SQLITE_IOERR_READ);
    EXPECT_EQ(f->pMethods->xWrite(f, buf, 100, 0), SQLITE_IOERR_WRITE);
    EXPECT_EQ(f->pMethods->xTruncate(f, 0), SQLITE_IOERR_TRUNCATE);
    EXPECT_EQ(f->pMethods->xSync(f, 0), SQLITE_IOERR_FSYNC);
    EXPECT_EQ(f->pMethods->xSectorSize(f), 512);
    // The same storage serves the second open below, so the first file has to be closed before it
    // is overwritten.
    f->pMethods->xClose(f);
    sqlt_range_remove(id);
    // Past the range's length: zeros and a short read.
    const uint64_t small = sqlt_range_add(&r, 0, 50);
    sqlt_range_name(small, 0, 50, name, sizeof name);
    ASSERT_EQ(vfs->xOpen(vfs, name, f, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &flags),
              SQLITE_OK);
    // Filled with ones so that the zeros at 50 to 99 prove xRead wrote them. SQLite requires the
    // unread tail of a short read to be zeroed.
    std::memset(buf, 1, sizeof buf);
    EXPECT_EQ(f->pMethods->xRead(f, buf, 100, 0), SQLITE_IOERR_SHORT_READ);
    EXPECT_EQ(buf[49], 0x77);
    EXPECT_EQ(buf[50], 0);
    EXPECT_EQ(buf[99], 0);
    f->pMethods->xClose(f);
    sqlt_range_remove(small);
}

TEST_F(Sqlt, DatabaseEmbeddedInAMediumFileAnswersAQuery) {
    const Bytes db = samples().sqlite("e.db", kGeneric);
    ASSERT_FALSE(db.empty());
    // The database starts at 12345, which is 24 * 512 + 57, so its pages do not line up with the
    // reader's 512-byte blocks. The different fill bytes before and after it would spoil the query
    // if an offset were wrong.
    Bytes medium(12345 + db.size() + 7000, 0xCD);
    std::memset(medium.data(), 0xAB, 12345);
    std::memcpy(medium.data() + 12345, db.data(), db.size());
    const FmReader r = fmr_memory(medium.data(), medium.size(), 512);
    sqlite3 *h = nullptr;
    ASSERT_EQ(sqlt_reader_open(&r, 12345, int64_t(db.size()), &h), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT b FROM t WHERE a = 2;", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), "two");
    // SQLite refuses to close a connection that still has an open statement, so this precedes the
    // close. The column text is compared first because finalizing frees it.
    sqlite3_finalize(st);
    // Nothing can be written.
    EXPECT_NE(sqlite3_exec(h, "INSERT INTO t VALUES (3, 'x');", nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlt_media_close(h), SQLITE_OK);
}

TEST_F(Sqlt, HeaderTestAndEndInWholePages) {
    Bytes h = samples().sqlite("h.db", kGeneric);
    ASSERT_GE(h.size(), 100u);
    EXPECT_EQ(sqlt_head_score(h.data(), 100), kSqltScore);
    EXPECT_EQ(sqlt_head_page_size(h.data(), 100), 1024);
    const struct {
        int page;
        uint32_t encoding;
        bool ok;
    } cases[] = {{1024, 1, true},  {1023, 1, false}, {256, 1, false}, {0, 1, false} /* 65536 */,
                 {32768, 3, true}, {4096, 4, false}, {4096, 0, false}};
    // Each case patches a fresh copy of a valid header: the big-endian page size at offset 16 and
    // the text encoding at offset 56. 1023 is no power of two and 256 is below the minimum of 512;
    // encodings 1 and 3 pass, 0 and 4 do not.
    for (const auto &c : cases) {
        Bytes b = h;
        sktest::put_be(b, 16, uint32_t(c.page), 2);
        sktest::put_be(b, 56, c.encoding, 4);
        EXPECT_EQ(sqlt_head_score(b.data(), 100) != 0, c.ok) << c.page << " " << c.encoding;
    }
    EXPECT_EQ(sqlt_head_score(h.data(), 99), 0u);
    // 10000 bytes hold two whole pages of 4096, so the end is 1000 + 8192 = 9192 and the remaining
    // 1808 bytes are left out. In the next call 8191 bytes hold just one whole page, which gives
    // -1; two pages are accepted.
    EXPECT_EQ(sqlt_end(1000, 1000 + 10000, 4096), 1000 + 8192);
    EXPECT_EQ(sqlt_end(0, 8191, 4096), -1);
    EXPECT_EQ(sqlt_end(0, 8192, 4096), 8192);

    // The header's size, when its page count is in force: a database written
    // by sqlite3 is exactly that long; a count left by an older writer (the
    // change counter moved on) or none at all gives no size.
    EXPECT_EQ(sqlt_header_size(h.data(), 100), int64_t(h.size()));
    Bytes stale = h;
    // Offset 24 is the change counter. The page count at offset 28 counts only while this equals
    // the copy kept at offset 92, so altering one of them puts the count out of force.
    sktest::put_be(stale, 24, 77, 4);
    EXPECT_EQ(sqlt_header_size(stale.data(), 100), 0);
    Bytes none = h;
    sktest::put_be(none, 28, 0, 4);
    EXPECT_EQ(sqlt_header_size(none.data(), 100), 0);
    EXPECT_EQ(sqlt_header_size(h.data(), 99), 0);
}

// Each kind follows from table names and row contents. A repeated 'QBCCInfo' gives the generic
// kind even with 'vehicles' present, and an unrelated version row such as 12 does not hide 65.
// Version 85 is logged as 8, its tens, and falls back to generic.
TEST_F(Sqlt, KindsToldBySchema) {
    const struct {
        const char *what;
        std::string sql;
        int32_t kind;
        const char *log;
    } cases[] = {
        {"generic", kGeneric, kSqltGeneric, nullptr},
        {"Address Book",
         "CREATE TABLE ZABCDRECORD(Z_PK INTEGER PRIMARY KEY, ZNAME); CREATE TABLE "
         "ZABCDCONTACTINDEX(Z_PK INTEGER PRIMARY KEY); INSERT INTO ZABCDRECORD VALUES (1, 'Ann');",
         kSqltAddressBook, nullptr},
        {"QBCCInfo and vehicles",
         "CREATE TABLE z_primarykey(z_name); INSERT INTO z_primarykey VALUES ('QBCCInfo'), "
         "('vehicles'), ('other');",
         kSqltQb2011, nullptr},
        {"QBCCInfo alone",
         "CREATE TABLE z_primarykey(z_name); INSERT INTO z_primarykey VALUES ('QBCCInfo');",
         kSqltQb2010, nullptr},
        {"QBCCInfo twice",
         "CREATE TABLE z_primarykey(z_name); INSERT INTO z_primarykey VALUES ('QBCCInfo'), "
         "('QBCCInfo'), ('vehicles');",
         kSqltGeneric, nullptr},
        {"version 65",
         "CREATE TABLE schemaHistory(version); INSERT INTO schemaHistory VALUES (12), (65);",
         kSqltQb2006, nullptr},
        {"version 75",
         "CREATE TABLE schemaHistory(version); INSERT INTO schemaHistory VALUES (75);", kSqltQb2007,
         nullptr},
        {"version 95",
         "CREATE TABLE schemaHistory(version); INSERT INTO schemaHistory VALUES (95);", kSqltQb2009,
         nullptr},
        {"version 85",
         "CREATE TABLE schemaHistory(version); INSERT INTO schemaHistory VALUES (85);",
         kSqltGeneric, "Unknown QuickBooks version 8"},
    };
    for (const auto &c : cases) {
        const Bytes db = samples().sqlite("k.db", c.sql);
        ASSERT_FALSE(db.empty()) << c.what;
        const FmReader r = fmr_memory(db.data(), db.size(), 512);
        sktest::LogCapture log;
        EXPECT_EQ(sqlt_kind(&r, 0, int64_t(db.size())), c.kind) << c.what;
        // A null log means that messages are not checked for that case, not that none may appear.
        if (c.log) {
            EXPECT_TRUE(log.has(c.log)) << c.what;
        }
    }
}

TEST_F(Sqlt, HostileDatabasesEndWithoutAHang) {
    Bytes db = samples().sqlite("x.db", kGeneric);
    ASSERT_FALSE(db.empty());
    std::vector<std::pair<const char *, Bytes>> cases;
    {
        Bytes b = db;  // the schema page overwritten
        // Overwrites bytes 100 to 999 of the 1024-byte first page. The 100-byte header stays
        // valid, so the damage is met only when SQLite reads the schema.
        std::memset(b.data() + 100, 0xEE, 900);
        cases.push_back({"bad schema page", b});
    }
    {
        Bytes b = db;  // a page count in the header far beyond the file
        sktest::put_be(b, 28, 0x7FFFFFFF, 4);
        cases.push_back({"huge page count", b});
    }
    {
        // A schema whose view recurses through itself, and one whose view
        // asks for the time: both fail or answer, none hangs or crashes.
        const Bytes v = samples().sqlite(
            "v.db",
            "CREATE TABLE a(x); CREATE VIEW z_primarykey AS WITH RECURSIVE c(z_name) AS (SELECT 1 "
            "UNION ALL SELECT z_name + 1 FROM c) SELECT z_name FROM c;");
        ASSERT_FALSE(v.empty());
        // The recursion has no end condition, so reading every row would never finish. The view
        // bears the table and column names that the kind test looks for, which leaves it to
        // sqlt_kind to break off.
        cases.push_back({"runaway view", v});
        const Bytes t = samples().sqlite(
            "t.db", "CREATE VIEW schemaHistory AS SELECT julianday('now') AS version;");
        ASSERT_FALSE(t.empty());
        cases.push_back({"time in a view", t});
    }
    for (const auto &[what, b] : cases) {
        const FmReader r = fmr_memory(b.data(), b.size(), 512);
        const auto t0 = std::chrono::steady_clock::now();
        // The length passed is the real one even where the header claims 0x7FFFFFFF pages. Failure
        // to read a database is not reported separately: the answer is the generic kind.
        const int32_t kind = sqlt_kind(&r, 0, int64_t(b.size()));
        EXPECT_EQ(kind, kSqltGeneric) << what;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20)) << what;
    }
}

}  // namespace
