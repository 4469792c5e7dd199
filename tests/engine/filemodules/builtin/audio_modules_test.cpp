// The WAV, Ogg and MP3 modules in a Deep Scan's content pass over KT media
// holding recordings made by real encoders: what comes back, whole or in
// pieces, is checked with the recovery checker, and its names and end marks
// here.
#include "tests/engine/filemodules/builtin/module_media_fixture.h"

#include "engine/filemodules/builtin/audio_module.h"
#include "engine/filemodules/builtin/audio_parse.h"
#include "engine/foundation/membuf/membuf.h"
#include "tests/support/audio_samples.h"
#include "tests/support/bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <map>

namespace {

using sktest::AudioSamples;
using sktest::Bytes;
using sktest::cat;
using sktest::CbrPass;
using sktest::CbrRecovered;

using sktest::catalog_files;
using sktest::CatalogFile;
using sktest::kSplitGap;
using Sample = sktest::MediaSample;

// Adds nothing to the shared media fixture; it gives these tests their own suite name and a base
// for the parameterised suite below.
class AudioModules : public sktest::ModuleMediaTest {};

const auto by_name = sktest::recovered_by_name;
using Layout = sktest::MediaLayout;

// Joins the media fixture with a test parameter, so one test body runs once per Layout and reads
// its filler and alignment through GetParam().
class AudioModulesOnMedia : public AudioModules, public ::testing::WithParamInterface<Layout> {};

}  // namespace

TEST_P(AudioModulesOnMedia, RecordingsComeBackIntactNamedAndEndMarked) {
    AudioSamples &s = AudioSamples::get();
    const Bytes pt = AudioSamples::bytes(s.pro_tools());
    ASSERT_FALSE(pt.empty());
    // The number in a default name is the file's position among all files of its kind, named ones
    // included: plain.ogg becomes O-00002 because the titled song.ogg came first, and none.mp3
    // becomes M00006 after five titled MP3s. Reordering or inserting samples therefore changes the
    // expected names. The trailing false marks MP3s without an ID3v1 tag at their end, for which
    // no end mark is expected.
    const std::vector<Sample> samples = {
        {"w1.wav", s.tone(1.5), "Wave00001"},
        {"w2.wav", s.tone(0.000375, 8000, 8), "Wave00002"},
        {"pt.wav", s.pro_tools(), "ProTools00003"},
        {"take.wav",
         s.write("take.wav", sktest::wav_with_chunk(pt, "regn", sktest::regn_data("Take/1"))),
         "Take:1"},
        {"song.ogg", s.ogg("song.ogg", 3, "Song"), "Song"},
        {"plain.ogg", s.ogg("plain.ogg", 2, ""), "O-00002"},
        {"v1.mp3", s.lame("v1.mp3", {"--tt", "One Title", "--id3v1-only"}), "One Title"},
        {"v2.mp3", s.lame("v2.mp3", {"--tt", "Two Title", "--id3v2-only"}), "Two Title", "", "",
         false},
        {"f3.mp3", s.ffmpeg_mp3("f3.mp3", 3, "Three"), "Three", "", "", false},
        {"f4.mp3", s.ffmpeg_mp3("f4.mp3", 4, "Four"), "Four", "", "", false},
        {"both.mp3", s.lame("both.mp3", {"--tt", "Both", "--add-id3v2"}), "Both"},
        {"none.mp3", s.lame("none.mp3", {}), "M00006", "", "", false},
    };
    // An empty path means the sample could not be made, so the test stops here and not later with
    // a confusing recovery result.
    for (const Sample &x : samples) ASSERT_FALSE(x.file.empty()) << x.name;
    const Layout layout = GetParam();
    const std::string img = medium("m", samples, layout.fill, layout.align, 4 << 20);
    ASSERT_FALSE(img.empty());
    const auto files = recover_and_check("m", img, int32_t(layout.align), samples);
    // Equal counts rule out extra files, such as a second find inside a recording; the lookups by
    // name below rule out missing ones.
    EXPECT_EQ(files.size(), samples.size()) << last_table_;
    for (const Sample &x : samples) {
        const std::string ext = x.name.substr(x.name.rfind('.'));
        // The recovered name has no extension in the table, so the sample's own is added: "Take:1"
        // and "take.wav" give "Take:1.wav". The slash in the region name "Take/1" has become a
        // colon, which keeps it from splitting the path.
        const CbrRecovered *f = by_name(files, x.recovered_name + ext);
        ASSERT_NE(f, nullptr) << x.recovered_name << "\n" << last_table_;
        EXPECT_EQ(f->end_found, x.end_found) << x.name;
        EXPECT_FALSE(f->bad) << x.name;
    }
    std::map<std::string, int> folders;
    // The key keeps its trailing slash, so it matches the root + "WAV/" form of the expected map.
    for (const CbrRecovered &r : files) folders[r.path.substr(0, r.path.rfind('/') + 1)] += 1;
    const std::string root = std::string(cbr_get_name()) + "/Audio/";
    // WAV files carry their type and creator codes.
    std::map<std::string, uint32_t> creators;
    for (const CatalogFile &f : last_catalog_) {
        if (f.path.find("/WAV/") == std::string::npos) continue;
        EXPECT_EQ(f.type_code, fm_code("WAVE")) << f.path;
        creators[f.path.substr(f.path.rfind('/') + 1)] = f.creator_code;
    }
    // The creator code follows the recording's subtype and not its name: Take:1.wav was built from
    // the Pro Tools bytes with a region chunk added, so it keeps the Pro Tools creator.
    const std::map<std::string, uint32_t> want_creators = {{"Wave00001.wav", fm_code("hook")},
                                                           {"Wave00002.wav", fm_code("hook")},
                                                           {"ProTools00003.wav", fm_code("PTul")},
                                                           {"Take:1.wav", fm_code("PTul")}};
    EXPECT_EQ(creators, want_creators);
    // 4 + 2 + 6 makes the twelve samples, so no file may land in another folder.
    const std::map<std::string, int> want = {
        {root + "WAV/", 4}, {root + "Ogg/", 2}, {root + "MP3/", 6}};
    EXPECT_EQ(folders, want);
}

