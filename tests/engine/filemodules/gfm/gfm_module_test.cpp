/*
 * Runs the definition-file module end to end: enciphered definitions go into the bundle or user
 * folder, registered() loads them, and the table, settings, reports or files recovered from a
 * small disk image are compared with values worked out by hand. Files have to be in place before
 * registering; later additions go through gfm_forget() and a second registration, gfm_load_file()
 * or the home folder notification. Scanning tests run a CbrPass over the image and read starts
 * from its spans or files from extract_all(). Definitions are looked up by title, and reports are
 * read back from the fixture's recording control.
 */
#include "tests/engine/filemodules/gfm/gfm_module_fixture.h"

#include "engine/foundation/loc/loc.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/notify/notify.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/include/agfm_info.h"
#include "tests/support/error_codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using sktest::CbrPass;
using sktest::def_text;

// Copies the four bytes instead of casting the pointer, since an offset into the string need not
// be aligned for an int32_t. The value is read in the host's byte order.
int32_t le32(const std::string &b, size_t at) {
    int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

class GfmModule_ : public sktest::GfmModuleTest {
  protected:
    std::string path_of(const char *title) { return gfm_fm_path(&def(title), 0); }
    // The -1 tells a setting that was never stored from one stored as 0.
    int64_t enabled_setting(const char *title) {
        FmProperty *e = fm_property_entry(def(title).node, fm_desc(FmProp::enabled));
        return e ? fm_property_int_value(e) : -1;
    }
};

// Alpha and Beta share the same five bytes, so they form conflict group 1 and the later one, Beta,
// goes off. Gamma shares nothing and keeps group 0, which means no group. The state is checked in
// four places that must agree: the definition, its stored setting, its settings node and the start
// index.
TEST_F(GfmModule_, DuplicatePatternsSwitchTheLaterOneOffInOneGroup) {
    put(bundle, "dups.gfm",
        def_text("Alpha", "Alpha", "41 42 43 44 45") + def_text("Beta", "Beta", "41 42 43 44 45") +
            def_text("Gamma", "Gamma", "47 48 49 4A 4B"));
    GfmModule *m = registered();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->count, 3);
    EXPECT_TRUE(reported("error:",
                         "File Modules Warning: Duplicate start patterns for "
                         "\"Documents/Alpha/Alpha\" and \"Documents/Beta/Beta\""));
    EXPECT_EQ(def("Alpha").enabled, 1);
    EXPECT_EQ(def("Beta").enabled, 0);
    EXPECT_EQ(enabled_setting("Beta"), 0);
    EXPECT_EQ(def("Alpha").excl_group, 1);
    EXPECT_EQ(def("Beta").excl_group, 1);
    EXPECT_EQ(def("Gamma").excl_group, 0);
    EXPECT_EQ(m->n_conflict_groups, 1);
    EXPECT_EQ(def("Beta").node->excl_group, 1);
    // Passing 1 returns the count and resets it, so the next call gives 0. The masking test below
    // reads its count with 0 and no reset before it.
    EXPECT_EQ(gfm_fms_auto_disabled(1), 1);
    EXPECT_EQ(gfm_fms_auto_disabled(0), 0);
    // The disabled one takes no part in the start index.
    EXPECT_FALSE(m->all_mask[0] & (uint64_t(1) << find("Beta")));
    // Bits are numbered by table index. Three definitions keep the indexes below 64, so one 64-bit
    // word is enough for the shift.
    EXPECT_TRUE(m->all_mask[0] & (uint64_t(1) << find("Alpha")));

    // Enabling Beta: test mode counts Alpha and changes nothing; then Alpha goes off.
    const std::string beta = path_of("Beta");
    // The arguments are path, new state and test mode; the result counts the other group members
    // that are, or in test mode would be, switched off. Here that is Alpha alone, so both calls
    // give 1.
    EXPECT_EQ(gfm_enable_fm(beta.c_str(), 1, 1), 1);
    EXPECT_EQ(def("Alpha").enabled, 1);
    EXPECT_EQ(def("Beta").enabled, 0);
    EXPECT_EQ(gfm_enable_fm(beta.c_str(), 1, 0), 1);
    EXPECT_EQ(def("Alpha").enabled, 0);
    EXPECT_EQ(def("Beta").enabled, 1);
    EXPECT_EQ(enabled_setting("Alpha"), 0);
    EXPECT_EQ(enabled_setting("Beta"), 1);
    EXPECT_TRUE(m->all_mask[0] & (uint64_t(1) << find("Beta")));
    // The settings hold it across a reload.
    gfm_reload_prefs(m);
    EXPECT_EQ(def("Alpha").enabled, 0);
    EXPECT_EQ(def("Beta").enabled, 1);
    // The settings node's callback goes the same way.
    EXPECT_EQ(def("Beta").node->enable_callback(def("Alpha").node, m, 1, 1), 1);
    // Earlier errors are cleared so that 486 can come only from the unknown path. That call
    // returns 0, the same as a switch that affects no other definition, so the recorded error is
    // what tells them apart.
    clear_engine_errors();
    EXPECT_EQ(gfm_enable_fm("File Modules/Documents/Nothing/x.bin", 1, 0), 0);
    EXPECT_TRUE(sktest::engine_error_recorded(486));
}

