/*
 * Pins down the archive format and its reader. Small builders assemble expected files byte by
 * byte; the cases compare them with what the writer produces, or damage them and see whether
 * archive_new still loads them. A file is a header, a run of tagged items, a table of named blocks
 * that refer to item ranges, and a trailer that locates the table. Writing must end with
 * archive_free before the file is read back. When reading, a block is opened, its items are taken
 * by name, and the block is closed.
 */
#include "engine/foundation/archive/archive.h"

#include "engine/foundation/file/file.h"
#include "engine/foundation/membuf/membuf.h"
#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using sktest::Bytes;
using sktest::cat;
using sktest::le32;
using sktest::le64;
using sktest::read_bytes;
using sktest::write_bytes;

Bytes text(const char *s, bool nul = true) {
    return sktest::text_bytes(s, nul);
}
Bytes zeros(size_t n) {
    return Bytes(n, 0);
}
// One item: the tag 'n', the name length with its terminator, the name, a type byte and the value.
// item("l", 'l', le32(1)) is 1 + 4 + 2 + 1 + 4 = 12 bytes.
Bytes item(const char *name, char type, Bytes value) {
    return cat({{'n'}, le32(uint32_t(strlen(name) + 1)), text(name), {uint8_t(type)}, value});
}
// One table entry of 48 bytes. The name field starts at byte 16 and is padded with zeros to 16
// bytes; the first item index is at byte 32 and the end index at byte 36. The range is half-open,
// so first 1 and end 3 cover items 1 and 2.
Bytes block(const char *name, int16_t depth, int32_t first, int32_t end) {
    Bytes n = text(name, false);
    n.resize(16, 0);
    return cat({text("blk0", false),
                zeros(4),
                le32(1),
                {uint8_t(depth), uint8_t(depth >> 8)},
                zeros(2),
                n,
                le32(uint32_t(first)),
                le32(uint32_t(end)),
                zeros(8)});
}
// The last 24 bytes of a file: the magic at both ends, the entry count at byte 4 and the table's
// file offset at byte 8.
Bytes trailer(uint32_t count, uint64_t offset) {
    return cat({le32(0xacb1acb1), le32(count), le64(offset), zeros(4), le32(0xacb1acb1)});
}

const Bytes kHeader = {'a', 'r', 'c', 'h', 1, 0, 0x33, 0x11};
// "scx" { compat_version = 4, "media" { media_id = 7, name = "disk0" } }
const Bytes kItems = cat({item("compat_version", 'l', le32(4)), item("media_id", 'q', le64(7)),
                          item("name", 's', cat({le32(6), text("disk0")}))});
// 77. The header takes 8 bytes and the three items 25, 23 and 21, so the table starts right after
// them.
const uint64_t kTableOffset = 8 + 77 - 8;
// The inner range 1 to 3 lies within the outer range 0 to 3. With two 48-byte entries and the
// trailer the file is 197 bytes long.
const Bytes kGolden = cat(
    {kHeader, kItems, block("scx", 1, 0, 3), block("media", 2, 1, 3), trailer(2, kTableOffset)});

class ArchiveTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps the case body from running without a folder.
    void SetUp() override { ASSERT_TRUE(dir.ok()); }
    std::string path(const char *name = "context") const { return (dir.path() / name).string(); }
    sktest::TempDir dir{"skarch"};
};

