#include "engine/foundation/membuf/membuf_io.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/membuf/membuf_text.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path &p, const std::string &bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

std::vector<std::string> line_list(const MemBuf *mb) {
    std::vector<std::string> lines;
    char *const *p = reinterpret_cast<char *const *>(mb->data);
    for (int32_t i = 0; i < mb->count; i++) lines.emplace_back(p[i]);
    return lines;
}

class MemBufFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        clear_engine_errors();
    }
    std::string path(const char *name) const { return (dir.path() / name).string(); }
    sktest::TempDir dir{"skmbio"};
};

}  // namespace

TEST_F(MemBufFiles, ReadLinesSplitsAtEveryKindOfLineEnd) {
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\n\nb", {"a", "", "b"}},
        {"a\n", {"a"}},
        {"a\n\r\r\nb\r\rc", {"a", "", "b", "", "c"}},
        {"\n", {""}},
        {"", {}},
        {"one line, no end", {"one line, no end"}},
        {"x\n\ny\n", {"x", "", "y"}},
    };
    for (const auto &c : cases) {
        write_file(path("lines"), c.text);
        MemBuf *mb = membuf_new();
        ASSERT_EQ(membuf_read_lines(mb, path("lines").c_str()), 0);
        EXPECT_EQ(mb->element_size, 8);
        EXPECT_EQ(line_list(mb), c.lines) << "text: " << c.text;
        membuf_free(mb);
    }
    MemBuf *mb = membuf_new();
    EXPECT_EQ(membuf_read_lines(mb, path("missing").c_str()), -1);
    membuf_free(mb);
}

TEST_F(MemBufFiles, LineReadersWalkThePosition) {
    const std::string text = "abcdef\r\n\nxy";
    MemBuf *mb = membuf_new_str(text.c_str());
    mb->count = int32_t(text.size());  // the NUL is not part of the text

    // Copying: a line longer than the buffer is cut, the position still
    // moves past the whole line; the buffer is not changed.
    char out[4];
    ASSERT_NE(membuf_read_line(mb, out, sizeof out), nullptr);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(mb->position, 8);
    EXPECT_STREQ(membuf_read_line(mb, out, sizeof out), "");
    EXPECT_STREQ(membuf_read_line(mb, out, sizeof out), "xy");
    EXPECT_EQ(membuf_read_line(mb, out, sizeof out), nullptr);
    EXPECT_EQ(std::string(mb->data, size_t(mb->count)), text);
    mb->position = 0;
    EXPECT_EQ(membuf_read_line(mb, out, 0), nullptr);

    // In place: the last line without a line end gets a NUL behind the count.
    std::vector<std::string> lines;
    while (char *line = membuf_next_line(mb)) lines.emplace_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"abcdef", "", "xy"}));
    EXPECT_EQ(mb->position, mb->count);
    membuf_free(mb);

    // A full buffer grows by the NUL of its last line.
    MemBuf *full = membuf_alloc(8, 8);
    membuf_append(full, "12345678", 8);
    ASSERT_EQ(full->capacity, 8);
    EXPECT_STREQ(membuf_next_line(full), "12345678");
    EXPECT_GT(full->capacity, 8);
    membuf_free(full);
}

TEST_F(MemBufFiles, WholeFileReadAndWriteRoundTrip) {
    std::string bytes;
    for (int i = 0; i < 70000; i++) bytes += char(i * 31 + (i >> 8));
    MemBuf *out = membuf_new();
    membuf_append(out, bytes.data(), int32_t(bytes.size()));
    ASSERT_EQ(membuf_write_file(out, path("data").c_str(), 0640), 0);
    struct stat st;
    ASSERT_EQ(stat(path("data").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, off_t(bytes.size()));
    membuf_free(out);

    MemBuf *in = membuf_new_read_file(path("data").c_str());
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(std::string(in->data, size_t(in->count)), bytes);
    EXPECT_EQ(in->data[in->count], 0);
    EXPECT_EQ(in->position, 0);
    membuf_free(in);

    MemBuf *joined = membuf_alloc_read_file_in_dir(dir.path().c_str(), "data");
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(joined->count, int32_t(bytes.size()));
    membuf_free(joined);
    EXPECT_EQ(engine_error_count(), 0);
}

TEST_F(MemBufFiles, WriteFileCountsRecordsAndReportsFailure) {
    MemBuf *mb = membuf_new();
    mb->element_size = 16;
    for (int i = 0; i < 3; i++) {
        char rec[16];
        memset(rec, 'a' + i, sizeof rec);
        membuf_push(mb, rec);
    }
    ASSERT_EQ(membuf_write_file(mb, path("records").c_str(), 0600), 0);
    EXPECT_EQ(sktest::read_file(path("records")),
              std::string(16, 'a') + std::string(16, 'b') + std::string(16, 'c'));

    // Reading it back with a record size counts whole records.
    MemBuf *in = membuf_new();
    in->element_size = 16;
    ASSERT_EQ(membuf_read_file(in, path("records").c_str()), 0);
    EXPECT_EQ(in->count, 3);
    membuf_free(in);

    EXPECT_EQ(membuf_write_file(mb, path("no/such/dir/file").c_str(), 0600), -1);
    // A full device takes the open but not the bytes.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(membuf_write_file(mb, "/dev/full", 0600), -1);
    }
    membuf_free(mb);
}

