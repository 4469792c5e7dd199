// The QuickTime-family, RIFF, AVI, R3D and MXF modules in a Deep Scan's
// content pass over KT media holding files made by real tools (and the
// heads no Debian tool writes): what comes back is checked with the
// recovery checker, its names and folders here.
#include "tests/engine/filemodules/builtin/module_media_fixture.h"

#include "engine/filemodules/builtin/video_module.h"
#include "engine/filemodules/builtin/video_parse.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"
#include "tests/support/bytes.h"
#include "tests/support/video_samples.h"

#include <cstring>
#include <iostream>
#include <map>
#include <set>

namespace {

using sktest::Bytes;
using sktest::cat;
using sktest::CbrPass;
using sktest::CbrRecovered;
using sktest::VideoSamples;
using Sample = sktest::MediaSample;

class VideoModules : public sktest::ModuleMediaTest {
  protected:
    std::set<std::string> names(const std::vector<CbrRecovered> &files) {
        std::set<std::string> out;
        const std::string root = std::string(cbr_get_name()) + "/";
        for (const CbrRecovered &f : files) {
            std::string p = f.path;
            if (p.rfind(root, 0) == 0) p.erase(0, root.size());
            out.insert(p + (f.bad ? " (bad)" : ""));
        }
        return out;
    }
    static std::string dump(const std::set<std::string> &s) {
        std::string out;
        for (const std::string &x : s) out += x + "\n";
        return out;
    }
    void set(const char *path, const char *key, int64_t value) {
        ASSERT_EQ(fm_property_set_int_by_path(path, key, value), 0) << path << " " << key;
        fm_reread_prefs_all_modules();
    }
};

struct Layout {
    const char *fill;
    int64_t align;
};

class VideoModulesOnMedia : public VideoModules, public ::testing::WithParamInterface<Layout> {};

std::vector<Sample> movie_samples() {
    VideoSamples &s = VideoSamples::get();
    return {
        {"a.mov", s.movie("a.mov", "mov", {"-metadata", "title=Holiday"})},
        {"fs.mov", s.movie("fs.mov", "mov", {"-movflags", "+faststart"})},
        {"b.mp4", s.movie("b.mp4", "mp4", {"-metadata", "title=Clip"})},
        {"fs.mp4", s.movie("fs.mp4", "mp4", {"-movflags", "+faststart"})},
        {"c.m4a", s.aac("c.m4a", {"-metadata", "title=Song"})},
        {"fs.m4a", s.aac("fs.m4a", {"-movflags", "+faststart"})},
        {"d.m4b", s.aac("d.m4b", {"-brand", "M4B "})},
        {"e.m4v", s.movie("e.m4v", "mp4", {"-brand", "M4V "})},
        {"fs.m4v", s.movie("fs.m4v", "mp4", {"-brand", "M4V ", "-movflags", "+faststart"})},
        {"p.m4p", s.write("p.m4a", sktest::with_drms_entry(VideoSamples::bytes(
                                       s.aac("q.m4a", {"-metadata", "title=Locked"}))))},
        {"f.avi", s.avi("f.avi")},
        {"webp.riff", s.webp("a.webp")},  // the generic kind
        {"x.riff",
         s.write("x.riff", sktest::riff_file("RIFX", "ABCD",
                                             {sktest::chunk("data", Bytes(3001, 7), true)}, true))},
        {"p.aep",
         s.write("p.aep", sktest::riff_file("RIFX", "Egg!",
                                            {sktest::chunk("LIST", Bytes(700, 2), true)}, true))},
        {"c.r3d", s.write("c.r3d", sktest::r3d_clip("A001/C002.R3D", {4096, 1001, 2048}))},
    };
}

// Partition, essence and footer triplets of the listed keys.
Bytes known_key_mxf() {
    auto klv = [](std::initializer_list<uint8_t> key10, const Bytes &length, size_t value) {
        Bytes k(key10);
        k.resize(16, 0x01);
        return cat({k, length, Bytes(value, 0x33)});
    };
    return cat(
        {klv({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01}, {0x83, 0, 1, 0}, 256),
         klv({0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01}, {0x82, 0x10, 0}, 4096),
         klv({0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01}, {0x40}, 64)});
}

}  // namespace