// Makes the calls that should give kGolden. The second argument of archive_new is 0 for writing
// and 1 for reading. The ASSERT returns from this helper only, so a caller goes on after it fails.
void write_golden(const std::string &p) {
    Archive *a = archive_new(p.c_str(), 0, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(archive_start_block(a, "scx", 1), 0);
    EXPECT_EQ(archive_int(a, "compat_version", 4), 0);
    EXPECT_EQ(archive_start_block(a, "media", 1), 0);
    EXPECT_EQ(archive_long(a, "media_id", 7), 0);
    EXPECT_EQ(archive_string(a, "name", "disk0"), 0);
    EXPECT_EQ(archive_end_block(a, "media"), 0);
    EXPECT_EQ(archive_end_block(a, "scx"), 0);
    archive_free(&a);
    EXPECT_EQ(a, nullptr);
}

TEST_F(ArchiveTest, GoldenFileWrittenAndReadBack) {
    // Ties the hand-computed offset to the builders; if an item above changes, this fails before
    // the byte comparison does.
    ASSERT_EQ(kHeader.size() + kItems.size(), kTableOffset);
    write_golden(path());
    EXPECT_EQ(read_bytes(path()), kGolden);

    Archive *a = archive_new(path().c_str(), 1, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->file, nullptr);  // everything is in memory
    // Peeking puts the next item's name in scratch without taking the item, so compat_version can
    // still be read below.
    EXPECT_EQ(unarchive_peek_name(a), 0);
    EXPECT_STREQ(a->scratch->data, "compat_version");
    int32_t version = 0;
    int64_t id = 0;
    EXPECT_EQ(archive_start_block(a, "scx", 1), 0);
    EXPECT_EQ(unarchive_int(a, "compat_version", &version), 0);
    EXPECT_EQ(version, 4);
    EXPECT_EQ(archive_start_block(a, "media", 1), 0);
    EXPECT_EQ(unarchive_long(a, "media_id", &id), 0);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(unarchive_string(a, "name"), 0);
    // The length includes the terminator: five letters and a zero byte.
    EXPECT_EQ(a->scratch->count, 6);
    EXPECT_STREQ(a->scratch->data, "disk0");
    EXPECT_EQ(archive_end_block(a, "media"), 0);
    // Each item is taken once.
    EXPECT_EQ(unarchive_int(a, "compat_version", &version), -1);
    EXPECT_EQ(archive_end_block(a, "scx"), 0);
    // And each block.
    EXPECT_EQ(archive_start_block(a, "scx", 1), -1);
    EXPECT_EQ(archive_end_block(a, "scx"), -15);
    archive_free(&a);
}

TEST_F(ArchiveTest, EmptyArchiveHasOnlyTheTrailer) {
    Archive *a = archive_new(path().c_str(), 0, 0);
    ASSERT_NE(a, nullptr);
    // The writer accepts an item outside any block, but no table entry covers it.
    EXPECT_EQ(archive_int(a, "loose", 1), 0);
    archive_free(&a);
    // The item takes 16 bytes, so the trailer gives 24 as the offset of a table with no entries.
    const Bytes loose = item("loose", 'l', le32(1));
    EXPECT_EQ(read_bytes(path()), cat({kHeader, loose, trailer(0, 8 + loose.size())}));
    a = archive_new(path().c_str(), 1, 0);
    ASSERT_NE(a, nullptr);
    int32_t v;
    // With an empty table nothing is found, not even the loose item.
    EXPECT_EQ(unarchive_int(a, "loose", &v), -1);
    archive_free(&a);
}

TEST_F(ArchiveTest, NestedBlocksHideTheirItems) {
    Archive *a = archive_new(path().c_str(), 0, 0);
    ASSERT_NE(a, nullptr);
    // Item indices in file order: before is 0, the inner block covers 1 and 2, and the two outer x
    // items are 3 and 4. The two fp blocks then hold items 5 and 6.
    archive_start_block(a, "outer", 1);
    archive_int(a, "before", 1);
    archive_start_block(a, "inner", 1);
    archive_int(a, "x", 2);
    archive_int(a, "inner_only", 3);
    archive_end_block(a, "inner");
    archive_int(a, "x", 4);
    archive_int(a, "x", 5);
    archive_end_block(a, "outer");
    archive_start_block(a, "fp", 1);
    archive_int(a, "n", 10);
    archive_end_block(a, "fp");
    archive_start_block(a, "fp", 1);
    archive_int(a, "n", 11);
    archive_end_block(a, "fp");
    archive_free(&a);

    a = archive_new(path().c_str(), 1, 0);
    ASSERT_NE(a, nullptr);
    int32_t v = 0;
    // Outside every block nothing can be read.
    EXPECT_EQ(unarchive_int(a, "before", &v), -1);
    ASSERT_EQ(archive_start_block(a, "outer", 1), 0);
    EXPECT_EQ(unarchive_int(a, "inner_only", &v), -1);
    // The first x in the file is the inner one, with value 2, but it belongs to a nested block and
    // is passed over, so 4 comes back.
    EXPECT_EQ(unarchive_int(a, "x", &v), 0);
    EXPECT_EQ(v, 4);
    ASSERT_EQ(archive_start_block(a, "inner", 1), 0);
    EXPECT_EQ(unarchive_int(a, "x", &v), 0);
    EXPECT_EQ(v, 2);
    // The inner block has no second x. The search does not fall back to the enclosing block, where
    // an x with value 5 is still untaken.
    EXPECT_EQ(unarchive_int(a, "x", &v), -1);
    EXPECT_EQ(archive_end_block(a, "inner"), 0);
    // With a table, items of a block can be read out of order: before comes first in the file but
    // is taken after x.
    EXPECT_EQ(unarchive_int(a, "before", &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(unarchive_int(a, "x", &v), 0);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(unarchive_int(a, "x", &v), -1);
    // The wrong name gives -15, yet the top-level fp blocks below open without another end call
    // for outer.
    EXPECT_EQ(archive_end_block(a, "wrong"), -15);
    // Two blocks of one name come back in file order.
    for (int want : {10, 11}) {
        ASSERT_EQ(archive_start_block(a, "fp", 1), 0);
        EXPECT_EQ(unarchive_int(a, "n", &v), 0);
        EXPECT_EQ(v, want);
        EXPECT_EQ(archive_end_block(a, "fp"), 0);
    }
    archive_free(&a);
}

// A reader asks for a block the file lacks (an older writer, a damaged
// saved scan): closing it closes only it, and the items after it in the
// enclosing block still read.
TEST_F(ArchiveTest, MissingBlockClosesOnlyItself) {
    Archive *a = archive_new(path().c_str(), 0, 0);
    ASSERT_NE(a, nullptr);
    archive_start_block(a, "scan", 1);
    archive_int(a, "first", 1);
    archive_start_block(a, "present", 1);
    archive_int(a, "p", 2);
    archive_end_block(a, "present");
    archive_int(a, "later", 3);
    archive_end_block(a, "scan");
    archive_free(&a);

    a = archive_new(path().c_str(), 1, 0);
    ASSERT_NE(a, nullptr);
    int32_t v = 0;
    ASSERT_EQ(archive_start_block(a, "scan", 1), 0);
    EXPECT_EQ(unarchive_int(a, "first", &v), 0);
    // The failed start still counts as a level that hides the enclosing block. A reader therefore
    // has to make the matching end call even after -1, or later items stay out of reach.
    EXPECT_EQ(archive_start_block(a, "absent", 1), -1);
    EXPECT_EQ(unarchive_int(a, "later", &v), -1);  // not visible from inside the missing one
    EXPECT_EQ(archive_start_block(a, "absent-too", 1), -1);  // nested in the missing one
    EXPECT_EQ(archive_end_block(a, "absent-too"), -15);  // it never opened
    EXPECT_EQ(archive_end_block(a, "absent"), -15);
    EXPECT_EQ(unarchive_int(a, "later", &v), 0);
    EXPECT_EQ(v, 3);
    // This block precedes later in the file, yet it can still be opened after later has been
    // taken.
    ASSERT_EQ(archive_start_block(a, "present", 1), 0);
    EXPECT_EQ(unarchive_int(a, "p", &v), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(archive_end_block(a, "present"), 0);
    EXPECT_EQ(archive_end_block(a, "scan"), 0);
    EXPECT_EQ(archive_end_block(a, "scan"), -15);  // nothing left open
    archive_free(&a);
}

TEST_F(ArchiveTest, UnendedAndLongNamedBlocks) {
    Archive *a = archive_new(path().c_str(), 0, 0);
    ASSERT_NE(a, nullptr);
    // The name has 19 characters, more than the 16-byte name field can hold.
    EXPECT_EQ(archive_start_block(a, "0123456789abcdefXYZ", 1), 0);
    archive_int(a, "v", 1);
    // The full name no longer equals the stored, shortened one, so the end call reports a
    // mismatch.
    EXPECT_EQ(archive_end_block(a, "0123456789abcdefXYZ"), -15);
    EXPECT_EQ(archive_start_block(a, "open", 1), 0);
    archive_int(a, "w", 2);
    archive_free(&a);

    Bytes b = read_bytes(path());
    // Counted back from the end of the file: the 24-byte trailer, then two entries of 48 bytes
    // each.
    const size_t table = b.size() - 24 - 2 * 48;
    // Reading the field as a C string gives 15 characters, so the 16th byte is the terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[table + 16])), "0123456789abcde");
    uint32_t end_item;
    // Byte 36 of the second entry is the end index of the block that was never ended. It stays 0.
    memcpy(&end_item, &b[table + 48 + 36], 4);
    EXPECT_EQ(end_item, 0u);

    a = archive_new(path().c_str(), 1, 0);
    ASSERT_NE(a, nullptr);
    int32_t v;
    EXPECT_EQ(archive_start_block(a, "0123456789abcdefXYZ", 1), -1);
    // Closes the level left by the failed start, so that open is looked up at the top level again.
    archive_end_block(a, "0123456789abcdefXYZ");
    EXPECT_EQ(archive_start_block(a, "open", 1), 0);
    // An end index of 0 makes the range empty, so w is in the file but cannot be reached. The
    // block itself still opens and closes normally.
    EXPECT_EQ(unarchive_int(a, "w", &v), -1);
    EXPECT_EQ(archive_end_block(a, "open"), 0);
    archive_free(&a);
}

TEST_F(ArchiveTest, NumberConversions) {
    // stored is what the reader leaves in the variable, rc whether the value counted as fitting. A
    // value fits if the narrower type can hold it as signed or unsigned, so 65535 as short gives
    // -1 with rc 0. One that does not fit is still stored, cut to its low bits: 300 as char gives
    // 300 - 256 = 44 with rc -1.
    struct Case {
        const char *what;
        char type;
        int64_t value;
        char reader;  // c h l q
        int64_t stored;
        int rc;
    } cases[] = {
        {"q 2^32-1 as int", 'q', 4294967295LL, 'l', -1, 0},
        {"q 2^32 as int", 'q', 4294967296LL, 'l', 0, -1},
        {"q -2^31 as int", 'q', -2147483648LL, 'l', -2147483648LL, 0},
        {"q -2^31-1 as int", 'q', -2147483649LL, 'l', 2147483647, -1},
        {"l 300 as char", 'l', 300, 'c', 44, -1},
        {"h 255 as char", 'h', 255, 'c', -1, 0},
        {"c -1 as short", 'c', -1, 'h', -1, 0},
        {"l 65535 as short", 'l', 65535, 'h', -1, 0},
        {"l 65536 as short", 'l', 65536, 'h', 0, -1},
        {"h -2 as int", 'h', -2, 'l', -2, 0},
        {"c -3 as long", 'c', -3, 'q', -3, 0},
        {"l -4 as long", 'l', -4, 'q', -4, 0},
    };
    Archive *a = archive_new(path().c_str(), 0, 0);
    ASSERT_NE(a, nullptr);
    archive_start_block(a, "n", 1);
    int i = 0;
    for (const Case &c : cases) {
        // Both loops derive the name from the row's position, so they must walk the table in the
        // same order.
        std::string name = "v" + std::to_string(i++);
        switch (c.type) {
            case 'c':
                archive_char(a, name.c_str(), int8_t(c.value));
                break;
            case 'h':
                archive_short(a, name.c_str(), int16_t(c.value));
                break;
            case 'l':
                archive_int(a, name.c_str(), int32_t(c.value));
                break;
            default:
                archive_long(a, name.c_str(), c.value);
                break;
        }
    }
    archive_float(a, "f", 1.5f);
    archive_double(a, "d", -2.25);
    archive_string(a, "s", "text");
    archive_int(a, "i", 9);
    archive_end_block(a, "n");
    archive_free(&a);

    a = archive_new(path().c_str(), 1, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(archive_start_block(a, "n", 1), 0);
    i = 0;
    for (const Case &c : cases) {
        std::string name = "v" + std::to_string(i++);
        int64_t got = 0;
        int rc;
        switch (c.reader) {
            case 'c': {
                // A variable of the exact width makes the widening to got extend the sign: the
                // byte 0xFF arrives as -1, not 255.
                int8_t v = 0;
                rc = unarchive_char(a, name.c_str(), &v);
                got = v;
                break;
            }
            case 'h': {
                int16_t v = 0;
                rc = unarchive_short(a, name.c_str(), &v);
                got = v;
                break;
            }
            case 'l': {
                int32_t v = 0;
                rc = unarchive_int(a, name.c_str(), &v);
                got = v;
                break;
            }
            default:
                rc = unarchive_long(a, name.c_str(), &got);
                break;
        }
        EXPECT_EQ(rc, c.rc) << c.what;
        EXPECT_EQ(got, c.stored) << c.what;
    }
    double d = 0;
    float f = 0;
    int32_t v;
    // Floating-point items can be read at either width, and an integer item converts to double as
    // well.
    EXPECT_EQ(unarchive_double(a, "f", &d), 0);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(unarchive_float(a, "d", &f), 0);
    EXPECT_EQ(f, -2.25f);
    EXPECT_EQ(unarchive_double(a, "i", &d), 0);
    EXPECT_EQ(d, 9.0);
    EXPECT_EQ(unarchive_int(a, "s", &v), -1);  // not a number
    archive_free(&a);
}

TEST_F(ArchiveTest, TextsAndBytes) {
    Archive *a = archive_new(path().c_str(), 0, 0);
    ASSERT_NE(a, nullptr);
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    archive_start_block(a, "t", 1);
    EXPECT_EQ(archive_bytes(a, "b", eight, 8), 0);
    EXPECT_EQ(archive_bytes(a, "b2", eight, 8), 0);
    // Null is accepted with a length of 0 but refused with any bytes to copy, as the next call
    // shows.
    EXPECT_EQ(archive_bytes(a, "empty", nullptr, 0), 0);
    EXPECT_EQ(archive_bytes(a, "bad", nullptr, 4), -1);
    // A null text is stored as an empty one, so the reader below gets a lone terminator and no
    // error.
    EXPECT_EQ(archive_string(a, "none", nullptr), 0);
    EXPECT_EQ(archive_int(a, "num", 5), 0);
    // Too long to be read back: refused before anything is written.
    std::string huge(kArchiveLengthMax, 'x');
    // Stored text includes its terminator, so this one would take kArchiveLengthMax + 1 bytes. The
    // read of huge further down finds no such item.
    EXPECT_EQ(archive_string(a, "huge", huge.c_str()), -16);
    archive_end_block(a, "t");
    // Read calls on a writing archive give -15, and so does a write call on a reading archive
    // below.
    EXPECT_EQ(unarchive_string(a, "b"), -15);
    archive_free(&a);

    a = archive_new(path().c_str(), 1, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(archive_int(a, "w", 1), -15);
    ASSERT_EQ(archive_start_block(a, "t", 1), 0);
    uint8_t buf[16];
    // The filler makes it visible that the copy also zeroes the 8 bytes beyond the stored 8.
    memset(buf, 0xee, sizeof buf);
    EXPECT_EQ(unarchive_bytes_copy(a, "b", buf, 16), 0);
    EXPECT_EQ(Bytes(buf, buf + 16), cat({Bytes(eight, eight + 8), zeros(8)}));
    const void *ref = nullptr;
    int32_t n = -1;
    // The same bytes were stored under a second name because b was used up by the copy above.
    EXPECT_EQ(unarchive_bytes_ref(a, "b2", &ref, &n), 0);
    EXPECT_EQ(n, 8);
    EXPECT_EQ(memcmp(ref, eight, 8), 0);
    EXPECT_EQ(unarchive_bytes(a, "empty"), 0);
    // Empty bytes have a count of 0, while an empty text has a count of 1 for its terminator.
    EXPECT_EQ(a->scratch->count, 0);
    EXPECT_EQ(unarchive_string(a, "none"), 0);
    EXPECT_EQ(a->scratch->count, 1);
    EXPECT_STREQ(a->scratch->data, "");
    // A number item has no bytes: it reads as empty.
    EXPECT_EQ(unarchive_string(a, "num"), 0);
    EXPECT_EQ(a->scratch->count, 0);
    EXPECT_EQ(unarchive_string(a, "huge"), -1);
    archive_end_block(a, "t");
    archive_free(&a);
}

TEST_F(ArchiveTest, DamagedTrailersAreRefused) {
    const size_t t = kGolden.size() - 24;
    // Each row changes one byte of the trailer, which starts at byte 173. A count of 3 would need
    // 77 + 3 * 48 + 24 = 245 bytes in a file of 197, and 0x4c moves the table offset from 77 to
    // 76.
    struct Case {
        const char *what;
        size_t offset;
        uint8_t value;
    } cases[] = {
        {"first magic", t + 0, 0xb2}, {"second magic", t + 23, 0xad},           {"count", t + 4, 3},
        {"offset", t + 8, 0x4c},      {"offset beyond the file", t + 15, 0x7f},
    };
    for (const Case &c : cases) {
        // A fresh copy per row keeps the damage to a single byte.
        Bytes b = kGolden;
        b[c.offset] = c.value;
        write_bytes(path(), b);
        // Without the table the reader takes the table for items, and
        // "blk0" is not an item.
        EXPECT_EQ(archive_new(path().c_str(), 1, 0), nullptr) << c.what;
    }
}

TEST_F(ArchiveTest, TruncatedFilesLoadOnlyAtItemBoundaries) {
    // The ends of the header and of the three items: 8, then 8 + 25, 33 + 23 and 56 + 21. A file
    // cut there has no trailer but consists of whole items, so it loads; a cut inside an item or
    // in the table does not.
    const size_t boundaries[] = {8, 33, 56, 77};
    for (size_t n = 0; n < kGolden.size(); n++) {
        write_bytes(path(), Bytes(kGolden.begin(), kGolden.begin() + long(n)));
        Archive *a = archive_new(path().c_str(), 1, 0);
        bool boundary =
            std::find(std::begin(boundaries), std::end(boundaries), n) != std::end(boundaries);
        EXPECT_EQ(a != nullptr, boundary) << n;
        // Also reached with a null archive for each refused length, which archive_free has to
        // accept.
        archive_free(&a);
    }
}

TEST_F(ArchiveTest, CursorModeWithoutTable) {
    write_bytes(path(), cat({kHeader, kItems}));
    Archive *a = archive_new(path().c_str(), 1, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->blocks, nullptr);
    // Without a table there are no names to check, so a block of any name opens and limits
    // nothing.
    EXPECT_EQ(archive_start_block(a, "anything", 1), 0);
    int64_t id = 0;
    int32_t v;
    // The search runs forward from the cursor, skips compat_version and stops after media_id.
    EXPECT_EQ(unarchive_long(a, "media_id", &id), 0);
    EXPECT_EQ(id, 7);
    // Items before the cursor are not found again; a miss keeps the cursor.
    EXPECT_EQ(unarchive_int(a, "compat_version", &v), -1);
    EXPECT_EQ(unarchive_string(a, "name"), 0);
    EXPECT_STREQ(a->scratch->data, "disk0");
    EXPECT_EQ(archive_end_block(a, "anything"), 0);
    // Start and end calls are still paired here: a second end finds nothing open.
    EXPECT_EQ(archive_end_block(a, "anything"), -15);
    archive_free(&a);
}

TEST_F(ArchiveTest, UntrustedLengthsAndIndices) {
    // A 12-byte item. One row drops its last two bytes and moves the table offset back to match,
    // so the trailer agrees with the file but the item's value would run into the table.
    const Bytes kOneItem = item("l", 'l', le32(1));
    // Lengths are tested against two bounds. 0x800001 is over the fixed limit, while 0x7fffff and
    // 0x700000 are under it and can only be refused by comparing them with the file's size.
    struct Case {
        const char *what;
        Bytes file;
        bool opens;
    } cases[] = {
        {"name length above the limit", cat({kHeader, {'n'}, le32(0x800001), text("x")}), false},
        {"name longer than the file", cat({kHeader, {'n'}, le32(0x7fffff), text("x")}), false},
        {"text longer than the file",
         cat({kHeader, item("s", 's', cat({le32(0x700000), text("ab")}))}), false},
        {"bytes above the limit", cat({kHeader, item("b", 'b', cat({le32(0x800001), zeros(4)}))}),
         false},
        {"unknown type", cat({kHeader, item("u", 'z', le32(1))}), false},
        {"no item tag", cat({kHeader, {'x'}}), false},
        {"number cut short", cat({kHeader, item("l", 'l', {1, 2})}), false},
        {"item reaching into the table",
         cat({kHeader, Bytes(kOneItem.begin(), kOneItem.end() - 2), block("b", 1, 0, 1),
              trailer(1, 8 + kOneItem.size() - 2)}),
         false},
        {"entries out of range",
         cat({kHeader, kOneItem, block("b", 1, -5, 1), block("c", 1, 1, 0x7fffffff),
              trailer(2, 8 + kOneItem.size())}),
         true},
    };
    for (const Case &c : cases) {
        write_bytes(path(), c.file);
        Archive *a = archive_new(path().c_str(), 1, 0);
        EXPECT_EQ(a != nullptr, c.opens) << c.what;
        // Reached by the last row. Block b claims items -5 to 1 and still yields item 0. Block c
        // starts at index 1 of a one-item file, so it is empty despite its huge end index.
        if (a) {
            int32_t v = 0;
            EXPECT_EQ(archive_start_block(a, "b", 1), 0);
            EXPECT_EQ(unarchive_int(a, "l", &v), 0);
            EXPECT_EQ(v, 1);
            archive_end_block(a, "b");
            EXPECT_EQ(archive_start_block(a, "c", 1), 0);
            EXPECT_EQ(unarchive_int(a, "l", &v), -1);
            archive_end_block(a, "c");
        }
        archive_free(&a);
    }
}

TEST_F(ArchiveTest, FileStateStaysInsideTheBase) {
    // Resolves links in the temporary folder's own path, so the base handed to the archive is a
    // real path.
    const fs::path base = fs::canonical(dir.path());
    fs::create_directory(base / "ws");
    fs::create_directory(base / "outside");
    std::ofstream(base / "ws/span") << "0123456789";
    std::ofstream(base / "outside/secret") << "keep";
    // A link inside the base that leads out of it, so out/secret looks like an inner path but is
    // not one.
    fs::create_directory_symlink(base / "outside", base / "ws/out");
    const std::string ws = (base / "ws").string();

    File *span = file_open((base / "ws/span").c_str(), "r+", FILE_TYPE_STDIO);
    ASSERT_NE(span, nullptr);
    // Position 6 has to survive the round trip: the reopened file reads "6789" next.
    file_seek(span, 6, 0);
    Archive *a = archive_new(path().c_str(), 0, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(archive_file_state(a, "ignored", span, ws.c_str()), 0);
    // A null file is saved as a block too. It reads back with result 0 and a null file, unlike a
    // refused entry, which gives -1.
    EXPECT_EQ(archive_file_state(a, "ignored", nullptr, ws.c_str()), 0);
    file_free(&span);
    // Hostile entries as a damaged or crafted file might hold them.
    for (const char *name : {"../outside/secret", "/etc/passwd", "out/secret", "", "span"}) {
        archive_start_block(a, "fp", 1);
        archive_char(a, "fp_exist", 1);
        // Mode w would empty an existing file if it were opened, so the check of secret at the end
        // would notice. The span entry has an acceptable path, which leaves its unknown mode as
        // the reason for refusal.
        archive_string(a, "mode", strcmp(name, "span") == 0 ? "x" : "w");
        archive_int(a, "io_type", FILE_TYPE_STDIO);
        archive_long(a, "pos", 0);
        archive_string(a, "name", name);
        archive_end_block(a, "fp");
    }
    archive_free(&a);

    a = archive_new(path().c_str(), 1, 0);
    ASSERT_NE(a, nullptr);
    File *f = nullptr;
    // The name passed in is not matched: the state was saved under another one. Each call takes
    // the next fp block, so the calls must follow the order of writing.
    EXPECT_EQ(unarchive_file_state(a, "x", &f, ws.c_str()), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->mode, "r+");
    EXPECT_EQ(file_tell(f), 6);
    char buf[4] = {};
    EXPECT_EQ(file_read(f, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "6789");
    file_free(&f);
    EXPECT_EQ(unarchive_file_state(a, "x", &f, ws.c_str()), 0);
    EXPECT_EQ(f, nullptr);
    for (const char *what : {"dot-dot", "absolute", "through a link", "empty", "unknown mode"}) {
        // A refused entry still uses up its block, so each pass meets the next one in the list.
        EXPECT_EQ(unarchive_file_state(a, "x", &f, ws.c_str()), -1) << what;
        EXPECT_EQ(f, nullptr) << what;
    }
    EXPECT_EQ(unarchive_file_state(a, "x", &f, ws.c_str()), -1);  // no block left
    archive_free(&a);
    EXPECT_EQ(sktest::read_file(base / "outside/secret"), "keep");

    // No base folder: nothing is opened.
    a = archive_new(path().c_str(), 1, 0);
    ASSERT_NE(a, nullptr);
    // This meets the first entry again, which loaded with a base above, so the missing base alone
    // causes the refusal.
    EXPECT_EQ(unarchive_file_state(a, "x", &f, nullptr), -1);
    EXPECT_EQ(f, nullptr);
    archive_free(&a);
}

TEST_F(ArchiveTest, WriteModeFileStateReopensWithoutTruncating) {
    const std::string ws = fs::canonical(dir.path()).string();
    File *out = file_open((ws + "/names").c_str(), "w", FILE_TYPE_STDIO);
    ASSERT_NE(out, nullptr);
    file_write(out, "abcdef", 6);
    Archive *a = archive_new(path().c_str(), 0, 0);
    // Saved while the file is still open, with its position after the six bytes written.
    archive_file_state(a, "", out, ws.c_str());
    archive_free(&a);
    file_free(&out);

    a = archive_new(path().c_str(), 1, 0);
    ASSERT_NE(a, nullptr);
    File *f = nullptr;
    ASSERT_EQ(unarchive_file_state(a, "", &f, ws.c_str()), 0);
    // The capital letter sets the reopened file apart from a plain w, which would have emptied it.
    // Writing goes on at position 6, giving "abcdefGH".
    EXPECT_EQ(f->mode[0], 'W');
    file_write(f, "GH", 2);
    file_free(&f);
    archive_free(&a);
    EXPECT_EQ(sktest::read_file(ws + "/names"), "abcdefGH");
}

TEST_F(ArchiveTest, SharedObjectsAndFreeCallbacks) {
    Archive *a = archive_new(path().c_str(), 0, 0);
    ASSERT_NE(a, nullptr);
    int k1, k2, k3, o1, o3;
    // Keys are compared by address, so the uninitialised integers serve purely as distinct
    // pointers.
    EXPECT_EQ(archive_lookup_shared(a, &k2), nullptr);
    EXPECT_EQ(archive_lookup_shared(a, &k1), nullptr);
    archive_store_shared(a, &k1, &o1);
    archive_store_shared(a, &k3, &o3);
    EXPECT_EQ(archive_lookup_shared(a, &k1), &o1);
    EXPECT_EQ(archive_lookup_shared(a, &k2), nullptr);
    EXPECT_EQ(archive_lookup_shared(a, &k3), &o3);
    // k2 was looked up but never stored, and it still counts: a failed lookup leaves an entry.
    // Looking up k1 and then storing it makes one entry, not two.
    EXPECT_EQ(a->shared->count, 3);

    // Static, so that the lambdas can reach it without a capture and still convert to plain
    // function pointers. It is cleared because it would outlive a repeated run.
    static std::vector<int> order;
    order.clear();
    archive_add_free_callback(
        a, [](Archive *, void *d) { order.push_back(*static_cast<int *>(d)); }, &k1);
    archive_add_free_callback(
        a, [](Archive *, void *d) { order.push_back(*static_cast<int *>(d) * 10); }, &k2);
    // Set after registration on purpose. The callbacks get the pointer and read through it during
    // archive_free, so the data must live until then. They run in the order they were added: 1,
    // then 2 * 10.
    k1 = 1;
    k2 = 2;
    archive_free(&a);
    EXPECT_EQ(order, (std::vector<int>{1, 20}));
}

TEST_F(ArchiveTest, ReadItems) {
    write_golden(path());
    // Lists the items in file order without opening blocks; the nesting shows up as each item's
    // depth instead.
    MemBuf *items = archive_read_items(path().c_str());
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->count, 3);
    auto *it = reinterpret_cast<ArchiveItem *>(items->data);
    EXPECT_STREQ(it[0].name, "compat_version");
    EXPECT_EQ(it[0].type, 'l');
    EXPECT_EQ(it[0].depth, 1);
    EXPECT_EQ(it[0].value.bits, 4u);
    EXPECT_EQ(it[1].depth, 2);
    EXPECT_EQ(it[2].type, 's');
    EXPECT_EQ(it[2].size, 6);
    EXPECT_STREQ(reinterpret_cast<char *>(it[2].value.bytes), "disk0");
    membuf_free(items);

    items = archive_read_items(path("missing").c_str());
    // Failure does not give null but an empty buffer that carries the error code and message, so
    // the caller checks error and still frees it.
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->count, 0);
    EXPECT_EQ(items->error, -1);
    EXPECT_EQ(std::string(items->message), "Couldn't open archive file " + path("missing"));
    membuf_free(items);
}

}  // namespace
