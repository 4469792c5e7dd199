#include "engine/foundation/settings/fm_registry.h"

#include "engine/foundation/fmsrc/fm_src.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/settings/prefs.h"
#include "tests/engine/foundation/settings/registry_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using RegistryTest = sktest::RegistryTest;

const FmPropertyDesc *D(FmProp p) {
    return fm_desc(p);
}

}  // namespace

TEST(FmPropertyDescTest, TableOrderMatchesTheNamedIndexes) {
    const char *names[] = {
#define FM_PROP_NAME(n) #n,
        FM_PROPERTY_NAMES(FM_PROP_NAME)
#undef FM_PROP_NAME
    };
    ASSERT_EQ(std::size(names), size_t(kFmPropertyDescCount));
    for (int i = 0; i < kFmPropertyDescCount; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_STREQ(fm_property_descs[i].name, names[i]);
        EXPECT_EQ(fm_property_desc_find(names[i]), &fm_property_descs[i]);
        EXPECT_EQ(fm_property_desc_index(&fm_property_descs[i]), i);
        EXPECT_LE(fm_property_descs[i].type, FM_TYPE_FLOAT);
        EXPECT_TRUE(fm_property_descs[i].label && *fm_property_descs[i].label);
        EXPECT_TRUE(fm_property_descs[i].description && *fm_property_descs[i].description);
        // Menus, and only menus, have choices.
        EXPECT_EQ(fm_property_descs[i].ui_type == 7, fm_property_descs[i].choices != nullptr);
    }
    EXPECT_EQ(fm_property_desc_find("no_such_property"), nullptr);
    EXPECT_EQ(fm_desc(FmProp::count), nullptr);
}

TEST_F(RegistryTest, SubgroupFollowsItsGroupUntilTheUserSetsItsOwnValue) {
    FmInfoNode *scanning = fm_node_get("Scanning", FM_KIND_GROUP);
    FmInfoNode *hfs = fm_node_get("Scanning/HFS", FM_KIND_FILESYSTEM);
    ASSERT_TRUE(scanning && hfs);
    const FmPropertyDesc *d = D(FmProp::max_dir_entries);
    EXPECT_EQ(fm_property_define_int(scanning, d, 10000, FM_DEF_INHERIT | FM_DEF_CARRY), 10000);
    EXPECT_EQ(fm_property_define_int(hfs, d, 10000, FM_DEF_INHERIT), 10000);
    EXPECT_EQ(stored("Scanning", "max_dir_entries"), "10000");
    EXPECT_EQ(stored("Scanning/HFS", "max_dir_entries"), "absent");

    struct Step {
        const char *what;
        int (*act)();
        int64_t group, subgroup;
        const char *stored_subgroup;
        int notifications;
    };
    const Step steps[] = {
        {"user sets the subgroup",
         [] { return fm_property_set_int_by_path("Scanning/HFS", "max_dir_entries", 5000); }, 10000,
         5000, "5000", 1},
        {"user sets the group",
         [] { return fm_property_set_int_by_path("Scanning", "max_dir_entries", 7000); }, 7000,
         5000, "5000", 1},
        {"user removes the subgroup's value",
         [] { return fm_property_remove_by_path("Scanning/HFS", "max_dir_entries", 0); }, 7000,
         7000, "absent", 1},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        prefs_changed = 0;
        EXPECT_EQ(s.act(), 0);
        EXPECT_EQ(prefs_changed, s.notifications);
        // Observers of "PrefsChanged" declare again and get the current values.
        EXPECT_EQ(fm_property_define_int(scanning, d, 10000, FM_DEF_INHERIT | FM_DEF_CARRY),
                  s.group);
        EXPECT_EQ(fm_property_define_int(hfs, d, 10000, FM_DEF_INHERIT), s.subgroup);
        EXPECT_EQ(stored("Scanning/HFS", "max_dir_entries"), s.stored_subgroup);
    }
}

