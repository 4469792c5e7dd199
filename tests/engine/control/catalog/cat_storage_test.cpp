/*
 * Exercises how the catalog is stored and read back: record byte layouts, then the "keys", "extra"
 * and "names" files behind them. Most tests write nodes through the fixture's cat_ between begin()
 * and end(), reopen with CAT_READ_CACHED and look keys up by number, which follows the order of
 * writing from 0. Settings placed on fs() before a write decide whether a node is kept and how its
 * key is stamped. The layout test needs no catalog and compares raw struct memory, so it fixes
 * field offsets and little-endian order. The remaining tests cover lookups of special or absent
 * keys, replacement of the key file, failing writes and folders made by the engine.
 */
#include "engine/control/catalog/catalog.h"

#include "engine/control/fs/file_system.h"
#include "engine/foundation/dataset/dataset.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/misc/strutil.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "tests/engine/control/catalog/catalog_fixture.h"
#include "tests/support/error_codes.h"
#include "tests/support/synthetic_catalog.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using sktest::SyntheticCatalog;
using sktest::SynthFile;

// Gives two lowercase digits per byte in memory order, so byte offset n of a record starts at
// character 2 * n of the result. The layout checks rely on this when they call substr.
std::string hex(const void *p, size_t n) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        const uint8_t b = static_cast<const uint8_t *>(p)[i];
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

// Fixture for the tests that need a catalog on disk; it adds cleanup of a process-wide setting and
// a shorthand for building files.
class CatStorage : public sktest::CatalogTest {
  protected:
    void TearDown() override {
        sktest::CatalogTest::TearDown();
        // The slash replacement is not part of the fixture's file system, so a value set by one
        // test would change the names stored by the next one.
        set_slash_replacement(0);
    }
    // Builds a file under parent id 2. Tests override only the field they are about; the defaults
    // of size 10 and start 5 give it data and a valid extent, so it is not taken for an empty
    // file.
    SynthFile plain(int64_t id, const char *name, uint64_t size = 10, int64_t start = 5) {
        SynthFile f;
        f.id = id;
        f.pid = 2;
        f.name = name;
        f.data_size = size;
        f.start = start;
        return f;
    }
};

// ---- Byte layouts ----

