#include "engine/filemodules/registry/fm_modules.h"

#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/fmsrc/fm_src.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/membuf/membuf_text.h"
#include "engine/foundation/misc/fourcc.h"
#include "engine/foundation/notify/notify.h"
#include "engine/foundation/settings/prefs.h"
#include "engine/foundation/status/bestatus.h"
#include "tests/engine/foundation/settings/registry_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One entry per call, code and phase together, such as "jpeg/0" and later "jpeg/1".
std::vector<std::string> g_register_calls;

// A stand-in registration: registers its code in phase 0 only.
void stand_in_register(int phase, uint32_t fm_id) {
    g_register_calls.push_back(std::string(fourcc_text(fm_id)) + (phase ? "/1" : "/0"));
    if (phase == 0) fm_register(fm_id, sizeof(FilModule));
}

// Walks the list from its head, so the result shows registration order. Codes are trimmed: "cbr "
// comes back as "cbr".
std::vector<std::string> list_codes() {
    std::vector<std::string> codes;
    for (FilModule *m = fm_list_head(); m; m = m->next) codes.push_back(fourcc_text_trim(m->fm_id));
    return codes;
}

// The whole list of 47 codes in the order expected after phase 0. The first, cbr, is registered by
// the tests themselves; the other 46 come from the register table.
const char *const kFullOrder[] = {
    "cbr", "gfm",  "etc",  "nfs",  "jpeg", "mp3",  "qtim", "avi", "acad", "emlx", "misc", "text",
    "png", "gif",  "tiff", "mpeg", "crw",  "ole",  "endb", "sit", "dmg",  "zip",  "pkzp", "wav",
    "r3d", "riff", "dv",   "indd", "bpl",  "pano", "qcph", "qbw", "sqlt", "mxf",  "OggS", "m2ts",
    "x3f", "mrw",  "ico",  "eml",  "psd",  "pict", "pef",  "fat", "ntfs", "rsrc", "hfs"};

// Starts each test with an empty registry and a table without functions, so that a module appears
// only if the test puts it there.
class FmModulesTest : public sktest::RegistryTest {
  protected:
    void SetUp() override {
        RegistryTest::SetUp();
        fm_registry_clear();
        g_register_calls.clear();
        for (int i = 0; i < kFmRegisterCount; ++i)
            fm_set_register_fn(fm_register_table()[i].fm_id, nullptr);
        fm_set_force_all_types(0);
        fm_set_reread_prefs_hook(fm_reread_prefs_all_modules);
        cbr_set_name("Reconstructed Files");
        // Saved because one test switches the built-in source on and off; TearDown writes the
        // value back.
        builtin_flags = fm_src_by_index(0)->flags;
    }
    void TearDown() override {
        fm_src_by_index(0)->flags = builtin_flags;
        // The observer and the hook go before the registry is cleared and the tree freed, so no
        // later notification can reach modules that are gone.
        notify_unobserve("PrefsChanged", fm_prefs_changed, nullptr);
        fm_set_reread_prefs_hook(nullptr);
        fm_set_force_all_types(0);
        fm_registry_clear();
        fm_tree_free(fm_current_tree());
        RegistryTest::TearDown();
    }
    // ASSERT_EQ leaves only this helper when it fails; the calling test carries on.
    static void set_all_stand_ins() {
        for (int i = 0; i < kFmRegisterCount; ++i)
            ASSERT_EQ(fm_set_register_fn(fm_register_table()[i].fm_id, stand_in_register), 0);
    }
    int32_t builtin_flags = 0;
};

// The model settings function: the JPEG module's values.
const FmModuleSettings kJpegSettings = {"Images/JPEG/J.jpg", "Built-in JPEG module",
                                        "JPEG starts",       "%u",
                                        1073741824,          256,
                                        FM_CAT_IMAGES,       "JPEG"};

// Serves as the reread slot of the module: it applies the same settings record again, so a changed
// property shows up in the module's fields.
void jpeg_reread(FilModule *m) {
    fm_module_read_settings(m, &kJpegSettings);
}

}  // namespace