TEST_F(RegistryTest, DeclarationsTakeTheStoredValueOrStoreTheDefault) {
    prefs_set_int64("G/file", "max_dir_entries", 777);
    ASSERT_EQ(prefs_save(), 0);
    const struct {
        const char *what, *path;
        FmProp prop;
        int64_t dflt;
        uint32_t flags;
        int64_t value;
        const char *stored;
        uint32_t entry_flags;
    } cases[] = {
        {"default stored on first use", "G/fresh", FmProp::max_dir_entries, 10000,
         FM_DEF_INHERIT | FM_DEF_CARRY, 10000, "10000", 0x10 | 4 | 2},
        {"the file's value wins", "G/file", FmProp::max_dir_entries, 10000, FM_DEF_CARRY, 777,
         "777", 0x10 | 4 | 2},
        {"never stored", "G/hidden", FmProp::fm_debug, 3, FM_DEF_NOT_STORED, 3, "absent",
         0x10 | 8 | 4},
        {"default counts as own value", "G/own", FmProp::fm_debug, 2, FM_DEF_OWN_DEFAULT, 2,
         "absent", 0x10 | 4},
        {"range is not enforced", "G/starve", FmProp::anti_starve_msec, 1000, 0, 1000, "1000",
         0x10 | 4},
        {"bool widened", "G/bool", FmProp::enabled, 5, 0, 1, "1", 0x10 | 4},
        {"negative int32 widened with sign", "G/neg", FmProp::log_recovered, -1, 0, -1, "-1",
         0x10 | 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FmInfoNode *node = fm_node_get(c.path, FM_KIND_GROUP);
        const FmPropertyDesc *d = D(c.prop);
        EXPECT_EQ(fm_property_define_int(node, d, c.dflt, c.flags), c.value);
        EXPECT_EQ(stored(c.path, d->name), c.stored);
        FmProperty *e = fm_property_entry(node, d);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->flags, c.entry_flags);

        // Declaring again answers the same value and changes nothing on disk.
        ASSERT_EQ(prefs_save(), 0);
        EXPECT_EQ(fm_property_define_int(node, d, c.dflt + 1, c.flags), c.value);
        EXPECT_FALSE(prefs_dirty());
    }
    // Setting a never-stored property keeps it out of the file.
    EXPECT_EQ(fm_property_set_int(fm_node_find("G/hidden"), D(FmProp::fm_debug), 9), 0);
    EXPECT_EQ(stored("G/hidden", "fm_debug"), "absent");
}

TEST_F(RegistryTest, DeclarationsOfTheWrongKindAreRefused) {
    FmInfoNode *node = fm_node_get("Recovery", FM_KIND_GROUP);
    EXPECT_EQ(fm_property_define_int(node, D(FmProp::extension), 4, 0), 4);
    EXPECT_EQ(fm_property_define_float(node, D(FmProp::copy_size), 0, 1.5f), 1.5f);
    EXPECT_STREQ(fm_property_define_string(node, D(FmProp::copy_size), "x", 0), "x");
    EXPECT_EQ(node->properties, nullptr);
    EXPECT_STREQ(engine_errors_string(), "[483 2*309]");
    EXPECT_EQ(fm_property_set_int(node, D(FmProp::copy_size), 1), -1);  // no entry
}

TEST_F(RegistryTest, NumbersFromTheApplicationAreTruncatedForIntegers) {
    FmInfoNode *node = fm_node_get("Recovery", FM_KIND_GROUP);
    fm_property_define_int(node, D(FmProp::copy_size), 0x20000, 0);
    fm_property_define_int(node, D(FmProp::max_journal_size), 0x20000000, 0);
    fm_property_define_int(node, D(FmProp::keep_bad_files), 0, 0);
    fm_property_define_float(node, D(FmProp::repartition_threshold), 0, 1.0f);
    fm_property_define_string(node, D(FmProp::trace_name), "", 0);
    const struct {
        const char *name;
        double value;
        int result;
        double stored;  // NAN: not a number after all
        bool logged;
    } cases[] = {
        {"copy_size", 2.5, 0, 2, true},
        {"copy_size", -2.5, 0, -2, true},
        {"copy_size", 3.0, 0, 3, false},
        {"max_journal_size", 1e12 + 0.5, 0, 1e12, true},
        {"keep_bad_files", 0.5, 0, 0, true},
        {"repartition_threshold", 2.5, 0, 2.5, false},
        {"trace_name", 2.0, -1, NAN, false},
        {"copy_size", NAN, -1, 3, false},
        {"copy_size", 1e300, -1, 3, false},
        {"read_size", 1.0, -1, NAN, false},  // no entry on the node
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + std::to_string(c.value));
        const size_t log_before = log_text().size();
        EXPECT_EQ(fm_property_set_float_by_path("Recovery", c.name, c.value), c.result);
        const std::string logged = log_text().substr(log_before);
        EXPECT_EQ(logged.find("Setting integer property " + std::string(c.name) +
                              " to nonintegral value") != std::string::npos,
                  c.logged)
            << logged;
        if (std::isnan(c.stored)) continue;
        FmProperty *e = fm_property_find("Recovery", c.name, 0);
        ASSERT_NE(e, nullptr);
        if (e->definition->type == FM_TYPE_FLOAT)
            EXPECT_EQ(e->value.f, float(c.stored));
        else
            EXPECT_EQ(fm_property_int_value(e), int64_t(c.stored));
    }
    EXPECT_NE(log_text().find("Setting integer property copy_size to nonintegral value 2.500000 "
                              "with truncation."),
              std::string::npos);
    EXPECT_EQ(stored("Recovery", "copy_size"), "3");
    float f = 0;
    EXPECT_EQ(prefs_get_float("Recovery", "repartition_threshold", &f), 0);
    EXPECT_EQ(f, 2.5f);
}

