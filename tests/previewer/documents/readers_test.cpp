// The readers that run inside the previewer or its slide helper: the mail
// file's split, the web archive and the slide deck, on sound and hostile
// input.
#include "previewer/documents/document_preview.h"
#include "previewer/documents/emlx.h"
#include "previewer/documents/webarchive.h"
#include "previewer/skpptxtext/pptx_text.h"
#include "tests/previewer/documents/samples.h"
#include "tests/support/hostile_plists.h"

#include <gtest/gtest.h>

namespace {

using sktest::contains;

TEST(EmlxSplit, TakesTheCountOfTheFirstLine) {
    // The offset is the first byte after the line end: "12\n" gives 3, and the blanks with "7" and
    // "\r\n" give 9. Offset plus length may reach the file size but not pass it: 2 + 5 = 7 fits in
    // 7 bytes, 2 + 6 = 8 doesn't.
    struct Case {
        const char *name;
        std::string head;
        uint64_t file_size;
        int result;
        uint64_t offset, length;
    } cases[] = {
        {"a count", "12\nFrom: a\n", 100, 0, 3, 12},
        {"blanks around it", "  7    \r\nx", 50, 0, 9, 7},
        {"the whole rest", "5\nabcde", 7, 0, 2, 5},
        {"one byte more than the rest", "6\nabcde", 7, -1, 0, 0},
        {"a zero count", "0\n", 10, -1, 0, 0},
        {"no digits", "From: a\n", 100, -1, 0, 0},
        {"no line end", "123", 100, -1, 0, 0},
        {"letters after the count", "12x\n", 100, -1, 0, 0},
        {"a count past 64 bits", "99999999999999999999999\n", UINT64_MAX, -1, 0, 0},
        {"a first line longer than looked at", std::string(70, ' ') + "5\nabcde", 200, -1, 0, 0},
        {"a head longer than the file", "5\nabcde", 3, -1, 0, 0},
    };
    for (const Case &c : cases) {
        uint64_t offset = 0, length = 0;
        // The head and the file size are passed apart, so the count is measured against the whole
        // file although just its first bytes are given.
        EXPECT_EQ(skfp::emlx_split(reinterpret_cast<const uint8_t *>(c.head.data()), c.head.size(),
                                   c.file_size, &offset, &length),
                  c.result)
            << c.name;
        // The results are compared on success alone; the zeros in the refused cases are fillers.
        if (c.result == 0) {
            EXPECT_EQ(offset, c.offset) << c.name;
            EXPECT_EQ(length, c.length) << c.name;
        }
    }
}

TEST(WebArchive, RefusesHostileAndForeignPropertyLists) {
    for (const auto &h : sktest::hostile_plists()) {
        // Fresh for each list, so a reason left by the list before can't satisfy the check that
        // one was given.
        skfp::WebArchivePage page;
        std::string why;
        EXPECT_EQ(skfp::webarchive_read(reinterpret_cast<const uint8_t *>(h.bytes.data()),
                                        h.bytes.size(), &page, &why),
                  -1)
            << h.name;
        EXPECT_FALSE(why.empty()) << h.name;
        // Binary lists of the wrong shape never reach the library.
        if (!h.readable && h.bytes.rfind("bplist00", 0) == 0) {
            EXPECT_EQ(why, "not a sound binary property list") << h.name;
        }
    }
}

TEST(WebArchive, AHostileArchiveFileGivesAFailedPreview) {
    sktest::TempDir dir;
    const auto file = dir.path() / "page.webarchive";
    {
        // The inner block closes the stream, so the bytes are written out before the preview opens
        // the file.
        std::ofstream out(file, std::ios::binary);
        out << sktest::shared_refs(30);
    }
    const auto p = skfp::quicklook_preview(file.string(), "webarchive", sktest::system_converters());
    EXPECT_FALSE(p.ok);
    // Web archives are read inside the previewer, so no converter is started, even for a list that
    // is refused.
    EXPECT_FALSE(p.child_started);
    // The reader's own reason is passed on, with the type put in front.
    EXPECT_EQ(p.log, "webarchive: not a sound binary property list");
}

// Joins the lines handed to the callback, which bring their own line ends. The text is returned
// whatever the status, so a caller can check what was delivered before a cut.
std::string deck_text(const std::filesystem::path &file, const skppt::Limits &limits,
                      skppt::Status *status) {
    std::string text;
    *status = skppt::deck_text(file.c_str(), limits,
                               [&](const std::string &line) { text += line; });
    return text;
}

TEST(SlideReader, StopsAtItsLimitsWithWhatItHas) {
    const auto &dir = sktest::preview_samples();
    // The limits are, in order, the number of slides, the bytes of one entry and the bytes of all
    // entries; {} takes the defaults. An entry limit of 100 stops before the first text, while a
    // total of 1400 still lets the first slide through. Reaching a limit gives kCut with the text
    // so far; a file that isn't a deck gives kFailed.
    struct Case {
        const char *name;
        const char *file;
        skppt::Limits limits;
        skppt::Status status;
        std::string text;
    } cases[] = {
        {"the whole deck", "sample.pptx", {}, skppt::kComplete, "Lima mike\nNovember\n\nOscar papa\n"},
        {"one slide allowed", "sample.pptx", {1, 64 << 20, 256 << 20}, skppt::kCut,
         "Lima mike\nNovember\n"},
        {"a small entry limit", "sample.pptx", {1000, 100, 256 << 20}, skppt::kCut, ""},
        {"a small total limit", "sample.pptx", {1000, 64 << 20, 1400}, skppt::kCut,
         "Lima mike\nNovember\n"},
        {"no zip", "sample.rtf", {}, skppt::kFailed, ""},
        {"a zip that is no deck", "sample.docx", {}, skppt::kFailed, ""},
    };
    for (const Case &c : cases) {
        skppt::Status status;
        const std::string text = deck_text(dir / c.file, c.limits, &status);
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
}

TEST(SlideReader, ReadsEachPartWithoutEntitiesOrItsOwnErrors) {
    const std::string a = "http://schemas.openxmlformats.org/drawingml/2006/main";
    // Binds the prefix "a" to the drawing namespace, so <a:t> in a body counts as text while a
    // plain <t> doesn't. The prolog goes in front of the root, where a DOCTYPE has to stand.
    auto slide = [&](const std::string &prolog, const std::string &body) {
        return prolog + "<sld xmlns:a=\"" + a + "\">" + body + "</sld>";
    };
    // For well_formed, true and false become 1 and 0. In the first case the runs "one " and "two"
    // join into one line, the empty paragraph adds none, and the break splits the last into two.
    // In the nested case one reference would grow to 10 * 8 * 8 * 8 = 5120 letters.
    struct Case {
        const char *name;
        std::string xml;
        int well_formed;  // -1: either, as long as nothing is expanded
        std::string text;
    } cases[] = {
        {"runs and paragraphs",
         slide("", "<a:p><a:r><a:t>one </a:t></a:r><a:r><a:t>two</a:t></a:r></a:p><a:p/>"
                   "<a:p><a:r><a:t>three</a:t></a:r><a:br/><a:r><a:t>four</a:t></a:r></a:p>"),
         true, "one two\nthree\nfour\n"},
        {"text outside runs is no run", slide("", "<a:p>loose<a:t>kept</a:t></a:p><t>other</t>"),
         true, "kept\n"},
        {"an external entity",
         slide("<!DOCTYPE sld [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>",
               "<a:p><a:t>a&x;b</a:t></a:p>"),
         true, "ab\n"},
        {"a parameter entity",
         slide("<!DOCTYPE sld [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]>",
               "<a:p><a:t>a</a:t></a:p>"),
         true, "a\n"},
        {"nested internal entities",
         slide("<!DOCTYPE sld [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
               "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;\">]>",
               "<a:p><a:t>x&d;y</a:t></a:p>"),
         -1, ""},
        {"cut inside a paragraph", slide("", "<a:p><a:t>half</a:t>").substr(0, 60), false, ""},
    };
    for (const Case &c : cases) {
        std::string text;
        const bool ok = skppt::slide_text(c.xml.data(), c.xml.size(),
                                          [&](const std::string &line) { text += line; });
        // Skipped for -1, where the parser may either refuse the part or drop the reference.
        if (c.well_formed >= 0) {
            EXPECT_EQ(ok, c.well_formed == 1) << c.name;
        }
        EXPECT_FALSE(contains(text, "root:")) << c.name;
        // Ten letters in a row are the innermost entity's value, so finding them would show that
        // it had been expanded.
        EXPECT_FALSE(contains(text, "aaaaaaaaaa")) << c.name;
        // The text is fixed just for well-formed parts; what was delivered before an error is left
        // open.
        if (c.well_formed == 1) {
            EXPECT_EQ(text, c.text) << c.name;
        }
    }
}

TEST(SlideReader, SlideOrderComesFromTheDeckAndItsRelationships) {
    const std::string p = "http://schemas.openxmlformats.org/presentationml/2006/main";
    const std::string r = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // The deck's order is b, a, c, which is neither alphabetical nor the order of the
    // relationships below. The third entry has no relationship id.
    const std::string pres = "<presentation xmlns=\"" + p + "\" xmlns:r=\"" + r +
                             "\"><sldIdLst><sldId id=\"1\" r:id=\"b\"/><sldId id=\"2\" r:id=\"a\"/>"
                             "<sldId id=\"3\"/><sldId id=\"4\" r:id=\"c\"/></sldIdLst></presentation>";
    std::vector<std::string> ids;
    bool too_many = false;
    // With at most 2 ids, "b" and "a" are taken in the deck's order and "c" is over the limit.
    // That is reported through too_many and not as a failure.
    ASSERT_TRUE(skppt::slide_ids(pres.data(), pres.size(), 2, &ids, &too_many));
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(too_many);

    // The three forms of a target: a relative one is taken from the ppt folder, so
    // "slides/slide1.xml" becomes "ppt/slides/slide1.xml"; one with a leading slash counts from
    // the top of the package and loses that slash; a relationship without a target gets no entry.
    const std::string rels =
        "<Relationships><Relationship Id=\"a\" Target=\"slides/slide1.xml\"/>"
        "<Relationship Id=\"b\" Target=\"/ppt/slides/slide9.xml\"/><Relationship Id=\"c\"/></Relationships>";
    std::map<std::string, std::string> targets;
    ASSERT_TRUE(skppt::slide_targets(rels.data(), rels.size(), &targets));
    EXPECT_EQ(targets, (std::map<std::string, std::string>{{"a", "ppt/slides/slide1.xml"},
                                                           {"b", "ppt/slides/slide9.xml"}}));
}

}  // namespace
