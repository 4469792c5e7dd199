/*
 * Checks that a file's Finder type and creator codes are written to and read back from an
 * AppleDouble companion, a second file beside it whose name starts with "._". The helpers assemble
 * and decode companions byte by byte in big-endian order, so the expected layout is stated here
 * and not taken from the calls under test. Each fixture test gets its own directory with a data
 * file and no companion yet; it may plant one, then calls the setter and getter and looks at the
 * bytes on disk. Refused calls must leave whatever was there unchanged.
 */
#include "engine/foundation/misc/finder_info.h"
#include "engine/foundation/misc/fourcc.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_all(const std::string &path, const Bytes &b) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a test reads it again.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), b.size());
}

void put32(Bytes &b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// The companion recovery writes for a resource fork: one entry {2, 38, n}.
Bytes rsrc_companion(const Bytes &fork) {
    Bytes b;
    put32(b, 0x00051607);
    put32(b, 0x00020000);
    const char filler[] = "Mac OS X        ";
    // Sixteen bytes leave out the literal's own NUL, since the filler field has no terminator.
    b.insert(b.end(), filler, filler + 16);
    b.push_back(0);
    b.push_back(1);
    put32(b, 2);
    // The data starts behind 4 + 4 + 16 + 2 = 26 header bytes and one 12-byte entry.
    put32(b, 38);
    put32(b, uint32_t(fork.size()));
    b.insert(b.end(), fork.begin(), fork.end());
    return b;
}

uint32_t be32(const Bytes &b, size_t at) {
    // Reads four bytes without a bounds check, so callers assert the size of the companion first.
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

class FinderInfo : public ::testing::Test {
  protected:
    // Must stay ahead of the two paths: members are initialized in declaration order and both
    // paths are built from it.
    sktest::TempDir t;
    std::string file = (t.path() / "Letter.txt").string(),
                companion = (t.path() / "._Letter.txt").string();
    void SetUp() override { std::ofstream(file) << "data"; }
};

TEST_F(FinderInfo, NewCompanionHoldsTypeAndCreator) {
    uint8_t info[FINDER_INFO_SIZE];
    ASSERT_EQ(path_get_finder_info(file.c_str(), info), 0);  // none yet: zeros
    EXPECT_EQ(std::count(info, info + FINDER_INFO_SIZE, 0), FINDER_INFO_SIZE);

    ASSERT_EQ(
        path_set_finder_info(file.c_str(), fourcc_from_text("TEXT"), fourcc_from_text("ttxt")), 0);
    Bytes b = read_all(companion);
    // Header, one table entry and the 32 bytes of Finder information: 70 in all, with the
    // information starting at 38.
    ASSERT_EQ(b.size(), 26u + 12 + 32);
    EXPECT_EQ(be32(b, 0), 0x00051607u);
    EXPECT_EQ(be32(b, 4), 0x00020000u);
    EXPECT_EQ(memcmp(b.data() + 8, "Mac OS X        ", 16), 0);
    EXPECT_EQ(b[24] << 8 | b[25], 1);
    EXPECT_EQ(be32(b, 26), 9u);
    EXPECT_EQ(be32(b, 30), 38u);
    EXPECT_EQ(be32(b, 34), 32u);
    EXPECT_EQ(memcmp(b.data() + 38, "TEXTttxt", 8), 0);

    ASSERT_EQ(path_get_finder_info(file.c_str(), info), 0);
    EXPECT_EQ(memcmp(info, "TEXTttxt", 8), 0);
    EXPECT_EQ(std::count(info + 8, info + FINDER_INFO_SIZE, 0), FINDER_INFO_SIZE - 8);
    EXPECT_EQ(read_all(file), (Bytes{'d', 'a', 't', 'a'}));  // the file itself untouched

    // Setting again changes only the codes; the rest of the information stays.
    Bytes patched = read_all(companion);
    // The first byte behind the two four-character codes. The setter must carry it over, so it has
    // to read the old information and not write a fresh block.
    patched[38 + 8] = 0x40;  // Finder flags
    write_all(companion, patched);
    ASSERT_EQ(
        path_set_finder_info(file.c_str(), fourcc_from_text("PDF "), fourcc_from_text("prvw")), 0);
    ASSERT_EQ(path_get_finder_info(file.c_str(), info), 0);
    EXPECT_EQ(memcmp(info, "PDF prvw", 8), 0);
    EXPECT_EQ(info[8], 0x40);
}

TEST_F(FinderInfo, ResourceForkEntryIsKept) {
    Bytes fork(100);
    for (size_t i = 0; i < fork.size(); ++i) fork[i] = uint8_t(i * 7);
    write_all(companion, rsrc_companion(fork));
    ASSERT_EQ(chmod(companion.c_str(), 0640), 0);

    ASSERT_EQ(
        path_set_finder_info(file.c_str(), fourcc_from_text("APPL"), fourcc_from_text("????")), 0);
    Bytes b = read_all(companion);
    // The second entry lengthens the table to byte 50, so the fork can't stay at 38 and has to
    // move. That is why the checks below find both blocks through their table offsets.
    ASSERT_EQ(b.size(), 26u + 2 * 12 + 32 + 100);
    EXPECT_EQ(b[25], 2);
    struct Entry {
        uint32_t id, offset, length;
    };
    Entry e[2];
    for (int i = 0; i < 2; ++i)
        e[i] = {be32(b, 26 + 12 * i), be32(b, 30 + 12 * i), be32(b, 34 + 12 * i)};
    EXPECT_EQ(e[0].id, 9u);
    EXPECT_EQ(e[1].id, 2u);
    EXPECT_EQ(e[1].length, 100u);
    EXPECT_EQ(Bytes(b.begin() + e[1].offset, b.begin() + e[1].offset + 100), fork);
    EXPECT_EQ(memcmp(b.data() + e[0].offset, "APPL????", 8), 0);
    struct stat st;
    ASSERT_EQ(stat(companion.c_str(), &st), 0);
    // 0640 is set beforehand so that a replaced companion with default permissions would be
    // noticed.
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the old companion's mode

    uint8_t info[FINDER_INFO_SIZE];
    ASSERT_EQ(path_get_finder_info(file.c_str(), info), 0);
    EXPECT_EQ(memcmp(info, "APPL????", 8), 0);
}

TEST_F(FinderInfo, RefusesOtherKindsAndDamagedCompanions) {
    uint8_t info[FINDER_INFO_SIZE];
    const std::string dir = (t.path() / "Folder").string(), link = (t.path() / "link").string();
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    // The link points to a perfectly usable file, so its refusal shows that links are not
    // followed.
    for (const std::string &p : {dir, link, (t.path() / "none").string()}) {
        EXPECT_EQ(path_set_finder_info(p.c_str(), 1, 2), -1) << p;
        EXPECT_EQ(path_get_finder_info(p.c_str(), info), -1) << p;
    }
    EXPECT_EQ(access(((t.path() / "._Folder").string()).c_str(), F_OK), -1);

    struct Case {
        const char *what;
        Bytes bytes;
    };
    Bytes bad_magic = rsrc_companion(Bytes(10));
    bad_magic[3] = 0;
    Bytes past_end = rsrc_companion(Bytes(10));
    past_end.resize(past_end.size() - 1);  // the fork entry runs past the end
    // Entries written in place must not reach the table or another entry.
    Bytes over_table = rsrc_companion(Bytes(40));
    // Byte 33 is the low byte of the entry's offset. The range 10 to 50 still lies inside the
    // 78-byte file, so a check against the file size alone would accept it.
    over_table[33] = 10;  // the fork from byte 10 on
    Bytes overlapping;
    put32(overlapping, 0x00051607);
    put32(overlapping, 0x00020000);
    overlapping.insert(overlapping.end(), 16, ' ');
    overlapping.push_back(0);
    overlapping.push_back(2);
    // Two entries of id, offset and length: the first covers bytes 50 to 81, the second 70 to 89.
    // Both clear the table and end within the 90 bytes, leaving the shared bytes 70 to 81 as the
    // only fault.
    for (uint32_t v : {9u, 50u, 32u, 2u, 70u, 20u}) put32(overlapping, v);
    overlapping.resize(90, 0x55);
    const Case cases[] = {{"magic", bad_magic},           {"short entry", past_end},
                          {"tiny", Bytes(5, 0)},          {"entry over the table", over_table},
                          {"entries overlap", overlapping}};
    for (const Case &c : cases) {
        write_all(companion, c.bytes);
        EXPECT_EQ(path_set_finder_info(file.c_str(), 1, 2), -1) << c.what;
        EXPECT_EQ(path_get_finder_info(file.c_str(), info), -1) << c.what;
        EXPECT_EQ(read_all(companion), c.bytes) << c.what;  // left as it was
    }

    // A planted link in place of the companion is not written through.
    ASSERT_EQ(unlink(companion.c_str()), 0);
    const std::string victim = (t.path() / "victim").string();
    std::ofstream(victim) << "keep";
    ASSERT_EQ(symlink(victim.c_str(), companion.c_str()), 0);
    EXPECT_EQ(path_set_finder_info(file.c_str(), 1, 2), -1);
    EXPECT_EQ(read_all(victim), (Bytes{'k', 'e', 'e', 'p'}));
}

TEST(AppleDoublePath, BesideTheFile) {
    char buf[64];
    ASSERT_EQ(appledouble_path("/a/b/name.txt", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/a/b/._name.txt");
    ASSERT_EQ(appledouble_path("name", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "._name");
    char small[8];
    // The full result needs 15 characters and a NUL; with eight bytes the call fails instead of
    // returning a shortened path.
    EXPECT_EQ(appledouble_path("/a/b/name.txt", small, sizeof small), -1);
}

}  // namespace