TEST_F(RegistryTest, StringPropertiesInheritStoreAndNotify) {
    prefs_set_string("File Modules/Stored", "extension", "from file");
    FmInfoNode *group = fm_node_get("File Modules", FM_KIND_GROUP);
    FmInfoNode *html = fm_node_get("File Modules/HTML", FM_KIND_GROUP);
    FmInfoNode *kept = fm_node_get("File Modules/Stored", FM_KIND_GROUP);
    const FmPropertyDesc *d = D(FmProp::extension);

    EXPECT_STREQ(fm_property_define_string(html, d, "htm", 1), "htm");  // nothing to inherit
    EXPECT_STREQ(fm_property_define_string(kept, d, "htm", 0), "from file");
    char text[32];
    ASSERT_EQ(prefs_get_string("File Modules/HTML", "extension", text, sizeof text), 0);
    EXPECT_STREQ(text, "htm");

    // The group's own value now reaches a fresh inheriting declaration.
    fm_property_define_string(group, d, "grp", 0);
    FmInfoNode *fresh = fm_node_get("File Modules/Fresh", FM_KIND_GROUP);
    EXPECT_STREQ(fm_property_define_string(fresh, d, "new", 1), "grp");

    EXPECT_EQ(fm_property_set_string_by_path("File Modules/HTML", "extension", "html"), 0);
    EXPECT_EQ(prefs_changed, 0);
    EXPECT_EQ(fm_property_set_string(html, d, "xhtml"), 0);
    EXPECT_EQ(prefs_changed, 1);
    EXPECT_STREQ(fm_property_define_string(html, d, "htm", 1), "xhtml");
    ASSERT_EQ(prefs_get_string("File Modules/HTML", "extension", text, sizeof text), 0);
    EXPECT_STREQ(text, "xhtml");
    EXPECT_EQ(fm_property_set_string_by_path("File Modules/HTML", "enabled", "x"), -1);
    EXPECT_EQ(fm_property_set_string(html, D(FmProp::trace_name), "x"), -1);  // no entry
}

