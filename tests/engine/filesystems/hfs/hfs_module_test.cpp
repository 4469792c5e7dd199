/*
 * Exercises the HFS module's global side: its registration, the scoring hooks set at start-up, and
 * a partition map read made with those hooks in place. The tests change state that outlives a
 * single object, namely the clock, the hooks, the module and two registries, so the fixture's
 * teardown puts it back and the tests can run in any order. The first test registers the module by
 * hand under a fixed clock, while the other two go through engine_install_hooks. The last one
 * needs a real image, built by a Python script, and is skipped when that build fails.
 */
#include "tests/engine/filesystems/hfs/hfs_fixture.h"

#include "engine/control/fs/file_system.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filesystems/startup/engine_startup.h"
#include "engine/foundation/misc/timeconv.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/include/partition_table.h"
#include "engine/media/media/media_hooks.h"
#include "engine/media/partmap/partmap.h"
#include "tests/engine/foundation/settings/registry_fixture.h"

#include <set>

namespace {

// A constant time lets date_now be compared for equality; with the real clock the expected value
// could change between registration and the check.
int64_t fixed_clock() {
    return 1700000000;
}

class HfsModuleTest : public sktest::RegistryTest {
  protected:
    // The base teardown runs last, after the module and both registries that were filled during
    // the test have been emptied.
    void TearDown() override {
        hfs_set_clock(nullptr);
        media_set_fs_hooks(nullptr);
        hfs_forget_module();
        fm_registry_clear();
        fs_clear_types();
        RegistryTest::TearDown();
    }
};

}  // namespace

TEST_F(HfsModuleTest, RegistrationSettingsCountersAndClock) {
    // Set before hfs_register, since date_now is compared with this clock's value further down.
    hfs_set_clock(fixed_clock);
    hfs_register(1, 0);
    EXPECT_EQ(fm_find(fm_code("hfs ")), nullptr) << "phase 1 does nothing";
    hfs_register(0, fm_code("hfs "));
    FilModule *fm = fm_find(fm_code("hfs "));
    ASSERT_NE(fm, nullptr);
    EXPECT_EQ(fm->is_fs, 1);
    EXPECT_EQ(fm->create_fs, hfs_create_fs);
    EXPECT_EQ(fm->init_fs, hfs_init_fs);
    ASSERT_NE(fs_type_entry(kHfsFsType), nullptr);
    EXPECT_EQ(fs_type_entry(kHfsFsType)->module, fm);
    EXPECT_STREQ(hfs_module_name(), "Macintosh Filesystem");

    FmInfoNode *node = fm_node_find("Scanning/Macintosh Filesystem");
    ASSERT_NE(node, nullptr);
    std::set<std::string> keys;
    for (FmProperty *p = node->properties; p; p = p->next) keys.insert(p->definition->name);
    const std::set<std::string> expected = {"enabled",
                                            "hfs_qs_blocks",
                                            "hfs_ns_blocks",
                                            "debug",
                                            "ncc",
                                            "prescan_search",
                                            "repartition_threshold",
                                            "reduce_cruft",
                                            "max_journal_size",
                                            "scan_journal",
                                            "hfss_encoding",
                                            "enable_hfsp_attrs"};
    // Checks presence alone, so a setting added to the module later does not fail here, while a
    // renamed or dropped one does.
    for (const auto &k : expected) EXPECT_TRUE(keys.count(k)) << k;

    HfsModule *m = hfs_module();
    EXPECT_EQ(m->head.enabled, 1);
    EXPECT_EQ(m->hfs_qs_blocks, 10000);
    EXPECT_EQ(m->max_journal_size, 0x20000000);
    EXPECT_FLOAT_EQ(m->repartition_threshold, 1.0f);
    EXPECT_EQ(m->enable_hfsp_attrs, 0);
    EXPECT_EQ(m->date_now, unix_to_hfs_local_time(fixed_clock()));
    EXPECT_EQ(m->date_min, unix_to_hfs_local_time(473407200));
    EXPECT_EQ(m->tail, kHfsTail);

    std::set<int32_t> indices;
    for (int i = 0; i < HFSC_COUNT; ++i) {
        EXPECT_NE(m->counters[i], nullptr) << kHfsCounterNames[i];
        indices.insert(m->counter_index[i]);
    }
    // The set drops duplicates, so reaching HFSC_COUNT proves that no two counters share an index.
    EXPECT_EQ(indices.size(), size_t(HFSC_COUNT));
    // Compared with the value before the call, so counts left by earlier work do not matter.
    const uint32_t before = *m->counters[HFSC_HFSP_FILES];
    hfs_count(HFSC_HFSP_FILES);
    EXPECT_EQ(*m->counters[HFSC_HFSP_FILES], before + 1);
    EXPECT_EQ(bestatus()->n_file_type, m->counter_index[HFSC_HFSP_FILES]);

    // A made file system carries the tail value and no positions.
    FileSystem *fs = hfs_create_fs(nullptr, nullptr, 0);
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(hfs_of(fs)->_hfs_archive_end, kHfsTail);
    EXPECT_EQ(hfs_of(fs)->hfsp_vh_pos, -1);
    // hfs_destroy leaves the structure's own memory to the caller, hence the separate free.
    hfs_destroy(fs);
    free(fs);
}

TEST_F(HfsModuleTest, StartUpInstallsTheScores) {
    engine_install_hooks();
    const MediaFsHooks *h = media_fs_hooks();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->hfsp_vh_score, hfsp_vh_score);
    EXPECT_EQ(h->hfs_mdb_score, hfs_mdb_score);
    bool listed = false;
    for (const FmRegisterEntry *e = fm_register_table(); e < fm_register_table() + kFmRegisterCount;
         ++e)
        listed = listed || (e->fm_id == fm_code("hfs ") && e->fn == hfs_register);
    EXPECT_TRUE(listed);
}

TEST_F(HfsModuleTest, PartitionMapReaderUsesTheScores) {
    sktest::TempDir dir("skhfsapm");
    ASSERT_TRUE(dir.ok());
    const std::string root = SKARVEL_SOURCE_DIR;
    const std::string desc = (dir.path() / "d.json").string(),
                      img = (dir.path() / "d.img").string();
    // The temporary stream is destroyed at the end of this statement, which closes and flushes the
    // description before the script reads it.
    std::ofstream(desc) << R"({"volume": {"block_size": 4096}, "partition": {"scheme": "apm"},)"
                        << R"( "entries": [{"path": "a.txt", "data": "x"}]})";
    if (sktest::run("python3 " + root + "/tests/fixtures/hfsplus/build_image.py " + desc + " " +
                    img + " --manifest " + img + ".json") != 0)
        GTEST_SKIP() << "the Apple map needs parted";
    // The hooks go in before the map is read, as the reader is meant to score the volume through
    // them.
    engine_install_hooks();
    File *f = file_open(img.c_str(), "rb", FILE_TYPE_STDIO);
    ASSERT_NE(f, nullptr);
    PartitionTable t{};
    ASSERT_EQ(partition_map_read(f, &t), 0);
    file_free(&f);
    bool found = false;
    for (int i = 0; i < t.count; ++i)
        if (t.entries[i].kind == PART_KIND_HFS) {
            found = true;
            // 32768 bytes is 64 sectors of 512, or 8 of the 4096-byte blocks asked for above.
            EXPECT_EQ(t.entries[i].start, 32768) << "the volume at the builder's offset";
        }
    EXPECT_TRUE(found);
}