TEST_F(FmModulesTest, RegistrationOrderGivesTheMaskIndex) {
    set_all_stand_ins();
    // cbr has no entry in the table and must be registered first to get index 0.
    FilModule *cbr = fm_register(fm_code("cbr "), sizeof(FilModule));
    ASSERT_NE(cbr, nullptr);
    fm_register_all(0);
    // Taken between the phases, so the calls of phase 1 can be counted apart: 46 here and 46 more
    // afterwards.
    const size_t calls_after_phase0 = g_register_calls.size();
    fm_register_all(1);
    EXPECT_EQ(list_codes(), std::vector<std::string>(std::begin(kFullOrder), std::end(kFullOrder)));
    EXPECT_EQ(fm_module_count(), 47);
    EXPECT_EQ(calls_after_phase0, 46u);
    EXPECT_EQ(g_register_calls.size() - calls_after_phase0, 46u) << "phase 1 reaches every module";
    EXPECT_EQ(fm_module_count(), 47) << "and registers nothing";
    int32_t j = 0;
    // The index is the position in the list, from 0 for cbr to 46 for hfs, so moving a table entry
    // would change the indices.
    for (FilModule *m = fm_list_head(); m; m = m->next, ++j) EXPECT_EQ(fm_module_index(m), j);
    EXPECT_EQ(fm_module_index(fm_find(fm_code("hfs "))), 46);
    // A code without a table entry is refused with -1; no entry is added for it.
    EXPECT_EQ(fm_set_register_fn(fm_code("nope"), stand_in_register), -1);
}

TEST_F(FmModulesTest, SecondRegistrationReturnsTheFirstRecord) {
    FilModule *a = fm_register(fm_code("jpeg"), sizeof(FilModule) + 128);
    FilModule *b = fm_register(fm_code("png "), sizeof(FilModule));
    ASSERT_TRUE(a && b);
    a->enabled = 7;
    // Asking for a larger record under a known code neither reallocates nor clears anything. The
    // same pointer returns with enabled still 7.
    EXPECT_EQ(fm_register(fm_code("jpeg"), sizeof(FilModule) + 512), a);
    EXPECT_EQ(a->enabled, 7);
    EXPECT_EQ(fm_module_count(), 2);
    EXPECT_EQ(list_codes(), (std::vector<std::string>{"jpeg", "png"}));
    EXPECT_EQ(fm_find(fm_code("gif ")), nullptr);
    // A record smaller than the head still gets the whole head.
    FilModule *small = fm_register(fm_code("tiny"), 8);
    // Only 8 bytes were asked for, yet fields of the head can be read and an unset one is null.
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->starts, nullptr);
    EXPECT_EQ(small->fm_id, fm_code("tiny"));
}

TEST_F(FmModulesTest, BuiltInSourceDecidesTheContentModules) {
    struct Case {
        const char *what;
        bool builtin_enabled;
        std::vector<std::string> codes;
    } cases[] = {
        {"built-in off", false, {"cbr", "gfm", "etc", "nfs", "pef", "fat", "ntfs", "rsrc", "hfs"}},
        {"built-in on", true,
         std::vector<std::string>(std::begin(kFullOrder), std::end(kFullOrder))},
    };
    set_all_stand_ins();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the modules of the first case would stay in the list, since a second
        // registration keeps the old record.
        fm_registry_clear();
        FmSrc *builtin = fm_src_by_index(0);
        // Built from the saved flags, so only the enabled bit differs between the cases. With it
        // off, the 47 codes shrink to 9: cbr plus 8 that do not depend on the built-in source.
        builtin->flags =
            c.builtin_enabled ? builtin_flags | FM_SRC_ENABLED : builtin_flags & ~FM_SRC_ENABLED;
        fm_register(fm_code("cbr "), sizeof(FilModule));
        fm_register_all(0);
        EXPECT_EQ(list_codes(), c.codes);
    }
}

TEST_F(FmModulesTest, EmptyEntriesKeepTheRelativeOrder) {
    // Installed in a mixed order on purpose. The list still comes out in table order, and entries
    // without a function are passed over.
    for (const char *code : {"hfs ", "jpeg", "gfm ", "zip ", "fat "})
        fm_set_register_fn(fourcc_from_text(code), stand_in_register);
    fm_register_all(0);
    EXPECT_EQ(list_codes(), (std::vector<std::string>{"gfm", "jpeg", "zip", "fat", "hfs"}));
}