// Three cases in one file. Short's four bytes are the beginning of Long's five, so Long could
// never be told from Short at the same priority and goes off. Dup1 and Dup2 are equal and make a
// second group. Weak conflicts with nothing but earns a warning for its repeated byte.
TEST_F(GfmModule_, MaskingAndWeakPatternsAndTheConflictListLayout) {
    put(bundle, "mask.gfm",
        def_text("Short", "Short", "50 51 52 53") + def_text("Long", "Long", "50 51 52 53 54") +
            def_text("Weak", "Weak", "FF FF FF FF") + def_text("Dup1", "Dup1", "60 61 62 63") +
            def_text("Dup2", "Dup2", "60 61 62 63"));
    registered();
    EXPECT_TRUE(reported("anomalous_conditions:",
                         "File Modules Note: Start pattern for \"Documents/Short/Short\" may mask "
                         "that for \"Documents/Long/Long\""));
    EXPECT_EQ(def("Long").enabled, 0);
    EXPECT_TRUE(reported("anomalous_conditions:",
                         "Warning: Inadequate starting pattern for definition Weak"));
    // Four distinct bytes score 32, eight for each, while four equal ones score just 25. A weak
    // pattern is reported but stays on.
    EXPECT_EQ(def("Weak").strength, 25);
    EXPECT_EQ(def("Weak").enabled, 1);
    EXPECT_EQ(def("Short").strength, 32);
    // The two are Long and Dup2; Weak was not switched off.
    EXPECT_EQ(gfm_fms_auto_disabled(0), 2);

    MemBuf *out = membuf_alloc(0, 0);
    ASSERT_EQ(gfm_get_fm_conflicts(out), 0);
    const std::string b(out->data, size_t(out->count));
    membuf_free(out);
    // The whole list, laid out by hand: count, then per group members, first
    // enabled member and 516-byte entries {title[256], fm path[256], group}.
    std::string want(size_t(4 + 2 * (8 + 2 * 516)), '\0');
    auto put32 = [&](size_t at, int32_t v) { std::memcpy(&want[at], &v, 4); };
    auto entry = [&](size_t at, const char *title, const char *fm_path, int32_t group) {
        std::memcpy(&want[at], title, std::strlen(title));
        std::memcpy(&want[at + 256], fm_path, std::strlen(fm_path));
        put32(at + 512, group);
    };
    put32(0, 2);
    put32(4, 2);
    // Both groups give 0 here although their members lie at different table indexes, so the number
    // is a place within the group.
    put32(8, 0);
    entry(12, "Short", "File Modules/Documents/Short/Short.bin", 1);
    entry(12 + 516, "Long", "File Modules/Documents/Long/Long.bin", 1);
    // The second group starts at 12 + 1032 = 1044, right after the first group's two entries. Its
    // own two numbers take eight bytes, which puts Dup1 at 1052 and Dup2 at 1568.
    put32(12 + 2 * 516, 2);
    put32(12 + 2 * 516 + 4, 0);
    entry(20 + 2 * 516, "Dup1", "File Modules/Documents/Dup1/Dup1.bin", 2);
    entry(20 + 3 * 516, "Dup2", "File Modules/Documents/Dup2/Dup2.bin", 2);
    EXPECT_EQ(b, want);
    // count, then per group: members, first enabled, 516-byte entries.
    ASSERT_EQ(b.size(), size_t(4 + 2 * (8 + 2 * 516)));
    // The same fields are read again one by one, so that a wrong field is named by its own failure
    // and not just by a mismatch of two long strings.
    EXPECT_EQ(le32(b, 0), 2);
    EXPECT_EQ(le32(b, 4), 2);
    EXPECT_EQ(le32(b, 8), 0);
    EXPECT_STREQ(b.data() + 12, "Short");
    EXPECT_STREQ(b.data() + 12 + 256, "File Modules/Documents/Short/Short.bin");
    EXPECT_EQ(le32(b, 12 + 512), 1);
    EXPECT_STREQ(b.data() + 12 + 516, "Long");
    EXPECT_EQ(le32(b, 12 + 516 + 512), 1);
    const size_t g2 = 12 + 2 * 516;
    EXPECT_EQ(le32(b, g2), 2);
    EXPECT_EQ(le32(b, g2 + 4), 0);
    EXPECT_STREQ(b.data() + g2 + 8, "Dup1");
    EXPECT_STREQ(b.data() + g2 + 8 + 516, "Dup2");
    EXPECT_EQ(le32(b, g2 + 8 + 516 + 512), 2);

    // A group whose members are all off reports -1 as its first enabled member.
    gfm_enable_fm(path_of("Dup1").c_str(), 0, 0);
    out = membuf_alloc(0, 0);
    gfm_get_fm_conflicts(out);
    EXPECT_EQ(le32(std::string(out->data, size_t(out->count)), int(g2 + 4)), -1);
    membuf_free(out);
}