TEST(CatRecordsGolden, KeyExtraFormsExtentAndLocation) {
    // Nearly every byte set here is different, so two swapped or shifted fields cannot produce the
    // expected text by chance. Zero initialization makes the unset high bytes predictable.
    CatKey k{};
    k.id = 0x0102030405060708;
    k.pid = 0x1112131415161718;
    k.keynum = 0x21;
    k.parent_keynum = 0x22;
    k.child_keynum = 0x23;
    k.n_children = 0x24;
    k.modified_date = 0x25262728;
    k.cat_start = 0x29;
    memcpy(k.name_prefix, "abcd", 4);
    k.kind = 0x31;
    k.name_hash = 0x32333435;
    k.start_block = 0x36;
    k.name_offset = 0x37;
    k.extra_index = 0x38;
    k.total_size = 0x39;
    k.flags = 0x41424344;
    k.link_keynum = 0x45;
    k.cat_grp = 0x46474849;
    k.aux = 0x4a;
    // The whole struct is dumped, padding included, and only the listed ranges are compared.
    const std::string h = hex(&k, sizeof k);
    // The length of the expected text sets how many bytes are compared: "2900" checks two bytes at
    // offset 48, while "31" checks only one at offset 64.
    struct {
        size_t offset;
        const char *bytes;
    } key_cases[] = {
        {0, "0807060504030201"},
        {8, "1817161514131211"},
        {16, "21000000"},
        {24, "22000000"},
        {32, "23000000"},
        {40, "24000000"},
        {44, "28272625"},
        {48, "2900"},
        {56, "61626364"},
        {64, "31"},
        {68, "35343332"},
        {72, "36"},
        {80, "37"},
        {88, "38"},
        {96, "39"},
        {104, "44434241"},
        {112, "45"},
        {128, "49484746"},
        {136, "4a00000000000000"},
    };
    for (const auto &c : key_cases)
        EXPECT_EQ(h.substr(c.offset * 2, strlen(c.bytes)), c.bytes) << c.offset;

    CatExtra file{};
    file.created_date = 0x01020304;
    file.access_date = 0x05060708;
    file.bsd.owner_id = 0x11;
    // Stored low byte first, so 0x81a4 appears as "a481" at offset 26.
    file.bsd.file_mode = 0x81a4;
    file.text_encoding = 0x22;
    file.extent_form = CE_EXTENT_RUN;
    file.file.type_code = 0x54455854;  // host order
    file.file.data_size = 0x0a0b0c0d;
    file.file.rsrc_size = 0x0e0f;
    // The two extent counts are single neighbouring bytes, 3 at offset 92 and 4 at offset 93,
    // which one expected text "0304" covers.
    file.file.data_extents = 3;
    file.file.rsrc_extents = 4;
    file.file.run = {0x77, 0x88};
    const std::string fh = hex(&file, sizeof file);
    struct {
        size_t offset;
        const char *bytes;
    } file_cases[] = {
        {4, "04030201"},  {12, "08070605"}, {16, "11000000"},         {26, "a481"},
        {32, "22000000"}, {36, "01"},       {48, "54584554"},         {80, "0d0c0b0a00000000"},
        {88, "0f0e0000"}, {92, "0304"},     {96, "7700000000000000"}, {104, "8800000000000000"},
    };
    for (const auto &c : file_cases)
        EXPECT_EQ(fh.substr(c.offset * 2, strlen(c.bytes)), c.bytes) << c.offset;

    // Folder Finder information stays in its stored big-endian order.
    CatExtra folder{};
    const uint8_t dinfo[16] = {0, 1, 0, 2, 0, 3, 0, 4, 0x40, 0, 0, 5, 0, 6, 0, 0};
    memcpy(folder.folder.dinfo, dinfo, 16);
    folder.folder.dxinfo[12] = 0x12;
    // Character 96 is byte 48, where the file form keeps type_code; the folder form shares that
    // space. The bytes must come out exactly as copied in, with no swapping.
    EXPECT_EQ(hex(&folder, sizeof folder).substr(96, 32),
              "0001000200030004400000050006"
              "0000");
    // dxinfo follows the 16 bytes of dinfo at offset 64, so its element 12 lands on byte 76.
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(&folder)[76], 0x12);

    // This form puts a name at byte 48 and a 32-bit value at byte 64, overlapping the file and
    // folder forms.
    CatExtra a{};
    memcpy(a.short_a.name, "SHORTNAME.TXT", 13);
    a.short_a.value = 0x01020304;
    EXPECT_EQ(hex(&a, sizeof a).substr(96, 26), hex("SHORTNAME.TXT", 13));
    EXPECT_EQ(hex(&a, sizeof a).substr(128, 8), "04030201");

    CatExtra b{};
    b.short_b.access_date = 0x11;
    b.short_b.size = 0x2233;
    b.short_b.first_cluster = 0x44;
    b.short_b.value76 = 0x55;
    b.short_b.desc[0] = {0x66, 0x77};
    const std::string bh = hex(&b, sizeof b);
    // Four 32-bit fields fill bytes 64 to 79, and the first desc entry begins at byte 80.
    EXPECT_EQ(bh.substr(128, 34),
              "11000000332200004400000055000000"
              "66");
    // The second member of desc[0] sits at byte 84. Bytes 81 to 83 between the two are not
    // compared.
    EXPECT_EQ(bh.substr(168, 8), "77000000");

    CatExtentRec e{};
    e.file_id = 0x10;
    e.first_block = 0x20;
    e.fork = 1;
    e.n_extents = 2;
    e.ext[0] = {0x30, 0x40};
    e.ext[7] = {0x50, 0x60};
    const std::string eh = hex(&e, sizeof e);
    // Twelve bytes of header come before the extents: two 32-bit numbers, one byte each for fork
    // and n_extents, and two zero bytes.
    EXPECT_EQ(eh.substr(0, 40),
              "100000002000000001020000"
              "3000000040000000");
    // Extents take 8 bytes each, so ext[7] starts at 12 + 7 * 8 = 68, which is character 136.
    EXPECT_EQ(eh.substr(136, 16), "5000000060000000");
    // With no length given, substr runs to the end, so this also fixes the record size: 76 bytes
    // up to here plus 20 zero bytes make 96.
    EXPECT_EQ(eh.substr(152), std::string(40, '0'));

    const CatLocRec loc{0x0102, 0x03};
    EXPECT_EQ(hex(&loc, sizeof loc), "02010000000000000300000000000000");
}

TEST_F(CatStorage, NamesEntriesAreLengthNameAndZero) {
    ASSERT_EQ(cat_->begin(), 0);
    ASSERT_EQ(cat_->file(plain(20, "abc")), 0);
    ASSERT_EQ(cat_->file(plain(21, "")), 0);
    ASSERT_EQ(cat_->end(), 0);
    // "abc" takes five bytes: length 3, the letters and a zero. The empty name still takes two,
    // length 0 and its zero. Both file_bytes results are temporaries that live until the whole
    // expression ends, so the pointer stays valid inside hex.
    EXPECT_EQ(hex(file_bytes("names").data(), file_bytes("names").size()),
              "036162630000"
              "00");
}

