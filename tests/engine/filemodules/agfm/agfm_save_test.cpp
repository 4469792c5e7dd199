// Saving learned types: the records' layouts, FLAC samples made by sox and
// flac learned, saved, reloaded and used by a Deep Scan pass, quoted texts
// that cannot add lines, PNG samples classified, and the backend as root for
// a real user.
#include "tests/engine/filemodules/agfm/agfm_fixture.h"

#include "engine/control/fmhooks/fm_hooks.h"
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/gfm/gfm_cipher.h"
#include "engine/filemodules/gfm/gfm_user_files.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/settings/fm_registry.h"
#include "tests/engine/filemodules/gfm/gfm_as_user.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using sktest::AgfmReply;
using sktest::write_text;

// Fixes the byte offsets of the four records, which travel as raw memory in request and reply
// buffers. A field that is moved or resized fails here. The expected bytes are little-endian.
TEST(AgfmRecords, Goldens) {
    AutoGfmFileInfo f{};
    // Each byte differs, so the comparison also catches a wrong byte order or width.
    f.serial = 0x01020304;
    f.flags = 1;
    f.length = 0x1122334455667788;
    std::strcpy(f.fm_path, "Images/PNG");
    const auto *b = reinterpret_cast<const uint8_t *>(&f);
    const uint8_t head[16] = {4,    3,    2,    1,    1,    0,    0,    0,
                              0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(std::memcmp(b, head, 16), 0);
    EXPECT_EQ(std::memcmp(b + 16, "Images/PNG\0", 11), 0);

    AgfmSampleEntry e{};
    std::strcpy(e.path, "/x");
    e.serial = 7;
    const auto *eb = reinterpret_cast<const uint8_t *>(&e);
    EXPECT_EQ(std::memcmp(eb, "/x\0", 3), 0);
    // The serial follows directly after a path field of 1,024 bytes.
    EXPECT_EQ(eb[1024], 7);

    AutoGfmInfo i{};
    std::strcpy(i.title, "T");
    std::strcpy(i.folder, "F");
    std::strcpy(i.name_template, "N");
    std::strcpy(i.extension, "E");
    i.creator = 0x41424344;
    i.type = 0x45464748;
    i.use_end_pattern = 1;
    i.end_on_zeros = 2;
    i.max_file_size = 3;
    i.min_capture_size = 4;
    i.min_file_size = 5;
    const auto *ib = reinterpret_cast<const uint8_t *>(&i);
    EXPECT_EQ(ib[0], 'T');
    EXPECT_EQ(ib[320], 'F');
    EXPECT_EQ(ib[384], 'N');
    EXPECT_EQ(ib[416], 'E');
    // The low byte of 0x41424344 comes first, hence 0x44 and not 0x41.
    EXPECT_EQ(ib[432], 0x44);
    EXPECT_EQ(ib[436], 0x48);
    EXPECT_EQ(ib[440], 1);
    EXPECT_EQ(ib[444], 2);
    // The three sizes are eight bytes apart, at 448, 456 and 464.
    EXPECT_EQ(ib[448], 3);
    EXPECT_EQ(ib[456], 4);
    EXPECT_EQ(ib[464], 5);

    AutoGfmTechInfo t{};
    t.serial = 9;
    t.start_pattern[0] = 'S';
    t.end_pattern[0] = 'P';
    t.max_file_size = 10;
    t.ignore_string[0] = 'I';
    t.use_end_pattern = -1;
    t.end_pattern_quality = 4;
    t.d_value = 1.5f;
    t.s_value = 32.0f;
    t.status = -5;
    t.acceptable = 1;
    t.reason[0] = 'R';
    t.matching = 2;
    t.enable_matching[2] = 1;
    const auto *tb = reinterpret_cast<const uint8_t *>(&t);
    EXPECT_EQ(tb[0], 9);
    EXPECT_EQ(tb[4], 'S');
    EXPECT_EQ(tb[2052], 'P');
    EXPECT_EQ(tb[4104], 10);
    EXPECT_EQ(tb[4112], 'I');
    EXPECT_EQ(std::memcmp(tb + 5136, "\xff\xff\xff\xff\x04\0\0\0", 8), 0);
    // As 32-bit floats 1.5 is 0x3FC00000 and 32 is 0x42000000, stored low byte first.
    EXPECT_EQ(std::memcmp(tb + 5144, "\x00\x00\xc0\x3f\x00\x00\x00\x42", 8), 0);
    // The status is signed: -5 is 0xFFFFFFFB.
    EXPECT_EQ(std::memcmp(tb + 5152, "\xfb\xff\xff\xff\x01\0\0\0", 8), 0);
    EXPECT_EQ(tb[5160], 'R');
    EXPECT_EQ(tb[6184], 2);
    EXPECT_EQ(tb[6190], 1);
}

// Adds real FLAC recordings to the fixture, for the test that goes from learning to recovery.
class AgfmSave : public sktest::AgfmTest {
  protected:
    // A FLAC file of a tone: seconds long, at frequency hz.
    std::string flac(const std::string &name, double seconds, int hz) {
        const std::string wav = path(name + ".wav"), out = path(name + ".flac");
        // A function that returns a value can't use the fatal ASSERT macros, so a failing tool is
        // recorded and the name is returned all the same.
        EXPECT_EQ(sktest::run({"sox", "-q", "-n", "-r", "44100", "-c", "1", "-b", "16", wav,
                               "synth", std::to_string(seconds), "sine", std::to_string(hz)}),
                  0);
        EXPECT_EQ(sktest::run({"flac", "-s", "-f", "-o", out, wav}), 0);
        return out;
    }
    // The shell's exit status is 0 only if both programs are found.
    static bool have_flac_tools() {
        return sktest::run({"sh", "-c", "command -v sox && command -v flac"}) == 0;
    }
};

TEST_F(AgfmSave, ThreeFlacFilesLearnedSavedAndUsedByTheDeepScan) {
    if (!have_flac_tools()) GTEST_SKIP() << "sox and flac are needed";
    // The key the settings give, not the one the engine ships with.
    ASSERT_EQ(
        fm_property_set_string(fm_node_get(loc_str("File Modules"), FM_KIND_GROUP),
                               fm_desc(FmProp::gfm_cipher_key), "0f1e2d3c4b5a69788796a5b4c3d2"),
        0);
    const int32_t id = agfm_new();
    set_info(id, "Learned FLAC", "LearnedFLAC", "Tone", "flac");
    // Three lengths and three pitches give files that differ in size and content, while the
    // format's fixed leading bytes stay the same.
    AgfmReply r = add(id, {flac("s1", 1.0, 440), flac("s2", 1.5, 550), flac("s3", 2.25, 660)});
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.files.size(), 3u);
    EXPECT_EQ(r.tech.acceptable, 1) << r.tech.reason;
    EXPECT_GE(r.tech.d_value, 2);
    // The marker "fLaC" at the start of every FLAC stream is four bytes, which already gives 4 * 8
    // = 32.
    EXPECT_GE(r.tech.s_value, 32);
    // Level 2 takes the largest variant. It has to be set before the pattern is read below,
    // because changing the level renders the pattern anew.
    MemBuf *mb = agfm_set_matching_by_id(id, 2);
    ASSERT_NE(mb, nullptr);
    membuf_free(mb);
    // Copied into a string, because it is compared with the saved text, and with the text read
    // back for editing, after further calls.
    const std::string pattern = agfm_find(id)->tech.start_pattern;
    ASSERT_EQ(agfm_save_by_id(id), 0) << last_error(id);

    // The file is named after the folder text, not the title.
    const fs::path file = user / "LearnedFLAC.agfm";
    EXPECT_EQ(user.string().rfind(home.string() + "/.config/", 0), 0u) << user;
    EXPECT_EQ(user.filename(), "en.lproj");
    struct stat st {};
    // lstat looks at the entry itself, so a link to a regular file would not pass.
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, be_real_uid());
    // Enciphered under the key setting, its header readable.
    const std::string stored = sktest::read_file(file);
    // The leading text must stay readable although the body is enciphered, so the file can be
    // recognised without the key.
    EXPECT_EQ(stored.rfind("gfm file ", 0), 0u);
    MemBuf *in = membuf_alloc(0, 0), *body = membuf_alloc(0, 0);
    membuf_append(in, stored.data(), int32_t(stored.size()));
    uint8_t shipped[kGfmKeyBytes];
    gfm_key_from_hex(kGfmDefaultKeyHex, shipped);
    // The shipped key must fail. Otherwise the success of the next call would not show that the
    // key from the settings was used.
    EXPECT_NE(gfm_decipher_with_key(in, body, shipped), 0);
    ASSERT_EQ(gfm_decipher(in, body), 0);
    const std::string text(body->data, size_t(body->count));
    membuf_free(in);
    membuf_free(body);
    EXPECT_NE(text.find("StartPattern: " + pattern + "\n"), std::string::npos) << text;
    // The definition-file fuzz target's seeds are bodies written here.
    if (const char *seeds = std::getenv("SKARVEL_AGFM_SEEDS"))
        write_text(std::string(seeds) + "/agfm_flac", text);
    // The definition also records which files it was learned from, by their full paths.
    EXPECT_NE(text.find("SampleFile: \"" + path("s1.flac") + "\"\n"), std::string::npos);
    EXPECT_EQ(stored.find("StartPattern"), std::string::npos) << "not stored in the clear";

    // Read back for editing.
    MemBuf *edit = agfm_get_edit(file.c_str());
    ASSERT_NE(edit, nullptr);
    // For editing, the buffer holds the info record and then the technical record, with no file
    // records, so take() does not fit it.
    ASSERT_EQ(edit->count, int32_t(sizeof(AutoGfmInfo) + sizeof(AutoGfmTechInfo)));
    AutoGfmInfo info;
    AutoGfmTechInfo tech;
    std::memcpy(&info, edit->data, sizeof info);
    std::memcpy(&tech, edit->data + sizeof info, sizeof tech);
    membuf_free(edit);
    EXPECT_STREQ(info.title, "Learned FLAC");
    EXPECT_STREQ(info.folder, "LearnedFLAC");
    EXPECT_STREQ(info.name_template, "Tone");
    EXPECT_STREQ(info.extension, "flac");
    EXPECT_STREQ(tech.start_pattern, pattern.c_str());

    // Nothing is registered again in between: the save itself has to bring the new definition into
    // the module's table.
    const GfmDefinition *d = installed("Learned FLAC");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->priority, 2);
    EXPECT_EQ(d->source_kind, GFM_SRC_AGFM);

    // A bundle definition whose shorter start pattern matches the same
    // blocks loses to the learned one.
    write_text((bundle / "flac.gfm").string(),
               sktest::encipher_text("Title: \"Bundle FLAC\"\nFolder: \"BFLAC\"\n"
                                     "ParentFolder: \"Audio\"\nNameTemplate: \"Bundle.flac\"\n"
                                     "StartPattern: \"fLaC\"\n",
                                     "gfm file test", "0f1e2d3c4b5a69788796a5b4c3d2"));
    // Registering again is what picks up the bundle definition written just now; the next line
    // confirms that it is there to compete.
    ASSERT_NE(registered(), nullptr);
    ASSERT_NE(installed("Bundle FLAC"), nullptr);

    // New recordings, with lengths and pitches not among the samples, so a match has to come from
    // the learned pattern.
    const std::string f1 = sktest::read_file(flac("m1", 0.75, 330));
    const std::string f2 = sktest::read_file(flac("m2", 1.25, 770));
    // Starts at 1 MiB and 3 MiB in an image of 5 MiB.
    const int64_t at1 = 1 << 20, at2 = 3 << 20;
    const std::string img = image("medium.img", 5 << 20, {{at1, f1}, {at2, f2}});
    sktest::CbrPass pass(root_, img);
    ASSERT_TRUE(pass.ok());
    ASSERT_EQ(pass.run(), 0);
    // Keyed by start offset, so the order in which the files are extracted does not matter.
    std::map<int64_t, sktest::CbrRecovered> by_start;
    std::string names;
    for (const auto &f : pass.extract_all(path("out"))) {
        by_start[f.start] = f;
        names += f.path + "\n";
    }
    // One file for each recording.
    ASSERT_EQ(by_start.size(), 2u) << names;
    const std::string image_bytes = sktest::read_file(img);
    // No end pattern was asked for, so each file runs to the next start or to the end of the
    // image: 1 to 3 MiB and 3 to 5 MiB, 2,097,152 bytes each.
    for (auto [at, next, n] : {std::tuple{at1, at2, 1}, {at2, int64_t(5 << 20), 2}}) {
        ASSERT_TRUE(by_start.count(at)) << names;
        const sktest::CbrRecovered &f = by_start[at];
        EXPECT_EQ(f.size, next - at) << "complete to the next start";
        EXPECT_EQ(
            f.path.find("LearnedFLAC/Tone-0000" + std::to_string(n) + ".flac") != std::string::npos,
            true)
            << f.path;
        // The digest is taken over the image's bytes, not over the recording, because the
        // recovered file includes what follows the recording up to the next start.
        EXPECT_EQ(f.sha256, sktest::sha256_hex(image_bytes.substr(size_t(at), size_t(next - at))));
    }
}