INSTANTIATE_TEST_SUITE_P(FillsAndAlignments, AudioModulesOnMedia,
                         ::testing::Values(Layout{"zeros", 512}, Layout{"random", 4096}),
                         [](const ::testing::TestParamInfo<Layout> &i) {
                             // Yields zeros512 and random4096. GoogleTest needs suffixes that are
                             // unique and made of letters, digits and underscores, so a new filler
                             // name must keep to these.
                             return std::string(i.param.fill) + std::to_string(i.param.align);
                         });

// Files stored back to back, refused ones, and the settings that change
// what is kept.
TEST_F(AudioModules, BackToBackRefusedAndShortRecordings) {
    AudioSamples &s = AudioSamples::get();
    const Bytes odd = AudioSamples::bytes(s.tone(0.000375, 8000, 8));
    ASSERT_FALSE(odd.empty());
    Bytes short_riff = odd;
    // The RIFF size leaves out the first 8 bytes of the file, so size - 8 would be right. With
    // size - 9 the last chunk's pad byte lies outside the declared size and the file is refused.
    sktest::put_le32(short_riff, 4, uint32_t(odd.size() - 9));
    // 40 frames of 1152 samples at 44100 Hz last 1.04 s, well under the MP3 module's default
    // minimum of 10 s, so this one is dropped although its tag marks a proper end.
    const Bytes forty = cat({sktest::mp3_frames(40), sktest::id3v1_tag("Forty")});
    // Three of the six are kept: both single-stream Ogg files and accent.wav. The accented region
    // name is not used, so accent.wav gets a numbered name, and that number is 1 because the
    // refused short.wav before it does not count.
    const std::vector<Sample> samples = {
        {"a.ogg", s.ogg("a.ogg", 3, "First"), "First"},
        {"b.ogg", s.ogg("b.ogg", 2, "Second"), "Second"},
        {"two.ogg", s.ogg_two_streams(), "", "missing"},
        {"short.wav", s.write("short.wav", short_riff), "", "missing"},
        {"accent.wav",
         s.write("accent.wav",
                 sktest::wav_with_chunk(odd, "regn", sktest::regn_data("Caf\xc3\xa9"))),
         "Wave00001"},
        {"forty.mp3", s.write("forty.mp3", forty), "", "missing"},
    };
    for (const Sample &x : samples) ASSERT_FALSE(x.file.empty()) << x.name;
    const std::string img = medium("b", samples, "random", 512, 2 << 20, true);
    ASSERT_FALSE(img.empty());
    const auto files = recover_and_check("b", img, 512, samples);
    EXPECT_EQ(files.size(), 3u) << last_table_;

    // With min_duration 0 the one-second recording is kept, end-marked; with
    // debug the parse's steps are logged.
    ASSERT_EQ(fm_property_set_int_by_path("File Modules/Audio/MP3", "min_duration", 0), 0);
    ASSERT_EQ(fm_property_set_int_by_path("File Modules/Audio/MP3/M.mp3", "debug", 1), 0);
    // Both properties are set before this one reread. Without it the modules would go on with the
    // values they read earlier.
    fm_reread_prefs_all_modules();
    // Capture has to start before the recovery pass that writes the lines. Their offsets are
    // hexadecimal: the file starts at 512 = 0x200, its 40 frames take 40 * 417 = 16680 = 0x4128
    // bytes, so the tag lies at 0x4328, and its 128 bytes end at 0x43a8.
    sktest::LogCapture log;
    // Index 5 is forty.mp3 in the list above; a sample inserted before it would shift the index.
    const std::vector<Sample> again = {{"forty.mp3", samples[5].file, "Forty"}};
    const std::string img2 = medium("f", again, "random", 512, 1 << 20);
    const auto kept = recover_and_check("f", img2, 512, again);
    ASSERT_EQ(kept.size(), 1u) << last_table_;
    EXPECT_TRUE(kept[0].end_found);
    // The sample lies at 512; its tag after 40 frames of 417 bytes.
    for (const char *line : {"MP3: mp3_start_span @ 200", "MP3: mp3_parse0 @ 200",
                             "MP3: end_tag_p @ 4328", "MP3: mp3_end_span @ 43a8"})
        EXPECT_TRUE(log.has(line)) << line << "\n" << log.text();
}

