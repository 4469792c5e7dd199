// Documents made by their real writers show the words put in; converters
// that fail, hang, crash or flood give a failed or cut preview, never a hang.
#include "previewer/documents/document_preview.h"
#include "tests/previewer/documents/samples.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <stdexcept>

namespace {

using skfp::DocumentPreview;
using skfp::PreviewFormat;
using sktest::contains;

// Selects the entry point under test: Document goes to document_preview, Thumbnail to
// quicklook_preview.
enum class Kind { Document, Thumbnail };

// Lets one table of cases drive both entry points, which take the same arguments. The extension is
// passed on its own and is not read from the file name here.
DocumentPreview preview(Kind kind, const std::filesystem::path &file, const std::string &ext,
                        const skfp::Converters &c) {
    return kind == Kind::Document ? skfp::document_preview(file.string(), ext, c)
                                  : skfp::quicklook_preview(file.string(), ext, c);
}

TEST(DocumentPreview, EachTypeShowsTheWordsPutIn) {
    // The samples folder is shared by the whole test program and outlives this test, so the copies
    // below must overwrite what an earlier repetition left.
    const auto &dir = sktest::preview_samples();
    // The same documents under the other names of their families.
    for (const auto &[from, to] : std::vector<std::pair<std::string, std::string>>{
             {"sample.docx", "sample.dotm"}, {"sample.xlsx", "sample.xltx"},
             {"sample.pptx", "sample.ppsx"}, {"sample.ppt", "sample.pps"}})
        std::filesystem::copy_file(dir / from, dir / to,
                                   std::filesystem::copy_options::overwrite_existing);
    // Each entry of words must occur in the preview and none of absent may. The absent list is
    // filled just for the emlx sample, whose message must come out without "ZZTRAILER" or "flags".
    struct Case {
        Kind kind;
        const char *file;
        const char *ext;
        PreviewFormat format;
        std::vector<std::string> words;
        std::vector<std::string> absent;
    } cases[] = {
        {Kind::Document, "sample.rtf", "rtf", PreviewFormat::Html, {"Sierra tango", "Uniform", "victor"}, {}},
        {Kind::Document, "sample.rtfd", "rtfd", PreviewFormat::Html, {"Sierra tango", "Uniform"}, {}},
        {Kind::Document, "sample.odt", "odt", PreviewFormat::Text, {"India juliet", "Kilo r\u00e9sum\u00e9"}, {}},
        {Kind::Thumbnail, "sample.docx", "docx", PreviewFormat::Text,
         {"Quarterly ledger alpha", "Second paragraph bravo"}, {}},
        {Kind::Thumbnail, "sample.dotm", "dotm", PreviewFormat::Text, {"Quarterly ledger alpha"}, {}},
        {Kind::Thumbnail, "sample.xlsx", "xlsx", PreviewFormat::Text, {"charlie", "delta", "foxtrot"}, {}},
        {Kind::Thumbnail, "sample.xltx", "xltx", PreviewFormat::Text, {"charlie"}, {}},
        {Kind::Thumbnail, "sample.xls", "xls", PreviewFormat::Text, {"golf", "hotel"}, {}},
        {Kind::Thumbnail, "sample.doc", "doc", PreviewFormat::Text,
         {"Bravo97 charlie words", "Second paragraph delta"}, {}},
        {Kind::Thumbnail, "sample.ppt", "ppt", PreviewFormat::Text,
         {"Echo97 slide one", "Foxtrot slide two"}, {}},
        {Kind::Thumbnail, "sample.pps", "pps", PreviewFormat::Text, {"Foxtrot slide two"}, {}},
        {Kind::Thumbnail, "sample.pptx", "pptx", PreviewFormat::Text, {"Lima mike", "Oscar papa"}, {}},
        {Kind::Thumbnail, "sample.ppsx", "ppsx", PreviewFormat::Text, {"November"}, {}},
        {Kind::Thumbnail, "sample.eml", "eml", PreviewFormat::Text,
         {"Yankee z\u00fclu", "Xray caf\u00e9 body", "Alfa base64 body"}, {}},
        {Kind::Thumbnail, "sample.emlx", "emlx", PreviewFormat::Text,
         {"Yankee z\u00fclu", "Xray caf\u00e9 body", "Alfa base64 body"}, {"ZZTRAILER", "flags"}},
        {Kind::Thumbnail, "sample.webarchive", "webarchive", PreviewFormat::Html,
         {"<p>Echo web caf\u00e9</p>"}, {}},
    };
    const auto converters = sktest::system_converters();
    for (const Case &c : cases) {
        const auto p = preview(c.kind, dir / c.file, c.ext, converters);
        // Stops at the first failed preview with the converter's log; the checks below would say
        // little about a preview without text.
        ASSERT_TRUE(p.ok) << c.file << ": " << p.log;
        EXPECT_FALSE(p.cut) << c.file;
        EXPECT_EQ(p.format, c.format) << c.file;
        // Both spellings are accepted, as the name may come from different places; another form
        // such as "utf8" is refused.
        EXPECT_EQ(p.encoding == "utf-8" || p.encoding == "UTF-8", true) << c.file << ": " << p.encoding;
        for (const std::string &w : c.words) EXPECT_TRUE(contains(p.bytes, w)) << c.file << ": " << w << "\n" << p.bytes;
        for (const std::string &w : c.absent) EXPECT_FALSE(contains(p.bytes, w)) << c.file << ": " << w;
    }
}

TEST(DocumentPreview, SlidesComeInTheDecksOrder) {
    const auto p = skfp::quicklook_preview((sktest::preview_samples() / "sample.pptx").string(),
                                           "pptx", sktest::system_converters());
    // The exact bytes are compared next, so this also fixes the layout: one line for each
    // paragraph, and an empty line between the two slides.
    ASSERT_TRUE(p.ok) << p.log;
    // Slide part 2 is the deck's first slide.
    EXPECT_EQ(p.bytes, "Lima mike\nNovember\n\nOscar papa\n");
}

TEST(DocumentPreview, BinaryWorkbooksAndScriptsFailWithoutStartingAChild) {
    sktest::TempDir dir;
    // A file that appears when the recorder is started, which makes a started child visible even
    // if the preview did not report it.
    const std::string marker = (dir.path() / "ran").string();
    skfp::Converters recorder;
    const std::string tool = sktest::stand_in(dir.path(), "tool", "echo text; touch " + marker);
    // Every converter name listed leads to the same recorder, so a wrong choice of converter would
    // leave the marker too.
    for (const char *name : {"unrtf", "odt2txt", "catdoc", "xls2csv", "catppt", "docx2txt",
                             "xlsx2csv", "mshow", "skpptxtext"})
        recorder.paths[name] = tool;
    const auto file = dir.path() / "file";
    // Begins with the signature of a zip file, so the content looks like an office document and
    // the refusal has to come from the extension.
    std::ofstream(file) << "PK\x03\x04 whatever";
    const DocumentPreview results[] = {
        skfp::quicklook_preview(file.string(), "xlsb", recorder),
        skfp::document_preview(file.string(), "scpt", recorder),
        skfp::document_preview(file.string(), "scptd", recorder),
    };
    for (const auto &p : results) {
        EXPECT_FALSE(p.ok);
        // Checked apart from ok, because a preview can also fail after its converter has run.
        EXPECT_FALSE(p.child_started);
        EXPECT_EQ(p.log, "No preview available.");
    }
    // Must come before the docx preview below, which creates the marker.
    EXPECT_FALSE(std::filesystem::exists(marker));
    // The recorder itself does run for a type it reads.
    EXPECT_TRUE(skfp::quicklook_preview(file.string(), "docx", recorder).ok);
    // Shows that the check above can fail at all: with a recorder that did not work, the marker
    // would be missing in both cases.
    EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(DocumentPreview, TheThumbnailOfAPathThatIsNoFileRaises) {
    const auto converters = sktest::system_converters();
    // An empty and a relative path are errors of the caller and are reported by an exception,
    // unlike an unreadable document, which gives a preview with ok false.
    for (const char *path : {"", "relative/sample.docx"}) {
        try {
            skfp::quicklook_preview_for_path(path, converters);
            // Reached just when the call returned normally. An exception of another type isn't
            // caught here and fails the test through the framework.
            ADD_FAILURE() << "no exception for \"" << path << "\"";
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "Invalid file url.");
        }
    }
    // The extension is taken in lower case.
    sktest::TempDir dir;
    // No extension is handed over in this call, so "DOCX" has to be taken from the path and
    // lowered to "docx" to find the converter.
    std::filesystem::copy_file(sktest::preview_samples() / "sample.docx", dir.path() / "Report.DOCX");
    const auto p = skfp::quicklook_preview_for_path((dir.path() / "Report.DOCX").string(), converters);
    ASSERT_TRUE(p.ok) << p.log;
    EXPECT_TRUE(contains(p.bytes, "Quarterly ledger alpha"));
}

TEST(DocumentPreview, APathWithAQuoteAndACommandIsShownAndNothingRuns) {
    sktest::TempDir dir;
    // Created by none of the code here, so its existence means that a piece of a path was run as a
    // command.
    const std::filesystem::path marker = dir.path() / "marker";
    // Each piece between slashes is a folder, so the path holds the whole
    // command a shell would run.
    const std::filesystem::path folder =
        dir.path().string() + "/it's $(touch " + marker.string() + ")'\"$(touch " + marker.string() + ")";
    // The marker's path has slashes of its own, so the name above splits into several nested
    // folders, and all of them have to be made.
    std::filesystem::create_directories(folder);
    const auto converters = sktest::system_converters();
    struct Case {
        Kind kind;
        const char *sample, *ext, *word;
    } cases[] = {
        {Kind::Thumbnail, "sample.docx", "docx", "Quarterly ledger alpha"},
        {Kind::Thumbnail, "sample.xlsx", "xlsx", "charlie"},
        {Kind::Thumbnail, "sample.pptx", "pptx", "Lima mike"},
        {Kind::Thumbnail, "sample.eml", "eml", "Xray"},
        {Kind::Document, "sample.odt", "odt", "India juliet"},
        {Kind::Document, "sample.rtf", "rtf", "Sierra"},
    };
    for (const Case &c : cases) {
        // A file name can't hold a slash, so this command carries just the last part of the
        // marker's path. The quote in front would end a single-quoted shell word.
        const auto file = folder / ("a'b$(touch " + marker.filename().string() + ")." + c.ext);
        // The extensions differ from case to case, so no copy meets an existing file, which
        // copy_file would answer with an exception.
        std::filesystem::copy_file(sktest::preview_samples() / c.sample, file);
        const auto p = preview(c.kind, file, c.ext, converters);
        ASSERT_TRUE(p.ok) << c.sample << ": " << p.log;
        EXPECT_TRUE(contains(p.bytes, c.word)) << c.sample;
        // Checked within the loop, so a failure names the sample whose converter ran the command.
        EXPECT_FALSE(std::filesystem::exists(marker)) << c.sample;
    }
}

TEST(DocumentPreview, ConvertersThatMisbehaveGiveAFailedOrCutPreview) {
    sktest::TempDir dir;
    const auto file = dir.path() / "in.docx";
    std::ofstream(file) << "x";
    // The size is exact. A million three-byte characters make 3,000,000 bytes; the expected size
    // of one below the limit is the end of the last whole character, as the next would cross it.
    // Zero bytes are single characters and fill the limit completely.
    struct Case {
        const char *name;
        std::string body;
        bool ok, cut;
        size_t size;
    } cases[] = {
        {"sleeps", "exec sleep 60", false, false, 0},
        {"crashes", "kill -SEGV $$", false, false, 0},
        {"fails", "echo some text; exit 1", false, false, 0},
        {"prints nothing but blanks", "printf '  \\n\\t\\n'", false, false, 0},
        {"prints 100 MiB", "exec head -c 100M /dev/zero", true, true, skfp::kQuickLookTextMax},
        // Cut before the character that would cross the thumbnail's limit.
        {"prints 3 MB of three-byte characters",
         "exec /usr/bin/python3 -c \"import sys; sys.stdout.write('\u20ac' * 1000000)\"", true, true,
         skfp::kQuickLookTextMax - 1},
    };
    for (const Case &c : cases) {
        // Holds just the docx converter, and each case starts from fresh limits.
        skfp::Converters converters;
        // Rewrites the same script for each case; the run before has returned by then.
        converters.paths["docx2txt"] = sktest::stand_in(dir.path(), "conv", c.body);
        // Ends the 60-second sleeper after 4 seconds, which leaves a margin below the 10 seconds
        // allowed for the whole call.
        converters.limits.wall_ms = 4000;
        const auto start = std::chrono::steady_clock::now();
        const auto p = skfp::quicklook_preview(file.string(), "docx", converters);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
        EXPECT_EQ(p.ok, c.ok) << c.name << ": " << p.log;
        EXPECT_EQ(p.cut, c.cut) << c.name;
        // A failed preview carries no bytes: the case that prints "some text" and then exits with
        // 1 must give 0, and so must blanks alone, although that script succeeds.
        EXPECT_EQ(p.bytes.size(), c.size) << c.name;
        if (!c.ok) {
            EXPECT_FALSE(p.log.empty()) << c.name;
        }
    }
}

TEST(DocumentPreview, AMailFileWhoseCountDoesNotFitFailsWithoutAChild) {
    sktest::TempDir dir;
    const auto file = dir.path() / "m.emlx";
    // The first line promises 500 bytes, but just 17 follow it, so the split is refused before a
    // converter is needed.
    std::ofstream(file) << "500\nFrom: a@b\n\nshort\n";
    const auto p = skfp::quicklook_preview(file.string(), "emlx", sktest::system_converters());
    EXPECT_FALSE(p.ok);
    EXPECT_FALSE(p.child_started);
    EXPECT_FALSE(p.log.empty());
}

TEST(DocumentPreview, TheSlideReaderCutIsShownAsCut) {
    sktest::TempDir dir;
    const auto file = dir.path() / "in.pptx";
    std::ofstream(file) << "x";
    skfp::Converters converters;
    // Exit status 2 is how the slide reader says that it stopped early. The text is then kept and
    // marked as cut, whereas a docx converter that exits with 1 gives a failed preview.
    converters.paths["skpptxtext"] = sktest::stand_in(dir.path(), "conv", "echo first slide; exit 2");
    const auto p = skfp::quicklook_preview(file.string(), "pptx", converters);
    ASSERT_TRUE(p.ok) << p.log;
    EXPECT_TRUE(p.cut);
    EXPECT_EQ(p.bytes, "first slide\n");
}

TEST(DocumentPreview, HostileDocumentsCostTheLimitsAtMost) {
    const auto &dir = sktest::preview_samples();
    const auto converters = sktest::system_converters();
    // An entity naming a file outside the document.
    const auto entity = skfp::quicklook_preview((dir / "entity.pptx").string(), "pptx", converters);
    ASSERT_TRUE(entity.ok) << entity.log;
    // The rest of the slide still shows, so the entity is left out without losing the document.
    EXPECT_TRUE(contains(entity.bytes, "Quebec"));
    // The first line of /etc/passwd usually starts with "root:", so this text would mean that the
    // file had been read in.
    EXPECT_FALSE(contains(entity.bytes, "root:"));

    // Main parts that inflate to 1 GiB.
    sktest::TempDir bombs;
    // Made in a folder of their own, which goes away with this test, and not among the shared
    // samples. The assertion keeps a failed maker from being taken for a well-handled document.
    ASSERT_EQ(sktest::run_program({"/usr/bin/python3",
                                   std::string(SKARVEL_FIXTURES_DIR) + "/preview/make_samples.py",
                                   bombs.path().string(), "bombs"},
                                  300)
                  .status,
              0);
    struct rusage before;
    // Taken after the files are made, so the comparison covers just the previews. ru_maxrss is a
    // peak that never falls, so the difference is how far these previews raised it.
    getrusage(RUSAGE_SELF, &before);
    for (const char *ext : {"docx", "pptx"}) {
        const auto start = std::chrono::steady_clock::now();
        const auto p = skfp::quicklook_preview((bombs.path() / (std::string("bomb.") + ext)).string(),
                                               ext, converters);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(16)) << ext;
        // Either result is accepted, a failure or a cut text within the limit. An uncut success is
        // not, since a part of 1 GiB can't have been shown whole.
        EXPECT_TRUE(!p.ok || (p.cut && p.bytes.size() <= skfp::kQuickLookTextMax)) << ext << ": " << p.log;
    }
    struct rusage after;
    getrusage(RUSAGE_SELF, &after);
    // The previewer never holds more than the output limit of a child.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
    // Left out in the sanitizer build, where the helpers run without an address-space limit. For
    // children the value is the peak of the largest one waited for, not a sum; 1 << 20 KiB is 1
    // GiB.
    if (!sktest::kSanitizedHelpers) {
        struct rusage children;
        getrusage(RUSAGE_CHILDREN, &children);
        EXPECT_LT(children.ru_maxrss, 1 << 20);  // KiB: under the address-space limit
    }
}

}  // namespace
