// The TIFF, X3F, MRW and CRW modules in a Deep Scan's content pass over KT
// media: TIFF files made by the tools and raw files laid out by the test
// come back intact (or complete to the next start, where the format has no
// end of its own), named after their size and format.
#include "tests/engine/filemodules/builtin/module_media_fixture.h"

#include "engine/filemodules/builtin/exif_date.h"
#include "engine/filemodules/builtin/raw_module.h"
#include "engine/filemodules/builtin/tiff_parse.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"
#include "tests/support/raw_samples.h"

#include <iostream>
#include <regex>
#include <set>

namespace {

using sktest::Bytes;
using sktest::CbrPass;
using sktest::CbrRecovered;
using sktest::kSplitGap;
using sktest::make_tiff;
using sktest::RawSamples;
using sktest::tag_ascii;
using sktest::tag_raw;
using sktest::tag_short;
using sktest::TiffSpec;
using Sample = sktest::MediaSample;

class RawModules : public sktest::ModuleMediaTest {};

struct Layout {
    const char *fill;
    int64_t align;
};
class RawModulesOnMedia : public RawModules, public ::testing::WithParamInterface<Layout> {};

std::filesystem::path laid_out(const std::string &name, TiffSpec s, uint32_t seed) {
    s.seed = seed;
    return RawSamples::get().write(name, make_tiff(s));
}

std::string base(const CbrRecovered &f) {
    return f.path.substr(f.path.rfind('/') + 1);
}

}  // namespace

TEST_P(RawModulesOnMedia, TiffAndRawFilesComeBackIntactAndNamed) {
    RawSamples &s = RawSamples::get();
    const Bytes jpeg = sktest::read_bytes(sktest::ImageSamples::get().jpeg());
    const Bytes tif = sktest::read_bytes(s.tiff());
    ASSERT_FALSE(jpeg.empty() || tif.empty());
    const Bytes leaf = {'L', 'e', 'a', 'f', 0, 0, 0, 0};
    auto with = [](std::vector<sktest::TiffTag> tags, bool strips = true) {
        TiffSpec t;
        t.tags = std::move(tags);
        t.strips = strips;
        return t;
    };
    TiffSpec orf, rw2, fff;
    orf.magic = {'R', 'O'};
    rw2.magic = {'U', 0};
    fff.after_header = {0x00, 0x1B, 0x00, 0xFE, 0x00, 0x04, 0x00, 0x01, 0x00};
    fff.ifd_at = 2048;
    // Files that end at the next start stand before strong starts: a CRW
    // start (score 13) and a TIFF whose first IFD lies past its first block
    // (31) are below the 32 those ends look for.
    const std::vector<Sample> samples = {
        {"strips.tif", s.tiff()},
        {"lzw.tif", s.tiffcp("lzw.tif", {"-c", "lzw", "-r", "16"})},
        {"zipbe.tif", s.tiffcp("zipbe.tif", {"-c", "zip", "-B"})},
        {"jpeg.tif", s.tiffcp("jpeg.tif", {"-c", "jpeg", "-r", "16"})},
        {"tiles.tif", s.tiffcp("tiles.tif", {"-t", "-w", "64", "-l", "64"})},
        {"tilesbe.tif", s.tiffcp("tilesbe.tif", {"-t", "-w", "32", "-l", "48", "-c", "lzw", "-B"})},
        {"exif.tif", s.tiff_exif()},
        {"appended.tif", s.write("appended.tif", sktest::cat({tif, jpeg}))},
        {"tf.dng", s.tifffile("dng")},
        {"tf.mos", s.tifffile("mos")},
        {"a.nef", laid_out("a.nef", with({tag_short(false, 259, 34713)}), 21)},
        {"a.dng", laid_out("a.dng", with({tag_raw(50706, 1, 4, {1, 4, 0, 0})}), 22)},
        {"a.dcr", laid_out("a.dcr", with({tag_short(false, 259, 65000)}), 23)},
        {"a.mos", laid_out("a.mos", with({tag_raw(34310, 1, 8, leaf)}), 24)},
        {"a.orf", laid_out("a.orf", orf, 25)},
        {"a.fff", laid_out("a.fff", fff, 26)},
        {"a.rw2", laid_out("a.rw2", rw2, 27)},
        {"a.cr2", laid_out("a.cr2", with({tag_ascii(272, "Canon EOS 5D")}, false), 28), "", "next",
         "", false},
        {"a.srf", laid_out("a.srf", with({tag_ascii(272, "DSC-F828")}, false), 29), "", "next", "",
         false},
        {"a.arw", laid_out("a.arw", with({tag_ascii(272, "DSLR-A100")}, false), 30), "", "next", "",
         false},
        {"b.orf", laid_out("b.orf", with({tag_ascii(272, "E-300")}, false), 31), "", "next", "",
         false},
        {"a.mrw", s.write("a.mrw", sktest::make_mrw({{0x00505244, 24}, {0x00574247, 12}}, 9000)),
         "", "next", "", false},
        {"a.x3f", s.write("a.x3f", sktest::make_x3f(2, 3, 8000, 5))},
        {"a.crw", s.write("a.crw", sktest::make_crw(700 * 1024, 3000, 2000))},
    };
    for (const Sample &x : samples) ASSERT_FALSE(x.file.empty()) << x.name;
    const Layout layout = GetParam();
    const std::string img = medium("m", samples, layout.fill, layout.align, 8 << 20);
    ASSERT_FALSE(img.empty());
    const auto files = recover_and_check("m", img, int32_t(layout.align), samples);
    EXPECT_EQ(files.size(), samples.size()) << last_table_;
    std::multiset<std::string> names;
    const std::regex tiff_name("T320x256-[0-9]+\\.([a-z0-9]+)");
    for (const CbrRecovered &f : files) {
        std::smatch m;
        const std::string n = base(f);
        if (std::regex_match(n, m, tiff_name))
            names.insert(m[1].str());
        else if (std::regex_match(n, std::regex("R3000x2000-[0-9]+\\.crw")))
            names.insert("crw");
        else if (std::regex_match(n, std::regex("M[0-9]+\\.(x3f|mrw)")))
            names.insert(n.substr(n.size() - 3));
        else
            ADD_FAILURE() << "unexpected name " << f.path;
    }
    const std::multiset<std::string> want = {
        "dng", "mos", "tif", "tif", "tif", "tif", "tif", "tif", "tif", "tif", "nef", "dng",
        "dcr", "mos", "orf", "fff", "rw2", "cr2", "srf", "arw", "orf", "mrw", "x3f", "crw"};
    EXPECT_EQ(names, want) << last_table_;
}