TEST_F(RegistryTest, PathsOutsideTheLimitsAreRefused) {
    const std::string c63(63, 'c'), c64(64, 'c');
    const struct {
        std::string path;
        bool made;
    } cases[] = {
        {"", true},  // the root
        {"a/b/c/d/e/f", true},
        {"a/b/c/d/e/f/g", false},
        {"x/" + c63, true},
        {"x/" + c64, false},
        {"a//b", false},
        {"/a", false},
        {"a/", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        FmInfoNode *n = fm_node_get(c.path.c_str(), FM_KIND_GROUP);
        EXPECT_EQ(n != nullptr, c.made);
        if (!n) continue;
        EXPECT_EQ(fm_node_find(c.path.c_str()), n);
        EXPECT_EQ(std::string(fm_node_path(n)), c.path);
    }
    EXPECT_EQ(fm_node_get("", 0), fm_root());
    EXPECT_EQ(fm_node_find(("x/" + c64).c_str()), nullptr);
}

TEST_F(RegistryTest, ChildrenKeepCaseInsensitiveOrderAndKindsAccumulate) {
    for (const char *p : {"Top/beta", "Top/Alpha", "Top/gamma", "Top/ALPHA2", "Top/Beta"})
        fm_node_get(p, FM_KIND_GROUP);
    std::vector<std::string> order;
    for (FmInfoNode *c = fm_node_find("Top")->first_child; c; c = c->next_sibling)
        order.push_back(c->name);
    // Equal names regardless of case keep the order they were made in.
    EXPECT_EQ(order, (std::vector<std::string>{"Alpha", "ALPHA2", "beta", "Beta", "gamma"}));
    EXPECT_EQ(fm_node_find("top"), nullptr);  // lookups compare exactly

    FmInfoNode *fs = fm_node_get("Top/beta", FM_KIND_FILESYSTEM);
    EXPECT_EQ(fs->kind, FM_KIND_GROUP | FM_KIND_FILESYSTEM);
    EXPECT_EQ(fm_node_find("Top")->kind, FM_KIND_GROUP | FM_KIND_FILESYSTEM);
    EXPECT_EQ(fm_node_find("Top/gamma")->kind, FM_KIND_GROUP);
}

TEST_F(RegistryTest, SourcesMarkNodesAndRemovingOneFreesWhatOnlyItMade) {
    FmInfoNode *shared = fm_node_get("Mods/Shared", FM_KIND_GROUP);  // default source 0
    fm_node_get_for_source("Mods/Shared", 9, FM_KIND_GROUP);
    FmInfoNode *only9 = fm_node_get_for_source("Mods/Only9/Deep", 9, FM_KIND_GROUP);
    ASSERT_TRUE(only9);
    EXPECT_EQ(fm_node_source_count(shared), 2);
    EXPECT_EQ(fm_node_source_mask_len(shared), 2);  // bit 9 lives in byte 1
    EXPECT_EQ(shared->source_mask[1], 0x02);
    EXPECT_TRUE(fm_node_source_test(fm_node_find("Mods"), 9));
    EXPECT_FALSE(fm_node_source_test(fm_node_find("Mods/Only9"), 0));
    // A plain find marks nothing.
    fm_node_find("Mods/Only9");
    EXPECT_EQ(fm_node_source_count(fm_node_find("Mods/Only9")), 1);

    fm_remove_source(9);
    EXPECT_EQ(fm_node_find("Mods/Only9"), nullptr);
    ASSERT_EQ(fm_node_find("Mods/Shared"), shared);
    EXPECT_EQ(fm_node_source_count(shared), 1);
    EXPECT_EQ(fm_node_source_mask_len(shared), 1);

    clear_engine_errors();
    fm_node_source_set(shared, 512);
    fm_node_source_clear(shared, -1);
    fm_node_source_set(shared, 511);
    EXPECT_STREQ(engine_errors_string(), "[478 479]");
    EXPECT_NE(log_text().find("Error: bad FM source index = 512"), std::string::npos);
    EXPECT_EQ(fm_node_source_mask_len(shared), 64);
}

TEST_F(RegistryTest, RemovingANodeTakesAnEmptiedParentAlong) {
    FmInfoNode *a = fm_node_get("R/One/A", FM_KIND_GROUP);
    fm_node_get("R/Two/B", FM_KIND_GROUP);
    FmInfoNode *c = fm_node_get("R/Two/C", FM_KIND_GROUP);
    fm_property_define_int(a, D(FmProp::debug), 0, 0);
    fm_node_set_display_name(a, "Shown");
    fm_node_remove(a);
    EXPECT_EQ(fm_node_find("R/One"), nullptr);
    ASSERT_NE(fm_node_find("R"), nullptr);
    fm_node_remove(c);
    EXPECT_NE(fm_node_find("R/Two/B"), nullptr);
    FmInfoNode loose{};
    EXPECT_EQ(fm_node_unlink(&loose), -1);
    fm_node_remove(fm_root());  // the root stays
    EXPECT_NE(fm_node_find("R/Two"), nullptr);
}

namespace {

int g_rereads = 0;
ino_t g_inode_at_start = 0;
bool g_written_during_reread = false;

ino_t inode_of(const char *path) {
    struct stat st {};
    return lstat(path, &st) == 0 ? st.st_ino : 0;
}

// A module framework rereading: many declarations and changes, one write.
void reread_modules() {
    ++g_rereads;
    FmInfoNode *m = fm_node_get("File Modules/Reread", FM_KIND_GROUP);
    for (FmProp p : {FmProp::min_file_size, FmProp::max_file_size, FmProp::debug}) {
        fm_property_define_int(m, fm_desc(p), 1, 0);
        fm_property_set_int(m, fm_desc(p), 2);
        prefs_save();
        if (inode_of(prefs_path_cstring()) != g_inode_at_start) g_written_during_reread = true;
    }
}

}  // namespace

TEST_F(RegistryTest, SwitchingASourceStoresItAndRereadsOrRemovesItsNodes) {
    FmSrc *src = fm_src_find_or_add("SwitchDefs", 1);
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->flags & FM_SRC_ENABLED, FM_SRC_ENABLED);
    EXPECT_EQ(fm_src_find_or_add("SwitchDefs", 1), src);
    EXPECT_EQ(fm_src_by_index(src->index), src);
    fm_node_get_for_source("File Modules/From defs", src->index, FM_KIND_GROUP);
    fm_node_get_for_source("Scanning/From defs", src->index, FM_KIND_GROUP);

    EXPECT_EQ(fm_source_set_enabled(nullptr, src->index, 0), 0);
    EXPECT_EQ(src->flags & FM_SRC_ENABLED, 0);
    EXPECT_EQ(stored("FM_Src", "SwitchDefs"), "0");
    EXPECT_EQ(fm_node_find("File Modules/From defs"), nullptr);
    EXPECT_NE(fm_node_find("Scanning/From defs"), nullptr);  // only module nodes go

    ASSERT_EQ(prefs_save(), 0);
    g_rereads = 0;
    g_written_during_reread = false;
    g_inode_at_start = inode_of(prefs_path_cstring());
    fm_set_reread_prefs_hook(reread_modules);
    EXPECT_EQ(fm_source_set_enabled(nullptr, src->index, 1), 0);
    fm_set_reread_prefs_hook(nullptr);
    EXPECT_EQ(g_rereads, 1);
    EXPECT_FALSE(g_written_during_reread);
    EXPECT_NE(inode_of(prefs_path_cstring()), g_inode_at_start);
    EXPECT_FALSE(prefs_dirty());
    EXPECT_EQ(stored("FM_Src", "SwitchDefs"), "1");
    EXPECT_EQ(stored("File Modules/Reread", "debug"), "2");

    EXPECT_EQ(fm_source_set_enabled(nullptr, 511, 1), -1);
    prefs_set_int64("FM_Src", "SwitchedOff", 0);
    FmSrc *off = fm_src_find_or_add("SwitchedOff", 1);
    ASSERT_NE(off, nullptr);
    EXPECT_EQ(off->flags & FM_SRC_ENABLED, 0);
    EXPECT_EQ(fm_src_find_or_add("NotThere", 0), nullptr);
}