TEST_F(AgfmSave, QuotedTextsCannotAddLines) {
    const int32_t id = agfm_new();
    // Each value tries to leave its quoted text: the title closes the quote, breaks the line and
    // brings a StartPattern line of its own, and the template carries a carriage return.
    set_info(id, "Say \"hi\"\nStartPattern: 00", "Fold\"er", "Na\rme", "ext");
    // The sample paths are written to the definition too, so one file name also holds a quote and
    // a line break.
    add(id, {sample("a.bin", "QRST", 3000, 0), sample("b.bin", "QRST", 4000, 1),
             sample("c\"\nTitle: x.bin", "QRST", 5000, 2)});
    ASSERT_EQ(agfm_find(id)->tech.acceptable, 1);
    // Taken before the save, to show that exactly one definition is added and no second one comes
    // out of the texts.
    const int before = gfm_module()->count;
    ASSERT_EQ(agfm_save_by_id(id), 0) << last_error(id);
    int n = 0;
    // Each quote and each line break becomes one underscore, so the closing quote and the line
    // break after "hi" give two in a row.
    const GfmDefinition *d = installed("Say _hi__StartPattern: 00", &n);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(gfm_module()->count, before + 1);
    EXPECT_STREQ(d->folder, "Fold_er");
    EXPECT_STREQ(d->name_base, "Na_me");
    // Four common bytes: levels 0 and 1 take three, level 2 all four.
    EXPECT_EQ(d->n_start, 3);
    // The file on disk keeps the quote in its name; only the text inside the definition is
    // changed.
    EXPECT_TRUE(fs::exists(user / "Fold\"er.agfm"));
}