// ---- Names ----

TEST_F(CatStorage, NamesStoredCutAndReplacedReadBackBounded) {
    set_slash_replacement(':');
    const std::string long_name(300, 'x');
    std::string accents;
    // Two bytes per character give 300 bytes, past the 255 that a one-byte length can hold.
    for (int i = 0; i < 150; i++) accents += "\xC3\xA9";
    // Over 255 bytes: shortened in the middle on a character boundary, the
    // extension kept, "-<id>" keeping apart names that begin alike.
    struct {
        std::string name;
        // The id suffix and the extension count toward the 255 bytes. For id 33, "-33.jpeg" takes
        // 8, which leaves 247 for the start of the name. With two-byte characters 247 would split
        // one, so the cut falls back to 246 and the stored name has 254 bytes.
        std::string stored;
    } cases[] = {
        {long_name, std::string(252, 'x') + "-30"},
        {"a/b/c", "a:b:c"},
        {"ab", "ab"},
        {std::string(296, 'y') + ".jpeg", std::string(247, 'y') + "-33.jpeg"},
        {accents + ".jpeg", accents.substr(0, 246) + "-34.jpeg"},
        {std::string(296, 'y') + ".jpeg", std::string(247, 'y') + "-35.jpeg"},
    };
    ASSERT_EQ(cat_->begin(), 0);
    // Ids run from 30 in table order, and the expected suffixes "-30", "-33", "-34" and "-35"
    // depend on that. Moving or inserting a row changes them.
    for (size_t i = 0; i < std::size(cases); i++)
        ASSERT_EQ(cat_->file(plain(30 + int64_t(i), cases[i].name.c_str())), 0);
    ASSERT_EQ(cat_->end(), 0);
    const std::string names = file_bytes("names");
    // The cast is needed because char may be signed, in which case 255 would read as -1.
    EXPECT_EQ(uint8_t(names[0]), 255);
    EXPECT_EQ(names[256], '\0');
    size_t entries = 0;
    // The 2 is for the length byte and the closing zero around each stored name.
    for (const auto &c : cases) entries += c.stored.size() + 2;
    EXPECT_EQ(names.size(), entries);

    ASSERT_EQ(cat_open(fs(), CAT_READ_CACHED), 0);
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].stored.substr(0, 8));
        CatKey *k = cat_get_key_by_num(fs(), int64_t(i), 0);
        ASSERT_NE(k, nullptr);
        char buf[256];
        EXPECT_EQ(cat_get_name(fs(), k, buf, sizeof buf), int(cases[i].stored.size()));
        EXPECT_EQ(std::string(buf), cases[i].stored);
        // Hash and prefix are taken from the name as stored, after cutting and slash replacement,
        // not from the name passed in.
        EXPECT_EQ(k->name_hash, str_hash131(cases[i].stored.c_str()));
        char prefix[4] = {};
        // Names shorter than four bytes leave the rest of the prefix zero: "ab" gives 'a', 'b', 0,
        // 0.
        memcpy(prefix, cases[i].stored.data(), std::min<size_t>(4, cases[i].stored.size()));
        EXPECT_EQ(memcmp(k->name_prefix, prefix, 4), 0);
        // A small destination gets a cut copy.
        char small[3];
        // Three bytes hold two characters and the terminator, and the return value is the number
        // of characters copied, not the full length of the name.
        EXPECT_EQ(cat_get_name(fs(), k, small, sizeof small),
                  std::min<int>(2, int(cases[i].stored.size())));
    }
    // An entry cut off by the end of "names" is bounded by it; an offset
    // past it is an error.
    CatKey probe = *cat_get_key_by_num(fs(), 2, 0);
    // The byte at this offset is the last 'g' of the final name, so it is read as a length far
    // larger than what follows. Only the closing zero is left after it, hence a result of 1.
    probe.name_offset = int64_t(names.size()) - 2;  // length byte 2, one byte left
    char buf[256];
    EXPECT_EQ(cat_get_name(fs(), &probe, buf, sizeof buf), 1);
    probe.name_offset = int64_t(names.size());
    EXPECT_EQ(cat_get_name(fs(), &probe, buf, sizeof buf), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(31));
}