INSTANTIATE_TEST_SUITE_P(Layouts, RawModulesOnMedia,
                         ::testing::Values(Layout{"zeros", 512}, Layout{"random", 4096}));

// A weak start (a CRW, a TIFF whose first IFD lies past its first block)
// inside a file that runs to the next start does not end that file, which
// runs on to the strong start after it; the weak one is still its own find.
TEST_F(RawModules, WeakStartsInsideFilesEndingAtTheNextStartAreKept) {
    RawSamples &s = RawSamples::get();
    TiffSpec cr2;
    cr2.tags = {tag_ascii(272, "Canon EOS 5D")};
    cr2.strips = false;
    // The tools' TIFF keeps its IFD at its end (a weak start); one laid out
    // with the IFD after the header is a strong one.
    const std::vector<Sample> samples = {
        {"a.mrw", s.write("w.mrw", sktest::make_mrw({{0x00505244, 24}, {0x00574247, 12}}, 9000)),
         "", "", "", false},
        {"a.crw", s.write("w.crw", sktest::make_crw(700 * 1024, 3000, 2000))},
        {"s1.tif", laid_out("s1.tif", TiffSpec{}, 33)},
        {"a.cr2", laid_out("w.cr2", cr2, 32), "", "", "", false},
        {"late.tif", s.tiff()},
        {"s2.tif", laid_out("s2.tif", TiffSpec{}, 34)},
    };
    for (const Sample &x : samples) ASSERT_FALSE(x.file.empty()) << x.name;
    const std::string img = medium("weak", samples, "zeros", 512, 8 << 20);
    ASSERT_FALSE(img.empty());
    // The outer files are complete up to the strong start after the weak one.
    std::vector<Sample> expect = samples;
    for (size_t i : {size_t(0), size_t(3)})
        expect[i].expect = "{\"class\": \"complete\", \"length\": " +
                           std::to_string(offsets_[i + 2] - offsets_[i]) + "}";
    const auto files = recover_and_check("weak", img, 512, expect);
    EXPECT_EQ(files.size(), samples.size()) << last_table_;
}

