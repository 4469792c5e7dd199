// The archive modules in a Deep Scan's content pass over KT media holding
// samples made by zip, 7z, gzip, bzip2 and Python's zipfile, and synthetic
// RAR and StuffIt files: what comes back is checked with the recovery
// checker, with its name and folder.
#include "tests/engine/filemodules/cbr/cbr_fixture.h"

#include "engine/filemodules/archives/archive_module.h"
#include "engine/foundation/membuf/membuf.h"
#include "tests/support/bytes.h"
#include "tests/support/program_run.h"

#include <cstring>
#include <iostream>
#include <map>
#include <set>

namespace {

using sktest::Bytes;
using sktest::CbrPass;
using sktest::CbrRecovered;
namespace fs = std::filesystem;

// One file to place on the medium and what the checker should say of it. An empty recovered_name
// or pieces is left out of the medium's description altogether, so those two are optional.
struct Sample {
    std::string name;  // with the extension the recovered file must have
    std::string file;  // in the samples folder
    std::string recovered_name = "";
    // Either a plain word, which recover_and_check puts in quotes, or JSON text starting with [ or
    // {, which goes into the expectations as it stands.
    std::string expect = "intact";
    // JSON text for the piece list, pasted unquoted. A non-empty value also makes medium() reserve
    // kSplitGap more bytes, so it must describe exactly one gap of that size.
    std::string pieces = "";
};

// Two 4096-byte units left between the halves of a split file. The piece list and the offset
// arithmetic in medium() both use it; if they differed, the next sample could be laid over the
// tail of this one.
constexpr int64_t kSplitGap = 8192;

// SetUp makes the sample files, medium() lays some of them out on an image, and
// recover_and_check() runs the pass over that image. The last two are tied together by the name
// they are given: the manifest written under it by the first is read by the second.
class ArchiveModules : public sktest::CbrTest {
  protected:
    void SetUp() override {
        CbrTest::SetUp();
        fm_register_all(0);
        fm_register_all(1);
        samples_ = dir_.path() / "samples";
        const sktest::ProgramRun r = sktest::run_program(
            {"python3", SKARVEL_SOURCE_DIR "/tests/engine/filemodules/archives/make_zip_samples.py",
             samples_.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        // A fixed seed gives the same bytes on each run. They hardly compress, so the archives
        // made from them stay near 200000 bytes and a split at 4096 or 8192 falls well inside the
        // packed data.
        Bytes noise(200000);
        uint32_t x = 11;
        for (auto &b : noise) b = uint8_t((x = x * 1103515245 + 12345) >> 24);
        sktest::write_bytes(samples_ / "noise.bin", noise);
        // The padding brings index.xml to 735 bytes (22 + 13 + 700). The gzip walk tells an iWork
        // document by its XML only when there are at least 512 bytes of it.
        const std::string pad(700, ' ');
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before zip and gzip read it.
        std::ofstream(samples_ / "index.xml") << "<?xml version=\"1.0\"?>\n<ls:document>" << pad;
        sh("zip -q deflate.zip noise.bin index.xml && zip -q -0 stored.zip noise.bin");
        sh("zip -q -fz zip64.zip noise.bin");
        // Writing to a pipe keeps zip from seeking back to fill in the sizes, so they follow the
        // data in a data descriptor. The fragmentation test relies on this.
        sh("cat noise.bin | zip -q - - | cat > stream.zip");
        sh("7z a -tzip -bd seven.zip noise.bin index.xml > /dev/null");
        // Without -n gzip stores the input's name, which is why named.gz is expected back as
        // noise.bin.
        sh("bzip2 -k -c noise.bin > noise.bz2 && gzip -c noise.bin > named.gz");
        // With -n no name is stored, so anon.gz has to be given a number and numbers.gz a name
        // that comes from somewhere other than its header.
        sh("gzip -n -c noise.bin > anon.gz && gzip -n -c index.xml > numbers.gz");
        sktest::write_bytes(samples_ / "r.rar", rar());
        sktest::write_bytes(samples_ / "s.sit", sit());
    }
    // Runs a shell command inside the samples folder. A failed assertion returns from this helper
    // alone, so SetUp goes on to its next command, but googletest then skips the test body.
    void sh(const std::string &cmd) {
        const sktest::ProgramRun s =
            sktest::run_program({"sh", "-c", "cd " + samples_.string() + " && " + cmd});
        ASSERT_EQ(s.status, 0) << cmd << s.err;
    }
    // A RAR 2-4 head: marker, archive header, one file header naming
    // "notes.txt", its data, and the four zero bytes the end search meets
    // at P + 10 (P = start + 13 + packed + 9).
    static Bytes rar() {
        // Seven marker bytes, then a 13-byte archive header with its type 0x73 at offset 2 and its
        // size, 13, at offset 5.
        Bytes b = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00, 0, 0, 0x73, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0};
        const uint32_t packed = 3000;
        Bytes fh(7, 0);
        fh[2] = 0x74;
        b.insert(b.end(), fh.begin(), fh.end());
        Bytes fields(19, 0xEE);
        // The packed size is the first of the 19 bytes after the seven-byte block head; the
        // remaining 15 are filler.
        std::memcpy(fields.data(), &packed, 4);
        b.insert(b.end(), fields.begin(), fields.end());
        const std::string name = "notes.txt";
        b.push_back(uint8_t(name.size()));
        b.push_back(0);
        for (int i = 0; i < 4; ++i) b.push_back(0x20);
        b.insert(b.end(), name.begin(), name.end());
        // With 3000 packed bytes and a nine-byte name p is 3022, so the zeros lie at 3032 to 3035
        // and the file is 3036 bytes long. The 0xAB fill has no zero byte, so no earlier run after
        // p can end the search.
        const size_t p = 13 + packed + name.size();
        b.resize(p + 14, 0xAB);
        std::memset(b.data() + p + 10, 0, 4);
        return b;
    }
    // A classic StuffIt archive whose header gives its length.
    static Bytes sit() {
        // The fill is not zero, so the version bytes 4 and 5 and the two high length bytes must be
        // set explicitly.
        Bytes b(5000, 0x5C);
        std::memcpy(b.data(), "SIT!", 4);
        b[4] = 0;
        b[5] = 1;
        b[6] = 0;
        b[7] = 0;
        // The length is stored high byte first in bytes 6 to 9: 5000 is 0x1388, so these two
        // become 0x13 and 0x88.
        b[8] = uint8_t(b.size() >> 8);
        b[9] = uint8_t(b.size());
        return b;
    }

    // Describes the image in JSON, has the build script make it along with a manifest, and returns
    // the image path. An empty string means the build failed, so callers must test for it before
    // starting a pass.
    std::string medium(const std::string &name, const std::vector<Sample> &samples,
                       const std::string &fill, int64_t size) {
        std::string body = "{\"image\": {\"size\": " + std::to_string(size) + ", \"fill\": \"" +
                           fill + "\", \"seed\": 5},\n \"samples\": [";
        offsets_.clear();
        int64_t at = 4096;
        for (size_t i = 0; i < samples.size(); ++i) {
            const Sample &s = samples[i];
            offsets_.push_back(at);
            const fs::path f = samples_ / s.file;
            body += (i ? ",\n  " : "\n  ") + std::string("{\"name\": \"") + s.name +
                    "\", \"file\": \"" + f.string() + "\", \"align\": 4096, \"offset\": " +
                    std::to_string(at);
            if (!s.recovered_name.empty())
                body += ", \"recovered_name\": \"" + s.recovered_name + "\"";
            if (!s.pieces.empty()) body += ", \"pieces\": " + s.pieces;
            body += "}";
            // A split file takes up its own size plus the gap, and the next offset has to clear
            // both.
            const int64_t extent = int64_t(fs::file_size(f)) + (s.pieces.empty() ? 0 : kSplitGap);
            // Rounds up to a 4096 boundary and leaves one more unit free. The 5000-byte StuffIt
            // file at 4096 ends at 9096, which rounds to 12288, so the next sample starts at
            // 16384; split, it pushes the next one to 24576.
            at = (at + extent + 4095) / 4096 * 4096 + 4096;
        }
        body += "]}\n";
        std::ofstream(path(name + ".json")) << body;
        const std::string img = path(name + ".img");
        const sktest::ProgramRun r = sktest::run_program(
            {"python3", SKARVEL_FIXTURES_DIR "/medium/build_medium.py", path(name + ".json"), img,
             "--manifest", path(name + ".manifest.json")});
        // The function returns a value, so a fatal assertion cannot be used here; the failure is
        // passed on through the empty path.
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status == 0 ? img : "";
    }

    // Runs a whole pass, extracts what it found, and lets the checker compare that with the
    // manifest and the expected verdicts. medium() must have been called with the same name first.
    std::vector<CbrRecovered> recover_and_check(const std::string &name, const std::string &img,
                                                const std::vector<Sample> &samples) {
        CbrPass pass(root_, img);
        EXPECT_TRUE(pass.ok());
        if (!pass.ok()) return {};
        EXPECT_EQ(pass.run(), 0);
        const std::string out = path(name + ".out");
        const auto files = pass.extract_all(out);
        EXPECT_TRUE(CbrPass::write_manifest(files, out + "/recovered.json"));
        std::string expect = "{\"samples\": {";
        for (size_t i = 0; i < samples.size(); ++i) {
            const std::string &e = samples[i].expect;
            // The word intact becomes a quoted JSON string, while a list of permitted verdicts is
            // already JSON and would turn into a single string if quoted.
            const std::string v = e[0] == '[' || e[0] == '{' ? e : "\"" + e + "\"";
            // Sample names are the keys of this object, so they must differ within one medium.
            expect += (i ? ", \"" : "\"") + samples[i].name + "\": " + v;
        }
        expect += "}}\n";
        std::ofstream(path(name + ".expect.json")) << expect;
        const sktest::ProgramRun r = sktest::run_program(
            {"python3", SKARVEL_FIXTURES_DIR "/medium/check_recovery.py",
             path(name + ".manifest.json"), out + "/recovered.json", path(name + ".expect.json")});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // Kept even when the check fails, so that the test can print the checker's output.
        table_ = r.out;
        return files;
    }

    fs::path samples_;
    std::vector<int64_t> offsets_;
    std::string table_;
};

}  // namespace

TEST_F(ArchiveModules, WholeSamplesComeBackIntactNamedAndFiled) {
    // gzip runs end on a block boundary past the stream: complete. The
    // ZIP folder numbers the archives of both modules in one sequence.
    const std::vector<Sample> samples = {
        {"deflate.zip", "deflate.zip", "A-00001"},
        {"stored.zip", "stored.zip", "A-00002"},
        {"zip64.zip", "zip64.zip", "A-00003"},
        {"stream.zip", "stream.zip", "A-00004"},
        {"seven.zip", "seven.zip", "A-00005"},
        {"png.zip", "png.zip", "A-00006"},
        {"docm.docm", "docm.docm"},
        {"dotx.dotx", "dotx.dotx"},
        {"pptx.pptx", "pptx.pptx"},
        {"xlsx.xlsx", "xlsx.xlsx"},
        {"epub.epub", "epub.epub"},
        {"odt.odt", "odt.odt"},
        {"numbers.numbers", "numbers.numbers"},
        {"pages.pages", "pages.pages"},
        {"game.ipa", "game.ipa", "Game"},
        {"ipod.ipg", "ipod.ipg", "Clock"},
        {"celtx.celtx", "celtx.celtx"},
        {"endnote.enl", "endnote.enl"},
        {"olm.olm", "olm.olm"},
        {"jar.jar", "jar.jar"},
        {"noise.bz2", "noise.bz2", "Z-00007"},
        {"named.gz", "named.gz", "noise.bin", "complete"},
        {"anon.gz", "anon.gz", "Z-00009", "complete"},
        {"numbers.gz", "numbers.gz", "index.xml", "complete"},
        {"climb.gz", "climb.gz", "", "complete"},
        {"r.rar", "r.rar", "notes.txt"},
        {"s.sit", "s.sit", "S-00001"},
    };
    const std::string img = medium("m", samples, "zeros", 16 << 20);
    ASSERT_FALSE(img.empty());
    const auto files = recover_and_check("m", img, samples);
    std::cout << table_;
    std::map<std::string, std::string> folder_of;
    for (const CbrRecovered &r : files) {
        // Drops the leading folder and its slash, then splits at the last slash:
        // Archives/ZIP/A-00001.zip is stored as A-00001.zip with folder Archives/ZIP. Files with
        // the same last name would overwrite one another here.
        const std::string rel = r.path.substr(std::strlen(cbr_get_name()) + 1);
        folder_of[rel.substr(rel.rfind('/') + 1)] = rel.substr(0, rel.rfind('/'));
    }
    // Looking up a name that was not recovered yields an empty folder, so a missing file fails the
    // comparison rather than throwing.
    EXPECT_EQ(folder_of["A-00001.zip"], "Archives/ZIP");
    EXPECT_EQ(folder_of["D-00001.docm"], "Documents/Office");
    EXPECT_EQ(folder_of["E-00001.epub"], "Documents/eBooks");
    EXPECT_EQ(folder_of["Game.ipa"], "Applications/iPhone");
    EXPECT_EQ(folder_of["J-00001.jar"], "Archives/Java Archive");
    EXPECT_EQ(folder_of["noise.bin.gz"], "Archives/ZIP");
    EXPECT_EQ(folder_of["notes.txt.rar"], "Archives/RAR");
    EXPECT_EQ(folder_of["S-00001.sit"], "Archives/SIT");
    // The gzip member holds an ls:document, so it is filed as part of a Numbers document, in a
    // numbered folder of its own.
    EXPECT_EQ(folder_of["index.xml.gz"], "Documents/iWork/Numbers/Untitled-00001.numbers");
    // A stored name that climbs is filed inside the ZIP folder.
    int climbing = 0;
    for (const CbrRecovered &r : files) {
        // Compares whole path components, so a name that merely contains two dots would pass.
        for (const auto &part : fs::path(r.path)) EXPECT_NE(part, "..") << r.path;
        if (r.path.find("climb") != std::string::npos) {
            ++climbing;
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            EXPECT_EQ(r.path.rfind(std::string(cbr_get_name()) + "/Archives/ZIP/", 0), 0u) << r.path;
        }
    }
    // Without this count the checks above would pass if the file had not been recovered at all.
    EXPECT_EQ(climbing, 1);
}

// Fragmented: a ZIP split before its end record is dropped; one whose
// member has a data descriptor and is split inside its data comes back
// unmarked, as do gzip, bzip2, RAR and StuffIt files whose ends come from
// sizes or searches that cross the gap.
TEST_F(ArchiveModules, FragmentedSamples) {
    // For first = 4096 this describes a 4096-byte piece, a gap of 8192 bytes and a second piece
    // with no length given.
    auto pieces = [](int64_t first) {
        return "[{\"length\": " + std::to_string(first) +
               ", \"gap\": " + std::to_string(kSplitGap) + "}, {}]";
    };
    // Where the end lands depends on what the search meets after the gap, so several verdicts will
    // do. Intact, complete and missing are not among them.
    const std::string any = "[\"damaged\", \"cut\", \"run-on\", \"dropped\", \"corrupt\"]";
    const std::vector<Sample> samples = {
        {"deflate.zip", "deflate.zip", "", "dropped", pieces(4096)},
        {"stream.zip", "stream.zip", "", "run-on", pieces(8192)},
        {"noise.bz2", "noise.bz2", "", any, pieces(8192)},
        {"anon.gz", "anon.gz", "", any, pieces(8192)},
        {"s.sit", "s.sit", "", any, pieces(4096)},
    };
    const std::string img = medium("f", samples, "random", 8 << 20);
    ASSERT_FALSE(img.empty());
    recover_and_check("f", img, samples);
    std::cout << table_;
}

// With every kind off nothing is found and classification marks the
// modules disabled.
TEST_F(ArchiveModules, DisabledKindsFindNothing) {
    for (const char *p :
         {"Archives/ZIP", "Archives/SIT", "Archives/RAR", "Archives/Java Archive",
          "Documents/Office", "Documents/eBooks", "Documents/EndNote", "Documents/iWork",
          "Documents/OpenOffice", "Documents/Celtx Project", "Applications/iPhone",
          "Applications/iPod"})
        ASSERT_EQ(fm_property_set_int_by_path(("File Modules/" + std::string(p)).c_str(),
                                              "enabled", 0),
                  0)
            << p;
    // Has to come after the settings are written, so that the modules take them up before the pass
    // starts.
    fm_reread_prefs_all_modules();
    const std::vector<Sample> samples = {
        {"deflate.zip", "deflate.zip", "", "missing"},
        {"docm.docm", "docm.docm", "", "missing"},
        {"noise.bz2", "noise.bz2", "", "missing"},
        {"s.sit", "s.sit", "", "missing"},
    };
    const std::string img = medium("off", samples, "zeros", 4 << 20);
    ASSERT_FALSE(img.empty());
    CbrPass pass(root_, img);
    ASSERT_TRUE(pass.ok());
    EXPECT_EQ(pass.run(), 0);
    EXPECT_TRUE(pass.extract_all(path("off.out")).empty());
    // The deflate sample belongs to the module coded pkzp and the bzip2 one to the module coded
    // zip, whose code ends in a space to fill four characters.
    for (const auto &[code, file] : {std::pair{"pkzp", "deflate.zip"}, std::pair{"zip ", "noise.bz2"},
                                     std::pair{"sit ", "s.sit"}}) {
        char c[5] = {};
        std::memcpy(c, code, 4);
        // Packs the code with its first character in the top byte, so "zip " becomes 0x7A697020.
        FilModule *m = fm_find(uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 |
                               uint32_t(uint8_t(c[2])) << 8 | uint8_t(c[3]));
        ASSERT_NE(m, nullptr) << code;
        Bytes head = sktest::read_bytes(samples_ / file);
        // classify_head is given no length, so the head is brought to a fixed 1024 bytes.
        head.resize(1024, 0);
        MemBuf *list = membuf_new();
        // The record size must be set before the module adds to the list, as the data is read back
        // below as FmCatRecord.
        list->element_size = sizeof(FmCatRecord);
        m->classify_head(m, head.data(), list);
        // A disabled module still recognises the head and adds its record; the flag, compared for
        // equality, must be the only one set.
        ASSERT_EQ(list->count, 1) << code;
        EXPECT_EQ(reinterpret_cast<FmCatRecord *>(list->data)->flags,
                  uint32_t(FM_CAT_MODULE_DISABLED)) << code;
        membuf_free(list);
    }
}