TEST_F(CatStorage, MacRomanNamesConvertedForEncodingsOneAndTwo) {
    ASSERT_EQ(cat_->begin(), 0);
    ASSERT_EQ(cat_->file(plain(20, "caf\x8e")), 0);  // e acute in Mac OS Roman
    ASSERT_EQ(cat_->end(), 0);
    ASSERT_EQ(cat_open(fs(), CAT_READ_CACHED), 0);
    CatKey *k = cat_get_key_by_num(fs(), 0, 0);
    ASSERT_NE(k, nullptr);
    struct {
        int32_t encoding;
        const char *expect;
    } cases[] = {{0, "caf\x8e"}, {1, "caf\xc3\xa9"}, {2, "caf\xc3\xa9"}};
    // Conversion happens on reading: the same stored key gives four raw bytes for encoding 0 and
    // five bytes of UTF-8 for 1 and 2, because the accented letter grows from one byte to two.
    for (const auto &c : cases) {
        fs()->name_encoding = c.encoding;
        char buf[256];
        EXPECT_EQ(cat_get_name(fs(), k, buf, sizeof buf), int(strlen(c.expect)));
        EXPECT_STREQ(buf, c.expect);
    }
    // One count per cat_get_name call; opening the catalog and fetching the key add nothing.
    EXPECT_EQ(fs()->name_reads, 3);
}

// ---- Nodes ----

TEST_F(CatStorage, ForkTotalsStartsAndFlagsByKind) {
    // The size, rsrc and start columns go in, the want_ columns are read back from the key. The
    // resource fork row expects the sum of both forks, 10 + 20 = 30. Kind 5 ignores what it was
    // given: size 999 and start 3 come back as 0 and 0 with CK_EMPTY.
    struct {
        const char *what;
        uint8_t kind;
        uint64_t size;
        uint32_t rsrc;
        int64_t start;
        int64_t want_start;
        int64_t want_size;
        uint32_t want_flags;
    } cases[] = {
        {"extent", 1, 1000, 0, 7, 7, 1000, 0},
        {"no extent", 1, 1000, 0, -1, -1, 1000, 0},
        {"empty", 1, 0, 0, -1, -1, 0, CK_EMPTY},
        {"resource fork", 3, 10, 20, 9, 9, 30, CK_RSRC_FORK},
        {"cluster entry", 4, 4096, 0, 40, 40, 4096, 0},
        {"no data", 5, 999, 0, 3, 0, 0, CK_EMPTY},
    };
    ASSERT_EQ(cat_->begin(), 0);
    for (size_t i = 0; i < std::size(cases); i++) {
        SynthFile f = plain(100 + int64_t(i), cases[i].what, cases[i].size, cases[i].start);
        f.kind = cases[i].kind;
        f.rsrc_size = cases[i].rsrc;
        ASSERT_EQ(cat_->file(f), 0);
    }
    ASSERT_EQ(cat_->end(), 0);
    ASSERT_EQ(cat_open(fs(), CAT_READ_CACHED), 0);
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].what);
        CatKey *k = cat_get_key_by_num(fs(), int64_t(i), 0);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->start_block, cases[i].want_start);
        EXPECT_EQ(k->total_size, cases[i].want_size);
        // Other flag bits are masked out, since this test is only about these two.
        EXPECT_EQ(k->flags & (CK_EMPTY | CK_RSRC_FORK), cases[i].want_flags);
        EXPECT_EQ(k->extra_index, int64_t(i));
    }
    EXPECT_EQ(cat_file_count(fs()), 6);
}

TEST_F(CatStorage, BadNodesKeptOnlyWhenAskedAndSuppressedPassesWriteNothing) {
    ASSERT_EQ(cat_->begin(), 0);
    SynthFile bad = plain(20, "bad");
    bad.flags = CK_BAD;
    ASSERT_EQ(cat_->file(bad), 0);
    // Dropping a bad node is not an error: the call above answered 0, and only the key count shows
    // that nothing was written.
    EXPECT_EQ(cat_key_count(fs()), 0);
    fs()->keep_bad_files = 1;
    ASSERT_EQ(cat_->file(bad), 0);
    EXPECT_EQ(cat_key_count(fs()), 1);
    // Either flag alone is enough to suppress the write. The call still answers 0 and the count
    // stays at the one key kept before.
    for (uint32_t flag : {uint32_t(CAT_FLAG_QUICK_PASS), uint32_t(CAT_FLAG_JOURNAL_REPLAY)}) {
        fs()->cat_flags = flag;
        ASSERT_EQ(cat_->file(plain(21, "skipped")), 0);
        EXPECT_EQ(cat_key_count(fs()), 1);
    }
    fs()->cat_flags = 0;
    ASSERT_EQ(cat_->end(), 0);
    // One record in each file shows that skipped nodes leave no extra record behind without a key.
    EXPECT_EQ(file_bytes("keys").size(), sizeof(CatKey));
    EXPECT_EQ(file_bytes("extra").size(), sizeof(CatExtra));
}