TEST_F(FmModulesTest, ModelSettingsFunction) {
    fm_init(0);
    FilModule *m = fm_register(fm_code("jpeg"), sizeof(FilModule));
    ASSERT_NE(m, nullptr);
    m->reread_prefs = jpeg_reread;
    // Returns the module's node. The path in the settings record is relative, and the node ends up
    // below "File Modules".
    FmInfoNode *node = fm_module_read_settings(m, &kJpegSettings);
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(fm_node_path(node), "File Modules/Images/JPEG/J.jpg");
    EXPECT_EQ(node->kind, 1);
    EXPECT_STREQ(node->display_name, "Built-in JPEG module");
    EXPECT_EQ(m->enabled, 1);
    // Inherited: the nearest ancestor holding a value gives it.
    EXPECT_EQ(m->max_file_size, 104857600) << "of File Modules";
    // The settings record carries 1073741824 and 256, but the module gets 104857600 and 64 because
    // ancestors already hold values.
    EXPECT_EQ(m->min_image_dim, 64) << "of Images";
    EXPECT_EQ(m->folder_per_type, 1);
    ASSERT_NE(m->folder, nullptr);
    EXPECT_STREQ(m->folder->name, "JPEG");
    // With folder_per_type at 1 the module has a folder of its own inside the category's folder.
    EXPECT_EQ(m->folder->parent, fm_folder_images());
    for (const char *path : {"Images/JPEG/J.jpg", "Images/JPEG", "Images"})
        EXPECT_NE(fm_type_entry_find(path), nullptr) << path;

    // The counter is a display variable of the reconstructed files' group.
    ASSERT_NE(m->starts, nullptr);
    const BeStatus *b = bestatus();
    const DisplayVar *var = nullptr;
    for (const DisplayVar &v : b->display_var)
        if (std::strcmp(v.name, "JPEG starts") == 0) var = &v;
    ASSERT_NE(var, nullptr);
    // The "%u" of the settings record goes with the four-byte unsigned type.
    EXPECT_EQ(var->type_code, kDvU4);
    EXPECT_STREQ(b->display_group[var->group_index], cbr_get_name());
    // starts points straight into the display variable, so counting a start changes the displayed
    // value without a copy.
    EXPECT_EQ(static_cast<const void *>(&var->u), static_cast<const void *>(m->starts));

    // Switching the category off switches the module off; force-all-types wins.
    ASSERT_EQ(fm_property_set_int_by_path("File Modules/Images", "enabled", 0), 0);
    jpeg_reread(m);
    EXPECT_EQ(m->enabled, 0);
    fm_set_force_all_types(1);
    EXPECT_EQ(fm_force_all_types(), 1);
    jpeg_reread(m);
    EXPECT_EQ(m->enabled, 1);
    // Forcing does not change the stored properties. Once it is lifted, the next reread gives 0
    // again.
    fm_set_force_all_types(0);
    jpeg_reread(m);
    EXPECT_EQ(m->enabled, 0);

    // Without a folder per type the module writes into the category itself.
    ASSERT_EQ(fm_property_set_int_by_path("File Modules/Images/JPEG/J.jpg", "folder_per_type", 0),
              0);
    jpeg_reread(m);
    // The folder is now the category's own, where before it was "JPEG" below it.
    EXPECT_EQ(m->folder, fm_folder_images());
}

namespace {

std::vector<std::string> g_rereads;
ino_t g_file_inode_during_walk[8];
int g_rereads_seen = 0;

// Identifies one written version of the settings file, 0 if there is none. The test depends on a
// save replacing the file, which gives it a new inode, rather than rewriting it in place.
ino_t settings_inode() {
    struct stat st = {};
    return stat(prefs_path_cstring(), &st) == 0 ? st.st_ino : 0;
}

void counting_reread(FilModule *m) {
    g_rereads.push_back(fourcc_text_trim(m->fm_id));
    // Every module changes a stored setting, as real settings functions do.
    prefs_set_int64("RereadTest", fourcc_text_trim(m->fm_id), int64_t(g_rereads.size()));
    // The inode is taken after the setting was changed, so a write triggered by that change would
    // be caught. Only the first 8 calls are recorded, the size of the array.
    if (g_rereads_seen < 8) g_file_inode_during_walk[g_rereads_seen++] = settings_inode();
}

}  // namespace