// Priority follows where a file lies and its extension: 0 for the bundle, 1 for a .gfm in the user
// folder, 2 for an .agfm there. Learned's pattern is Bundle's with one more byte, which sets up a
// conflict between types of different priority.
TEST_F(GfmModule_, LearnedTypesWinOverTheBundleAndInfoListsAndDeletion) {
    put(bundle, "prio.gfm", def_text("Bundle type", "Bundle", "\"ABCDEF\""));
    put(user, "learned.agfm", def_text("Learned type", "Learned", "\"ABCDEFG\""));
    put(user, "mine.gfm",
        def_text("Mine", "Mine", "\"QRSTUV\"") + "E: \"END!\"\nMaxFileSize: 4K\n");
    GfmModule *m = registered();
    ASSERT_GE(find("Learned type"), 0);
    EXPECT_EQ(def("Learned type").priority, 2);
    EXPECT_EQ(def("Mine").priority, 1);
    EXPECT_EQ(def("Bundle type").priority, 0);
    // The higher-priority type is named first and nothing is switched off.
    EXPECT_TRUE(reported("anomalous_conditions:",
                         "Start pattern for \"Documents/Learned/Learned\" "
                         "may mask that for \"Documents/Bundle/Bundle\""));
    // With equal priorities, as with Short and Long above, the masked type would go off. Here both
    // stay on and priority settles a block that both match.
    EXPECT_EQ(def("Bundle type").enabled, 1);

    // The block at 4096 matches both patterns and goes to Learned. The one at 16384 lacks the G,
    // so only Bundle fits. Mine has an end pattern ten bytes into its block.
    const std::string img =
        image("prio.img", 64 * 1024,
              {{4096, "ABCDEFGH and more"}, {16384, "ABCDEF only"}, {24576, "QRSTUV....END!...."}});
    CbrPass pass(root_, img);
    ASSERT_TRUE(pass.ok());
    ASSERT_EQ(pass.scan_blocks(), 0);
    auto spans = records<SpanRecord>(pass.fs(), "spans");
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].start, 4096);
    EXPECT_EQ(spans[0].subtype, find("Learned type"));
    EXPECT_EQ(spans[0].fm_id, kGfmFmId);
    // Seven bytes at eight each give 56.
    EXPECT_EQ(spans[0].strength, 56);
    EXPECT_EQ(spans[1].subtype, find("Bundle type"));
    EXPECT_EQ(spans[2].subtype, find("Mine"));
    // One start was awarded to this type, so its counter stands at 1.
    EXPECT_EQ(*def("Learned type").found_counter, 1u);
    ASSERT_EQ(pass.post(), 0);
    auto files = pass.extract_all(path("out"));
    std::vector<std::string> names;
    // Expected sizes: Learned from 4096 to 16384 is 12288 bytes, and Bundle from 16384 to 24576 is
    // 8192. Mine is 6 bytes of start, 4 dots and 4 of "END!", which makes 14; the dots after the
    // end pattern are left out.
    for (const auto &f : files) names.push_back(f.path + ":" + std::to_string(f.size));
    // Sorted by path, so the comparison does not depend on the order of extraction.
    std::sort(names.begin(), names.end());
    // Without end patterns a file runs to the next start; Mine ends after its end pattern.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Reconstructed Files/Documents/Bundle/Bundle-00001.bin:" +
                                            std::to_string(24576 - 16384),
                                        "Reconstructed Files/Documents/Learned/Learned-00001.bin:" +
                                            std::to_string(16384 - 4096),
                                        "Reconstructed Files/Documents/Mine/Mine-00001.bin:14"}));

    // The list saved with a scan, the info of one definition, counts and globs.
    MemBuf *list = gfm_fmlist();
    ASSERT_NE(list, nullptr);
    // One entry for each definition, with count in entries and not bytes. The caller frees the
    // list.
    ASSERT_EQ(list->count, 3);
    const auto *e = reinterpret_cast<const CbrFmListEntry *>(list->data);
    EXPECT_STREQ(e[0].path, "File Modules/Documents/Bundle/Bundle.bin");
    EXPECT_STREQ(e[2].path, "File Modules/Documents/Mine/Mine.bin");
    EXPECT_EQ(e[2].fm_id, kGfmFmId);
    EXPECT_EQ(e[2].subtype, find("Mine"));
    membuf_free(list);
    MemBuf *info = gfm_get_info_by_fmpath("File Modules/Documents/Mine/Mine.bin");
    ASSERT_NE(info, nullptr);
    // The buffer holds two records back to back: 472 bytes of AutoGfmInfo, then 6192 of
    // AutoGfmTechInfo. Here count is in bytes, so the second record is reached by adding 472 to
    // data.
    ASSERT_EQ(info->count, 472 + 6192);
    const auto *tech = reinterpret_cast<const AutoGfmTechInfo *>(info->data + 472);
    // Patterns come back as they were written, quotes included, while the size limit is given as a
    // number: 4K is 4096.
    EXPECT_STREQ(tech->start_pattern, "\"QRSTUV\"");
    EXPECT_STREQ(tech->end_pattern, "\"END!\"");
    EXPECT_EQ(reinterpret_cast<const AutoGfmInfo *>(info->data)->max_file_size, 4096);
    membuf_free(info);
    EXPECT_EQ(gfm_get_info_by_fmpath("File Modules/none"), nullptr);
    MemBuf *counts = membuf_alloc(0, 0);
    m->head.count(&m->head, counts, nullptr);
    // The elements counted here are the input of name_globs, so this buffer has to stay allocated
    // until the globs are made.
    EXPECT_EQ(counts->count, 3);
    MemBuf *globs = membuf_alloc(0, 0);
    m->head.name_globs(reinterpret_cast<const FmCountElem *>(counts->data), globs);
    // The three definitions share one extension, so they collapse into a single pair, upper case
    // and lower case. Each glob takes 16 bytes, which is why the second is read at data + 16.
    ASSERT_EQ(globs->count, 2);
    EXPECT_STREQ(globs->data, "*.BIN");
    EXPECT_STREQ(globs->data + 16, "*.bin");
    membuf_free(counts);
    membuf_free(globs);
    uint8_t head[1024] = {};
    // These seven bytes satisfy both ABCDEF and ABCDEFG. Classifying a head lists each type that
    // fits, where the scan above gave the block to the one with the higher priority.
    std::memcpy(head, "ABCDEFG", 7);
    MemBuf *cats = membuf_alloc(0, 0);
    m->head.classify_head(&m->head, head, cats);
    ASSERT_EQ(cats->count, 2);
    EXPECT_STREQ(reinterpret_cast<const FmCatRecord *>(cats->data)[0].path, "Documents/Bundle");
    EXPECT_STREQ(reinterpret_cast<const FmCatRecord *>(cats->data)[1].path, "Documents/Learned");
    membuf_free(cats);
    // Sectors: the first one holding a start ends the search.
    std::vector<uint8_t> sectors(2048 + 100, 0);
    std::memcpy(sectors.data() + 1024, "QRSTUV", 6);
    std::memcpy(sectors.data() + 1536, "ABCDEF", 6);
    Media reader{};
    reader.data = sectors.data();
    reader.max_read_got = int32_t(sectors.size());
    cats = membuf_alloc(0, 0);
    m->head.classify_sectors(&m->head, &reader, cats, nullptr);
    ASSERT_EQ(cats->count, 1);
    EXPECT_STREQ(reinterpret_cast<const FmCatRecord *>(cats->data)[0].path, "Documents/Mine");
    membuf_free(cats);
    // The pattern selects definitions by title, so Mine is dumped and Learned is not. The log is
    // flushed before its text is read, or the dump might not be there yet.
    m->head.dump(&m->head, "^Mi");
    log_flush();
    EXPECT_NE(log_text().find("gfm title: Mine\n  path: File Modules/Documents/Mine/Mine.bin\n"
                              "  installed=1 enabled=1\n  src Application Support/Generic/mine\n"),
              std::string::npos);
    EXPECT_EQ(log_text().find("gfm title: Learned"), std::string::npos);

    // Deleting: the bundle's source stays, the user's file goes with its definitions.
    const int32_t bundle_src = def("Bundle type").source_index;
    const int32_t mine_src = def("Mine").source_index;
    EXPECT_EQ(gfm_delete_source(bundle_src), -1);
    // The 9999 names no source and makes the whole call return -1, yet Mine's source is still
    // deleted: one bad index does not stop the others from being handled.
    const int32_t both[] = {mine_src, 9999};
    EXPECT_EQ(gfm_delete_sources(both, 2), -1);
    EXPECT_EQ(find("Mine"), -1);
    EXPECT_FALSE(std::filesystem::exists(user / "mine.gfm"));
    EXPECT_GE(find("Bundle type"), 0);
}