TEST_F(CatStorage, CatalogPositionAndTraceStampScannerKeysOnly) {
    ASSERT_EQ(cat_->begin(), 0);
    fs()->cat_loc = 0x5000;
    fs()->cat_grp = 7;
    fs()->trx = 1;
    // Id 22 belongs to the second file only. The parent and position to trace are -5, which
    // neither file has, so b is marked through its id and a stays unmarked.
    fs()->trx_id = 22;
    fs()->trx_pid = -5;
    fs()->trx_date = 0xFFFFFFFF;
    fs()->trx_cat_loc = -5;
    ASSERT_EQ(cat_->file(plain(21, "a")), 0);
    ASSERT_EQ(cat_->file(plain(22, "b")), 0);
    ASSERT_EQ(cat_write_dir(fs(), "made", 0x300000001, 2, 1), 0);
    ASSERT_EQ(cat_->end(), 0);
    ASSERT_EQ(cat_open(fs(), CAT_READ_CACHED), 0);
    // Each lookup passes a different last argument because the three pointers are all used after
    // the last lookup.
    CatKey *a = cat_get_key_by_num(fs(), 0, 1);
    CatKey *b = cat_get_key_by_num(fs(), 1, 2);
    CatKey *d = cat_get_key_by_num(fs(), 2, 3);
    EXPECT_EQ(a->cat_start, 0x5000);
    EXPECT_EQ(a->cat_grp, 7u);
    EXPECT_FALSE(a->flags & CK_TRACED);
    EXPECT_TRUE(b->flags & CK_TRACED);
    // Compares the full flag word, so the folder must carry neither CK_TRACED nor any other bit.
    EXPECT_EQ(d->flags, uint32_t(CK_FOLDER | CK_ENGINE_MADE | CK_MARK));
    // cat_loc is still 0x5000 when this folder is written, but a node made by the engine has no
    // place in the scanned catalog and keeps 0.
    EXPECT_EQ(d->cat_start, 0);
    CatExtra *e = cat_get_extra(fs(), d, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->bsd.file_mode, 0755);
}

TEST_F(CatStorage, AppendModeContinuesAfterTheLastKey) {
    ASSERT_EQ(cat_->begin(), 0);
    ASSERT_EQ(cat_->file(plain(20, "one")), 0);
    ASSERT_EQ(cat_->file(plain(21, "two")), 0);
    ASSERT_EQ(cat_->end(), 0);
    ASSERT_EQ(cat_->begin(CAT_APPEND), 0);
    EXPECT_EQ(cat_open(fs(), CAT_APPEND), 0);  // the same mode again does nothing
    ASSERT_EQ(cat_->file(plain(22, "three")), 0);
    ASSERT_EQ(cat_->end(), 0);
    ASSERT_EQ(cat_open(fs(), CAT_READ_CACHED), 0);
    CatKey *k = cat_get_key_by_num(fs(), 2, 0);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->id, 22);
    // Numbering goes on from the two existing keys, and extra_index advances with it. Reading
    // "three" back below also proves that its name offset counts from the start of the whole
    // "names" file.
    EXPECT_EQ(cat_keynum(fs(), k), 2);
    EXPECT_EQ(k->extra_index, 2);
    char buf[16];
    EXPECT_EQ(cat_get_name(fs(), k, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "three");
    EXPECT_EQ(cat_get_key_by_num(fs(), 3, 0), nullptr);
}

TEST_F(CatStorage, ExtraSlotsHoldTwoRecordsAndReadsPastTheEndFail) {
    ASSERT_EQ(cat_->begin(), 0);
    ASSERT_EQ(cat_->file(plain(20, "a", 111)), 0);
    ASSERT_EQ(cat_->file(plain(21, "b", 222)), 0);
    ASSERT_EQ(cat_->end(), 0);
    ASSERT_EQ(cat_open(fs(), CAT_READ_CACHED), 0);
    // The last argument picks the slot that receives the record. Using 0 and 1 keeps x and y valid
    // side by side; slot 2 is refused further down.
    CatExtra *x = cat_get_extra(fs(), cat_get_key_by_num(fs(), 0, 1), 0);
    CatExtra *y = cat_get_extra(fs(), cat_get_key_by_num(fs(), 1, 2), 1);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_NE(x, y);
    EXPECT_EQ(x->file.data_size, 111u);
    EXPECT_EQ(y->file.data_size, 222u);
    EXPECT_EQ(cat_get_extra(fs(), cat_get_key_by_num(fs(), 0, 1), 2), nullptr);
    CatKey probe = *cat_get_key_by_num(fs(), 1, 0);
    // Index 2 is one past the last record and -1 lies before the first. INT64_MAX / 2 overflows
    // when multiplied by the record size. The last value still fits after multiplying, but adding
    // one more record length would overflow.
    for (int64_t index : {int64_t(2), int64_t(-1), INT64_MAX / 2,
                          INT64_MAX / int64_t(sizeof(CatExtra))}) {
        probe.extra_index = index;
        EXPECT_EQ(cat_get_extra(fs(), &probe, 0), nullptr) << index;
    }
    // A failed read clears the slot it was asked to fill, so the older pointer x now sees zeros.
    // Slot 1 is untouched.
    EXPECT_EQ(x->file.data_size, 0u);  // never stale bytes
    EXPECT_EQ(y->file.data_size, 222u);
}