namespace {

struct EnableCall {
    int64_t value;
    int test;
};
std::vector<EnableCall> g_enable_calls;

int enable_callback(FmInfoNode *, void *user, int64_t value, int test) {
    g_enable_calls.push_back({value, test});
    return *static_cast<int *>(user);
}

}  // namespace

TEST_F(RegistryTest, EnableCallbackDecidesChangesOfEnabled) {
    FmInfoNode *group = fm_node_get("File Modules", FM_KIND_GROUP);
    FmInfoNode *mod = fm_node_get("File Modules/Mod", FM_KIND_GROUP);
    const FmPropertyDesc *d = D(FmProp::enabled);
    fm_property_define_int(group, d, 1, 0);
    fm_property_define_int(mod, d, 1, FM_DEF_INHERIT);
    int answer = 5;
    mod->enable_callback = enable_callback;
    mod->user_data = &answer;
    g_enable_calls.clear();

    // Asking first: nothing stored, nothing posted.
    EXPECT_EQ(fm_property_set_int_by_path_test("File Modules/Mod", "enabled", 0, 1), 5);
    EXPECT_EQ(prefs_changed, 0);
    EXPECT_EQ(stored("File Modules/Mod", "enabled"), "absent");
    // Doing it.
    EXPECT_EQ(fm_property_set_int_by_path_test("File Modules/Mod", "enabled", 0, 0), 5);
    EXPECT_EQ(prefs_changed, 1);
    EXPECT_EQ(stored("File Modules/Mod", "enabled"), "0");
    // Removing the user's 0 would switch the module back on: the callback is asked with 1.
    answer = -4;
    EXPECT_EQ(fm_property_remove_by_path("File Modules/Mod", "enabled", 1), -4);
    EXPECT_EQ(stored("File Modules/Mod", "enabled"), "0");
    answer = 0;
    EXPECT_EQ(fm_property_remove_by_path("File Modules/Mod", "enabled", 0), 0);
    EXPECT_EQ(prefs_changed, 2);
    EXPECT_EQ(stored("File Modules/Mod", "enabled"), "absent");
    EXPECT_EQ(fm_property_entry(mod, d)->flags & FM_PROP_OWN, 0u);
    ASSERT_EQ(g_enable_calls.size(), 4u);
    const EnableCall expected[] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(g_enable_calls[i].value, expected[i].value) << i;
        EXPECT_EQ(g_enable_calls[i].test, expected[i].test) << i;
    }
    // Other names never reach the callback.
    EXPECT_EQ(fm_property_set_int_by_path_test("File Modules/Mod", "debug", 1, 0), -1);
    EXPECT_EQ(g_enable_calls.size(), 4u);
}

