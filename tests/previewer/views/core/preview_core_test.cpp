// Kinds, failed paths, hex pages and the bounded text and property-list reads.
#include "previewer/views/preview_core.h"

#include "engine/foundation/misc/finder_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// mkdtemp replaces the X's in place, so the template is a writable array and not a literal. The
// result points into that array and is copied into the path before it goes. On failure the test is
// marked failed and an empty path returned. Callers remove the folder themselves.
fs::path fresh_dir() {
    char tmpl[] = "/tmp/skfp_core_XXXXXX";
    const char *d = mkdtemp(tmpl);
    EXPECT_NE(d, nullptr);
    return d ? fs::path(d) : fs::path();
}

// The stream is a temporary that closes at the end of the statement, so the file is complete for
// the next call. Binary mode and an explicit size keep NULs and line ends as given.
void write(const fs::path &p, const std::string &bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Packs four characters with the first in the top byte: "JPEG" becomes 0x4A504547. The uint8_t
// casts stop a character above 0x7F from spreading its sign over the other bytes. The string needs
// at least four characters.
uint32_t code(const char *c) {
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint8_t(c[3]);
}

// The caller supplies the image and movie types. The quoted entries are HFS types, written with
// their quotes just as hfs_type_of_file returns them, so one lookup serves both extensions and HFS
// types.
skfp::KindTables tables() {
    skfp::KindTables t;
    t.image_types = {"jpg", "jpeg", "png", "'JPEG'", "'PNGf'"};
    t.movie_types = {"mp4", "mov", "wav"};
    return t;
}

TEST(PreviewKinds, TableOfTypes) {
    // An unknown or empty type gives 0. The pdf, document and text types are not in tables(), so
    // they must be known to determine_file_type itself.
    const struct {
        const char *type;
        int kind;
    } cases[] = {{"pdf", 4}, {"jpg", 2}, {"'JPEG'", 2}, {"mp4", 3}, {"doc", 5}, {"docx", 5},
                 {"webarchive", 5}, {"rtf", 1}, {"odt", 1}, {"plist", 1}, {"scpt", 1}, {"SCPT", 1},
                 {"xyz", 0}, {"", 0}};
    for (const auto &c : cases) EXPECT_EQ(skfp::determine_file_type(c.type, tables()), c.kind) << c.type;
    // The sizes are pinned so that an entry added to or dropped from a list fails here even if no
    // row above names it.
    EXPECT_EQ(skfp::text_file_types().size(), 25u);
    EXPECT_EQ(skfp::quicklook_file_types().size(), 21u);
}

TEST(PreviewKinds, ExtensionLowerCasedThenHfsType) {
    const fs::path dir = fresh_dir();
    write(dir / "Report.PDF", "%PDF-1.4\n");
    // There is no extension, so the kind has to come from the HFS type set below. The file "other"
    // has neither and must give 0.
    write(dir / "photo", "\xFF\xD8\xFF");
    write(dir / "other", "abc");
    write(dir / "both.txt", "abc");
    ASSERT_EQ(path_set_finder_info((dir / "photo").c_str(), code("JPEG"), code("8BIM")), 0);
    ASSERT_EQ(path_set_finder_info((dir / "both.txt").c_str(), code("JPEG"), code("8BIM")), 0);
    EXPECT_EQ(skfp::file_kind((dir / "Report.PDF").string(), tables()), 4);
    EXPECT_EQ(skfp::hfs_type_of_file((dir / "photo").string()), "'JPEG'");
    EXPECT_EQ(skfp::file_kind((dir / "photo").string(), tables()), 2);
    EXPECT_EQ(skfp::hfs_type_of_file((dir / "other").string()), "");
    EXPECT_EQ(skfp::file_kind((dir / "other").string(), tables()), 0);
    // The extension wins over the companion.
    EXPECT_EQ(skfp::file_kind((dir / "both.txt").string(), tables()), 1);
    // A leading dot does not start an extension, and a dot in a folder's name does not count. Of
    // several suffixes the last one is taken, in lower case.
    EXPECT_EQ(skfp::lower_extension("/a.b/.hidden"), "");
    EXPECT_EQ(skfp::lower_extension("/a.b/c"), "");
    EXPECT_EQ(skfp::lower_extension("x.Tar.GZ"), "gz");
    fs::remove_all(dir);
}

TEST(PreviewKinds, FailedPathsAreKeptUntilCleared) {
    skfp::FailedPaths f;
    f.add("/a");
    // Adding the same path twice keeps one entry, as the size below shows.
    f.add("/a");
    EXPECT_TRUE(f.contains("/a"));
    EXPECT_FALSE(f.contains("/b"));
    EXPECT_EQ(f.size(), 1u);
    f.clear();
    EXPECT_FALSE(f.contains("/a"));
}

TEST(HexPage, Goldens) {
    // The bytes are 'A' to 'T'. The one at index 17 becomes a newline, which must show as 0A in
    // the hex column and as a dot in the text column, or it would break the row.
    std::string data(20, '\0');
    for (int i = 0; i < 20; ++i) data[size_t(i)] = char('A' + i);
    data[17] = '\n';
    const auto *p = reinterpret_cast<const uint8_t *>(data.data());
    // The last row holds 4 bytes of 16. A missing byte is padded with three spaces, and with four
    // where it ends a group of eight: 3 * 3 + 4 + 3 * 7 + 4 = 38 spaces. A short last row has no
    // newline.
    EXPECT_EQ(skfp::hex_page(p, 20, 512),
              "00000200: 41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50 ABCDEFGHIJKLMNOP\n"
              "00000210: 51 0A 53 54 " + std::string(3 * 3 + 4 + 3 * 7 + 4, ' ') + "Q.ST");
    EXPECT_EQ(skfp::hex_page(p, 0, 512), "");
    EXPECT_EQ(skfp::hex_page(p, 20, 0xABCDEF00).substr(0, 10), "ABCDEF00: ");
    EXPECT_EQ(skfp::hex_page(p, 20, 0xABCDEF00).substr(76, 10), "abcdef10: ");

    std::string page(512, '\0');
    for (size_t i = 0; i < page.size(); ++i) page[i] = char(i);
    // The length passed is 600 but the buffer holds 512 bytes, so hex_page must stop at 512 by
    // itself or it would read past the end. That is 32 rows of 16 bytes.
    const std::string text = skfp::hex_page(reinterpret_cast<const uint8_t *>(page.data()), 600, 0);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 32);
    // A full row is 10 characters of address, 24 for each group of eight, one space between the
    // groups, 16 of text and a newline: 10 + 24 + 1 + 24 + 16 + 1 = 76. A full last row ends in a
    // newline too.
    EXPECT_EQ(text.size(), 32u * 76u);
    EXPECT_EQ(text.substr(0, 76), "00000000: 00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F ................\n");
    // Byte 0x20 prints as itself, which is why there are two spaces before the exclamation mark.
    EXPECT_EQ(text.substr(76 * 2, 76), "00000020: 20 21 22 23 24 25 26 27  28 29 2A 2B 2C 2D 2E 2F  !\"#$%&'()*+,-./\n");
    EXPECT_EQ(text.substr(76 * 31, 76), "000001F0: F0 F1 F2 F3 F4 F5 F6 F7  F8 F9 FA FB FC FD FE FF ................\n");
}