TEST_P(VideoModulesOnMedia, FilesComeBackIntactNamedAndFiled) {
    const std::vector<Sample> samples = movie_samples();
    for (const Sample &x : samples) ASSERT_FALSE(x.file.empty()) << x.name;
    const Layout layout = GetParam();
    const std::string img = medium("m", samples, layout.fill, layout.align, 4 << 20);
    ASSERT_FALSE(img.empty());
    const auto files = recover_and_check("m", img, int32_t(layout.align), samples);
    const char slash = '_';  // the default slash replacement
    const std::string r3d = std::string("Movies/R3D/A001") + slash + "C002.R3D";
    const std::set<std::string> want = {
        "Movies/QuickTime/QT00001.mov",
        "Movies/QuickTime/QT00002.mov",
        "Movies/MP4/Clip.mp4",
        "Movies/MP4/QT00002.mp4",
        "Audio/AAC/Song.m4a",
        "Audio/AAC/QT00002.m4a",
        "Audio/AAC/QT00003.m4b",
        "Movies/QuickTime/QT00003.m4v",
        "Movies/QuickTime/QT00004.m4v",
        "Audio/AAC/Locked.m4p",
        "Movies/AVI/M00001.avi",
        "Misc/RIFF/M00001.riff",
        "Misc/RIFF/M00002.riff",
        "Movies/AEP/M00001.aep",
        r3d,
    };
    EXPECT_EQ(names(files), want) << dump(names(files)) << last_table_;
}

INSTANTIATE_TEST_SUITE_P(FillsAndAlignments, VideoModulesOnMedia,
                         ::testing::Values(Layout{"zeros", 512}, Layout{"random", 4096}),
                         [](const ::testing::TestParamInfo<Layout> &i) {
                             return std::string(i.param.fill) + std::to_string(i.param.align);
                         });

// A movie followed directly by another "ftyp" file, a JP2 complete to the
// next start, an MXF.
TEST_F(VideoModules, BackToBackJp2AndMxf) {
    VideoSamples &s = VideoSamples::get();
    const std::vector<Sample> samples = {
        {"a.mov", s.movie("a.mov", "mov", {"-metadata", "title=Holiday"})},
        {"b.mp4", s.movie("b.mp4", "mp4", {"-metadata", "title=Clip"})},
        {"h.jp2", s.jp2("h.jp2"), "", "next"},
        // ffmpeg's MXF (fill items of label version 02, system item
        // metadata sets) and one of the listed keys are both measured whole.
        {"g.mxf", s.mxf("g.mxf")},
        {"k.mxf", s.write("k.mxf", known_key_mxf())},
        {"c.m4a", s.aac("c.m4a", {"-metadata", "title=Song"})},
    };
    for (const Sample &x : samples) ASSERT_FALSE(x.file.empty()) << x.name;
    const std::string img = medium("b", samples, "zeros", 512, 2 << 20, true);
    ASSERT_FALSE(img.empty());
    const auto files = recover_and_check("b", img, 512, samples);
    std::cout << last_table_;
    const std::set<std::string> want = {"Movies/QuickTime/QT00001.mov", "Movies/MP4/Clip.mp4",
                                        "Images/JPEG 2000/QT00001.jp2", "Movies/MXF/M00001.mxf",
                                        "Movies/MXF/M00002.mxf", "Audio/AAC/Song.m4a"};
    EXPECT_EQ(names(files), want) << dump(names(files));
}