TEST_F(AgfmSave, TheStartUpFunctionFillsTheSlots) {
    const FmHooks *h = engine_fm_hooks();
    // Comparing addresses shows that each slot holds its own function, which a call with a
    // plausible result would not prove.
    EXPECT_EQ(h->agfm_init, &agfm_init);
    EXPECT_EQ(h->agfm_new, &agfm_new);
    EXPECT_EQ(h->agfm_set_info, &agfm_set_info_by_id);
    EXPECT_EQ(h->agfm_get_info, &agfm_get_info_by_id);
    EXPECT_EQ(h->agfm_get_edit, &agfm_get_edit);
    EXPECT_EQ(h->agfm_delete, &agfm_delete_by_id);
    EXPECT_EQ(h->agfm_save, &agfm_save_by_id);
    EXPECT_EQ(h->agfm_add_files, &agfm_add_files_by_id);
    EXPECT_EQ(h->agfm_remove_files, &agfm_remove_files_by_id);
    EXPECT_EQ(h->agfm_last_error, &agfm_last_error_by_id);
    EXPECT_EQ(h->agfm_set_matching, &agfm_set_matching_by_id);
    EXPECT_EQ(h->agfm_enable_fms, &agfm_enable_fms_by_id);
    EXPECT_EQ(h->gfm_from_samples, &gfm_sample_common_bytes);
    // Serials grow from one call to the next; a deleted one is gone.
    const int32_t a = h->agfm_new(), b = h->agfm_new();
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(h->agfm_delete(a), 0);
    EXPECT_EQ(agfm_find(a), nullptr);
    // Deleting one analysis leaves the other in place.
    EXPECT_NE(agfm_find(b), nullptr);
    h->agfm_init();
    // A second call in a row must be accepted as well.
    h->agfm_init();
}

