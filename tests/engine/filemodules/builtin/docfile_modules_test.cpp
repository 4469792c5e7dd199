// The compound-document, text and binary property-list modules in a Deep
// Scan's content pass over KT media: samples by plistlib, plistutil and
// ghostscript, synthetic compound files, and text written here, come back
// intact, named and filed; pieces of split files never come back whole.
#include "tests/engine/filemodules/builtin/module_media_fixture.h"

#include "engine/filemodules/builtin/docfile_modules.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"
#include "tests/support/bytes.h"
#include "tests/support/ole_samples.h"
#include "tests/support/plist_samples.h"
#include "tests/support/program_run.h"

#include <map>
#include <set>

namespace {

using sktest::Bytes;
using sktest::CbrRecovered;
using Sample = sktest::MediaSample;

// Each line is 27 characters plus its digits, newline included, so sizes can be worked out:
// lines(10) is 280 bytes, lines(60) is 1730 and lines(300) is 8890. Several tests below rest on
// these lengths when they cross or stay under a 512-byte limit.
std::string lines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "Line " + std::to_string(i) + " of some plain words.\n";
    return s;
}

class DocfileModules : public sktest::ModuleMediaTest {
  protected:
    // The base SetUp runs first, then the two settings are written, and only then does the text
    // module reread them. The fatal check on the lookup also keeps the test body from running,
    // since GoogleTest skips it when SetUp fails fatally.
    void SetUp() override {
        ModuleMediaTest::SetUp();
        // PostScript and plain text are off unless switched on.
        for (const char *kind : {"Postscript/T.ps", "TXT/T.txt"})
            EXPECT_EQ(fm_property_set_int_by_path(
                          (std::string("File Modules/Text/") + kind).c_str(), "enabled", 1),
                      0);
        FilModule *text = fm_find(fm_code("text"));
        ASSERT_NE(text, nullptr);
        text->reread_prefs(text);
    }

