// A hand-written definition file for PDF and 7z, enciphered under the
// setting's key in the user folder, over a medium of real PDF and 7z files
// made by their own tools.
#include "tests/engine/filemodules/gfm/gfm_module_fixture.h"

#include "engine/foundation/loc/loc.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/settings/prefs.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using sktest::CbrPass;

// A line that starts with a semicolon is a comment, and each Title opens a new definition, so this
// text gives two. PDF has an end pattern whose 0A takes in the final newline; 7z has just its six
// signature bytes and no end.
const char *const kDefinitions =
    "; PDF and 7z, by hand\n"
    "Title: \"PDF document\"\n"
    "Folder: \"PDF\"\n"
    "ParentFolder: \"Documents\"\n"
    "NameTemplate: \"Document.pdf\"\n"
    "StartPattern: \"%PDF-1.\"\n"
    "EndPattern: \"%%EOF\" 0A\n"
    "\n"
    "Title: \"7-Zip archive\"\n"
    "Folder: \"7z\"\n"
    "ParentFolder: \"Archives\"\n"
    "NameTemplate: \"Archive.7z\"\n"
    "StartPattern: 37 7A BC AF 27 1C\n";

// Used twice, for the stored setting and for enciphering the file. The two must agree, or the
// definitions would not decode.
const char *const kKeyHex = "0f1e2d3c4b5a69788796a5b4c3d2";

class GfmSamples : public sktest::GfmModuleTest {
  protected:
    // The base set-up runs before the check for the tools because TearDown runs for a skipped test
    // too and expects the folders and the control to be there.
    void SetUp() override {
        GfmModuleTest::SetUp();
        if (sktest::run({"sh", "-c", "command -v ps2pdf && command -v 7z"}) != 0)
            GTEST_SKIP() << "ps2pdf (ghostscript) and 7z (p7zip-full) are needed";
        // The user's stored setting, as the settings file gives it.
        prefs_set_string(loc_str("File Modules"), "gfm_cipher_key", kKeyHex);
        sktest::write_text((user / "pdf-7z.gfm").string(),
                           sktest::encipher_text(kDefinitions, "gfm file test", kKeyHex));
        GfmModule *m = registered();
        ASSERT_NE(m, nullptr);
        // Fails at once if the file did not decode or parse, before an image is built for nothing.
        ASSERT_EQ(m->count, 2);
    }

    // Makes a PostScript program with one numbered line on each page and has ps2pdf convert it.
    // The text goes into a PostScript string in parentheses, so unbalanced parentheses or
    // backslashes in it would break the program.
    std::string pdf(const std::string &name, const std::string &text, int pages) {
        std::string ps = "%!PS\n";
        for (int i = 0; i < pages; ++i)
            ps += "/Helvetica findfont 20 scalefont setfont 72 700 moveto (" + text + " " +
                  std::to_string(i) + ") show showpage\n";
        const std::string in = path(name + ".ps"), out = path(name + ".pdf");
        sktest::write_text(in, ps);
        EXPECT_EQ(sktest::run({"ps2pdf", in, out}), 0);
        return sktest::read_file(out);
    }
    std::string sevenzip(const std::string &name, size_t size, unsigned seed) {
        std::string data(size, 0);
        // Scrambled but repeatable bytes: the same size and seed always give the same content, and
        // different seeds tell the two archives apart.
        for (size_t i = 0; i < size; ++i) data[i] = char((i * 2654435761u + seed) >> 13);
        const std::string in = path(name + ".bin"), out = path(name + ".7z");
        sktest::write_text(in, data);
        EXPECT_EQ(sktest::run({"7z", "a", "-bd", "-y", out, in}), 0);
        return sktest::read_file(out);
    }
    static int64_t after(int64_t at, const std::string &piece) {
        // Rounds up to a 4096 boundary after leaving at least 4096 bytes free. A piece of 10000
        // bytes at 8192 ends at 18192, and the next one goes to 24576. The gap keeps neighbours
        // from touching, and starts stay on block boundaries.
        return (at + int64_t(piece.size()) + 4096 + 4095) / 4096 * 4096;
    }
    // Keyed by path, which includes the type's folder and a running number, so files can be picked
    // by name whatever the extraction order. The extracted files stay in the out folder after the
    // pass is gone.
    std::map<std::string, sktest::CbrRecovered> recover(const std::string &img) {
        CbrPass pass(root_, img);
        EXPECT_TRUE(pass.ok());
        EXPECT_EQ(pass.run(), 0);
        std::map<std::string, sktest::CbrRecovered> by_path;
        for (const auto &f : pass.extract_all(path("out"))) by_path[f.path] = f;
        return by_path;
    }
};