TEST(TextRead, BoundedAndCounted) {
    const fs::path dir = fresh_dir();
    write(dir / "ten", "0123456789");
    write(dir / "empty", "");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "ten", dir / "link");
    // The count runs on for the whole process, so the test compares a difference and not an
    // absolute value.
    const uint64_t before = skfp::bounded_read_count();
    const struct {
        const char *name;
        size_t max;
        bool ok;
        const char *bytes;
        // Set when the file held more than max bytes. Ten bytes read with a limit of ten are
        // whole; with a limit of four they are cut to "0123".
        bool cut;
    } cases[] = {{"ten", 10, true, "0123456789", false}, {"ten", 4, true, "0123", true},
                 {"ten", 100, true, "0123456789", false}, {"empty", 10, true, "", false},
                 {"folder", 10, false, "", false}, {"link", 10, false, "", false},
                 {"missing", 10, false, "", false}};
    for (const auto &c : cases) {
        const skfp::TextRead r = skfp::read_bounded((dir / c.name).string(), c.max);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.bytes, c.bytes) << c.name;
        EXPECT_EQ(r.cut, c.cut) << c.name;
    }
    // Refused reads count as well: the folder, the link and the missing file are among the seven.
    EXPECT_EQ(skfp::bounded_read_count() - before, std::size(cases));
    fs::remove_all(dir);
}