TEST_F(AgfmSave, CommonBytesOfSampleFiles) {
    const std::string a = sample("a.bin", "QRST", 100, 0), b = sample("b.bin", "QRST", 100, 1);
    const std::string c = sample("c.bin", "XYZW", 100, 2), tiny = sample("t.bin", "QR", 10, 0);
    // The third file is only 10 bytes long and begins with "QR", so the three still agree on two
    // bytes. The vector holds pointers into the strings above, which have to outlive the call.
    const std::vector<const char *> two = {a.c_str(), b.c_str(), tiny.c_str()};
    EXPECT_EQ(gfm_sample_common_bytes(two.data(), 3), 0);
    const std::vector<const char *> none = {a.c_str(), b.c_str(), c.c_str()};
    // "XYZW" differs from "QRST" at each of its positions and the fillers differ everywhere else,
    // so no byte is common and the result is -1.
    EXPECT_EQ(gfm_sample_common_bytes(none.data(), 3), -1);
    // An empty list gives -1 as well.
    EXPECT_EQ(gfm_sample_common_bytes(none.data(), 0), -1);
}

TEST_F(AgfmSave, SavingRefusesWhatIsNotReady) {
    const int32_t id = agfm_new();
    // Neither samples nor info are set, and the save must list all three complaints at once
    // instead of stopping at the first.
    EXPECT_EQ(agfm_save_by_id(id), -1);
    const std::string msg = last_error(id);
    EXPECT_NE(msg.find("The Typelore file set is not acceptable"), std::string::npos);
    EXPECT_NE(msg.find("The filename template may not be empty or blank"), std::string::npos);
    EXPECT_NE(msg.find("The folder name may not be empty or blank"), std::string::npos);
    // Now the folder is valid, but the template holds only blanks, which counts as empty, and
    // there are still no samples.
    set_info(id, "", "Folder", "  ", "x");
    EXPECT_EQ(agfm_save_by_id(id), -1);
    // A refused save leaves no file behind, even though the folder text that would name it is
    // usable.
    EXPECT_FALSE(fs::exists(user / "Folder.agfm"));
}