TEST_F(FmModulesTest, OnePrefsChangedRereadsEveryModuleOnceWithOneWrite) {
    fm_init(0);
    for (const char *code : {"jpeg", "png ", "gif "}) {
        FilModule *m = fm_register(fourcc_from_text(code), sizeof(FilModule));
        m->reread_prefs = counting_reread;
    }
    // Must be passed over: the expected list holds just the three modules that have a slot.
    fm_register(fm_code("none"), sizeof(FilModule));  // no reread slot
    // Saving first makes sure that a file exists and that its inode can be compared before and
    // after.
    ASSERT_EQ(prefs_save(), 0);
    const ino_t before = settings_inode();
    ASSERT_NE(before, 0u);
    g_rereads.clear();
    g_rereads_seen = 0;
    // One notification has to bring about the whole walk; the test calls no reread function
    // itself.
    notify_post("PrefsChanged", nullptr);
    EXPECT_EQ(g_rereads, (std::vector<std::string>{"jpeg", "png", "gif"}));
    for (int i = 0; i < g_rereads_seen; ++i)
        EXPECT_EQ(g_file_inode_during_walk[i], before) << "no write while modules reread";
    EXPECT_EQ(prefs_dirty(), 0) << "written once at the end";
    EXPECT_NE(settings_inode(), before);
    int64_t v = 0;
    // A result of 0 means that the value set during the walk is there to be read.
    EXPECT_EQ(prefs_get_int64("RereadTest", "gif", &v), 0);
}

TEST_F(FmModulesTest, InitMakesTheTreeAndSharedSettings) {
    // A file-system declaration made earlier keeps its default.
    FmInfoNode *recovery = fm_node_get("Recovery", FM_KIND_GROUP);
    fm_property_define_int(recovery, fm_desc(FmProp::copy_size), 0x20000,
                           FM_DEF_INHERIT | FM_DEF_CARRY);
    fm_init(1);
    EXPECT_EQ(fm_current_tree(), nullptr) << "a non-zero flag does nothing";
    fm_init(0);
    ASSERT_NE(fm_current_tree(), nullptr);
    EXPECT_NE(fm_folder_misc(), nullptr);
    // value is what the node sees after inheritance, which need not be stored on the node itself.
    struct Case {
        const char *path;
        const char *name;
        int64_t value;
    } cases[] = {
        {"File Modules", "enabled", 1},
        {"File Modules", "folder_per_type", 1},
        {"File Modules", "max_file_size", 104857600},
        {"File Modules/Movies", "max_file_size", 10737418240},
        {"File Modules/Movies", "min_image_dim", 64},
        {"File Modules/Movies", "enabled", 1},
        // Declared to inherit: "File Modules" holds the value.
        {"File Modules/Images", "max_file_size", 104857600},
        {"File Modules/Audio", "enabled", 1},
        {"Scanning", "max_dir_entries", 10000},
        {"Scanning", "deleted_cat_items", 0},
        {"Scanning/Reconstructed Files", "keep_bad_files", 0},
        {"Scanning/Reconstructed Files", "max_dir_entries", 10000},
        {"Recovery", "copy_size", 0x20000},
        {"Recovery/Reconstructed Files", "copy_size", 0x20000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.name);
        FmInfoNode *node = fm_node_find(c.path);
        ASSERT_NE(node, nullptr);
        // Two separate checks: the property must be declared at this very node, and only then is
        // its value looked up through the ancestors. "File Modules/Images" declares max_file_size
        // but takes 104857600 from its parent, while "File Modules/Movies" has 10737418240.
        ASSERT_NE(fm_property_entry(node, fm_property_desc_find(c.name)), nullptr)
            << "declared here";
        FmProperty *p = fm_property_entry_inherited(node, fm_property_desc_find(c.name));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(fm_property_int_value(p), c.value);
    }
    EXPECT_NE(fm_node_find("File Modules/Text"), nullptr);
    EXPECT_NE(fm_type_entry_find("Text"), nullptr);
}