// A WAV over 500 MiB on a sparse medium: refused by default, kept whole with
// max_file_size 0 (only its span is looked at).
TEST_F(AudioModules, WavSizeLimit) {
    // 501 MiB is 525336576 bytes, just over the WAV module's default maximum of 524288000, and
    // still fits the 32-bit size fields of the header.
    const int64_t data = int64_t(501) << 20;
    Bytes head = AudioSamples::bytes(AudioSamples::get().tone(0.01));
    ASSERT_GE(head.size(), 44u);
    // Keeps the header up to the data chunk's size field, which must sit at offset 40 for the
    // patch below to hit it; the samples themselves are left to the hole in the sparse file.
    head.resize(44);
    // The whole file is 44 + data bytes, and the RIFF size leaves out the first 8, hence 36 +
    // data.
    sktest::put_le32(head, 4, uint32_t(36 + data));
    sktest::put_le32(head, 40, uint32_t(data));
    const std::string img = path("big.img");
    const int fd = ::open(img.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 65536), ssize_t(head.size()));
    // Extends the image without writing: the audio data and 4096 bytes after it read as zeros and
    // take up almost no disk space. The extra bytes let the expected size show that the file ends
    // at its header's size and not at the end of the medium.
    ASSERT_EQ(::ftruncate(fd, 65536 + 44 + data + 4096), 0);
    ::close(fd);
    // -1 stands for the untouched default and is never written to the property. It must come
    // first, because the setting made in the second round would otherwise still apply.
    for (int64_t max : {int64_t(-1), int64_t(0)}) {
        if (max == 0) {
            ASSERT_EQ(
                fm_property_set_int_by_path("File Modules/Audio/WAV/File.wav", "max_file_size", 0),
                0);
            fm_reread_prefs_all_modules();
        }
        CbrPass pass(root_, img);
        ASSERT_TRUE(pass.ok());
        pass.media()->io_block_size = 65536;  // the medium is large and empty
        ASSERT_EQ(pass.run(), 0);
        const auto files = catalog_files(pass.fs());
        if (max != 0) {
            EXPECT_TRUE(files.empty());
            continue;
        }
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].path, std::string(cbr_get_name()) + "/Audio/WAV/Wave00001.wav");
        EXPECT_EQ(files[0].size, 44 + data);
    }
}