// Reaches the module through fm_register_all(), the general start-up, in place of the fixture's
// registered(). The hooks are compared by address, so a command wired to the wrong function fails
// here.
TEST_F(GfmModule_, TheStartUpFunctionRegistersTheModuleAndItsCommands) {
    put(bundle, "one.gfm", def_text("One", "One", "\"ONE!!!\""));
    const FmHooks *h = engine_fm_hooks();
    EXPECT_EQ(h->gfm_load_file, &gfm_load_file);
    EXPECT_EQ(h->gfm_delete_sources, &gfm_delete_sources);
    EXPECT_EQ(h->gfm_get_fm_conflicts, &gfm_get_fm_conflicts);
    EXPECT_EQ(h->gfm_fms_auto_disabled, &gfm_fms_auto_disabled);
    EXPECT_EQ(h->gfm_get_info_by_fmpath, &gfm_get_info_by_fmpath);
    ASSERT_NE(h->gfm_enable_fm, nullptr);
    fm_register_all(0);
    GfmModule *m = gfm_module();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->head.is_generic, 1);
    EXPECT_GE(find("One"), 0);
    // The hook switches like the command.
    h->gfm_enable_fm(gfm_fm_path(&def("One"), 0), 0, 0);
    EXPECT_EQ(def("One").enabled, 0);
}