TEST_F(AgfmSave, PngSamplesAreClassifiedAndTheirModuleEnabled) {
    if (sktest::run({"sh", "-c", "command -v convert"}) != 0) GTEST_SKIP() << "imagemagick";
    // Registers the PNG module, which has to exist before samples can be classified as Images/PNG.
    png_register(0, fm_code("png "));
    std::vector<std::string> paths;
    for (const char *c : {"red", "blue"}) {
        const std::string p = path(std::string(c) + ".png");
        ASSERT_EQ(sktest::run({"convert", "-size", "40x30", std::string("xc:") + c, p}), 0);
        paths.push_back(p);
    }
    // The top group's name comes from the localised texts, so it is looked up and not written out.
    const std::string node = std::string(loc_str("File Modules")) + "/Images/PNG";
    // Switched off first: the samples must still be recognised, and the flag in the reply tells
    // that their module is off.
    ASSERT_EQ(fm_property_set_int_by_path(node.c_str(), "enabled", 0), 0);
    const int32_t id = agfm_new();
    AgfmReply r = add(id, paths);
    ASSERT_EQ(r.files.size(), 2u);
    for (const AutoGfmFileInfo &f : r.files) {
        EXPECT_STREQ(f.fm_path, "Images/PNG");
        EXPECT_EQ(f.flags, 1) << "its module is off";
        EXPECT_GT(f.length, 0);
    }
    MemBuf *list = membuf_alloc(0, 0);
    list->element_size = 1;
    // The list is made of paths that each end in a zero byte: ten characters and the terminator
    // make 11.
    membuf_append(list, "Images/PNG\0", 11);
    r = take(agfm_enable_fms_by_id(id, list));
    membuf_free(list);
    // The reply lists all samples again, now with the flag cleared, so a caller can redraw from it
    // without another request.
    ASSERT_EQ(r.files.size(), 2u);
    for (const AutoGfmFileInfo &f : r.files) {
        EXPECT_STREQ(f.fm_path, "Images/PNG");
        EXPECT_EQ(f.flags, 0);
    }
    r = remove(id, {1});
    ASSERT_EQ(r.files.size(), 1u);
    // The remaining sample keeps its serial 2; removal does not renumber.
    EXPECT_EQ(r.files[0].serial, 2);
}