// Fragmented recordings never come back whole.
TEST_F(AudioModules, FragmentedRecordings) {
    AudioSamples &s = AudioSamples::get();
    auto pieces = [](int first) {
        // Describes the split as JSON: a first piece of the given length, a gap, then {} for the
        // rest of the file. pieces(8192) puts 8192 bytes before the gap.
        return "[{\"length\": " + std::to_string(first) +
               ", \"gap\": " + std::to_string(kSplitGap) + "}, {}]";
    };
    // The outcomes accepted for a file whose fate depends on what its format can reveal; the
    // checks after recovery narrow them down.
    const std::string any = "[\"damaged\", \"cut\", \"run-on\", \"dropped\", \"corrupt\"]";
    const Bytes ogg = AudioSamples::bytes(s.ogg("song.ogg", 3, "Song"));
    ASSERT_FALSE(ogg.empty());
    // Split at or before the last page's header.
    const std::string text(ogg.begin(), ogg.end());
    // Building the string from iterators keeps the zero bytes inside the file, so this search
    // reaches the real last page header.
    const int64_t last_page = int64_t(text.rfind("OggS"));
    // The split point is rounded down to a 512-byte sector, so a page at 20000 gives a first piece
    // of 19968 bytes. A position above 512 ensures that this piece is never empty.
    ASSERT_GT(last_page, 512);
    const std::vector<Sample> samples = {
        // The page chain breaks in the gap.
        {"song.ogg", s.ogg("song.ogg", 3, "Song"), "", "dropped",
         pieces(int(last_page / 512 * 512))},
        // These cannot be told from whole files by their formats.
        {"w.wav", s.tone(1.5), "", any, pieces(8192)},
        // The first piece lasts over 10 s and is kept without its end mark.
        {"none.mp3", s.lame("none.mp3", {}), "", any, pieces(45056)},
    };
    for (const Sample &x : samples) ASSERT_FALSE(x.file.empty()) << x.name;
    const std::string img = medium("frag", samples, "random", 512, 2 << 20);
    ASSERT_FALSE(img.empty());
    const auto files = recover_and_check("frag", img, 512, samples);
    std::cout << last_table_;
    for (const CbrRecovered &f : files) {
        // A fragmented MP3 may come back, but not with an end mark, since its real end lies beyond
        // the gap. Ogg files must not come back at all.
        EXPECT_FALSE(f.end_found && f.path.find("/MP3/") != std::string::npos) << f.path;
        EXPECT_EQ(f.path.find("/Ogg/"), std::string::npos) << f.path;
    }
    // The Ogg file is dropped, which leaves two finds for the split WAV and the split MP3.
    EXPECT_EQ(files.size(), 2u);
}