// Checks that definitions from the old home go, those of the new home arrive and the bundle's
// stay.
TEST_F(GfmModule_, AHomeFolderChangeSwapsTheUserFolder) {
    put(bundle, "kept.gfm", def_text("Kept", "Kept", "\"KEPT!!\""));
    put(user, "old.gfm", def_text("Old user", "Old", "\"OLDONE\""));
    registered();
    ASSERT_GE(find("Old user"), 0);
    const std::filesystem::path other = dir_.path() / "other";
    // The home is changed first so that gfm_user_dir() gives the new folder. The definition file
    // is written after this call and still found, so the user folder is read when the notification
    // is posted; folder and file must exist by then.
    be_set_user_home(other.c_str());
    const std::filesystem::path other_user = gfm_user_dir();
    std::filesystem::create_directories(other_user);
    put(other_user, "new.gfm", def_text("New user", "New", "\"NEWONE\""));
    notify_post("SetHomeDir", const_cast<char *>(other.c_str()));
    // The old file is still on disk, so what is tested is the removal of its definitions from the
    // table, not a missing file.
    EXPECT_EQ(find("Old user"), -1);
    EXPECT_GE(find("New user"), 0);
    EXPECT_GE(find("Kept"), 0);
    // A definition loaded by the swap has to be complete: it needs its settings node and its bit
    // in the start index, or it would be listed and never matched.
    EXPECT_NE(def("New user").node, nullptr);
    EXPECT_TRUE(gfm_module()->all_mask[0] & (uint64_t(1) << find("New user")));
}