TEST_F(GfmSamples, WholePdfAndSevenZipFilesComeBack) {
    const std::string pdf1 = pdf("one", "First document", 1);
    const std::string pdf2 = pdf("two", "Second document", 3);
    const std::string z1 = sevenzip("one", 20000, 1);
    const std::string z2 = sevenzip("two", 9000, 7);
    // PDF and 7z alternate, so each 7z but the last has a PDF start after it to end it.
    const int64_t a = 8192, b = after(a, pdf1), c = after(b, z1), d = after(c, pdf2);
    const int64_t size = after(d, z2) + 8192;
    const std::string img = image("samples.img", size, {{a, pdf1}, {b, z1}, {c, pdf2}, {d, z2}});
    auto files = recover(img);
    // Checked first because looking up a missing path in the map would add an empty record, and
    // the comparisons below would then fail for a less obvious reason.
    ASSERT_EQ(files.size(), 4u);
    const auto &p1 = files["Reconstructed Files/Documents/PDF/Document-00001.pdf"];
    const auto &p2 = files["Reconstructed Files/Documents/PDF/Document-00002.pdf"];
    // Equal hashes mean that the file ends exactly at its end pattern, without any zeros from the
    // gap behind it.
    EXPECT_EQ(p1.sha256, sktest::sha256_hex(pdf1));
    EXPECT_EQ(p2.sha256, sktest::sha256_hex(pdf2));
    EXPECT_EQ(p1.start, a);
    // A 7z has no end pattern: it runs to the next start, its bytes whole.
    const auto &s1 = files["Reconstructed Files/Archives/7z/Archive-00001.7z"];
    const auto &s2 = files["Reconstructed Files/Archives/7z/Archive-00002.7z"];
    EXPECT_EQ(s1.size, c - b);
    // No start follows the second archive, so it runs to the end of the image.
    EXPECT_EQ(s2.size, size - d);
    const std::string out1 = sktest::read_file(path("out") + "/" + s1.path);
    const std::string out2 = sktest::read_file(path("out") + "/" + s2.path);
    EXPECT_EQ(out1.substr(0, z1.size()), z1);
    EXPECT_EQ(out2.substr(0, z2.size()), z2);
    // What follows the archive's own bytes is the zero filling of the gap, and nothing of the next
    // PDF.
    EXPECT_EQ(out1.find_first_not_of('\0', z1.size()), std::string::npos);
    EXPECT_EQ(*def("PDF document").found_counter, 2u);
}

TEST_F(GfmSamples, AFragmentedPdfWhoseGapHoldsAnotherStartIsDropped) {
    const std::string whole = pdf("frag", "Fragmented", 4);
    const std::string z = sevenzip("gap", 6000, 3);
    // The PDF is cut in two with a whole 7z in between. The second half holds the end pattern but
    // does not begin with a start pattern, so it cannot open a file of its own.
    const size_t half = whole.size() / 2;
    const int64_t a = 4096, gap = after(a, whole.substr(0, half)), rest = after(gap, z);
    const int64_t size = after(rest, whole.substr(half)) + 4096;
    const std::string img =
        image("frag.img", size, {{a, whole.substr(0, half)}, {gap, z}, {rest, whole.substr(half)}});
    auto files = recover(img);
    // The PDF's limit is the 7z's start, before its end pattern: no PDF.
    for (const auto &[p, f] : files) EXPECT_EQ(p.find("Document-"), std::string::npos) << p;
    // The 7z cannot be told from a whole file: it runs to the end of the range.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->second.size, size - gap);
}

}  // namespace