// Two X3F files back to back are both kept (the first ends right at the
// second's start), and so is the last one on the medium.
TEST_F(RawModules, X3fFilesBackToBackAndLastOnTheMedium) {
    RawSamples &s = RawSamples::get();
    const std::vector<Sample> samples = {
        {"a.x3f", s.write("bb1.x3f", sktest::make_x3f(2, 2, 8336, 3, 41))},
        {"b.x3f", s.write("bb2.x3f", sktest::make_x3f(1, 0, 12124, 2, 42))},
        {"c.x3f", s.write("bb3.x3f", sktest::make_x3f(2, 1, 5000, 4, 43))},
    };
    const std::string img = medium("bb", samples, "zeros", 512, 1 << 20, true);
    ASSERT_FALSE(img.empty());
    const auto files = recover_and_check("bb", img, 512, samples);
    EXPECT_EQ(files.size(), 3u) << last_table_;
}

TEST_F(RawModules, SmallAndUnfinishedRawFilesLeaveNothing) {
    RawSamples &s = RawSamples::get();
    const std::vector<Sample> samples = {
        {"narrow.crw", s.write("narrow.crw", sktest::make_crw(700 * 1024, 100, 2000)), "",
         "missing"},
        {"short.crw", s.write("short.crw", sktest::make_crw(500 * 1024, 3000, 2000)), "",
         "missing"},
        {"unknown.mrw", s.write("unknown.mrw", sktest::make_mrw({{0x00414243, 8}}, 100)), "",
         "missing"},
        {"ok.tif", s.tiff()},
    };
    ASSERT_EQ(fm_property_set_int_by_path("File Modules/Images", "min_image_dim", 256), 0);
    fm_reread_prefs_all_modules();
    const std::string img = medium("small", samples, "zeros", 512, 4 << 20);
    ASSERT_FALSE(img.empty());
    const auto files = recover_and_check("small", img, 512, samples);
    EXPECT_EQ(files.size(), 1u) << last_table_;
}

// Fragmented: no module rejoins pieces. A TIFF whose IFD falls after the
// gap is damaged or dropped; one split inside strip data that follows its
// IFD, and files ending at the next start, cannot be told by their formats.
TEST_F(RawModules, FragmentedFilesNeverComeBackWhole) {
    RawSamples &s = RawSamples::get();
    auto pieces = [](int first) {
        return "[{\"length\": " + std::to_string(first) +
               ", \"gap\": " + std::to_string(kSplitGap) + "}, {}]";
    };
    const std::string any = "[\"damaged\", \"cut\", \"run-on\", \"dropped\", \"corrupt\"]";
    TiffSpec no_strips;
    no_strips.strips = false;
    no_strips.tags = {tag_ascii(272, "Canon EOS 5D")};
    // tiffcp writes the IFD at the end: it falls after the gap.
    const std::vector<Sample> samples = {
        {"ifdafter.tif", s.tiffcp("lzw.tif", {"-c", "lzw", "-r", "16"}), "",
         "[\"damaged\", \"dropped\"]", pieces(8192)},
        {"data.tif", laid_out("frag.tif", TiffSpec{}, 50), "", any, pieces(4096)},
        {"cr2.cr2",
         s.write("frag.cr2", sktest::cat({make_tiff(no_strips), sktest::noise(20000, 52)})), "",
         any, pieces(4096)},
        {"split.mrw", s.write("frag.mrw", sktest::make_mrw({{0x00505244, 24}}, 30000)), "", any,
         pieces(4096)},
    };
    for (const char *fill : {"zeros", "random"}) {
        const std::string name = std::string("frag-") + fill;
        const std::string img = medium(name, samples, fill, 512, 8 << 20);
        ASSERT_FALSE(img.empty());
        recover_and_check(name, img, 512, samples);
        std::cout << fill << " fill:\n" << last_table_;
    }
}