// Three definitions, one for each way a file can end. Ended needs its end pattern within 8K, Zero
// has a size limit of 0, which means none, and Capped is cut at 2K.
TEST_F(GfmModule_, ParseEndsAtTheEndPatternTheNextStartOrTheRange) {
    put(bundle, "parse.gfm",
        def_text("Ended", "Ended", "\"STARTEND\"") + "E: \"%%EOF\" 0A\nMaxFileSize: 8K\n" +
            def_text("Zero", "Zero", "\"ZZTOP!\"") + "MaxFileSize: 0\n" +
            def_text("Capped", "Capped", "\"CAPPED\"") + "MaxFileSize: 2K\n");
    registered();
    EXPECT_EQ(def("Zero").max_file_size, 0);
    // The first STARTEND may reach 4096 + 8192 = 12288 and finds no end pattern by then. The
    // second is 8 + 1 + 3 + 1 + 5 + 1 = 19 bytes, with the newline counted because the end pattern
    // includes 0A.
    const std::string img =
        image("parse.img", 96 * 1024,
              {{4096, "STARTEND no end here"},         // no end pattern within 8K: dropped
               {8192 + 4096, "STARTEND ... %%EOF\n"},  // 19 bytes
               {20480, "ZZTOP! one"},
               {32768, "ZZTOP! two"},
               {65536, "CAPPED"}});
    CbrPass pass(root_, img);
    ASSERT_EQ(pass.run(), 0);
    auto files = pass.extract_all(path("out"));
    std::vector<std::pair<int64_t, int64_t>> got;
    for (const auto &f : files) got.push_back({f.start, f.size});
    std::sort(got.begin(), got.end());
    // Neither ZZTOP! file has a limit, so each runs to the next start, 12288 and 32768 bytes.
    // Capped has no later start and the range goes on to 98304, so its own limit ends it at 2048.
    // A type with an end pattern is dropped when that is missing; one without is cut at the limit.
    EXPECT_EQ(got,
              (std::vector<std::pair<int64_t, int64_t>>{
                  {12288, 19}, {20480, 32768 - 20480}, {32768, 65536 - 32768}, {65536, 2048}}));
}

// The offset after @ is hexadecimal: F000 is 61440, so the start and its tail lie almost 60 KiB
// apart.
TEST_F(GfmModule_, PairsBeyondTheBlockAreCheckedOnTheMedium) {
    put(bundle, "far.gfm",
        def_text("Far", "Far", "\"FARSTART\" @F000 \"TAIL\"") + "MaxFileSize: 0\n");
    registered();
    // The block pass stops at 128 KiB: near its end a start's tail lies past
    // the bytes the reader gives and is read from the medium.
    std::string with_tail(0xF000 + 4, 'f');
    with_tail.replace(0, 8, "FARSTART");
    with_tail.replace(0xF000, 4, "TAIL");
    // The second start is at 122880 and its tail at 184320, well past the stop at 131072. The
    // third start is at 106496, so its tail would have to be at 167936; that falls in the second
    // file's filler, and the start is refused.
    const std::string img = image("far.img", 256 * 1024,
                                  {{4096, with_tail},
                                   {128 * 1024 - 8192, with_tail},
                                   {128 * 1024 - 24576, "FARSTART without one"}});
    CbrPass pass(root_, img);
    pass.media()->stop_pos = 128 * 1024;
    ASSERT_EQ(pass.scan_blocks(), 0);
    // Parsing reads the files whole.
    pass.media()->stop_pos = 256 * 1024;
    ASSERT_EQ(pass.post(), 0);
    std::vector<int64_t> starts;
    for (const auto &f : pass.extract_all(path("out"))) starts.push_back(f.start);
    std::sort(starts.begin(), starts.end());
    EXPECT_EQ(starts, (std::vector<int64_t>{4096, 128 * 1024 - 8192}));
    // The refused third start is not counted either.
    EXPECT_EQ(*def("Far").found_counter, 2u);
}