TEST(TextRead, EncodingChoice) {
    const struct {
        // A std::string because the UTF-16 samples contain NULs; those rows give their length, as
        // a plain literal would end at the first one.
        std::string bytes;
        // Decides what a broken end means. With a cut, the lone C3 after "caf" is half a character
        // and is dropped; without one, the bytes are not UTF-8 and are read as ISO-8859-1, where
        // C3 becomes C3 83. In UTF-16 a high surrogate left at a cut is dropped likewise.
        bool cut;
        const char *encoding;
        // The byte order mark is not part of the text. The units D83D and DE00 join into U+1F600,
        // four bytes in UTF-8, while DE00 alone becomes the replacement character.
        std::string text;
    } cases[] = {
        {"plain", false, "UTF-8", "plain"},
        {"\xEF\xBB\xBFr\xC3\xA9sum\xC3\xA9", false, "UTF-8", "r\xC3\xA9sum\xC3\xA9"},
        {"caf\xC3", true, "UTF-8", "caf"},  // a cut inside the last sequence
        {"caf\xC3", false, "ISO-8859-1", "caf\xC3\x83"},
        {"caf\xE9 ol\xE9", false, "ISO-8859-1", "caf\xC3\xA9 ol\xC3\xA9"},
        {"\xED\xA0\x80", false, "ISO-8859-1", "\xC3\xAD\xC2\xA0\xC2\x80"},  // a surrogate is not UTF-8
        {std::string("\xFF\xFEh\0i\0", 6), false, "UTF-16LE", "hi"},
        {std::string("\xFE\xFF\0h\0i", 6), false, "UTF-16BE", "hi"},
        {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), false, "UTF-16LE", "\xF0\x9F\x98\x80"},
        {std::string("\xFF\xFE\x00\xDE", 4), false, "UTF-16LE", "\xEF\xBF\xBD"},
        {std::string("\xFF\xFE\x3D\xD8", 4), true, "UTF-16LE", ""},
    };
    for (const auto &c : cases) {
        std::string enc;
        EXPECT_EQ(skfp::decode_text(c.bytes, c.cut, &enc), c.text) << c.bytes;
        EXPECT_EQ(enc, c.encoding) << c.bytes;
    }
}

TEST(PlistText, BinaryAndXmlBecomeXmlOthersRefused) {
    const fs::path dir = fresh_dir();
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Name</key>"
        "<string>Golf hotel</string><key>Count</key><integer>7</integer></dict></plist>\n";
    write(dir / "in.plist", xml);
    // plistutil must be on the path: the binary sample is made from the XML at test time.
    ASSERT_EQ(std::system(("plistutil -i " + (dir / "in.plist").string() + " -o " +
                           (dir / "bin.plist").string() + " -f bin >/dev/null 2>&1").c_str()), 0);
    const skfp::TextRead bin = skfp::read_bounded((dir / "bin.plist").string(), skfp::kTextPreviewMax);
    ASSERT_TRUE(bin.ok);
    // Shows that the sample really is binary, so that the loop below tries two different forms and
    // not XML twice.
    ASSERT_EQ(bin.bytes.substr(0, 8), "bplist00");
    for (const std::string &in : {bin.bytes, xml}) {
        std::string out;
        ASSERT_TRUE(skfp::plist_to_xml(in, &out));
        EXPECT_NE(out.find("<string>Golf hotel</string>"), std::string::npos);
        EXPECT_NE(out.find("<integer>7</integer>"), std::string::npos);
    }
    std::string deep = "<plist>";
    // Five thousand arrays, none of them closed. The conversion must return false here and not run
    // out of stack.
    for (int i = 0; i < 5000; ++i) deep += "<array>";
    // Half of a binary list lacks its trailer, which stands at the end of the file and is needed
    // to find the objects.
    for (const std::string &in : {std::string("just some words\n"), std::string(""),
                                  bin.bytes.substr(0, bin.bytes.size() / 2), deep}) {
        std::string out;
        EXPECT_FALSE(skfp::plist_to_xml(in, &out));
    }
    fs::remove_all(dir);
}

}  // namespace