TEST_F(CatStorage, SpecialKeynumsAndUnknownOnes) {
    ASSERT_EQ(cat_->begin(), 0);
    ASSERT_EQ(cat_->folder(2, 1, "root"), 0);
    ASSERT_EQ(cat_->end(), 0);
    ASSERT_EQ(cat_open(fs(), CAT_READ_CACHED), 0);
    EXPECT_EQ(cat_get_key_by_num(fs(), kCatKnFsRoot, 0), &fs()->fskey);
    // The file system key is not a record of "keys", so it has no number of its own even though
    // kCatKnFsRoot leads to it.
    EXPECT_EQ(cat_keynum(fs(), &fs()->fskey), kCatKnNone);
    char buf[64];
    EXPECT_EQ(cat_get_name(fs(), &fs()->fskey, buf, sizeof buf),
              int(strlen("Macintosh Filesystem")));
    EXPECT_EQ(cat_get_key_by_num(fs(), kCatKnCatalog, 0), nullptr);
    // kCatKnOrphans is an alias: it resolves to whatever key number kn_orphans holds, here the
    // root folder written as key 0.
    fs()->kn_orphans = 0;
    EXPECT_EQ(cat_get_key_by_num(fs(), kCatKnOrphans, 0), cat_get_key_by_num(fs(), 0, 0));
    EXPECT_EQ(cat_get_key_by_num(fs(), kCatKnScan, 0), nullptr);  // no scan
    // Clears what earlier lookups may have recorded, so that error 161 can only come from the next
    // call.
    clear_engine_errors();
    EXPECT_EQ(cat_get_key_by_num(fs(), kCatKnNone, 0), nullptr);
    EXPECT_TRUE(sktest::engine_error_recorded(161));
    EXPECT_EQ(cat_keynum(fs(), nullptr), kCatKnNone);
    EXPECT_TRUE(sktest::engine_error_recorded(86));
    int64_t parent = 0;
    // The catalog holds a single key, so number 5 does not exist. Key 0 does, and the root folder
    // reports no parent rather than an error.
    EXPECT_EQ(cat_node_parent(fs(), 5, &parent), -1);
    EXPECT_TRUE(sktest::engine_error_recorded(261));
    EXPECT_EQ(cat_node_parent(fs(), 0, &parent), 0);
    EXPECT_EQ(parent, kCatKnNone);
    EXPECT_EQ(cat_open(fs(), 6), -15);
    EXPECT_TRUE(sktest::engine_error_recorded(568));
}

// Orders areas by start alone, so areas with equal starts count as equal. It compares instead of
// subtracting because a 64-bit difference may not fit the int32_t result.
int32_t qs_by_start(void *, const void *a, const void *b) {
    const int64_t x = static_cast<const CatQsArea *>(a)->start,
                  y = static_cast<const CatQsArea *>(b)->start;
    return x < y ? -1 : x > y ? 1 : 0;
}