TEST_F(AgfmSave, TypesSeenInsideTheSamplesAreIgnored) {
    if (sktest::run({"sh", "-c", "command -v convert"}) != 0) GTEST_SKIP() << "imagemagick";
    png_register(0, fm_code("png "));
    const std::string png = path("inner.png");
    ASSERT_EQ(sktest::run({"convert", "-size", "8x8", "xc:green", png}), 0);
    const std::string inner = sktest::read_file(png);
    std::vector<std::string> paths;
    for (int k = 0; k < 3; ++k) {
        // Sizes of 6,000, 7,000 and 8,000 bytes and a four-byte head give d = 3 and s = 32, enough
        // for an accepted set that can be saved.
        const std::string p =
            sample("holder" + std::to_string(k), "QRST", size_t(6000 + 1000 * k), k);
        std::string bytes = sktest::read_file(p);
        // 2,048 is a multiple of 512, so the picture starts on a sector boundary. It overwrites
        // filler, and the sample keeps its size as long as the picture fits behind that offset.
        bytes.replace(2048, inner.size(), inner);
        write_text(p, bytes);
        paths.push_back(p);
    }
    const int32_t id = agfm_new();
    set_info(id, "Holder", "Holder", "Holder", "hld");
    AgfmReply r = add(id, paths);
    ASSERT_EQ(r.tech.acceptable, 1) << r.tech.reason;
    const Agfm *a = agfm_find(id);
    // The type occurs in all three samples but is listed once.
    ASSERT_EQ(a->sample_types.size(), 1u);
    EXPECT_STREQ(a->sample_types[0].path, "Images/PNG");
    // Compared with its line break, so the blank between the closing quote and the end of the line
    // is part of the expected text.
    EXPECT_NE(agfm_definition_text(a, "now\n").find("Ignore: \"Images/PNG\" \n"),
              std::string::npos);
    ASSERT_EQ(agfm_save_by_id(id), 0) << last_error(id);
    const GfmDefinition *d = installed("Holder");
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->ignore_types, nullptr);
    // The ignored type has to survive the whole way: written to the file, read back and attached
    // to the installed definition.
    EXPECT_EQ(d->ignore_types->count, 1);
}

// ---- The backend as root for a real user ----

constexpr uid_t kUser = sktest::kRealUser;

