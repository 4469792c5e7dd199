// The MPEG, MTS and DV modules in a Deep Scan's content pass over KT media
// holding streams made by ffmpeg: what comes back, whole, damaged or in
// pieces, is checked with the recovery checker, and names and marks here.
#include "tests/engine/filemodules/builtin/module_media_fixture.h"

#include "engine/filemodules/builtin/stream_video_module.h"
#include "engine/filemodules/builtin/stream_video_parse.h"
#include "engine/foundation/containers/msgring.h"
#include "engine/foundation/membuf/membuf.h"
#include "tests/support/bytes.h"
#include "tests/support/stream_video_samples.h"

#include <iostream>
#include <map>
#include <regex>

namespace {

using sktest::Bytes;
using sktest::cat;
using sktest::CbrRecovered;
using sktest::kSplitGap;
using sktest::StreamVideoSamples;
using Sample = sktest::MediaSample;

class StreamVideoModules : public sktest::ModuleMediaTest {};

const auto by_name = sktest::recovered_by_name;
using Layout = sktest::MediaLayout;

class StreamVideoModulesOnMedia : public StreamVideoModules, public ::testing::WithParamInterface<Layout> {};

const std::string kAny = "[\"damaged\", \"cut\", \"run-on\", \"dropped\", \"corrupt\"]";

}  // namespace

TEST_P(StreamVideoModulesOnMedia, StreamsComeBackIntactAndNamed) {
    StreamVideoSamples &v = StreamVideoSamples::get();
    std::vector<Sample> samples = {
        {"ps1.mpg", v.ps1("ps1.mpg", 2), "M320x240-00001"},
        {"es.mpg", v.es("es.m1v", 2, 720, 480), "M720x480-00002"},
        {"t188.m2t", v.ts("t188.ts", 6), "M00003"},
        {"t204.m2t", v.ts("t204.ts", 6, 204), "M00004"},
        // Complete to the next start: the transport stream after it is no
        // cut, the MTS start is. Its name has no picture size.
        {"ps2.mpg", v.ps2("ps2.vob", 3), "M0x0-00005"},
        {"t208.m2t", v.ts("t208.ts", 6, 208), "M00006"},
        {"m.mts", v.mts("m.mts", 2), "M00001"},
        {"pal.dv", v.dv("pal1.dv", 1, "pal-dv"), "M00001"},
        {"ntsc.dv", v.dv("ntsc2.dv", 2, "ntsc-dv"), "M00002"},
    };
    for (const Sample &x : samples) ASSERT_FALSE(x.file.empty()) << x.name;
    const Layout layout = GetParam();
    const std::string img = medium("m", samples, layout.fill, layout.align, 24 << 20);
    ASSERT_FALSE(img.empty());
    samples[4].expect =
        "{\"class\": \"complete\", \"length\": " + std::to_string(offsets_[6] - offsets_[4]) + "}";
    const auto files = recover_and_check("m", img, int32_t(layout.align), samples);
    EXPECT_EQ(files.size(), samples.size()) << last_table_;
    std::map<std::string, int> folders;
    for (const CbrRecovered &f : files) folders[f.path.substr(0, f.path.rfind('/') + 1)] += 1;
    const std::string root = std::string(cbr_get_name()) + "/Movies/";
    const std::map<std::string, int> want = {
        {root + "MPEG/", 6}, {root + "MTS/", 1}, {root + "DV/", 2}};
    EXPECT_EQ(folders, want);
    for (const Sample &x : samples) {
        const std::string ext = x.name.substr(x.name.rfind('.'));
        const CbrRecovered *f = by_name(files, x.recovered_name + ext);
        ASSERT_NE(f, nullptr) << x.recovered_name << "\n" << last_table_;
        EXPECT_FALSE(f->bad) << x.name;
        EXPECT_EQ(f->end_found, ext == ".mpg" || ext == ".m2t") << x.name;  // every MPEG success
    }
}

INSTANTIATE_TEST_SUITE_P(FillsAndAlignments, StreamVideoModulesOnMedia,
                         ::testing::Values(Layout{"zeros", 512}, Layout{"random", 4096}),
                         [](const ::testing::TestParamInfo<Layout> &i) {
                             return std::string(i.param.fill) + std::to_string(i.param.align);
                         });

