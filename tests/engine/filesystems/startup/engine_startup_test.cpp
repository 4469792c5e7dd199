/*
 * Checks that engine_install_hooks connects the fmh_ entry points to the file-module code and
 * gives file-system modules a settings store. The first case calls entry points with empty slots,
 * installs the hooks, then watches the calls take effect; the second drives the FsModuleHooks
 * table directly. Hooks, registry and module tree outlive a single case, so the fixture puts them
 * back afterwards.
 */
#include "engine/filesystems/startup/engine_startup.h"

#include "engine/control/fmhooks/fm_hooks.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/fs/fs_settings.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/foundation/fmsrc/fm_src.h"
#include "tests/engine/foundation/settings/registry_fixture.h"

#include <gtest/gtest.h>

namespace {

int g_rereads = 0;

void count_reread(FilModule *) {
    ++g_rereads;
}

class EngineStartupTest : public sktest::RegistryTest {
  protected:
    // Without these resets, one case's hooks, name and registered modules would still be in force
    // for the next. The base teardown comes last.
    void TearDown() override {
        engine_set_fm_hooks(nullptr);
        fm_set_reread_prefs_hook(nullptr);
        fm_set_force_all_types(0);
        cbr_set_name("Reconstructed Files");
        fm_registry_clear();
        fm_tree_free(fm_current_tree());
        RegistryTest::TearDown();
    }
};

}  // namespace

TEST_F(EngineStartupTest, FillsTheFileModuleHooks) {
    engine_set_fm_hooks(nullptr);
    // Empty slots: nothing is registered, nothing happens.
    fmh_init(0);
    fmh_set_force_all_types(1);
    EXPECT_EQ(fm_current_tree(), nullptr);
    EXPECT_EQ(fm_force_all_types(), 0);

    engine_install_hooks();
    const FmHooks *h = engine_fm_hooks();
    EXPECT_TRUE(h->init && h->register_all && h->define_folder_props && h->set_cbr_name &&
                h->set_force_all_types);
    fmh_set_cbr_name("Rebuilt");
    EXPECT_STREQ(cbr_get_name(), "Rebuilt");
    fmh_init(0);
    EXPECT_NE(fm_folder_images(), nullptr);
    fmh_define_folder_props();
    EXPECT_NE(fm_property_find("Scanning/Rebuilt", "max_dir_entries", 0), nullptr);
    fmh_set_force_all_types(1);
    EXPECT_EQ(fm_force_all_types(), 1);
    fmh_register_all(0);

    // Registered after the hooks went in, so the walk has to look at the registry when it is
    // called. No other module carries count_reread, so 1 means this one was visited once.
    FilModule *m = fm_register(fm_code("jpeg"), sizeof(FilModule));
    m->reread_prefs = count_reread;
    g_rereads = 0;
    fm_reread_prefs_all();
    EXPECT_EQ(g_rereads, 1) << "the walk is installed as the rereads hook";
}

TEST_F(EngineStartupTest, FileSystemModulesKeepTheirOwnSettings) {
    engine_install_hooks();
    const FsModuleHooks *h = fs_module_hooks();
    ASSERT_TRUE(h->store_settings && h->log_recovered && h->copy_size);
    FilModule a{}, b{};
    EXPECT_EQ(h->log_recovered(&a), 16) << "the setting's default before any was read";
    FsModuleSettings s{};
    s.log_recovered = -1;
    s.copy_size = 8192;
    h->store_settings(&a, &s);
    // The struct is reused for b, so a still reads -1 below only because its values were copied
    // when stored.
    s.log_recovered = 3;
    h->store_settings(&b, &s);
    EXPECT_EQ(h->log_recovered(&a), -1);
    EXPECT_EQ(h->log_recovered(&b), 3);
    EXPECT_EQ(h->copy_size(&a), 8192);
    // A second store for the same module replaces the first: a goes from -1 to 5.
    s.log_recovered = 5;
    h->store_settings(&a, &s);
    EXPECT_EQ(h->log_recovered(&a), 5);
}
