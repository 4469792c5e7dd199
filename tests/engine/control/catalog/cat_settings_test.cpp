// The catalog's settings: a file system's own group reaches the writer (the
// same group the file-system layer reads), the engine-wide group and the
// order names made at start-up.
#include "engine/control/catalog/cat_sort.h"
#include "engine/control/catalog/catalog.h"
#include "engine/control/fs/file_system.h"
#include "engine/foundation/notify/notify.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "tests/engine/control/catalog/catalog_fixture.h"
#include "tests/support/synthetic_catalog.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The settings are kept outside the file system object and would outlast a test, so every name set
// here is removed again in TearDown. A test that sets another name has to add it there, or later
// tests no longer start from the defaults.
class CatSettings : public sktest::CatalogTest {
  protected:
    void TearDown() override {
        for (const char *name : {"keep_bad_files", "trx", "trx_id", "max_dir_entries"})
            fm_property_remove_setting("Scanning/Macintosh Filesystem", name);
        fm_property_remove_setting("General", "width_first");
        sktest::CatalogTest::TearDown();
    }
};

TEST_F(CatSettings, OwnGroupReachesTheWriterWhenTheCatalogOpens) {
    FileSystem *fs = this->fs();
    ASSERT_EQ(cat_load_settings(fs), 0);
    EXPECT_EQ(fs->max_dir_entries, 10000);
    EXPECT_EQ(fs->keep_bad_files, 0);
    EXPECT_EQ(fs->trx, 0);
    // These values are set after cat_load_settings has already stored the defaults in the file
    // system. The test does not load them again itself, so the new values seen below arrived
    // through begin().
    ASSERT_EQ(fm_property_set_int_by_path("Scanning/Macintosh Filesystem", "keep_bad_files", 1), 0);
    ASSERT_EQ(fm_property_set_int_by_path("Scanning/Macintosh Filesystem", "trx", 1), 0);
    ASSERT_EQ(fm_property_set_int_by_path("Scanning/Macintosh Filesystem", "trx_id", 77), 0);
    ASSERT_EQ(fm_property_set_int_by_path("Scanning/Macintosh Filesystem", "max_dir_entries", 40),
              0);
    ASSERT_EQ(cat_->begin(), 0);
    EXPECT_EQ(fs->keep_bad_files, 1);
    EXPECT_EQ(fs->trx_id, 77);
    EXPECT_EQ(fs->max_dir_entries, 40);
    sktest::SynthFile bad;
    bad.id = 77;
    bad.pid = 2;
    bad.name = "kept";
    // The key is flagged bad and its id equals the trx_id set above. The count of 1 shows that it
    // was kept, and CK_TRACED, read after closing and reopening, shows that the mark was stored
    // with the key.
    bad.flags = CK_BAD;
    ASSERT_EQ(cat_->file(bad), 0);
    EXPECT_EQ(cat_key_count(fs), 1);
    ASSERT_EQ(cat_->end(), 0);
    ASSERT_EQ(cat_open(fs, CAT_READ_CACHED), 0);
    EXPECT_TRUE(cat_get_key_by_num(fs, 0, 0)->flags & CK_TRACED);
}

TEST_F(CatSettings, StartUpNamesOrdersAndFollowsSettingChanges) {
    ASSERT_EQ(cat_init_settings(), 0);
    const char *names[] = {"", "node ID", "parent node ID", "parent node ID and name",
                           "starting block"};
    // Entry 0 only fills the array so that the index equals the order number. An order without a
    // name, such as 7, gives an empty string and not a null pointer.
    for (int order = 1; order <= 4; order++) EXPECT_STREQ(cat_sort_order_name(order), names[order]);
    EXPECT_STREQ(cat_sort_order_name(7), "");
    EXPECT_STREQ(cat_ext_order_name(1), "file ID");
    EXPECT_STREQ(cat_ext_order_name(2), "starting block");
    EXPECT_EQ(cat_width_first(), 0);
    ASSERT_EQ(fm_property_set_int_by_path("General", "width_first", 1), 0);
    // Posted by hand after the change, since this is the notice on which the start-up settings are
    // read again.
    notify_post("PrefsChanged", nullptr);
    EXPECT_EQ(cat_width_first(), 1);
}

}  // namespace