// Streams that end the medium, are too short, lack their end code or start
// with a clock that is not 0.
TEST_F(StreamVideoModules, EdgesOfTheWalks) {
    StreamVideoSamples &v = StreamVideoSamples::get();
    const Bytes ts = StreamVideoSamples::bytes(v.ts("t188.ts", 6));
    const Bytes mts = StreamVideoSamples::bytes(v.mts("m.mts", 2));
    ASSERT_GT(ts.size(), 188u * 545);
    ASSERT_GT(mts.size(), 192u * 100);
    const std::vector<Sample> samples = {
        // Kept damaged: no end code, the walk runs into the zeros after it.
        {"raw.mpg", v.ps1_raw("raw.mpg", 2), "", "damaged"},
        {"late.mpg", v.ps2_late("late.vob", 2), "", "missing"},
        // 100 KiB of transport stream: below min_file_size, kept damaged.
        {"small.m2t", v.write("small.ts", Bytes(ts.begin(), ts.begin() + 188 * 544)), "",
         "damaged"},
        {"short.mts", v.write("short.mts", Bytes(mts.begin(), mts.begin() + 192 * 99)), "",
         "missing"},
        {"text.bin", v.write("text.bin", cat({Bytes{0x47}, Bytes(4095, 'x')})), "", "missing"},
        // Ends the medium.
        {"last.mts", v.mts("m.mts", 2), "M00001"},
    };
    for (const Sample &x : samples) ASSERT_FALSE(x.file.empty()) << x.name;
    // Back to back at 4096, the last sample ending the medium.
    int64_t at = 4096;
    for (size_t i = 0; i + 1 < samples.size(); ++i)
        at = (at + int64_t(std::filesystem::file_size(samples[i].file)) + 4095) / 4096 * 4096;
    const std::string img = medium("e", samples, "zeros", 4096, at + int64_t(mts.size()), true);
    ASSERT_FALSE(img.empty());
    const auto files = recover_and_check("e", img, 4096, samples);
    std::cout << last_table_;
    int damaged_mpg = 0, damaged_m2t = 0;
    for (const CbrRecovered &f : files) {
        if (f.path.find(".mpg") != std::string::npos && f.bad) ++damaged_mpg;
        if (f.path.find(".m2t") != std::string::npos && f.bad) ++damaged_m2t;
    }
    EXPECT_EQ(damaged_mpg, 1) << last_table_;
    EXPECT_EQ(damaged_m2t, 1) << last_table_;
    const CbrRecovered *last = by_name(files, "M00001.mts");
    ASSERT_NE(last, nullptr) << last_table_;
    EXPECT_FALSE(last->bad);
    EXPECT_EQ(last->size, int64_t(mts.size()));
    EXPECT_EQ(files.size(), 3u) << last_table_;
}

// Fragmented streams never come back whole.
TEST_F(StreamVideoModules, FragmentedStreams) {
    StreamVideoSamples &v = StreamVideoSamples::get();
    auto pieces = [](int first) {
        return "[{\"length\": " + std::to_string(first) +
               ", \"gap\": " + std::to_string(kSplitGap) + "}, {}]";
    };
    const std::vector<Sample> samples = {
        {"ps1.mpg", v.ps1("ps1.mpg", 2), "", kAny, pieces(40960)},
        {"es.mpg", v.es("es.m1v", 2, 720, 480), "", kAny, pieces(40960)},
        {"t.m2t", v.ts("t188.ts", 6), "", kAny, pieces(65536)},
        {"m.mts", v.mts("m.mts", 2), "", kAny, pieces(65536)},
        {"pal.dv", v.dv("pal1.dv", 1, "pal-dv"), "", kAny, pieces(1 << 20)},
    };
    for (const Sample &x : samples) ASSERT_FALSE(x.file.empty()) << x.name;
    // Starts inside the pieces (transport packets that fall on a block)
    // come back as files of their own.
    unmatched_max_ = 64;
    const std::string img = medium("frag", samples, "zeros", 512, 12 << 20);
    ASSERT_FALSE(img.empty());
    const auto files = recover_and_check("frag", img, 512, samples);
    std::cout << last_table_;
    auto at = [&](size_t i) -> const CbrRecovered * {
        for (const CbrRecovered &f : files)
            if (f.start == offsets_[i]) return &f;
        return nullptr;
    };
    // The program stream's walk breaks in the gap; the elementary stream's
    // passes it (the walk does not look into slice data) and runs on to its
    // end code.
    ASSERT_NE(at(0), nullptr);
    EXPECT_TRUE(at(0)->bad);
    ASSERT_NE(at(1), nullptr);
    EXPECT_TRUE(at(1)->end_found);
    // The transport stream's first piece is under min_file_size.
    ASSERT_NE(at(2), nullptr);
    EXPECT_TRUE(at(2)->bad);
    EXPECT_EQ(at(2)->size, (65536 + 187) / 188 * 188);  // the last packet runs into the gap
    // MTS: the first piece and the packets of the gap's first block that
    // still look like packets.
    ASSERT_NE(at(3), nullptr);
    EXPECT_FALSE(at(3)->bad);
    // DV: the first piece lasts under min_duration.
    EXPECT_EQ(at(4), nullptr);
}