TEST_F(RegistryTest, ByPathCallsRefuseUnknownNodesAndNames) {
    FmInfoNode *group = fm_node_get("Recovery", FM_KIND_GROUP);
    fm_node_get("Recovery/A", FM_KIND_GROUP);
    fm_node_get("Recovery/B", FM_KIND_GROUP);
    fm_property_define_int(fm_node_find("Recovery/A"), D(FmProp::copy_size), 0x8000, 0);
    fm_property_define_int(fm_node_find("Recovery/B"), D(FmProp::copy_size), 0x8000, 0);
    const struct {
        const char *what;
        int (*call)();
    } refused[] = {
        {"set int, no node", [] { return fm_property_set_int_by_path("Nope", "copy_size", 1); }},
        {"set int, no name", [] { return fm_property_set_int_by_path("Recovery", "nope", 1); }},
        {"set int, no target", [] { return fm_property_set_int_by_path("Recovery", "debug", 1); }},
        {"set int, a string",
         [] { return fm_property_set_int_by_path("Recovery", "trace_name", 1); }},
        {"test, no node", [] { return fm_property_set_int_by_path_test("Nope", "enabled", 1, 0); }},
        {"float, no node", [] { return fm_property_set_float_by_path("Nope", "copy_size", 1); }},
        {"string, no node",
         [] { return fm_property_set_string_by_path("Nope", "extension", "x"); }},
        {"remove, no entry", [] { return fm_property_remove_by_path("Recovery", "copy_size", 0); }},
        {"remove, no name", [] { return fm_property_remove_by_path("Recovery", "nope", 0); }},
        {"remove setting, no entry",
         [] { return fm_property_remove_setting("Recovery", "debug"); }},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.call(), -1);
    }
    EXPECT_EQ(prefs_changed, 0);
    EXPECT_EQ(stored("Recovery/A", "copy_size"), "32768");

    // A group without the property passes the value to its children that have it.
    EXPECT_EQ(fm_property_set_int_by_path("Recovery", "copy_size", 4096), 0);
    EXPECT_EQ(stored("Recovery/A", "copy_size"), "4096");
    EXPECT_EQ(stored("Recovery/B", "copy_size"), "4096");
    EXPECT_EQ(fm_property_entry(group, D(FmProp::copy_size)), nullptr);
    EXPECT_EQ(prefs_changed, 1);

    EXPECT_EQ(fm_property_remove_setting("Recovery/A", "copy_size"), 0);
    EXPECT_EQ(stored("Recovery/A", "copy_size"), "absent");
    EXPECT_EQ(prefs_changed, 1);

    EXPECT_EQ(fm_property_find("Recovery", "debug", 0), nullptr);
    FmProperty *empty = fm_property_find("Recovery", "debug", 1);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->flags, 0u);
    EXPECT_EQ(fm_property_find("Recovery", "debug", 1), empty);
}