// Start detection asks the module only at blocks whose first eight bytes
// some definition can begin with: a pass that asks it at every block finds
// the same starts.
TEST_F(GfmModule_, TheStartBytesLetThroughWhatADefinitionCanBeginWith) {
    put(bundle, "rows.gfm",
        def_text("Head", "Head", "\"ABCDEF\"") + "MaxFileSize: 0\n" +
            def_text("Other", "Other", "\"AXYZE\" @0200 \"FAR\"") + "MaxFileSize: 0\n");
    GfmModule *m = registered();
    ASSERT_NE(m, nullptr);
    // The flags are all set beforehand because the module clears those it rules out and sets none.
    // What remains is the bytes it lets through at that position, in ascending order.
    auto row = [&](int position) {
        uint8_t flags[256];
        std::memset(flags, 1, sizeof flags);
        m->head.start_bytes(position, flags);
        std::string let;
        for (int v = 0; v < 256; ++v)
            if (flags[v]) let += char(v);
        return let;
    };
    EXPECT_EQ(row(0), "A");
    // Position 0 is A in both patterns, position 1 is B or X, and position 4 is E in both. At
    // position 5 Head wants F, but Other has nothing there until offset 0200, so no byte can be
    // ruled out.
    EXPECT_EQ(row(1), "BX");
    EXPECT_EQ(row(4), "E");
    EXPECT_EQ(row(5).size(), 256u);

    // Two blocks are true starts. ABCDEX passes the byte filter, since position 5 lets everything
    // through, and fails the full match. The AXYZE at 16384 has no FAR 512 bytes on, and BBCDEF is
    // stopped at its first byte.
    const std::string img = image("rows.img", 64 * 1024,
                                  {{4096, "ABCDEFGH"},
                                   {8192, "AXYZE"},
                                   {8192 + 0x200, "FAR"},
                                   {12288, "ABCDEX"},
                                   {16384, "AXYZE no far"},
                                   {20480, "BBCDEF"}});
    auto spans = [&](bool every_block) {
        const fm_start_bytes_fn saved = m->head.start_bytes;
        // With no start_bytes function the filter is skipped and the module is asked at each
        // block. The pointer is put back after the scan, because the module outlives this pass and
        // the checks further down call it again.
        if (every_block) m->head.start_bytes = nullptr;
        CbrPass pass(root_, img);
        EXPECT_EQ(pass.scan_blocks(), 0);
        m->head.start_bytes = saved;
        std::vector<std::pair<int64_t, int32_t>> out;
        for (const SpanRecord &s : records<SpanRecord>(pass.fs(), "spans"))
            if (s.fm_id == kGfmFmId) out.push_back({s.start, s.subtype});
        return out;
    };
    const auto preselected = spans(false);
    EXPECT_EQ(preselected, (std::vector<std::pair<int64_t, int32_t>>{{4096, find("Head")},
                                                                       {8192, find("Other")}}));
    // The filter may only save work: if it ever dropped a block that the full match accepts, the
    // two lists would differ.
    EXPECT_EQ(spans(true), preselected);

    // A definition without a pair at a position lets every byte through
    // there; a switched-off module none.
    gfm_forget();
    put(bundle, "late.gfm", def_text("Late", "Late", "@0004 \"LATE\""));
    m = registered();
    ASSERT_GE(find("Late"), 0);
    EXPECT_EQ(row(0).size(), 256u);
    EXPECT_EQ(row(4), "L");
    m->head.enabled = 0;
    EXPECT_EQ(row(4), "");
    m->head.enabled = 1;
}

// Inner is on Outer's ignore list, and Floor must capture at least 8K before another start can end
// it. Stop is there to end the others.
TEST_F(GfmModule_, IgnoredTypesAndTheCaptureFloor) {
    put(bundle, "floor.gfm",
        def_text("Outer", "Outer", "\"OUTER!\"") + "I: \"Documents/Inner\"\nMaxFileSize: 0\n" +
            def_text("Inner", "Inner", "\"INNER!\"") + "MaxFileSize: 0\n" +
            def_text("Stop", "Stop", "\"STOP!!\"") + "MaxFileSize: 0\n" +
            def_text("Floor", "Floor", "\"FLOOR!\"") + "MinCaptureSize: 8K\nMaxFileSize: 0\n");
    registered();
    const std::string img = image("floor.img", 64 * 1024,
                                  {{4096, "OUTER!"},
                                   {8192, "INNER!"},
                                   {16384, "STOP!!"},
                                   {32768, "FLOOR!"},
                                   {36864, "STOP!!"},
                                   {49152, "STOP!!"}});
    CbrPass pass(root_, img);
    ASSERT_EQ(pass.run(), 0);
    // Outer ignores 8192 and ends at 16384, 12288 bytes; Inner is still recovered by itself, so
    // the two overlap. Floor's first STOP!! is 4096 bytes in, below the 8192 floor, so it runs on
    // to 49152, and the start at 36864 yields no file. The last one runs to the end at 65536.
    std::vector<std::pair<int64_t, int64_t>> got;
    for (const auto &f : pass.extract_all(path("out"))) got.push_back({f.start, f.size});
    std::sort(got.begin(), got.end());
    // Outer passes over the inner start; the floor's file eclipses the start inside it.
    EXPECT_EQ(got,
              (std::vector<std::pair<int64_t, int64_t>>{
                  {4096, 12288}, {8192, 8192}, {16384, 16384}, {32768, 16384}, {49152, 16384}}));
}

