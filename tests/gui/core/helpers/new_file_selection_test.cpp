// The selection record the previewer reads: its layout byte for byte, and
// texts cut on a character boundary.
#include "engine/include/new_file_selection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Every byte of the record as it lies in memory, so comparing with the golden bytes checks the
// total size as well as each offset.
std::vector<uint8_t> bytes_of(const NewFileSelection &r) {
    const auto *p = reinterpret_cast<const uint8_t *>(&r);
    return {p, p + sizeof r};
}

// Writes the low byte first: value 1 at offset 8 with width 4 gives 01 00 00 00 in bytes 8 to 11.
// The caller keeps at + width within b.
void put_le(std::vector<uint8_t> &b, size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; i++) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

TEST(NewFileSelectionTest, GoldenLayout) {
    NewFileSelection r{};
    r.keyref = 0x0102030405060708;
    r.suspect = 1;
    r.state = 2;
    // Above 4294967295, so a field of 32 bits could not hold it.
    r.size = 5000000000;
    // Widened with its sign, -2 has the upper four bytes all ff, as the golden bytes at 24 expect.
    r.rsize = int64_t(int32_t(-2));
    r.modified_date = 1700000000;
    nfs_copy_text(r.name, sizeof r.name, "photo.jpg");
    nfs_copy_text(r.kind, sizeof r.kind, "JPEG image");
    nfs_copy_text(r.type, sizeof r.type, "JPEG");
    ASSERT_TRUE(nfs_copy_path(r.cache_path, sizeof r.cache_path, "/w/p/4"));

    std::vector<uint8_t> golden(2216, 0);
    put_le(golden, 0, 0x0102030405060708, 8);
    put_le(golden, 8, 1, 4);
    put_le(golden, 12, 2, 4);
    put_le(golden, 16, 5000000000, 8);
    put_le(golden, 24, 0xfffffffffffffffe, 8);
    put_le(golden, 32, 1700000000, 8);
    // Copies no NUL; the zeros already in golden stand for it and for the rest of the field.
    auto text = [&](size_t at, const char *s) { memcpy(golden.data() + at, s, strlen(s)); };
    text(40, "photo.jpg");
    text(552, "JPEG image");
    text(1064, "JPEG");
    text(1192, "/w/p/4");
    EXPECT_EQ(bytes_of(r), golden);
}

TEST(NewFileSelectionTest, TextsAreCutOnACharacterBoundary) {
    struct Case {
        std::string text;
        size_t kept;  // bytes before the NUL
    };
    const std::string e_acute = "\xc3\xa9";       // 2 bytes
    const std::string euro = "\xe2\x82\xac";      // 3 bytes
    const std::string face = "\xf0\x9f\x98\x80";  // 4 bytes
    std::string twos;
    // A name keeps at most 511 bytes and a NUL. Here 511 would split a pair, so 510 stay; in mixed
    // the euro sign takes bytes 509 to 511, so all of it goes and 509 stay.
    for (int i = 0; i < 300; i++) twos += e_acute;  // 600 bytes, 511 falls inside a character
    std::string mixed = std::string(509, 'a') + euro + std::string(88, 'b');  // 600
    std::string fours = std::string(510, 'a') + face + std::string(86, 'c');  // 600
    const Case cases[] = {
        {std::string(600, 'x'), 511},
        {twos, 510},
        {mixed, 509},
        {fours, 510},
        {std::string(511, 'y'), 511},
        {std::string(510, 'y') + e_acute, 510},
        {"short " + euro, 9},
        {"", 0},
    };
    for (const Case &c : cases) {
        NewFileSelection r{};
        // Filled with a nonzero byte, so the zeros checked below must come from the copy, which
        // clears the field to its end.
        memset(r.name, 0x55, sizeof r.name);
        nfs_copy_text(r.name, sizeof r.name, c.text);
        EXPECT_EQ(strnlen(r.name, sizeof r.name), c.kept) << c.text.size();
        EXPECT_EQ(std::string(r.name, c.kept), c.text.substr(0, c.kept));
        for (size_t i = c.kept; i < sizeof r.name; i++) ASSERT_EQ(r.name[i], 0) << i;
    }
    // The type field has its own, smaller cap.
    NewFileSelection r{};
    // The field has 128 bytes, 127 for text; the two-byte character would end at 128, so it is
    // dropped whole.
    nfs_copy_text(r.type, sizeof r.type, std::string(126, 't') + e_acute);
    EXPECT_EQ(strnlen(r.type, sizeof r.type), 126u);
}

TEST(NewFileSelectionTest, APathIsNeverCut) {
    NewFileSelection r{};
    EXPECT_TRUE(nfs_copy_path(r.cache_path, sizeof r.cache_path, std::string(1023, 'p')));
    EXPECT_EQ(strnlen(r.cache_path, sizeof r.cache_path), 1023u);
    // 1023 bytes and a NUL fill the field; one more is refused, and the path stored before is
    // cleared.
    EXPECT_FALSE(nfs_copy_path(r.cache_path, sizeof r.cache_path, std::string(1024, 'p')));
    EXPECT_EQ(r.cache_path[0], 0);
    EXPECT_FALSE(nfs_copy_path(r.cache_path, sizeof r.cache_path, std::string("/a\0b", 4)));
    EXPECT_EQ(r.cache_path[0], 0);
}

}  // namespace