TEST_F(CatStorage, KeysFoundInQuickScanAreasAreFlagged) {
    DataSet *rqs = ds_new_in_dir(fs()->folder, "rqs", DS_REMOVE_EXISTING);
    ASSERT_NE(rqs, nullptr);
    ASSERT_EQ(ds_set_record_size(rqs, int32_t(sizeof(CatQsArea))), 0);
    ds_set_compare(rqs, qs_by_start, nullptr);
    // Each area runs from its start for its length, end excluded: 1000 with 512 covers 1000 to
    // 1511. Two areas share start 4096, so a lookup that stops at the shorter one would miss
    // positions from 4196 on.
    const CatQsArea areas[] = {{1000, 512, 0}, {4096, 100, 0}, {4096, 8192, 0}};
    for (const CatQsArea &a : areas) ASSERT_NE(ds_append(rqs, &a), nullptr);
    ASSERT_EQ(ds_close(rqs), 0);
    fs()->cat_loc_trace = rqs;
    // Positions sit on both sides of each edge. 4196 is just past the 100-byte area but inside the
    // 8192-byte one, and 12288 = 4096 + 8192 is the first position outside both.
    struct {
        int64_t pos;
        bool in;
    } cases[] = {{999, false},  {1000, true}, {1511, true},  {1512, false},
                 {4095, false}, {4196, true}, {12288, false}};
    ASSERT_EQ(cat_->begin(), 0);
    for (size_t i = 0; i < std::size(cases); i++) {
        // The key takes the position current at the moment of writing, so it must be set before
        // each file.
        fs()->cat_loc = cases[i].pos;
        ASSERT_EQ(cat_->file(plain(40 + int64_t(i), "q")), 0);
    }
    ASSERT_EQ(cat_->end(), 0);
    // Detached before ds_free so that fs() never points to a freed data set.
    fs()->cat_loc_trace = nullptr;
    ds_free(&rqs);
    ASSERT_EQ(cat_open(fs(), CAT_READ_CACHED), 0);
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ((cat_get_key_by_num(fs(), int64_t(i), 0)->flags & CK_IN_QS_CAT) != 0, cases[i].in)
            << cases[i].pos;
}

TEST_F(CatStorage, SortedScratchFileReplacesTheKeys) {
    ASSERT_EQ(cat_->begin(), 0);
    ASSERT_EQ(cat_->file(plain(20, "old")), 0);
    ASSERT_EQ(cat_->end(), 0);
    ASSERT_EQ(cat_open(fs(), CAT_READ_CACHED), 0);
    // Reads the old key first, so that a copy held in memory would be noticed if it survived the
    // replacement.
    ASSERT_EQ(cat_get_key_by_num(fs(), 0, 0)->id, 20);
    // Copied by value, since the lookup returns a pointer into the catalog's own storage.
    CatKey replacement = *cat_get_key_by_num(fs(), 0, 0);
    replacement.id = 99;
    char path[1024];
    ASSERT_EQ(tf_numbered_path_into(fs()->folder, 2, path, sizeof path), 0);
    FILE *f = fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    fwrite(&replacement, sizeof replacement, 1, f);
    fclose(f);
    // The scratch file is found by its number, 2, the same one used to build the path. The catalog
    // needs no reopening afterwards: the next lookup returns id 99, and the scratch file is gone
    // from its path.
    ASSERT_EQ(cat_install_sorted_keys(fs(), 2), 0);
    CatKey *k = cat_get_key_by_num(fs(), 0, 0);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->id, 99);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(cat_install_sorted_keys(fs(), 3), -1);  // no such scratch file
}

// ---- Failing writes ----

int32_t failing_write(File *, const void *, int32_t) {
    return -1;
}

TEST_F(CatStorage, FailedWritesAnswerMinusThreeAndKeepTheCount) {
    const char *files[] = {"keys", "extra", "names"};
    for (const char *name : files) {
        SCOPED_TRACE(name);
        char path[1024];
        ASSERT_EQ(tf_path_into(fs()->folder, name, path, sizeof path), 0);
        FileVfOps ops{};
        ops.write = failing_write;
        // Begins a new catalog on each pass, so the count is 1 after the first file whichever file
        // is made to fail.
        ASSERT_EQ(cat_->begin(), 0);
        ASSERT_EQ(cat_->file(plain(20, "first")), 0);
        cat_close(fs());
        // Registered while the catalog is closed, so that the append open below picks up the
        // failing operation. The first key is already on disk by then.
        ASSERT_NE(file_vf_register(path, &ops, nullptr), nullptr);
        ASSERT_EQ(cat_->begin(CAT_APPEND), 0);
        clear_engine_errors();
        EXPECT_EQ(cat_->file(plain(21, "second")), -3);
        EXPECT_EQ(cat_key_count(fs()), 1);
        cat_close(fs());
        // Must come before the catalog is opened again, and before ops goes out of scope at the
        // end of this pass.
        file_vf_unregister(path);
        // Each file has its own error code, which tells which of the three writes failed although
        // the answer is -3 for all.
        const int code = strcmp(name, "keys") == 0 ? 89 : strcmp(name, "extra") == 0 ? 88 : 87;
        EXPECT_TRUE(sktest::engine_error_recorded(code));
        // The catalog stays readable with the key written before.
        ASSERT_EQ(cat_open(fs(), CAT_READ_CACHED), 0);
        CatKey *k = cat_get_key_by_num(fs(), 0, 0);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->id, 20);
        EXPECT_EQ(cat_get_key_by_num(fs(), 1, 0), nullptr);
        cat_close(fs());
    }
}