    // Binary mode keeps the bytes exactly as given. The stream is closed when the function
    // returns, so the path can go straight into a sample list or to another program.
    std::string write(const std::string &name, const Bytes &b) {
        const std::string p = path(name);
        std::ofstream f(p, std::ios::binary);
        f.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
        return p;
    }
    // String literals convert to std::string and arrive here; the bytes are copied unchanged and
    // without a terminating null.
    std::string write(const std::string &name, const std::string &s) {
        return write(name, Bytes(s.begin(), s.end()));
    }
    // Needs gs on the path. A failed run is reported with the program's own error text as a test
    // failure, but the output path is still returned.
    std::string postscript() {
        const std::string in = path("in.ps"), out = path("out.ps");
        write("in.ps", std::string("%!PS\n/Times-Roman findfont 20 scalefont setfont 72 700 moveto "
                                   "(Recovered page) show showpage\n"));
        const sktest::ProgramRun r = sktest::run_program(
            {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=ps2write", "-sOutputFile=" + out, in});
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }
};

// The first entry's name is the only thing that differs between the callers' directories, and it
// decides the type: "Workbook" comes back as .xls, "Symbol 1" as .fla, and a name such as
// "Contents" as plain .ole.
std::vector<sktest::OleEntry> entries(const char *name) {
    return {{name, 2, 8000}, {"\x05SummaryInformation", 2, 200}};
}

}  // namespace

TEST_F(DocfileModules, WholeSamplesComeBackIntactNamedAndFiled) {
    // The escaped brace in "a \} brace" must not close a group. Counted as a real one, it would
    // bring the depth from 1 to 0 there and end the file before the bold group and the true last
    // brace.
    const std::string rtf =
        "{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}\\f0 " + lines(20) + " a \\} brace {\\b bold}}";
    // Content decides the type, not the name on disk. prefs.plist is made with false and is filed
    // as text under Text/PLIST, while any.plist takes the default and goes to Misc/BPLIST. The
    // WebMainResource and WebBookmarkType keys move two further property lists to folders of their
    // own.
    const std::vector<Sample> samples = {
        {"word.doc", write("word.doc", sktest::ole_file({entries("WordDocument"), 12}))},
        {"book.xls", write("book.xls", sktest::ole_file({entries("Workbook"), 9}))},
        {"deck.ppt", write("deck.ppt", sktest::ole_file({entries("PowerPoint Document"), 20}))},
        {"movie.fla", write("movie.fla", sktest::ole_file({entries("Symbol 1"), 5}))},
        {"other.ole", write("other.ole", sktest::ole_file({entries("Contents"), 3}))},
        {"data.xml",
         write("data.xml", "<?xml version=\"1.0\"?>\n<root>\n" + lines(30) + "</root>\n")},
        {"prefs.plist",
         write("prefs.plist",
               sktest::plistlib_bytes("{'k%d' % i: 'value %d' % i for i in range(40)}", false))},
        {"page.htm",
         write("page.htm", "<!DOCTYPE html >\n<html><body>\n" + lines(30) + "</body></html>\n")},
        {"letter.rtf", write("letter.rtf", rtf)},
        {"page.ps", postscript()},
        {"notes.txt", write("notes.txt", lines(60))},
        {"site.webarchive",
         write("site.webarchive", sktest::plistlib_bytes("{'WebMainResource': {'WebResourceData': "
                                                         "b'<html></html>', 'u': 'x'}}"))},
        {"bm.plist", write("bm.plist", sktest::plistutil_bytes(
                                           "{'WebBookmarkType': 'WebBookmarkTypeList', 'c': []}"))},
        {"any.plist", write("any.plist", sktest::plistlib_bytes("{'a': [1, 2, 3], 'b': 'c'}"))},
    };
    const std::string img = medium("m", samples, "zeros", 4096, 8 << 20);
    ASSERT_FALSE(img.empty());
    const auto files = recover_and_check("m", img, 4096, samples);
    // The count is needed beside the folder comparison below: that one uses sets, so two recovered
    // files with the same folder, prefix and extension would merge into one entry and go
    // unnoticed.
    EXPECT_EQ(files.size(), samples.size()) << last_table_;
    std::map<std::string, std::set<std::string>> folders;
    const std::string root = std::string(cbr_get_name()) + "/";
    for (const CbrRecovered &r : files) {
        EXPECT_FALSE(r.bad) << r.path;
        const size_t slash = r.path.rfind('/');
        std::string name = r.path.substr(slash + 1);
        // The number text varies; keep the prefix and the extension.
        const size_t dot = name.rfind('.');
        // Turns a name such as D00001.doc into D*.doc. The search stops at the dot, so a stem
        // without digits is kept whole, and the cast avoids passing a negative char to isdigit.
        size_t digits = 0;
        while (digits < dot && !std::isdigit(static_cast<unsigned char>(name[digits]))) ++digits;
        folders[r.path.substr(0, slash + 1)].insert(name.substr(0, digits) + "*" +
                                                    name.substr(dot));
    }
    const std::map<std::string, std::set<std::string>> want = {
        {root + "Documents/Office/", {"D*.doc", "D*.xls", "D*.ppt", "D*.fla", "D*.ole"}},
        {root + "Text/XML/", {"T*.xml"}},
        {root + "Text/PLIST/", {"T*.plist"}},
        {root + "Text/HTML/", {"T*.htm"}},
        {root + "Text/Rich Text/", {"T*.rtf"}},
        {root + "Text/Postscript/", {"T*.ps"}},
        {root + "Text/TXT/", {"T*.txt"}},
        {root + "Documents/Web Archive/", {"B*.webarchive"}},
        {root + "Documents/Web Bookmarks/", {"Bookmarks*.plist"}},
        {root + "Misc/BPLIST/", {"B*.plist"}},
    };
    EXPECT_EQ(folders, want) << last_table_;
}

// Text inside another file (a document's text stream, a property list's
// long strings) is part of that file, not a text file of its own.
TEST_F(DocfileModules, TextInsideOtherFilesIsNoFileOfItsOwn) {
    Bytes doc = sktest::ole_file({entries("WordDocument"), 24});
    const std::string text = lines(180);
    // The copy below overwrites bytes in place and must stay inside the document: lines(180) is
    // 5290 bytes, so it ends at 6826. The first 1536 bytes keep what ole_file wrote.
    ASSERT_LT(1536 + text.size(), doc.size());
    std::copy(text.begin(), text.end(), doc.begin() + 1536);
    // notes.txt is the control: it shows that plain text is being recovered in this pass, so the
    // absence of extra files means the text inside the other two was left alone. Each long value
    // there is 28 characters repeated twelve times, 336 in all.
    const std::vector<Sample> samples = {
        {"word.doc", write("tw.doc", doc)},
        {"long.plist", write("long.plist", sktest::plistlib_bytes(
                                               "{'k%d' % i: 'a long value of plain words ' * 12 "
                                               "for i in range(60)}"))},
        {"notes.txt", write("notes.txt", lines(60))},
    };
    const std::string img = medium("inside", samples, "zeros", 4096, 4 << 20);
    ASSERT_FALSE(img.empty());
    const auto files = recover_and_check("inside", img, 4096, samples);
    EXPECT_EQ(files.size(), samples.size()) << last_table_;
}

TEST_F(DocfileModules, TextFollowedByXmlIsOneStartAndHtmlExtensionSetting) {
    // A slash cannot stand in a file name, so the extension set as "ht/ml" is expected back as
    // ".ht:ml".
    ASSERT_EQ(fm_property_set_string_by_path("File Modules/Text/HTML/T.htm", "extension", "ht/ml"),
              0);
    FilModule *text = fm_find(fm_code("text"));
    text->reread_prefs(text);
    // The XML declaration begins at byte 1730, inside the fourth 512-byte block of the same text.
    // It must not open a second file, and the whole sample keeps the .txt extension.
    const std::string joined = lines(60) + "<?xml version=\"1.0\"?>\n<a>" + lines(20) + "</a>\n";
    const std::vector<Sample> samples = {
        {"joined.txt", write("joined.txt", joined)},
        {"page.ht:ml", write("page.htm", "<html>\n" + lines(30) + "</html>\n")},
        // 512 bytes or fewer leave no span.
        {"short.xml", write("short.xml", "<?xml version=\"1.0\"?>\n<a>" + lines(10) + "</a>\n"), "",
         "missing"},
    };
    const std::string img = medium("j", samples, "zeros", 4096, 1 << 20);
    ASSERT_FALSE(img.empty());
    const auto files = recover_and_check("j", img, 4096, samples);
    ASSERT_EQ(files.size(), 2u) << last_table_;
    // Guards the short sample's own premise: 280 bytes of lines and 30 of markup make 310, under
    // the 512-byte limit. If lines() grew, the sample would no longer test that rule.
    ASSERT_LE(lines(10).size() + 30, 512u);
    std::set<std::string> ext;
    for (const CbrRecovered &r : files) ext.insert(r.path.substr(r.path.rfind('.')));
    EXPECT_EQ(ext, (std::set<std::string>{".txt", ".ht:ml"}));
}

TEST_F(DocfileModules, FragmentedSamplesAreNeverWhole) {
    // Since 7 and 256 share no factor, each value holds all 256 byte values once, and the start i
    // makes the 30 values differ, so the writer cannot store them as one shared object. That gives
    // 7680 bytes of data, enough to split at 4096.
    const Bytes bpl = sktest::plistlib_bytes(
        "{'WebMainResource': 1, **{'k%d' % i: bytes((i + j * 7) % 256 for j in range(256)) for i "
        "in range(30)}}");
    const Bytes doc = sktest::ole_file({entries("WordDocument"), 30});
    ASSERT_GT(bpl.size(), 4096u);
    // pieces(1024) describes a first piece of 1024 bytes, then the gap, then an empty object for
    // the rest of the file. The gap's fill is given separately from that of the medium.
    auto pieces = [](int64_t first, const char *fill = "image") {
        return "[{\"length\": " + std::to_string(first) +
               ", \"gap\": " + std::to_string(sktest::kSplitGap) + ", \"gap_fill\": \"" + fill +
               "\"}, {}]";
    };
    // The 8890 bytes are split at 8889 / 512 * 512 = 8704, leaving 186 for the second piece.
    // Subtracting one first keeps that piece from being empty when the length is an exact multiple
    // of 512.
    const std::string text = lines(300);
    const std::vector<Sample> samples = {
        // The directory falls after the gap: damaged.
        {"split.doc", write("split.doc", doc), "", "damaged", pieces(1024)},
        // The trailer's table offset no longer matches: dropped.
        {"split.bplist", write("split.bplist", bpl), "", "dropped", pieces(4096)},
        // Cut at the gap of binary data, unmarked.
        // (the piece after the gap is shorter than the least text file).
        {"split.txt", write("split.txt", text), "", "cut",
         pieces(int64_t(text.size() - 1) / 512 * 512, "zeros")},
    };
    const std::string img = medium("f", samples, "random", 512, 4 << 20);
    ASSERT_FALSE(img.empty());
    recover_and_check("f", img, 512, samples);
}

TEST_F(DocfileModules, RegistrationDefaultsAndClassification) {
    // Plain text and PostScript were switched on by the fixture; RTF is on
    // by default and is switched off here.
    ASSERT_EQ(fm_property_set_int_by_path("File Modules/Text/Rich Text/T.rtf", "enabled", 0), 0);
    FilModule *text = fm_find(fm_code("text"));
    text->reread_prefs(text);
    // Switching off one type leaves its module on: the text module must still report enabled
    // although RTF is off.
    for (uint32_t code : {fm_code("ole "), fm_code("text"), fm_code("bpl ")}) {
        FilModule *m = fm_find(code);
        ASSERT_NE(m, nullptr) << code;
        EXPECT_EQ(m->enabled, 1) << code;
    }
    // A type that is switched off is still recognised and listed, with a flag saying so. Category
    // paths are not output folders: binary property lists are classified as "Misc/Property Lists"
    // but recovered under Misc/BPLIST.
    const struct {
        const char *name;
        Bytes bytes;
        const char *category;
        uint32_t flags;
    } cases[] = {
        {"a.doc", sktest::ole_file({entries("WordDocument"), 2}), "Documents/Office", 0},
        {"a.bplist", sktest::plistlib_bytes("{'a': 1}"), "Misc/Property Lists", 0},
        {"a.xml", sktest::text_bytes("<?xml version=\"1.0\"?>\n<a/>\n", false), "Text/XML", 0},
        {"a.rtf", sktest::text_bytes("{\\rtf1 x}", false), "Text/Rich Text",
         FM_CAT_MODULE_DISABLED},
        {"a.txt", sktest::text_bytes(lines(40), false), "Text/TXT", 0},
    };
    for (const auto &c : cases) {
        sktest::write_bytes(path(c.name), c.bytes);
        MemBuf *list = fm_classify_head(path(c.name).c_str());
        ASSERT_NE(list, nullptr);
        // The list may name several categories for one file, so the expected one is searched for,
        // and its flags are compared only where the path matches.
        bool found = false;
        const auto *records = reinterpret_cast<const FmCatRecord *>(list->data);
        for (int32_t i = 0; i < list->count; ++i)
            if (std::string(records[i].path) == c.category) {
                found = true;
                EXPECT_EQ(records[i].flags, c.flags) << c.name;
            }
        EXPECT_TRUE(found) << c.name;
        // The records point into the list's own data, so it is freed only after the last of them
        // has been read.
        membuf_free(list);
    }
}