// Settings that change what is written.
TEST_F(VideoModules, SettingsDecideWhatIsWritten) {
    VideoSamples &s = VideoSamples::get();
    const Bytes two = cat({sktest::atom("ftyp", cat({sktest::text_bytes("qt  "), Bytes(4, 0)})),
                           sktest::atom("mdat", Bytes(900000, 0x44))});
    const std::vector<Sample> samples = {
        {"b.mp4", s.movie("b.mp4", "mp4", {"-metadata", "title=Clip"})},
        {"c.R3D", s.write("c.r3d", sktest::r3d_clip("Clip.R3D", {4096}))},
        // Two known atoms, the mdat running past the next start: relax 0 drops it.
        {"two.mov", s.write("two.mov", Bytes(two.begin(), two.begin() + 600000)), "", "missing"},
        {"c.m4a", s.aac("c.m4a", {"-metadata", "title=Song"})},
    };
    for (const Sample &x : samples) ASSERT_FALSE(x.file.empty()) << x.name;
    auto run = [&](const char *name, std::vector<Sample> expect) {
        const std::string img = medium(name, expect, "random", 512, 2 << 20);
        return names(recover_and_check(name, img, 512, expect));
    };
    auto found = [&](const char *name) {
        const std::string img = medium(name, samples, "random", 512, 2 << 20);
        CbrPass pass(root_, img);
        EXPECT_TRUE(pass.ok());
        pass.media()->io_block_size = 512;
        EXPECT_EQ(pass.run(), 0);
        return sktest::catalog_files(pass.fs()).size();
    };
    std::vector<Sample> expect = samples;
    EXPECT_EQ(run("s0", expect),
              (std::set<std::string>{"Movies/MP4/Clip.mp4", "Movies/R3D/Clip.R3D",
                                     "Audio/AAC/Song.m4a"}));
    // relax_rejection 1 keeps the two-atom fragment (damaged).
    set("File Modules/Movies/QuickTime/QT.mov", "relax_rejection", 1);
    EXPECT_EQ(found("r1"), 4u);
    set("File Modules/Movies/QuickTime/QT.mov", "relax_rejection", 0);
    // With the AAC group off the MP4 goes too; R3D with a maximum of 0 finds nothing.
    set("File Modules/Audio/AAC/QT.m4a", "enabled", 0);
    set("File Modules/Movies/R3D/R.r3d", "max_file_size", 0);
    EXPECT_EQ(found("s1"), 0u);
    // Both maxima 0: nothing, 0 is not unlimited here.
    set("File Modules/Audio/AAC/QT.m4a", "enabled", 1);
    set("File Modules/Movies/QuickTime/QT.mov", "max_file_size", 0);
    set("File Modules/Audio/AAC/QT.m4a", "max_file_size", 0);
    set("File Modules/Movies/R3D/R.r3d", "max_file_size", int64_t(1) << 30);
    EXPECT_EQ(found("s2"), 1u);  // the R3D clip only
}

// Fragmented: none comes back whole.
TEST_F(VideoModules, FragmentedMoviesNeverWhole) {
    VideoSamples &s = VideoSamples::get();
    const std::string any = "[\"damaged\", \"cut\", \"run-on\", \"dropped\", \"corrupt\"]";
    auto pieces = [](int first) {
        return "[{\"length\": " + std::to_string(first) +
               ", \"gap\": " + std::to_string(sktest::kSplitGap) + "}, {}]";
    };
    const std::vector<Sample> samples = {
        // moov after mdat: the walk meets no known atom where the mdat ends;
        // ftyp, wide and mdat are more than two known atoms, so it is kept damaged.
        {"a.mov", s.movie("a.mov", "mov"), "", "damaged", pieces(4096)},
        // faststart: cannot be told from a whole file by these walks.
        {"fs.mp4", s.movie("fs.mp4", "mp4", {"-movflags", "+faststart"}), "", any, pieces(4096)},
        {"f.avi", s.avi("f.avi"), "", "dropped", pieces(8192)},
    };
    for (const Sample &x : samples) ASSERT_FALSE(x.file.empty()) << x.name;
    const std::string img = medium("frag", samples, "random", 512, 2 << 20);
    ASSERT_FALSE(img.empty());
    const auto files = recover_and_check("frag", img, 512, samples);
    std::cout << last_table_;
}