// ---- Engine-made nodes ----

TEST_F(CatStorage, SynthesizedFoldersTakeTheirIdsAndParents) {
    // The orphans folder is recognized by this name, so it must be set before the "orphans" row is
    // written.
    snprintf(fs()->orphans_name, sizeof fs()->orphans_name, "Orphans");
    ASSERT_EQ(cat_->begin(), 0);
    // A name equal to "Rebuilt" or to orphans_name gets a fixed id; other folders get a new one.
    // The parent 77 is used only with has_parent set and under_root clear, as in "numbered";
    // otherwise the folder goes under id 1. The display text is what gets stored, so "JPEG"
    // becomes "JPEG2".
    struct {
        const char *what;
        int32_t under_root, has_parent;
        const char *name, *display;
        int64_t parent;
        int64_t want_id;  // 0: a new one
        int64_t want_pid;
        const char *want_name;
    } cases[] = {
        {"category", 1, 1, "Images", "Images", 77, 0, 1, "Images"},
        {"rebuilt root", 0, 0, "Rebuilt", "Rebuilt", 0, 0x200000000, 1, "Rebuilt"},
        {"orphans", 0, 0, "Orphans", "Orphans", 0, 0x100000000, 1, "Orphans"},
        {"numbered", 0, 1, "JPEG", "JPEG2", 77, 0, 77, "JPEG2"},
        {"no parent", 0, 0, "Loose", "Loose", 77, 0, 1, "Loose"},
    };
    std::vector<int64_t> ids;
    for (const auto &c : cases) {
        CatSynthFolder f{fs(),      c.under_root, c.has_parent, c.name,
                         c.display, "Rebuilt",    c.parent,     0};
        ASSERT_EQ(cat_synth_dir(&f), 0) << c.what;
        // The last field of the struct starts as 0 and is filled in by cat_synth_dir with the id
        // given to the folder.
        ids.push_back(f.id);
    }
    CatCbrFile cbr{1024, 1024 + 1000, 1, 0, 0x4A504547, 0x3F3F3F3F, 0644, 1700000000, 5000};
    ASSERT_EQ(cat_write_cbr_node(fs(), ids[3], "photo.jpg", &cbr), 0);
    // Without a file system there is nowhere to write, so the call must answer -1.
    CatSynthFolder orphan{nullptr, 0, 0, "x", "x", "", 0, 0};
    EXPECT_EQ(cat_synth_dir(&orphan), -1);
    ASSERT_EQ(cat_->end(), 0);

    ASSERT_EQ(cat_open(fs(), CAT_READ_CACHED), 0);
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].what);
        CatKey *k = cat_get_key_by_num(fs(), int64_t(i), 0);
        ASSERT_NE(k, nullptr);
        if (cases[i].want_id)
            EXPECT_EQ(k->id, cases[i].want_id);
        else
            EXPECT_GT(k->id, 0x200000000);
        EXPECT_EQ(k->id, ids[i]);
        EXPECT_EQ(k->pid, cases[i].want_pid);
        EXPECT_EQ(k->flags, uint32_t(CK_FOLDER | CK_ENGINE_MADE));
        char buf[64];
        cat_get_name(fs(), k, buf, sizeof buf);
        EXPECT_STREQ(buf, cases[i].want_name);
    }
    EXPECT_NE(ids[0], ids[3]);
    // Five folders came first, as keys 0 to 4, so the file is key 5.
    CatKey *f = cat_get_key_by_num(fs(), 5, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->kind, 2);
    EXPECT_EQ(f->pid, ids[3]);
    EXPECT_EQ(f->flags, uint32_t(CK_ENGINE_MADE | CK_GOOD));
    // Byte position 1024 counted in 512-byte blocks is block 2.
    EXPECT_EQ(f->start_block, 2);
    // The size is the end position minus the start, 2024 - 1024.
    EXPECT_EQ(f->total_size, 1000);
    EXPECT_EQ(f->aux, 5000 - 1024);
    EXPECT_EQ(f->modified_date, 1700000000u);
    CatExtra *e = cat_get_extra(fs(), f, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->extent_form & CE_EXTENT_RUN, CE_EXTENT_RUN);
    EXPECT_EQ(e->file.run.start, 2);
    // 1000 bytes do not fit in one 512-byte block, so the run is rounded up to two.
    EXPECT_EQ(e->file.run.length, 2);
    EXPECT_EQ(e->file.data_extents, 1);
    EXPECT_EQ(e->file.type_code, 0x4A504547u);
    EXPECT_EQ(e->bsd.file_mode, 0644);
}

}  // namespace