TEST_F(RegistryTest, DefaultsAreReportedAndRestored) {
    FmInfoNode *scanning = fm_node_get("Scanning", FM_KIND_GROUP);
    FmInfoNode *hfs = fm_node_get("Scanning/HFS", FM_KIND_FILESYSTEM);
    fm_property_define_int(scanning, D(FmProp::max_dir_entries), 10000,
                           FM_DEF_INHERIT | FM_DEF_CARRY);
    fm_property_define_int(hfs, D(FmProp::max_dir_entries), 10000, FM_DEF_INHERIT);
    fm_property_define_float(hfs, D(FmProp::repartition_threshold), 0, 1.0f);
    fm_property_define_string(hfs, D(FmProp::trace_name), "", 0);
    fm_property_define_int(scanning, D(FmProp::debug), 0, 0);
    fm_property_set_int(hfs, D(FmProp::max_dir_entries), 5000);
    fm_property_set_float(hfs, D(FmProp::repartition_threshold), 2.5);
    fm_property_set_string(hfs, D(FmProp::trace_name), "photo.jpg");
    prefs_changed = 0;

    fm_report_nondefaults();
    const std::string log = log_text();
    for (const char *line :
         {"max_dir_entries of Scanning/HFS, specified=1", "max_dir_entries of Scanning/HFS = 5000",
          "repartition_threshold of Scanning/HFS = 2.500000",
          "trace_name of Scanning/HFS = photo.jpg"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    for (const char *quiet : {"of Scanning =", "debug of"})
        EXPECT_EQ(log.find(quiet), std::string::npos) << quiet;
    EXPECT_NE(log.find("Def"), std::string::npos);

    fm_reset_defaults();
    EXPECT_EQ(prefs_changed, 1);
    EXPECT_EQ(fm_property_int_value(fm_property_entry(hfs, D(FmProp::max_dir_entries))), 10000);
    EXPECT_EQ(fm_property_entry(hfs, D(FmProp::max_dir_entries))->flags & FM_PROP_OWN, 0u);
    EXPECT_EQ(fm_property_entry(hfs, D(FmProp::repartition_threshold))->value.f, 1.0f);
    EXPECT_STREQ(fm_property_entry(hfs, D(FmProp::trace_name))->value.s, "");
    // After the reset the subgroup follows its group again.
    fm_property_set_int(scanning, D(FmProp::max_dir_entries), 300);
    EXPECT_EQ(fm_property_define_int(hfs, D(FmProp::max_dir_entries), 10000, FM_DEF_INHERIT), 300);
}

namespace {

// Runs in a fresh process: the built-in source is made once per process.
int builtin_source_child(bool disabled) {
    sktest::TempDir home("skbuiltin");
    const std::string log = (home.path() / "log.txt").string();
    log_set_path(log.c_str());
    prefs_set_home(home.path().c_str());
    if (disabled) prefs_set_int64("FM_Src", "", 0);
    prefs_set_int64("General", "mark_trans_str", 1);
    fm_init_builtin_source();
    fm_init_builtin_source();
    int bad = 0;
    auto check = [&](bool ok, const char *what) {
        if (!ok) std::fprintf(stderr, "failed: %s\n", what), ++bad;
    };
    FmSrc *src = fm_src_by_index(0);
    check(src && fm_default_source() == 0 && fm_src_count() == 1, "one built-in source at 0");
    check(src && src->name[0] == 0 && std::strcmp(src->group, "Built-in") == 0 &&
              std::strcmp(src->location, "Application code") == 0,
          "names");
    check(src && (src->flags & FM_SRC_PERMANENT), "permanent");
    check(src && bool(src->flags & FM_SRC_ENABLED) == !disabled, "enabled from FM_Src");
    check(loc_marking() == 1, "marking follows mark_trans_str");
    check(fm_node_source_test(fm_node_find("General"), 0), "General marked with source 0");
    FmProperty *debug = fm_property_find("Scanning", "fm_debug", 0);
    check(debug && fm_property_int_value(debug) == 0, "fm_debug declared on Scanning");
    check((sktest::read_file(log).find("Built-in FMs disabled by user preference") !=
           std::string::npos) == disabled,
          "disabled message");
    log_close();
    return bad;
}

}  // namespace

TEST(FmBuiltinSourceTest, MadeOnceWithTheFirstBuiltInSettings) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool disabled : {false, true}) {
        SCOPED_TRACE(disabled ? "disabled" : "enabled");
        EXPECT_EXIT(std::exit(builtin_source_child(disabled)), ::testing::ExitedWithCode(0), "");
    }
}