// Each file is classified twice: alone, by its first bytes, and then wrapped in other data, where
// only a look at the sectors can find it.
TEST_F(AudioModules, FilesAreClassifiedByTheirHeadAndSectors) {
    AudioSamples &s = AudioSamples::get();
    const std::pair<std::filesystem::path, const char *> cases[] = {
        {s.tone(1.5), "Audio/WAV"},
        {s.ogg("song.ogg", 3, "Song"), "Audio/Ogg"},
        {s.lame("none.mp3", {}), "Audio/MP3"},
        {s.ffmpeg_mp3("f3.mp3", 3, "Three"), "Audio/MP3"},
    };
    for (const auto &[file, type] : cases) {
        ASSERT_FALSE(file.empty()) << type;
        MemBuf *head = fm_classify_head(file.c_str());
        ASSERT_NE(head, nullptr);
        EXPECT_TRUE(sktest::lists_category(head, type)) << file;
        membuf_free(head);
        const Bytes inner = AudioSamples::bytes(file);
        // 1024 bytes are two 512-byte sectors, so the recording begins on a sector boundary but no
        // longer at the head of the file.
        Bytes outer(1024, 0x33);
        outer.insert(outer.end(), inner.begin(), inner.end());
        const auto wrapped = s.write("wrapped.bin", outer);
        MemBuf *sectors = fm_classify_sectors(wrapped.c_str(), nullptr);
        ASSERT_NE(sectors, nullptr);
        EXPECT_TRUE(sktest::lists_category(sectors, type)) << file;
        // The caller owns the buffers that both classify calls return and frees each one.
        membuf_free(sectors);
    }
}

TEST_F(AudioModules, EachModuleHasItsSlotsSettingsAndFolder) {
    // The flags say which optional slots a module fills. The limits are 500 MiB for WAV and 100
    // MiB for Ogg and MP3.
    struct Case {
        const char *code;
        bool reset, count, globs;
        const char *folder;
        int64_t max_file_size;
    } cases[] = {
        {"wav ", true, true, true, "WAV", 524288000},
        {"OggS", false, false, false, "Ogg", 104857600},
        {"mp3 ", true, false, true, "MP3", 104857600},
    };
    for (const Case &c : cases) {
        char code[5];
        // Five bytes are the four characters of the code and the terminating zero. The space in
        // "wav " and "mp3 " belongs to the code.
        std::memcpy(code, c.code, 5);
        FilModule *m = fm_find(fm_code(code));
        ASSERT_NE(m, nullptr) << c.code;
        EXPECT_EQ(m->reset != nullptr, c.reset) << c.code;
        // Compared with the reset flag on purpose: of these three modules, those with a reset also
        // have a parse_begin, and Ogg has neither.
        EXPECT_EQ(m->parse_begin != nullptr, c.reset) << c.code;
        EXPECT_EQ(m->count != nullptr, c.count) << c.code;
        EXPECT_EQ(m->name_globs != nullptr, c.globs) << c.code;
        // These slots must be filled in every module. The casts bring function pointers of
        // different types into one list to loop over.
        for (auto slot :
             {(void *)m->make_name, (void *)m->start_test, (void *)m->parse, (void *)m->start_bytes,
              (void *)m->classify_head, (void *)m->classify_sectors, (void *)m->reread_prefs})
            EXPECT_NE(slot, nullptr) << c.code;
        EXPECT_EQ(m->max_file_size, c.max_file_size) << c.code;
        EXPECT_EQ(m->enabled, 1) << c.code;
        ASSERT_NE(m->folder, nullptr) << c.code;
        EXPECT_STREQ(m->folder->name, c.folder);
        EXPECT_EQ(m->folder->parent, fm_folder_audio());
        EXPECT_NE(m->starts, nullptr) << c.code;
    }
    // In seconds; this is the default that drops the one-second recording in the back-to-back
    // test.
    EXPECT_EQ(fm_find(fm_code("mp3 "))->min_duration, 10);
}