TEST_F(VideoModules, ModulesSlotsAndClassification) {
    for (const char *code : {"qtim", "riff", "avi ", "r3d ", "mxf "}) {
        const uint32_t id = uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
                            uint32_t(uint8_t(code[2])) << 8 | uint8_t(code[3]);
        FilModule *m = fm_find(id);
        ASSERT_NE(m, nullptr) << code;
        EXPECT_TRUE(m->make_name && m->start_test && m->parse && m->reset && m->count &&
                    m->name_globs && m->classify_head && m->classify_sectors && m->reread_prefs)
            << code;
        EXPECT_NE(m->start_bytes, nullptr) << code;
    }
    // The WAV node keeps the WAV module's limit.
    EXPECT_EQ(fm_find(fm_code("wav "))->max_file_size, 524288000);
    VideoSamples &s = VideoSamples::get();
    const std::pair<std::filesystem::path, const char *> cases[] = {
        {s.movie("b.mp4", "mp4", {"-metadata", "title=Clip"}), "Movies/QuickTime"},
        {s.avi("f.avi"), "Movies/AVI"},
        {s.mxf("g.mxf"), "Movies/MXF"},
        {s.webp("a.webp"), "Misc/RIFF"},
    };
    for (const auto &[file, type] : cases) {
        ASSERT_FALSE(file.empty()) << type;
        MemBuf *head = fm_classify_head(file.c_str());
        ASSERT_NE(head, nullptr);
        EXPECT_TRUE(sktest::lists_category(head, type)) << file;
        membuf_free(head);
        // The same file between sectors of other data.
        Bytes outer(1024, 0x33);
        const Bytes inner = VideoSamples::bytes(file);
        outer.insert(outer.end(), inner.begin(), inner.end());
        outer.resize(outer.size() + 512, 0x33);  // the last sector is not tested
        MemBuf *sectors = fm_classify_sectors(s.write("wrapped.bin", outer).c_str(), nullptr);
        ASSERT_NE(sectors, nullptr);
        EXPECT_TRUE(sktest::lists_category(sectors, type)) << file << " behind other data";
        membuf_free(sectors);
    }
}

// An mdat whose size reaches past the next start of another type, after
// ftyp, moov and its children: a damaged movie ending at that start; a
// block of zeros with "moov" at bytes 4-7 starts a span.
TEST_F(VideoModules, MdatPastTheNextStartIsCutThere) {
    VideoSamples &s = VideoSamples::get();
    Bytes fs = VideoSamples::bytes(s.movie("fs.mp4", "mp4", {"-movflags", "+faststart"}));
    ASSERT_FALSE(fs.empty());
    const size_t mdat = sktest::find_atom_path(fs, {"mdat"});
    ASSERT_NE(mdat, SIZE_MAX);
    sktest::set_be32(fs, mdat, uint32_t(fs.size() - mdat + 100000));
    const std::vector<Sample> samples = {
        {"long.mp4", s.write("long.mp4", fs), "", "damaged"},
        {"f.avi", s.avi("f.avi")},
    };
    const std::string img = medium("l", samples, "random", 512, 2 << 20);
    ASSERT_FALSE(img.empty());
    const auto files = recover_and_check("l", img, 512, samples);
    ASSERT_EQ(files.size(), 2u) << last_table_;
    for (const CbrRecovered &f : files)
        if (f.path.find("/MP4/") != std::string::npos) {
            EXPECT_TRUE(f.bad);
            EXPECT_EQ(f.start + f.size, offsets_[1]);  // the AVI's start
        }
    Bytes block(512, 0);
    std::memcpy(block.data() + 4, "moov", 4);
    EXPECT_EQ(qtim_head_score(block.data(), 512), kQtimScore);
}