TEST_F(MemBufFiles, ReadFileEdges) {
    write_file(path("empty"), "");
    MemBuf *mb = membuf_new();
    membuf_append_str(mb, "old contents");
    ASSERT_EQ(membuf_read_file(mb, path("empty").c_str()), 0);
    EXPECT_EQ(mb->count, 0);
    EXPECT_EQ(mb->data[0], 0);

    // A limit reads only its part and tells of the short read.
    write_file(path("big"), std::string(1000, 'z'));
    mb->limit = 100;
    ASSERT_EQ(membuf_read_file(mb, path("big").c_str()), 0);
    EXPECT_EQ(mb->count, 100);
    EXPECT_EQ(mb->data[100], 0);
    EXPECT_STREQ(engine_errors_string_or_null(), "[387]");
    mb->limit = 0;

    EXPECT_EQ(membuf_read_file(mb, path("missing").c_str()), -1);
    EXPECT_EQ(membuf_new_read_file(path("missing").c_str()), nullptr);
    EXPECT_EQ(membuf_read_file(mb, dir.path().c_str()), -1);
    membuf_free(mb);
}

TEST_F(MemBufFiles, PiecesAndRecordsFromAFile) {
    write_file(path("recs"), "AAAABBBBCC");
    File *f = file_open(path("recs").c_str(), "r", FILE_TYPE_FD);
    ASSERT_NE(f, nullptr);
    MemBuf *mb = membuf_new();
    mb->element_size = 4;
    char *first = static_cast<char *>(membuf_read_element(mb, f));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first, 4), "AAAA");
    EXPECT_NE(membuf_read_element(mb, f), nullptr);
    // Two bytes are left: no third record.
    EXPECT_EQ(membuf_read_element(mb, f), nullptr);
    EXPECT_EQ(mb->count, 2);
    membuf_free(mb);

    ASSERT_EQ(file_seek_to(f, 0), 0);
    MemBuf *piece = membuf_new_from_file(f, 6);
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(std::string(piece->data, size_t(piece->count)), "AAAABB");
    EXPECT_EQ(membuf_append_from_file(piece, f, 100), 4);
    EXPECT_EQ(std::string(piece->data, size_t(piece->count)), "AAAABBBBCC");
    EXPECT_EQ(membuf_append_from_file(piece, f, 100), 0);
    membuf_free(piece);
    file_free(&f);

    // A failed read gives no buffer at all.
    File *wo = file_open(path("wo").c_str(), "w", FILE_TYPE_FD);
    ASSERT_NE(wo, nullptr);
    EXPECT_EQ(membuf_new_from_file(wo, 10), nullptr);
    file_free(&wo);
}

