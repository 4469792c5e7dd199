// The records the application sends the previewer, byte for byte as the
// application writes them, and the previewer's reading of them.
#include "engine/include/new_file_selection.h"
#include "engine/include/preview_result.h"
#include "previewer/link/preview_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Copies the value's own bytes, in this machine's byte order, with memcpy because the offset need
// not suit T's alignment. The vector is not grown, so at + sizeof v must lie inside it. Callers
// name T because it sets the width: put<int64_t>(b, 24, -2) fills eight bytes, where a plain int
// would fill four.
template <class T>
void put(std::vector<uint8_t> &b, size_t at, T v) {
    memcpy(b.data() + at, &v, sizeof v);
}

// Writes the characters without a terminator. The NUL that ends the text is the zero already in
// the buffer, so the buffer must start zeroed.
void put_text(std::vector<uint8_t> &b, size_t at, const std::string &s) {
    memcpy(b.data() + at, s.data(), s.size());
}

// A selection written by offsets alone, as the other side's layout says.
std::vector<uint8_t> golden_selection() {
    // The last text starts at 1192 and has 1024 bytes, which gives 1192 + 1024 = 2216.
    std::vector<uint8_t> b(2216, 0);
    put<int64_t>(b, 0, 0x0102030405060708);
    put<int32_t>(b, 8, 1);
    put<int32_t>(b, 12, 2);
    put<int64_t>(b, 16, 1572864);
    put<int64_t>(b, 24, -2);
    put<int64_t>(b, 32, 1700000000);
    put_text(b, 40, "photo.jpg");
    // Each offset is the previous one plus that field's length: 40 + 512 = 552, 552 + 512 = 1064,
    // 1064 + 128 = 1192.
    put_text(b, 552, "JPEG image");
    put_text(b, 1064, "JPEG");
    put_text(b, 1192, "/tmp/cache/photo.jpg");
    return b;
}

TEST(PreviewRecords, SelectionMatchesTheApplicationsLayout) {
    const std::vector<uint8_t> golden = golden_selection();
    // The braces zero the record, so the unused tail of each text compares equal to the zeros in
    // the golden bytes.
    NewFileSelection r{};
    r.keyref = 0x0102030405060708;
    r.suspect = 1;
    r.state = 2;
    r.size = 1572864;
    r.rsize = -2;
    r.modified_date = 1700000000;
    nfs_copy_text(r.name, sizeof r.name, "photo.jpg");
    nfs_copy_text(r.kind, sizeof r.kind, "JPEG image");
    nfs_copy_text(r.type, sizeof r.type, "JPEG");
    ASSERT_TRUE(nfs_copy_path(r.cache_path, sizeof r.cache_path, "/tmp/cache/photo.jpg"));
    // Compares whole fields, not just the texts up to their NUL, so stray bytes after a terminator
    // fail too.
    ASSERT_EQ(0, memcmp(golden.data(), &r, sizeof r));

    // Reads the bytes laid out by hand, not r, so the reader is held to the same offsets as the
    // struct.
    const skfp::Selection s = skfp::read_selection(golden.data(), golden.size());
    EXPECT_EQ(0x0102030405060708, s.keyref);
    EXPECT_EQ(1, s.suspect);
    EXPECT_EQ(2, s.state);
    EXPECT_EQ(1572864, s.size);
    EXPECT_EQ(-2, s.rsize);
    EXPECT_EQ(1700000000, s.modified_date);
    EXPECT_EQ("photo.jpg", s.name);
    EXPECT_EQ("JPEG image", s.kind);
    EXPECT_EQ("JPEG", s.type);
    EXPECT_EQ("/tmp/cache/photo.jpg", s.cache_path);
}

TEST(PreviewRecords, ResultMatchesTheApplicationsLayout) {
    // The path starts at 16 and has 1024 bytes, so the record is 1040 long. Bytes 12 to 15 stay
    // zero here and are part of the comparison.
    std::vector<uint8_t> golden(1040, 0);
    put<int64_t>(golden, 0, 42);
    put<int32_t>(golden, 8, 0);
    put_text(golden, 16, "/tmp/cache/42.png");
    PreviewResult r{};
    r.keyref = 42;
    strcpy(r.path, "/tmp/cache/42.png");
    ASSERT_EQ(0, memcmp(golden.data(), &r, sizeof r));
    EXPECT_EQ("/tmp/cache/42.png", skfp::read_result_path(golden.data(), golden.size()).value());
}

