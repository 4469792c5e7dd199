/*
 * Pins down the bytes that CBR records and the saved "cbr" block consist of, so that a change of
 * field order, width or padding shows up as a failure. The record tests compare raw memory with
 * literal strings, and the block test saves a scanned pass to an archive and reads its list of
 * items back.
 */
#include "tests/engine/filemodules/cbr/cbr_fixture.h"

#include "engine/foundation/archive/archive.h"
#include "engine/foundation/membuf/membuf.h"

#include <cstring>

namespace {

// Takes the object's memory as it stands, padding included, so T must be a plain record.
template <typename T>
std::string bytes_of(const T &r) {
    return std::string(reinterpret_cast<const char *>(&r), sizeof r);
}

// The expected bytes are little-endian: 0x6A706567, the characters "jpeg", is stored as "gepj".
// Lengths are passed explicitly because the literals contain zero bytes, at which a plain string
// would end.
TEST(CbrRecords, LayoutsAreByteExact) {
    const CbrZeroSpan z = {0x0102030405060708, 0x1112131415161718, 0};
    EXPECT_EQ(bytes_of(z), std::string("\x08\x07\x06\x05\x04\x03\x02\x01"
                                       "\x18\x17\x16\x15\x14\x13\x12\x11",
                                       16) +
                               std::string(8, '\0'));
    const CbrTranslation t = {0x6A706567, 0x6A706732, 0x0102, 0x0304};
    EXPECT_EQ(bytes_of(t), std::string("gepj2gpj\x02\x01\x04\x03", 12));
    CbrFmListEntry e{};
    std::strcpy(e.path, "Images/JPEG");
    e.fm_id = 0x67666D20;
    e.subtype = 7;
    const std::string eb = bytes_of(e);
    EXPECT_EQ(eb.substr(0, 12), std::string("Images/JPEG\0", 12));
    // The path takes up a fixed 256 bytes, so the id starts at offset 256 however short the path
    // is.
    EXPECT_EQ(eb.substr(256), std::string(" mfg\x07\0\0\0", 8));
    const CbrAlignedStart a = {5, 0, 0x20, 0x1000};
    EXPECT_EQ(bytes_of(a), std::string("\x05\0\0\0\0\0\0\0" "\0\0\0\0\0\0\0\0"
                                       "\x20\0\0\0\0\0\0\0" "\0\x10\0\0\0\0\0\0",
                                       32));
}

class CbrBlock : public sktest::CbrTest {};

// The "cbr" block holds exactly these items, in this order, of these sizes.
TEST_F(CbrBlock, TheArchiveBlockHasItsItemsInOrder) {
    sktest::toy_register({.code = "toya", .magic = "TOYA"});
    sktest::CbrPass pass(root_, image("a.img", 8192, {{0, sktest::toy_file("TOYA", 100, "")}}));
    ASSERT_EQ(pass.scan_blocks(), 0);
    ASSERT_EQ(pass.archive_save(path("cbr.arch")), 0);
    MemBuf *items = archive_read_items(path("cbr.arch").c_str());
    ASSERT_NE(items, nullptr);
    std::vector<std::string> got;
    const auto *it = reinterpret_cast<const ArchiveItem *>(items->data);
    for (int32_t i = 0; i < items->count; ++i) {
        std::string s = std::string(it[i].name) + ":" + char(it[i].type);
        if (it[i].type == 'b') s += std::to_string(it[i].size);
        // Only items directly inside the block count; deeper ones are left out.
        if (it[i].depth == 1) got.push_back(s);
    }
    membuf_free(items);
    // Sizes are compared for 'b' items only. The ring, span_cache, takes 102400 bytes, which is
    // 1600 records of the 64 bytes that span has, so a change to the record or to the number of
    // slots shows here.
    const std::vector<std::string> want = {
        "_cbr_archive_start:l", "n_spans:q",   "span:b64", "preselect_array:b16384",
        "_clear:l",             "n_strong_fils:l", "fence:q", "start_bin:b256",
        "bn0:q",                "span_cache:b102400", "sc_r:l", "sc_w:l",
        "i_span:q",             "zspan_start:q", "_cbr_archive_end:l"};
    EXPECT_EQ(got, want);
}

}  // namespace