TEST_F(MemBufFiles, MappedBufferGrowsTheFileAndIsCutToItsUsedPart) {
    write_file(path("map"), "head");
    MemBuf *mb = membuf_new_map_path(path("map").c_str(), "r+");
    ASSERT_NE(mb, nullptr);
    EXPECT_TRUE(mb->flags & MEMBUF_MAPPED);
    EXPECT_TRUE(mb->flags & MEMBUF_OWNS_FILE);
    EXPECT_EQ(mb->count, 4);
    EXPECT_EQ(mb->quantum % sysconf(_SC_PAGESIZE), 0);

    // Growing past the first page and well beyond: the file follows.
    std::string tail(3 * 4096 + 123, 0);
    for (size_t i = 0; i < tail.size(); i++) tail[i] = char('a' + i % 26);
    ASSERT_NE(membuf_append(mb, tail.data(), int32_t(tail.size())), nullptr);
    EXPECT_GE(mb->capacity, mb->count);
    struct stat st;
    ASSERT_EQ(stat(path("map").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, mb->capacity);
    EXPECT_GT(st.st_size, off_t(4 + tail.size()));

    membuf_free(mb);
    EXPECT_EQ(sktest::read_file(path("map")), "head" + tail);

    // A caller's writable File is cut to the records in use and stays open.
    write_file(path("records"), "0123456789");
    File *f = file_open(path("records").c_str(), "r+", FILE_TYPE_FD);
    ASSERT_NE(f, nullptr);
    MemBuf *recs = membuf_new();
    recs->element_size = 3;
    ASSERT_EQ(membuf_map_file(recs, f), 0);
    EXPECT_EQ(recs->count, 3);
    recs->data[0] = 'X';
    recs->count = 2;
    membuf_free(recs);
    EXPECT_EQ(sktest::read_file(path("records")), "X12345");
    EXPECT_TRUE(file_is_open(f));
    file_free(&f);
    EXPECT_EQ(engine_error_count(), 0);
}

TEST_F(MemBufFiles, MappingsOfEmptyAndReadOnlyFiles) {
    // An empty file is mapped on its first growth.
    write_file(path("empty"), "");
    MemBuf *mb = membuf_alloc(0, 0);
    ASSERT_EQ(membuf_map_path(mb, path("empty").c_str(), "r+"), 0);
    EXPECT_EQ(mb->count, 0);
    ASSERT_NE(membuf_append_str(mb, "grown"), nullptr);
    membuf_unmap(mb);
    EXPECT_FALSE(mb->flags & (MEMBUF_MAPPED | MEMBUF_OWNS_FILE));
    EXPECT_EQ(mb->file, nullptr);
    membuf_free(mb);
    EXPECT_EQ(sktest::read_file(path("empty")), std::string("grown", 6));

    // A read-only mapping shows the file, cannot grow and leaves it alone.
    write_file(path("ro"), "fixed");
    File *f = file_open(path("ro").c_str(), "r", FILE_TYPE_FD);
    ASSERT_NE(f, nullptr);
    MemBuf *ro = membuf_new();
    ASSERT_EQ(membuf_map_file(ro, f), 0);
    EXPECT_EQ(std::string(ro->data, size_t(ro->count)), "fixed");
    EXPECT_EQ(membuf_append(ro, "!", 1), nullptr);
    ro->count = 2;
    membuf_free(ro);  // the File is the caller's
    EXPECT_EQ(sktest::read_file(path("ro")), "fixed");
    EXPECT_TRUE(file_is_open(f));
    file_free(&f);

    EXPECT_EQ(membuf_new_map_path(path("missing").c_str(), "r"), nullptr);
}

TEST_F(MemBufFiles, PlistStringsFillSlotsInKeyOrder) {
    write_file(path("Info.plist"),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "\t<key>CFBundleShortVersionString</key>\n\t<string>4.0.2</string>\n"
               "\t<key>CFBundleVersionX</key>\n\t<string>wrong</string>\n"
               "\t<key>CFBundle</key>\n\t<string>wrong too</string>\n"
               "\t<key>CFBundleVersion</key>\n\t<string>1234</string>\n"
               "\t<key>Size</key>\n\t<integer>17</integer>\n\t<integer>18</integer>\n"
               "\t<key>Name</key>\n\t<string>first</string>\n\t<string> second &amp; </string>\n"
               "\t<key>Nested</key>\n\t<dict>\n\t\t<string>not a value</string>\n\t</dict>\n"
               "</dict>\n</plist>\n");
    const char *keys[] = {"CFBundleVersion", "CFBundleShortVersionString", "Missing",
                          "Size",            "Name",                       "Nested"};
    MemBuf *mb = membuf_new();
    ASSERT_EQ(membuf_read_plist_strings(mb, path("Info.plist").c_str(), keys, 6), 0);
    ASSERT_EQ(mb->count, 6);
    ASSERT_EQ(mb->element_size, 8);
    char **slot = reinterpret_cast<char **>(mb->data);
    EXPECT_STREQ(slot[0], "1234");
    EXPECT_STREQ(slot[1], "4.0.2");
    EXPECT_EQ(slot[2], nullptr);
    EXPECT_STREQ(slot[3], "17");  // a later integer does not replace
    EXPECT_STREQ(slot[4], " second &amp; ");  // a later string does, as it stands
    EXPECT_EQ(slot[5], nullptr);
    for (int i : {0, 1, 3, 4}) {
        EXPECT_GE(slot[i], mb->data);
        EXPECT_LT(slot[i], mb->data + mb->capacity);
    }
    membuf_free(mb);

    MemBuf *v = membuf_new_plist_strings(path("Info.plist").c_str(), "CFBundleVersion",
                                         "CFBundleShortVersionString", nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(reinterpret_cast<char **>(v->data)[0], "1234");
    EXPECT_STREQ(reinterpret_cast<char **>(v->data)[1], "4.0.2");
    membuf_free(v);
    EXPECT_EQ(membuf_new_plist_strings(path("none").c_str(), "CFBundleVersion", nullptr), nullptr);
}

TEST_F(MemBufFiles, StdinLineWithAndWithoutLineFeed) {
    write_file(path("input"), "first line\nlast");
    ASSERT_NE(freopen(path("input").c_str(), "r", stdin), nullptr);
    MemBuf *mb = membuf_new_stdin_line();
    EXPECT_EQ(mb->count, 11);  // with its counted NUL
    EXPECT_STREQ(mb->data, "first line");
    EXPECT_EQ(membuf_read_stdin_line(mb), -1);
    EXPECT_EQ(std::string(mb->data, size_t(mb->count)), "last");
    membuf_free(mb);
    ASSERT_NE(freopen("/dev/null", "r", stdin), nullptr);
}