TEST_F(GfmModule_, AUserFileIsCopiedAskingBeforeItReplacesOne) {
    registered();
    const std::string src = (dir_.path() / "types.gfm").string();
    sktest::write_text(src, sktest::encipher_text(def_text("Loaded", "Loaded", "\"LOADME\"")));
    // None of these three gives both a name and an extension: the first has no extension, the
    // second is a parent folder reference, the third is an extension alone.
    EXPECT_EQ(gfm_load_file((dir_.path() / "noext").c_str(), 0), -1);
    EXPECT_EQ(gfm_load_file((dir_.path() / "..").c_str(), 0), -1);
    EXPECT_EQ(gfm_load_file((dir_.path() / ".gfm").c_str(), 0), -1);
    EXPECT_EQ(gfm_load_file(src.c_str(), 0), 0);
    EXPECT_TRUE(std::filesystem::exists(user / "types.gfm"));
    EXPECT_GE(find("Loaded"), 0);
    EXPECT_EQ(def("Loaded").priority, 1);
    EXPECT_STREQ(fm_src_by_index(def("Loaded").source_index)->location, "Application Support");

    // Folder and pattern stay the same and only the title changes, so the title in the table tells
    // which of the two files is loaded.
    sktest::write_text(src, sktest::encipher_text(def_text("Loaded 2", "Loaded", "\"LOADME\"")));
    struct Case {
        int answer, result;
        const char *title;
    };
    // Answers 0 and 1 keep the installed file and return their own codes, -13 and -14; answer 2
    // replaces it. The replacing case has to come last, since the title Loaded is gone after it.
    for (Case c : {Case{0, -13, "Loaded"}, Case{1, -14, "Loaded"}, Case{2, 0, "Loaded 2"}}) {
        SCOPED_TRACE(c.answer);
        control.clear();
        // The answer has to be set before the load, which waits for it and acts on it within the
        // same call.
        control.answer = c.answer;
        EXPECT_EQ(gfm_load_file(src.c_str(), 0), c.result);
        auto calls = control.calls();
        bool asked = false;
        for (const auto &call : calls)
            if (call.selector == "alert_title:msg:defbutn:altbutn:otherbutn:") {
                asked = true;
                EXPECT_EQ(call.texts[0],
                          "There is already a File Modules file named types loaded.");
                EXPECT_EQ(
                    call.texts[1],
                    "Do you wish to overwrite the existing File Modules file with the new one?");
                EXPECT_EQ(call.texts[2], "Cancel");
                EXPECT_EQ(call.texts[3], "Overwrite");
                EXPECT_EQ(call.texts[4], "Choose again");
            }
        // The texts are compared inside the loop, so without this check a load that never asked
        // would pass.
        EXPECT_TRUE(asked);
        EXPECT_GE(find(c.title), 0);
    }
    // The user's own file in place: nothing is copied or asked.
    control.clear();
    // Source and destination are the same file here, so there is nothing to overwrite and the load
    // still succeeds.
    EXPECT_EQ(gfm_load_file((user / "types.gfm").c_str(), 0), 0);
    for (const auto &call : control.calls())
        EXPECT_NE(call.selector, "alert_title:msg:defbutn:altbutn:otherbutn:");
    // A file under another key fails its load and says why.
    sktest::write_text(src, sktest::encipher_text(def_text("X", "X", "41 42 43 44"), "gfm file",
                                                  "000102030405060708090a0b0c0d"));
    // The body is a well-formed definition, so it is the key that makes this fail. The code -12
    // differs from the -1 for unusable names and from the two refusals, so a caller can tell them
    // apart.
    EXPECT_EQ(gfm_load_file(src.c_str(), 1), -12);
    EXPECT_TRUE(reported("error:", "Can't decode"));
}

}  // namespace