TEST(PreviewRecords, SelectionOfAnotherLengthReadsAsZeros) {
    std::vector<uint8_t> b = golden_selection();
    // No data, one byte too few and one byte too many: the length must match exactly, unlike a
    // result record, which may be followed by more data.
    for (size_t n : {size_t(0), size_t(2215), size_t(2217)}) {
        // The bytes that fit are a valid selection, so the length alone must cause the zeros. For
        // 2217 all 2216 good bytes are there, followed by one 0xff.
        std::vector<uint8_t> c(b.begin(), b.begin() + std::min(n, b.size()));
        c.resize(n, 0xff);
        const skfp::Selection s = skfp::read_selection(c.data(), c.size());
        EXPECT_EQ(0, s.keyref) << n;
        EXPECT_TRUE(s.name.empty() && s.kind.empty() && s.type.empty() && s.cache_path.empty()) << n;
    }
    // The length is right here, so the pointer has to be checked on its own before anything is
    // read.
    EXPECT_EQ(0, skfp::read_selection(nullptr, 2216).keyref);
}

TEST(PreviewRecords, TextsStayWithinTheirFields) {
    std::vector<uint8_t> b(2216, 0);
    // No NUL anywhere in the texts: each is cut at its own field.
    memset(b.data() + 40, 'n', 512);
    // Each field has its own letter, so a read that ran past its field would show the neighbour's
    // letter at the end.
    memset(b.data() + 552, 'k', 512);
    memset(b.data() + 1064, 't', 128);
    memset(b.data() + 1192, 'p', 1024);
    skfp::Selection s = skfp::read_selection(b.data(), b.size());
    EXPECT_EQ(std::string(512, 'n'), s.name);
    EXPECT_EQ(std::string(512, 'k'), s.kind);
    EXPECT_EQ(std::string(128, 't'), s.type);
    EXPECT_EQ(std::string(1024, 'p'), s.cache_path);

    // Invalid UTF-8 in a text is replaced, never passed on.
    std::vector<uint8_t> c(2216, 0);
    // The literal is split because "\xfeb" would be read as one longer hex escape. Both 0xff and
    // 0xfe are invalid alone, so two replacement characters are expected.
    put_text(c, 40, "a\xff\xfe" "b");
    // These are the first two bytes of a three-byte sequence. Together they give one replacement
    // character, not one for each byte.
    put_text(c, 552, "\xe2\x82");  // a character cut short
    s = skfp::read_selection(c.data(), c.size());
    EXPECT_EQ("a\xef\xbf\xbd\xef\xbf\xbd" "b", s.name);
    EXPECT_EQ("\xef\xbf\xbd", s.kind);
}

TEST(PreviewRecords, ResultPathsThatAreNotUsed) {
    struct Case {
        const char *what;
        size_t size;
        std::string path;  // "" to leave the field empty
        bool fill;         // no NUL in the field
        bool used;
    } cases[] = {
        {"whole record", 1040, "/a/b.png", false, true},
        {"longer data", 1100, "/a/b.png", false, true},
        {"one byte short", 1039, "/a/b.png", false, false},
        {"empty path", 1040, "", false, false},
        {"relative path", 1040, "a/b.png", false, false},
        {"no end in the field", 1040, "", true, false},
    };
    for (const Case &c : cases) {
        // The buffer has at least 1040 bytes even when the size passed on is 1039, so the writes
        // below stay inside it. The reader is told c.size, not the buffer's length.
        std::vector<uint8_t> b(std::max<size_t>(c.size, 1040), 0);
        // A field full of slashes starts like an absolute path, so the missing NUL is what must
        // get it refused.
        if (c.fill) memset(b.data() + 16, '/', 1024);
        put_text(b, 16, c.path);
        // A refusal must come with a reason, so an empty string after a refused path is a failure.
        std::string why;
        const auto path = skfp::read_result_path(b.data(), c.size, &why);
        EXPECT_EQ(c.used, path.has_value()) << c.what;
        if (path) EXPECT_EQ(c.path, *path) << c.what;
        else EXPECT_FALSE(why.empty()) << c.what;
    }
}

TEST(PreviewRecords, ProtocolsAreTheTables) {
    const sklink::Protocol served = skfp::previewer_protocol();
    for (const char *sel : {"newFileSelection:data:", "previewFileAvailable:", "bring_windows_forward",
                            "hidePreviewWindow", "isPreviewerVisible", "showPreviewWindow:",
                            "updatePreferences:", "canPreviewFileType:", "clearPreviewerFailedPaths"})
        EXPECT_NE(nullptr, served.find(sel)) << sel;
    EXPECT_EQ(nullptr, served.find("set_previewer_proxy:"));
    const sklink::Protocol app = skfp::ui_protocol_for_previewer();
    // Asserted, not expected, because the next line dereferences the result.
    ASSERT_NE(nullptr, app.find("file_data:offset:length:fork:"));
    EXPECT_EQ(sklink::Kind::two_way, app.find("file_data:offset:length:fork:")->kind);
    EXPECT_EQ(sklink::Kind::oneway, app.find("recoverFileForPreviewAsync:")->kind);
    EXPECT_EQ(sklink::Kind::oneway, app.find("quit")->kind);
    // The two tables stay apart: a call the previewer serves must not turn up among those of the
    // application.
    EXPECT_EQ(nullptr, app.find("newFileSelection:data:"));
}

}  // namespace