namespace {

void globs_two(const FmCountElem *, MemBuf *patterns) {
    membuf_add_fixed_string(patterns, "*.jpg");
    membuf_add_fixed_string(patterns, "*.JPG");
}
// Longer than a 16-byte element can hold. The pattern is cut to 15 characters and a closing zero,
// giving "*.averyveryvery".
void globs_long(const FmCountElem *, MemBuf *patterns) {
    membuf_add_fixed_string(patterns, "*.averyveryverylongextension");
}

}  // namespace

TEST_F(FmModulesTest, CountsAndPatternsOfModulesThatFoundStarts) {
    // The middle module found nothing, so it must be absent from the counts although its slot is
    // set.
    uint32_t counters[3] = {5, 0, 2};
    const char *codes[] = {"jpeg", "png ", "zip "};
    fm_name_globs_fn globs[] = {globs_two, globs_two, globs_long};
    for (int i = 0; i < 3; ++i) {
        FilModule *m = fm_register(fourcc_from_text(codes[i]), sizeof(FilModule));
        m->starts = &counters[i];
        m->count = fm_count_starts;
        m->name_globs = globs[i];
    }
    // Shares the counter holding 5 but has no count function, so it adds no element.
    fm_register(fm_code("slnt"), sizeof(FilModule))->starts = &counters[0];  // no count slot

    MemBuf *counts = membuf_new();
    // Leftover bytes with another element size: collecting has to empty the buffer and set the
    // size to 16.
    membuf_append(counts, "stale", 5);
    fm_collect_counts(nullptr, counts, nullptr);
    ASSERT_EQ(counts->element_size, 16);
    ASSERT_EQ(counts->count, 2) << "only modules that found starts, only through their slot";
    const auto *e = reinterpret_cast<const FmCountElem *>(counts->data);
    EXPECT_EQ(e[0].module, fm_find(fm_code("jpeg")));
    EXPECT_EQ(e[0].zero, 0u);
    EXPECT_EQ(e[0].starts, 5u);
    EXPECT_EQ(e[1].module, fm_find(fm_code("zip ")));
    EXPECT_EQ(e[1].starts, 2u);

    MemBuf *patterns = membuf_new();
    fm_collect_patterns(nullptr, counts, patterns);
    ASSERT_EQ(patterns->element_size, 16);
    // Two patterns from jpeg and one from zip. png, with no starts, has no count element and so
    // adds none.
    ASSERT_EQ(patterns->count, 3);
    EXPECT_STREQ(patterns->data, "*.jpg");
    EXPECT_STREQ(patterns->data + 16, "*.JPG");
    EXPECT_STREQ(patterns->data + 32, "*.averyveryvery");
    fm_collect_patterns(nullptr, counts, patterns);
    EXPECT_EQ(patterns->count, 3) << "emptied first";
    membuf_free(patterns);
    membuf_free(counts);
}

// Each byte gives 8 points, less 1 if it is 0x00 or 0xFF and less 1 if it repeats the byte before.
// FF D8 FF gives 24 - 2 = 22, and FF FF FF gives 24 - 3 - 2 = 19.
TEST(FmPatternStrengthTest, EightPerByteLessRepeatsAndFillBytes) {
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int strength;
    } cases[] = {
        {"nothing", {}, 0},
        {"plain text", {'J', 'F', 'I', 'F'}, 32},
        {"JPEG head", {0xFF, 0xD8, 0xFF}, 22},
        {"repeats", {'A', 'A', 'A', 'A'}, 29},
        {"zeros", {0, 0}, 13},
        {"all ones run", {0xFF, 0xFF, 0xFF}, 19},
        {"one zero", {0}, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fm_pattern_strength(c.bytes.data(), c.bytes.size()), c.strength);
    }
    // A null pattern gives 0 whatever the length says.
    EXPECT_EQ(fm_pattern_strength(nullptr, 4), 0);
}

TEST(FmTrapTest, WritesTrap) {
    testing::internal::CaptureStdout();
    fm_trap();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Trap!\n");
}