TEST_F(StreamVideoModules, MpegLogsItsStepsToTheMessageRing) {
    const std::vector<Sample> samples = {
        {"es.mpg", StreamVideoSamples::get().es("es.m1v", 2, 720, 480), "M720x480-00001"}};
    const std::string img = medium("log", samples, "zeros", 512, 1 << 20);
    ASSERT_FALSE(img.empty());
    recover_and_check("log", img, 512, samples);
    const int64_t end = 512 + int64_t(std::filesystem::file_size(samples[0].file));
    testing::internal::CaptureStdout();
    msgring_dump();
    const std::string ring = testing::internal::GetCapturedStdout();
    char last[64];
    std::snprintf(last, sizeof last, "MPEG: mpeg_end_span @ %llx", (unsigned long long)end);
    for (const char *line :
         {"MPEG: mpeg_start_span @ 200", "MPEG: mpeg_parse0 @ 200", (const char *)last})
        EXPECT_NE(ring.find(line), std::string::npos) << line << "\n" << ring;
}

TEST_F(StreamVideoModules, FilesAreClassifiedByTheirHeadAndSectors) {
    StreamVideoSamples &v = StreamVideoSamples::get();
    const std::pair<std::filesystem::path, const char *> cases[] = {
        {v.ps1("ps1.mpg", 2), "Movies/MPEG"},
        {v.ts("t188.ts", 6), "Movies/MPEG"},
        {v.mts("m.mts", 2), "Movies/MTS"},
        {v.dv("pal1.dv", 1, "pal-dv"), "Movies/DV"},
    };
    for (const auto &[file, type] : cases) {
        ASSERT_FALSE(file.empty()) << type;
        const Bytes inner = StreamVideoSamples::bytes(file);
        for (const bool wrapped : {false, true}) {
            Bytes outer = wrapped ? Bytes(1024, 0x33) : Bytes{};
            outer.insert(outer.end(), inner.begin(), inner.begin() + 65536);
            const auto p = v.write("wrapped.bin", outer);
            MemBuf *list =
                wrapped ? fm_classify_sectors(p.c_str(), nullptr) : fm_classify_head(p.c_str());
            ASSERT_NE(list, nullptr);
            EXPECT_TRUE(sktest::lists_category(list, type)) << file << " wrapped " << wrapped;
            membuf_free(list);
        }
    }
}

TEST_F(StreamVideoModules, EachModuleHasItsSlotsSettingsAndFolder) {
    struct Case {
        const char *code;
        bool reset, count, start_bytes;
        const char *folder;
        int64_t max_file_size;
    } cases[] = {
        {"mpeg", true, true, true, "MPEG", 1073741824},
        {"m2ts", false, false, true, "MTS", 68719476736},
        {"dv  ", true, true, true, "DV", 10737418240},  // inherited from "Movies"
    };
    for (const Case &c : cases) {
        char code[5];
        std::memcpy(code, c.code, 5);
        FilModule *m = fm_find(fm_code(code));
        ASSERT_NE(m, nullptr) << c.code;
        EXPECT_EQ(m->reset != nullptr, c.reset) << c.code;
        EXPECT_EQ(m->parse_begin != nullptr, c.reset) << c.code;
        EXPECT_EQ(m->count != nullptr, c.count) << c.code;
        EXPECT_EQ(m->start_bytes != nullptr, c.start_bytes) << c.code;
        for (auto slot :
             {(void *)m->make_name, (void *)m->start_test, (void *)m->parse, (void *)m->name_globs,
              (void *)m->classify_head, (void *)m->classify_sectors, (void *)m->reread_prefs})
            EXPECT_NE(slot, nullptr) << c.code;
        EXPECT_EQ(m->max_file_size, c.max_file_size) << c.code;
        ASSERT_NE(m->folder, nullptr) << c.code;
        EXPECT_STREQ(m->folder->name, c.folder);
        EXPECT_NE(m->starts, nullptr) << c.code;
    }
    EXPECT_EQ(fm_find(fm_code("mpeg"))->min_file_size, 131072);
    EXPECT_EQ(fm_find(fm_code("dv  "))->min_duration, 1);
    // MPEG counts starts only when asked for starts alone.
    FilModule *m = fm_find(fm_code("mpeg"));
    *m->starts = 3;
    MemBuf *list = membuf_new();
    list->element_size = int32_t(sizeof(FmCountElem));
    m->count(m, list, nullptr);
    EXPECT_EQ(list->count, 1);
    m->count(m, list, reinterpret_cast<void *>(1));
    EXPECT_EQ(list->count, 1);
    membuf_free(list);
    *m->starts = 0;
    // Start bytes: MTS 'G' at 4, DV 0x07 at 1 and 0x00 at 2.
    uint8_t flags[256];
    std::memset(flags, 1, sizeof flags);
    mts_start_bytes(4, flags);
    EXPECT_EQ(flags[0x47], 1);
    EXPECT_EQ(flags[0x48], 0);
    std::memset(flags, 1, sizeof flags);
    mts_start_bytes(3, flags);
    EXPECT_EQ(flags[0x48], 1);
    dv_start_bytes(2, flags);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[7], 0);
}