// Runs the same fixture with the backend as root acting for a real user, so ownership and access
// rights can be checked.
class AgfmAsUser : public sktest::AsRealUser<sktest::AgfmTest> {
  protected:
    // Writes a sample, moves it to the user's files and only then sets owner and mode. The rename
    // needs both folders on one file system.
    std::string user_sample(const std::string &name, size_t size, int k, uid_t owner, mode_t mode) {
        const std::string p = sample(name, "QRST", size, k);
        const std::string q = (ufiles_ / name).string();
        fs::rename(p, q);
        EXPECT_EQ(::chown(q.c_str(), owner, owner), 0);
        ::chmod(q.c_str(), mode);
        return q;
    }
};

TEST_F(AgfmAsUser, ARootOnlySampleIsRefused) {
    const int32_t id = agfm_new();
    // Owned by root with mode 0600. The process itself could read it, so the refusal shows that
    // samples are opened with the user's rights.
    const std::string secret = user_sample("secret.bin", 3000, 0, 0, 0600);
    const std::string mine = user_sample("mine.bin", 4000, 1, kUser, 0600);
    AgfmReply r = add(id, {secret, mine});
    ASSERT_EQ(r.files.size(), 1u);
    // The readable sample keeps serial 2, its place in the list, although the first one was
    // refused.
    EXPECT_EQ(r.files[0].serial, 2);
    EXPECT_NE(last_error(id).find("Can't open " + secret + ": Permission denied\n"),
              std::string::npos)
        << last_error(id);
    EXPECT_EQ(gfm_sample_common_bytes(std::vector<const char *>{secret.c_str()}.data(), 1), 0)
        << "nothing read: no position differs";
}

TEST_F(AgfmAsUser, SavingReplacesAPlantedLinkWithoutFollowingIt) {
    const int32_t id = agfm_new();
    set_info(id, "Mine", "Mine", "Mine", "mn");
    add(id, {user_sample("a.bin", 3000, 0, kUser, 0644), user_sample("b.bin", 4000, 1, kUser, 0644),
             user_sample("c.bin", 5000, 2, kUser, 0644)});
    ASSERT_EQ(agfm_find(id)->tech.acceptable, 1) << agfm_find(id)->tech.reason;
    // The user folder does not exist yet: it is made as the user.
    ASSERT_FALSE(fs::exists(user));
    // Made here, ahead of the save, because the link has to be in place before the save meets it.
    ASSERT_EQ(gfm_user_make_dirs(user.c_str()), 0);
    // The target is writable for everyone, so its own mode would not stop a write through the
    // link. Unchanged content therefore means the link was not followed.
    const fs::path target = base_ / "victim";
    write_text(target.string(), "keep");
    ::chmod(target.c_str(), 0666);
    fs::create_symlink(target, user / "Mine.agfm");
    ASSERT_EQ(agfm_save_by_id(id), 0) << last_error(id);
    EXPECT_EQ(sktest::read_file(target), "keep");
    struct stat st {};
    // lstat again: the entry itself must now be a regular file that belongs to the user, not the
    // link.
    ASSERT_EQ(::lstat((user / "Mine.agfm").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, kUser);
    ASSERT_EQ(::stat(user.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_NE(installed("Mine"), nullptr);
}

TEST_F(AgfmAsUser, MissingFoldersAreMadeAsTheUser) {
    const int32_t id = agfm_new();
    set_info(id, "Mine", "Mine", "Mine", "mn");
    add(id, {user_sample("a.bin", 3000, 0, kUser, 0644), user_sample("b.bin", 4000, 1, kUser, 0644),
             user_sample("c.bin", 5000, 2, kUser, 0644)});
    ASSERT_EQ(agfm_save_by_id(id), 0) << last_error(id);
    struct stat st {};
    // Walks from the definition folder up to the home folder, which is left out, and checks each
    // folder on the way. The loop ends only because user lies below uhome_.
    for (fs::path p = user; p != uhome_; p = p.parent_path()) {
        ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_uid, kUser) << p;
    }
}

}  // namespace
