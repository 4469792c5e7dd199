// A file system's settings: defaults, its own group, values inherited from
// the top group, and what goes to the module record.
#include "engine/control/fs/fs_settings.h"

#include "engine/control/fs/file_system.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/notify/notify.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/trace/trace.h"
#include "tests/support/control_workspace.h"
#include "tests/support/fake_fs_modules.h"

#include <gtest/gtest.h>

using namespace sktest;

namespace {

// The hooks are plain function pointers with no context argument, so what they receive is kept in
// globals for the tests to read.
FsModuleSettings g_stored;
int g_stores = 0;
int g_changed = 0;

void store(FilModule *, const FsModuleSettings *s) {
    g_stored = *s;
    ++g_stores;
}
int32_t copy_size(FilModule *) { return g_stored.copy_size; }
void changed(FileSystem *) { ++g_changed; }

class FsSettings : public ControlWorkspace {
protected:
    void SetUp() override {
        ControlWorkspace::SetUp();
        install_fake_module_hooks();
        // Starts from the installed fake hooks and replaces two of them, so creation and the
        // current file system still go through the fakes.
        FsModuleHooks h = *fs_module_hooks();
        h.store_settings = store;
        h.copy_size = copy_size;
        fs_set_module_hooks(&h);
        fs_register_type(as_module(&hfs_), 3);
        // The counters are globals and outlive a fixture, so each test has to start them from
        // zero.
        g_stores = g_changed = 0;
    }
    void TearDown() override {
        // Removes what the test stored in the registry, so that later tests meet the defaults
        // again.
        fm_property_remove_setting("Scanning/Macintosh Filesystem", "max_dir_entries");
        fm_property_remove_setting("Scanning", "recurse_limit");
        fm_property_remove_setting("Recovery/Macintosh Filesystem", "copy_size");
        ControlWorkspace::TearDown();
        fs_set_module_hooks(nullptr);
    }
    FakeModule hfs_{"HFS", "Macintosh Filesystem"};
};

TEST_F(FsSettings, DefaultsGroupValuesAndInheritance) {
    ScanContext *c = scx_new_scan(SCAN_QUICK, nullptr, root_);
    FileSystem *fs = fs_create_by_type(c, 3);
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(g_stores, 1) << "read once at creation";
    EXPECT_EQ(fs->max_dir_entries, 10000);
    EXPECT_EQ(fs->recurse_limit, 50);
    EXPECT_EQ(fs->max_valence_sanity, 300000);
    EXPECT_EQ(g_stored.log_recovered, 16);
    EXPECT_EQ(g_stored.copy_size, 0x20000);
    EXPECT_EQ(g_stored.perm_promote, 2);
    EXPECT_EQ(g_stored.bad_color, 6);

    // Set after creation, so the count of 1 below comes from the re-read alone.
    fs->ops.settings_changed = changed;
    ASSERT_EQ(fm_property_set_int_by_path("Scanning/Macintosh Filesystem", "max_dir_entries", 500), 0);
    // This value is set on the parent group. The file system's own group has no recurse_limit, so
    // the lookup falls back to 77, while max_dir_entries is found in its own group.
    ASSERT_EQ(fm_property_set_int_by_path("Scanning", "recurse_limit", 77), 0);
    ASSERT_EQ(fm_property_set_int_by_path("Recovery/Macintosh Filesystem", "copy_size", 8192), 0);
    fs_reread_settings();
    EXPECT_EQ(fs->max_dir_entries, 500);
    EXPECT_EQ(fs->recurse_limit, 77) << "taken from the nearer ancestor";
    EXPECT_EQ(g_stored.copy_size, 8192);
    EXPECT_EQ(g_changed, 1);
    // The buffer's size comes from the module through the copy_size hook, which answers the 8192
    // just stored rather than the default 0x20000.
    MemBuf *buf = fs_new_copy_buffer(fs);
    ASSERT_NE(buf, nullptr);
    EXPECT_GE(buf->capacity, 8192);
    membuf_free(buf);
}

TEST_F(FsSettings, GlobalSizesGoToTheBuffers) {
    fs_read_global_settings();
    EXPECT_EQ(get_sort_size(), 0x200000);
    EXPECT_EQ(get_copy_size(), 0x20000);
}

}  // namespace