TEST_F(RawModules, SlotsNamesAndClassification) {
    for (const uint32_t code :
         {fm_code("tiff"), fm_code("x3f "), fm_code("mrw "), fm_code("crw ")}) {
        FilModule *m = fm_find(code);
        ASSERT_NE(m, nullptr) << code;
        EXPECT_TRUE(m->start_test && m->parse && m->make_name && m->start_bytes && m->name_globs &&
                    m->classify_head && m->classify_sectors && m->reread_prefs)
            << code;
    }
    EXPECT_TRUE(fm_find(fm_code("tiff"))->count && fm_find(fm_code("crw "))->count);
    EXPECT_FALSE(fm_find(fm_code("x3f "))->count);
    const std::pair<std::filesystem::path, const char *> cases[] = {
        {RawSamples::get().tiff(), "Images/TIFF"},
        {RawSamples::get().write("c.crw", sktest::make_crw(2000, 3000, 2000)), "Images/CRW"},
        {RawSamples::get().write("c.mrw", sktest::make_mrw({{0x00505244, 24}}, 2000)),
         "Images/MRW"},
        {RawSamples::get().write("c.x3f", sktest::make_x3f(2, 3, 2000, 2)), "Images/X3F"},
    };
    for (const auto &[file, type] : cases) {
        MemBuf *head = fm_classify_head(file.c_str());
        ASSERT_NE(head, nullptr) << type;
        EXPECT_TRUE(sktest::lists_category(head, type)) << type;
        membuf_free(head);
    }
}

// The name carries the largest image's size and the format's extension.
TEST_F(RawModules, LargeNefIsNamedAfterItsSize) {
    TiffSpec nef;
    nef.width = 4000, nef.height = 3000, nef.rows = 600;
    nef.tags = {tag_short(false, 259, 34713)};
    const std::vector<Sample> samples = {{"big.nef", laid_out("big.nef", nef, 60)}};
    const std::string img = medium("big", samples, "zeros", 4096, 16 << 20);
    ASSERT_FALSE(img.empty());
    const auto files = recover_and_check("big", img, 4096, samples);
    ASSERT_EQ(files.size(), 1u) << last_table_;
    EXPECT_TRUE(std::regex_match(base(files[0]), std::regex("T4000x3000-[0-9]+\\.nef")))
        << files[0].path;
}

// The span the TIFF module leaves in "spans", byte for byte.
TEST_F(RawModules, ParsedTiffSpanHoldsItsFieldsAtTheirOffsets) {
    const Bytes date = sktest::text_bytes("2010:05:17 08:30:00", true);
    TiffSpec nef;
    nef.tags = {tag_short(false, 259, 34713), tag_raw(306, 2, 20, date)};
    const Bytes file = make_tiff(nef);
    Bytes medium(4096, 0);
    medium.insert(medium.end(), file.begin(), file.end());
    medium.resize(medium.size() + 8192, 0);
    const std::string img = path("spans.img");
    sktest::write_bytes(img, medium);
    CbrPass pass(root_, img);
    ASSERT_TRUE(pass.ok());
    ASSERT_EQ(pass.run(), 0);
    const auto spans = records<SpanRecord>(pass.fs(), "spans");
    ASSERT_EQ(spans.size(), 1u);
    const uint32_t when = uint32_t(tiff_exif_date(reinterpret_cast<const char *>(date.data())));
    const Bytes golden = sktest::cat({sktest::le64(4096),
                                      sktest::le64(4096 + file.size()),
                                      sktest::le32(fm_code("tiff")),
                                      {0x0B, 0},  // keep, end found, module bit
                                      {TIFF_NEF, 0},
                                      {0x37, 0},
                                      {0x37, 0},
                                      sktest::le32(0),
                                      sktest::le32(0),
                                      sktest::le32(0),
                                      sktest::le32(320),
                                      sktest::le32(256),
                                      sktest::le32(when),
                                      Bytes(12, 0)});
    const auto *p = reinterpret_cast<const uint8_t *>(&spans[0]);
    EXPECT_EQ(Bytes(p, p + sizeof spans[0]), golden);
}
