// The image modules in a Deep Scan's content pass over KT media holding
// samples made by real encoders: what comes back, whole or in pieces, is
// checked with the recovery checker.
#include "tests/engine/filemodules/cbr/cbr_fixture.h"

#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/image_parse.h"
#include "engine/filemodules/builtin/jpeg_parse.h"
#include "engine/foundation/membuf/membuf.h"
#include "tests/support/bytes.h"
#include "tests/support/image_samples.h"
#include "tests/support/program_run.h"

#include <zlib.h>

#include <algorithm>
#include <iostream>
#include <map>

namespace {

using sktest::Bytes;
using sktest::CbrPass;
using sktest::CbrRecovered;
using sktest::ImageSamples;

// The gap of a sample in two pieces.
constexpr int64_t kSplitGap = 8192;

// Filled by position, so the order of the fields matters. The name is also the key that joins the
// manifest with the expectations, and the strings are pasted into JSON without escaping: they must
// be unique within a list and hold no quotes or backslashes.
struct Sample {
    std::string name;  // with the extension the recovered file must have
    std::filesystem::path file;
    std::string recovered_name = "";  // "" when not checked
    std::string expect = "";          // "" intact, "next" complete to the next start, a class
    std::string pieces = "";          // JSON pieces of a fragmented sample
};

// A PSD whose merged image data are deflated (ImageMagick deflates only the
// layers): the raw sample's data replaced by their zlib stream.
Bytes deflated_psd(const Bytes &raw) {
    // Reads the sample in memory to learn its width, height and end. Any failure gives an empty
    // result, which the caller has to check before using it.
    const FmReader r = fmr_memory(raw.data(), raw.size(), 512);
    ImgWalk w;
    if (psd_walk(&r, 0, 1 << 30, &w) != 0) return {};
    // PSD header numbers are big-endian: the channel count is at byte 12 and the bits per channel
    // at byte 22.
    const int64_t channels = raw[12] << 8 | raw[13];
    const int64_t depth = raw[22] << 8 | raw[23];
    // Rows are rounded up to whole bytes: 300 pixels at 8 bits take 300 bytes, at 1 bit (300 + 7)
    // / 8 = 37 in integer division would be wrong for 307 / 8 = 38, so the added 7 matters.
    const int64_t data = channels * w.height * ((w.width * depth + 7) / 8);
    // Steps back from the end over the pixel data and the two-byte compression field before it.
    // This holds only for an uncompressed sample whose merged image is the last thing in the file.
    const size_t at = size_t(w.end - data - 2);
    // On entry n is the room in the buffer, sized for the worst case; compress2 changes it to the
    // bytes really written, and the buffer is cut to that below.
    uLongf n = compressBound(uLong(data));
    Bytes packed(n);
    if (compress2(packed.data(), &n, raw.data() + at + 2, uLong(data), 6) != Z_OK) return {};
    packed.resize(n);
    Bytes out(raw.begin(), raw.begin() + long(at));
    // The big-endian compression code 2 means ZIP without prediction. It replaces the raw sample's
    // code; everything before it is kept as it was.
    out.push_back(0);
    out.push_back(2);
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

class ImageModules : public sktest::CbrTest {
  protected:
    void SetUp() override {
        CbrTest::SetUp();
        // Exif times are turned into file names and timestamps through local time, so the zone is
        // fixed to keep both the same on every machine. tzset makes the C library take up the new
        // value.
        setenv("TZ", "UTC", 1);
        tzset();
        fm_register_all(0);
        fm_register_all(1);
    }

    // Samples at the given alignment, one block of the fill between each and
    // the next; the image is built and its manifest kept. "" on failure.
    std::string medium(const std::string &name, const std::vector<Sample> &samples,
                       const std::string &fill, int64_t align, int64_t size) {
        std::string body = "{\"image\": {\"size\": " + std::to_string(size) + ", \"fill\": \"" +
                           fill + "\", \"seed\": 3},\n \"samples\": [";
        // The offsets belong to the latest image only. recover_and_check reads them for "next", so
        // it must be called with the same samples before medium runs again.
        offsets_.clear();
        // The first sample starts one block in, so the image never begins with a file.
        int64_t at = align;
        for (size_t i = 0; i < samples.size(); ++i) {
            const Sample &s = samples[i];
            offsets_.push_back(at);
            body += (i ? ",\n  " : "\n  ") + std::string("{\"name\": \"") + s.name +
                    "\", \"file\": \"" + s.file.string() +
                    "\", \"align\": " + std::to_string(align) +
                    ", \"offset\": " + std::to_string(at);
            // A split sample takes up its own length plus the gap on the medium. Leaving the gap
            // out would let the next sample overlap its second piece.
            const int64_t extent =
                int64_t(std::filesystem::file_size(s.file)) + (s.pieces.empty() ? 0 : kSplitGap);
            // Rounds the end up to the alignment and adds one block of fill. At 512, a 1000-byte
            // file placed at 512 ends at 1512, which rounds up to 1536, so the next one starts at
            // 2048.
            at = (at + extent + align - 1) / align * align + align;
            if (!s.recovered_name.empty())
                body += ", \"recovered_name\": \"" + s.recovered_name + "\"";
            if (!s.pieces.empty()) body += ", \"pieces\": " + s.pieces;
            body += "}";
        }
        body += "]}\n";
        // The temporary stream is closed at the end of this statement, so the description is
        // complete on disk before the builder reads it.
        std::ofstream(path(name + ".json")) << body;
        const std::string img = path(name + ".img");
        const sktest::ProgramRun r = sktest::run_program(
            {"python3", SKARVEL_FIXTURES_DIR "/medium/build_medium.py", path(name + ".json"), img,
             "--manifest", path(name + ".manifest.json")});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status == 0 ? img : "";
    }

    // The content pass with scan blocks of block bytes, every kept file
    // extracted and checked; the checker's table on failure.
    std::vector<CbrRecovered> recover_and_check(const std::string &name, const std::string &img,
                                                int32_t block, const std::vector<Sample> &samples) {
        CbrPass pass(root_, img);
        EXPECT_TRUE(pass.ok());
        // Fatal assertions need a void function, so a pass that could not be set up is reported
        // above and left by hand with an empty list.
        if (!pass.ok()) return {};
        // Must be set before the run. The tests pass the alignment of their samples here, so that
        // each sample starts on a scan block.
        pass.media()->io_block_size = block;
        EXPECT_EQ(pass.run(), 0);
        const std::string out = path(name + ".out");
        const auto files = pass.extract_all(out);
        EXPECT_TRUE(CbrPass::write_manifest(files, out + "/recovered.json"));
        std::string expect = "{\"unmatched_max\": 0, \"samples\": {";
        // Samples without an expectation are skipped, so the comma depends on whether an entry was
        // already written, not on the index.
        bool first = true;
        for (size_t i = 0; i < samples.size(); ++i) {
            const Sample &s = samples[i];
            if (s.expect.empty()) continue;
            // An expectation that starts with a brace or bracket is already JSON and goes in as it
            // is, which allows lists of accepted classes; a plain class name is quoted.
            std::string value =
                s.expect[0] == '{' || s.expect[0] == '[' ? s.expect : "\"" + s.expect + "\"";
            // Complete to the next sample's start.
            if (s.expect == "next" && i + 1 < offsets_.size())
                value = "{\"class\": \"complete\", \"length\": " +
                        std::to_string(offsets_[i + 1] - offsets_[i]) + "}";
            expect += (first ? "" : ", ") + std::string("\"") + s.name + "\": " + value;
            first = false;
        }
        expect += "}}\n";
        std::ofstream(path(name + ".expect.json")) << expect;
        const sktest::ProgramRun r = sktest::run_program(
            {"python3", SKARVEL_FIXTURES_DIR "/medium/check_recovery.py",
             path(name + ".manifest.json"), out + "/recovered.json", path(name + ".expect.json")});
        // The checker's exit status is the verdict. Its table is kept so that a later count or
        // folder mismatch in a test can show what was recovered.
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        last_table_ = r.out;
        return files;
    }

    std::filesystem::path write(const std::string &name, const Bytes &bytes) {
        const std::filesystem::path p = path(name);
        sktest::write_bytes(p, bytes);
        return p;
    }

    std::string last_table_;
    std::vector<int64_t> offsets_;
};

// The alignment serves twice: it spaces the samples on the medium and becomes the scan's block
// size.
struct Layout {
    const char *fill;
    int64_t align;
};

class ImageModulesOnMedia : public ImageModules, public ::testing::WithParamInterface<Layout> {};

}  // namespace

TEST_P(ImageModulesOnMedia, WholeSamplesComeBackIntactNamedAndFiled) {
    ImageSamples &s = ImageSamples::get();
    // Two different pictures are joined into mpf.jpg. They must come back as one file, so a scan
    // that also kept the second picture by itself would break the count and the JPEG folder's
    // total below.
    const Bytes a = ImageSamples::bytes(s.jpeg());
    const Bytes b = ImageSamples::bytes(s.convert("second.jpg", s.source(320, 256, 2), {}));
    ASSERT_FALSE(a.empty());
    const Bytes zip = deflated_psd(ImageSamples::bytes(s.psd_raw()));
    ASSERT_FALSE(zip.empty());
    // Order matters here. The numbers follow the position within each type, and files named by
    // their Exif date still use one up: after four numbered JPEGs and two dated ones comes 00007.
    // after.png stands last because pic.pct needs a following start to end at.
    const std::vector<Sample> samples = {
        {"baseline.jpg", s.jpeg(), "J320x256-00001"},
        {"progressive.jpg", s.jpeg_progressive(), "J320x256-00002"},
        {"restart.jpg", s.jpeg_restart(), "J320x256-00003"},
        {"jpegtran.jpg", s.jpeg_jpegtran_progressive(), "J320x256-00004"},
        {"exif.jpg", s.jpeg_exif_date(), "2010-05-17 08-30"},
        {"exiffirst.jpg", s.jpeg_exif_first(), "2011-02-03 04-05"},
        {"mpf.jpg", write("mpf.jpg", sktest::mpf_pair(a, b)), "J320x256-00007"},
        {"g89.gif", s.gif89(), "G300x260-00001"},
        {"g87.gif", s.gif87(), "G300x260-00002"},
        {"p.png", s.png(), "P300x260-00001"},
        {"m.ico", s.ico_convert(), "M00001"},
        {"t.ico", s.ico_icotool(), "M00002"},
        {"raw.psd", s.psd_raw(), "P00001"},
        {"rle.psd", s.psd_rle(), "P00002"},
        {"imzip.psd", s.psd_zip(), "P00003"},
        {"b.psd", s.psb(), "P00004"},
        // These two end where the next file starts.
        {"zip.psd", write("zip.psd", zip), "P00005", "next"},
        {"pic.pct", s.pict(), "P00001", "next"},
        {"after.png", s.convert("after.png", s.source(256, 256, 4), {}), "P256x256-00002"},
    };
    for (const Sample &x : samples) ASSERT_FALSE(x.file.empty()) << x.name;
    const Layout layout = GetParam();
    const std::string img = medium("m", samples, layout.fill, layout.align, 8 << 20);
    ASSERT_FALSE(img.empty());
    const auto files = recover_and_check("m", img, int32_t(layout.align), samples);
    EXPECT_EQ(files.size(), samples.size()) << last_table_;
    // The output folders of the types.
    const std::string root = std::string(cbr_get_name()) + "/Images/";
    // Counting per folder as well as in total catches a file that was recovered but filed under
    // the wrong type; the expected counts add up to the 19 samples.
    std::map<std::string, int> folders;
    for (const CbrRecovered &r : files) folders[r.path.substr(0, r.path.rfind('/') + 1)] += 1;
    const std::map<std::string, int> want = {{root + "JPEG/", 7}, {root + "GIF/", 2},
                                             {root + "PNG/", 2},  {root + "ico/", 2},
                                             {root + "PSD/", 5},  {root + "PICT/", 1}};
    EXPECT_EQ(folders, want);
}

INSTANTIATE_TEST_SUITE_P(FillsAndAlignments, ImageModulesOnMedia,
                         ::testing::Values(Layout{"zeros", 512}, Layout{"random", 512},
                                           Layout{"zeros", 4096}, Layout{"random", 4096}),
                         [](const ::testing::TestParamInfo<Layout> &i) {
                             // Gives names such as zeros512 and random4096. GoogleTest accepts
                             // only letters, digits and underscores here, and the names must be
                             // unique.
                             return std::string(i.param.fill) + std::to_string(i.param.align);
                         });

// Fragmented samples never come back whole: no module rejoins pieces, and a
// reconstructed file is one extent. What comes back is listed in the log.
TEST_F(ImageModules, FragmentedSamplesComeBackDamagedOrAsTheirFirstPiece) {
    ImageSamples &s = ImageSamples::get();
    // Every split used below is a multiple of 512, the block size of this scan, so the second
    // piece starts on a block boundary too.
    auto pieces = [](int first) {
        return "[{\"length\": " + std::to_string(first) +
               ", \"gap\": " + std::to_string(kSplitGap) + "}, {}]";
    };
    // Covers the outcomes allowed where the format cannot show the break. "intact" is left out, so
    // even these samples fail the test if one comes back whole.
    const std::string any = "[\"damaged\", \"cut\", \"run-on\", \"dropped\", \"corrupt\"]";
    for (const char *fill : {"random", "zeros"}) {
        const bool zeros = std::string(fill) == "zeros";
        const std::vector<Sample> samples = {
            // The walk breaks in the gap.
            {"png.png", s.png(), "", "damaged", pieces(1536)},
            // Over random bytes the sub-block chain can fall back into step
            // with the second piece and reach the trailer unmarked.
            {"gif.gif", s.gif89(), "", zeros ? "damaged" : "[\"damaged\", \"run-on\"]",
             pieces(2560)},
            // Inside the marker segments: damaged after the frame header (in
            // the Huffman tables), dropped before it (in the Exif segment).
            {"dht.jpg", s.jpeg_restart(), "", "damaged", pieces(512)},
            {"exif.jpg", s.jpeg_long_exif(), "", "dropped", pieces(512)},
            // These cannot be told from whole files by their formats.
            {"data.jpg", s.jpeg_progressive(), "", any, pieces(3072)},
            {"ico.ico", s.ico_convert(), "", any, pieces(4096)},
            {"psd.psd", s.psd_raw(), "", any, pieces(20480)},
            {"pict.pct", s.pict(), "", any, pieces(2048)},
        };
        // A separate name for each fill keeps the second round from overwriting the first one's
        // image, manifest and recovered files.
        const std::string name = std::string("frag-") + fill;
        const std::string img = medium(name, samples, fill, 512, 8 << 20);
        ASSERT_FALSE(img.empty());
        recover_and_check(name, img, 512, samples);
        std::cout << fill << " fill:\n" << last_table_;
    }
}

// The TIFF module's use: a JPEG at an offset inside another file is measured
// through the scan's reader, writes no span and raises the fence.
TEST_F(ImageModules, EmbeddedJpegIsMeasuredWhereTheReaderStands) {
    const Bytes jpeg = ImageSamples::bytes(ImageSamples::get().jpeg());
    ASSERT_FALSE(jpeg.empty());
    // Not a multiple of 512 (two blocks and 210 bytes), so the parser has to start at the reader's
    // position and not at a block boundary.
    const int64_t at = 1234;
    Bytes file(size_t(at), 0x4D);
    file.insert(file.end(), jpeg.begin(), jpeg.end());
    // The zeros after the picture keep its end apart from the end of the medium: the expected
    // value can only come from the JPEG's own data.
    file.resize(file.size() + 5000, 0);
    const std::string img = write("embedded.img", file).string();
    CbrPass pass(root_, img);
    ASSERT_TRUE(pass.ok());
    fm_attach_scan(pass.scan());
    Media *m = pass.media();
    // The handle is retained before the reader is set up, and the seek comes last because the
    // parser starts where the reader stands. At the end the reader is closed before the handle is
    // released.
    ASSERT_NE(media_retain_fp(m), nullptr);
    ASSERT_EQ(setup_reader(m, nullptr, 0, nullptr), 0);
    ASSERT_EQ(media_seek(m, at), 0);
    int64_t end = 0;
    uint32_t width = 0, height = 0;
    EXPECT_EQ(jpeg_parse_embedded(m, nullptr, &end, nullptr, &width, &height), 0);
    // The end is a position on the medium, not a length, so the starting offset is part of it.
    EXPECT_EQ(end, at + int64_t(jpeg.size()));
    EXPECT_EQ(width, 320u);
    EXPECT_EQ(height, 256u);
    EXPECT_GT(pass.cbr()->fence, at + 200) << "past the headers";
    EXPECT_LE(pass.cbr()->fence, end);
    EXPECT_EQ(pass.cbr()->n_spans, 0);

    // Broken data: the walk's failure, the fence still raised to what it read.
    ASSERT_EQ(media_seek(m, 0), 0);
    EXPECT_EQ(jpeg_parse_embedded(m, nullptr, &end, nullptr, &width, &height), kJpegBad);
    media_close_reader(m);
    media_release_fp(m);
}

// Images below min_image_dim (256 set on the category, which the modules
// follow) are dropped; a switched-off module finds nothing.
TEST_F(ImageModules, SmallImagesAndSwitchedOffModulesLeaveNothing) {
    ImageSamples &s = ImageSamples::get();
    // Either side can drop an image: tall.jpg is 3000 high but only 200 wide, and small.gif misses
    // by one pixel. ok.jpg is 256 high, so the limit itself is allowed. Its number 00001 shows
    // that the dropped JPEG before it used none up.
    const std::vector<Sample> samples = {
        {"tall.jpg", s.convert("tall.jpg", s.source(200, 3000), {}), "", "missing"},
        {"small.gif", s.convert("small.gif", s.source(255, 300), {}), "", "missing"},
        {"small.png", s.convert("small.png", s.source(300, 100), {}), "", "missing"},
        {"ok.jpg", s.jpeg(), "J320x256-00001"},
        {"ok.ico", s.ico_convert(), "", "missing"},
    };
    for (const Sample &x : samples) ASSERT_FALSE(x.file.empty()) << x.name;
    // Both settings are written before the modules reread them; the limit is set once on the
    // category and not on each type.
    ASSERT_EQ(fm_property_set_int_by_path("File Modules/Images", "min_image_dim", 256), 0);
    ASSERT_EQ(fm_property_set_int_by_path("File Modules/Images/ICO", "enabled", 0), 0);
    fm_reread_prefs_all_modules();
    const std::string img = medium("small", samples, "random", 512, 4 << 20);
    ASSERT_FALSE(img.empty());
    const auto files = recover_and_check("small", img, 512, samples);
    EXPECT_EQ(files.size(), 1u) << last_table_;
}

TEST_F(ImageModules, FilesAreClassifiedByTheirHeadAndSectors) {
    ImageSamples &s = ImageSamples::get();
    const std::pair<std::filesystem::path, const char *> cases[] = {
        {s.jpeg(), "Images/JPEG"}, {s.jpeg_exif_first(), "Images/JPEG"}, {s.gif87(), "Images/GIF"},
        {s.png(), "Images/PNG"},   {s.ico_icotool(), "Images/ICO"},      {s.pict(), "Images/PICT"},
        {s.psb(), "Images/PSD"},
    };
    for (const auto &[file, type] : cases) {
        ASSERT_FALSE(file.empty()) << type;
        MemBuf *head = fm_classify_head(file.c_str());
        ASSERT_NE(head, nullptr);
        // Fatal because the first record is read next. Exactly one category is expected: a second
        // module claiming the same head would fail here.
        ASSERT_EQ(head->count, 1) << file;
        EXPECT_STREQ(reinterpret_cast<const FmCatRecord *>(head->data)[0].path, type) << file;
        EXPECT_EQ(reinterpret_cast<const FmCatRecord *>(head->data)[0].flags, 0u);
        membuf_free(head);
        // The same file behind two sectors of other data.
        const Bytes inner = ImageSamples::bytes(file);
        // Two 512-byte sectors of filler hide the head, so the type can only be found by testing
        // later sectors. Other sectors may add categories of their own, hence the search through
        // the list and not an exact count.
        Bytes outer(1024, 0x33);
        outer.insert(outer.end(), inner.begin(), inner.end());
        const auto wrapped = write("wrapped.bin", outer);
        MemBuf *sectors = fm_classify_sectors(wrapped.c_str(), nullptr);
        ASSERT_NE(sectors, nullptr);
        ASSERT_GE(sectors->count, 1) << file;
        EXPECT_TRUE(sktest::lists_category(sectors, type)) << file;
        membuf_free(sectors);
    }
}

TEST_F(ImageModules, EachModuleHasTheSlotsAndFolderOfItsTable) {
    struct Case {
        const char *code;
        bool reset, count, start_bytes;
        const char *folder;
        const char *first_glob;
    } cases[] = {
        {"jpeg", true, true, true, "JPEG", "*.jpg"},
        {"gif ", true, true, true, "GIF", "*.gif"},
        {"png ", true, true, true, "PNG", "*.png"},
        {"ico ", false, true, true, "ico", "*.ico"},
        {"psd ", false, false, true, "PSD", "*.psd"},
        {"pict", false, false, true, "PICT", "*.pct"},
    };
    for (const Case &c : cases) {
        char code[5];
        // Each code is four characters, padded with a space where needed, so five bytes copy it
        // together with its terminating null.
        std::memcpy(code, c.code, 5);
        FilModule *m = fm_find(fm_code(code));
        ASSERT_NE(m, nullptr) << c.code;
        EXPECT_EQ(m->reset != nullptr, c.reset) << c.code;
        // reset and parse_begin are expected together: a module has both or neither, so one column
        // of the table covers the two.
        EXPECT_EQ(m->parse_begin != nullptr, c.reset) << c.code;
        EXPECT_EQ(m->count != nullptr, c.count) << c.code;
        EXPECT_EQ(m->start_bytes != nullptr, c.start_bytes) << c.code;
        // The slots have different function types; casting them to one pointer type lets a single
        // loop check that none is null.
        for (auto slot :
             {(void *)m->make_name, (void *)m->start_test, (void *)m->parse, (void *)m->name_globs,
              (void *)m->classify_head, (void *)m->classify_sectors, (void *)m->reread_prefs})
            EXPECT_NE(slot, nullptr) << c.code;
        EXPECT_EQ(m->parse_end, nullptr);
        EXPECT_EQ(m->post_scan, nullptr);
        ASSERT_NE(m->folder, nullptr) << c.code;
        EXPECT_STREQ(m->folder->name, c.folder);
        EXPECT_EQ(m->folder->parent, fm_folder_images());
        EXPECT_NE(m->starts, nullptr) << c.code;
        MemBuf *patterns = membuf_new();
        // The element size is set before the call because the module appends its patterns to this
        // list. Each takes 16 bytes, and the first is read below as a null-terminated string.
        patterns->element_size = 16;
        FmCountElem elem = {m, 0, 1};
        m->name_globs(&elem, patterns);
        ASSERT_GE(patterns->count, 2);
        EXPECT_STREQ(reinterpret_cast<const char *>(patterns->data), c.first_glob);
        membuf_free(patterns);
    }
}

// The spans the modules leave in "spans", byte for byte.
TEST_F(ImageModules, ParsedSpansHoldTheModulesFieldsAtTheirOffsets) {
    ImageSamples &s = ImageSamples::get();
    const Bytes jpeg = ImageSamples::bytes(s.jpeg_exif_date());
    const Bytes psd = ImageSamples::bytes(s.psd_rle());
    ASSERT_FALSE(jpeg.empty());
    ASSERT_FALSE(psd.empty());
    Bytes medium(4096, 0);
    medium.insert(medium.end(), jpeg.begin(), jpeg.end());
    // Rounds up to 4096 and leaves one more empty block. With a JPEG of 10000 bytes the size goes
    // from 14096 to 16384, and the PSD starts at 20480.
    medium.resize((medium.size() + 4095) / 4096 * 4096 + 4096, 0);
    const int64_t psd_at = int64_t(medium.size());
    medium.insert(medium.end(), psd.begin(), psd.end());
    medium.resize(medium.size() + 8192, 0);
    CbrPass pass(root_, write("spans.img", medium).string());
    ASSERT_TRUE(pass.ok());
    ASSERT_EQ(pass.run(), 0);
    const auto spans = records<SpanRecord>(pass.fs(), "spans");
    ASSERT_EQ(spans.size(), 2u);
    // Built field by field in little-endian order, 64 bytes in all, so a moved or resized field
    // shows up as a difference. The end is the first byte after the file, and 1274085000 is
    // 2010-05-17 08:30 UTC, which depends on the zone set in SetUp.
    const Bytes golden_jpeg = sktest::cat({sktest::le64(4096),
                                           sktest::le64(4096 + jpeg.size()),
                                           sktest::le32(fm_code("jpeg")),
                                           {0x0B, 0},
                                           {0, 0},  // keep, end found, recognised
                                           {0x40, 0},
                                           {0x40, 0},
                                           sktest::le32(0),
                                           sktest::le32(0),
                                           sktest::le32(0),
                                           sktest::le32(320),
                                           sktest::le32(256),
                                           sktest::le32(1274085000),
                                           Bytes(12, 0)});
    // The same 64 bytes for a type with other fields: after the shared start come two
    // four-character codes in place of the JPEG's numbers, and the 28 bytes left over must be
    // zero.
    const Bytes golden_psd = sktest::cat({sktest::le64(uint64_t(psd_at)),
                                          sktest::le64(uint64_t(psd_at) + psd.size()),
                                          sktest::le32(fm_code("psd ")),
                                          {0x09, 0},
                                          {0, 0},  // keep, module bit
                                          {0x2A, 0},
                                          {0x2A, 0},
                                          sktest::le32(fm_code("8BPS")),
                                          sktest::le32(fm_code("8BIM")),
                                          Bytes(28, 0)});
    // Copies the record's memory as it lies, padding included, so the comparison also covers the
    // struct's size and any bytes a module left unset.
    auto bytes_of = [](const SpanRecord &r) {
        const auto *p = reinterpret_cast<const uint8_t *>(&r);
        return Bytes(p, p + sizeof r);
    };
    EXPECT_EQ(bytes_of(spans[0]), golden_jpeg);
    EXPECT_EQ(bytes_of(spans[1]), golden_psd);
}
