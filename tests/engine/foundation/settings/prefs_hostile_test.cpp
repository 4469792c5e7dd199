// The settings file as root meets a user who controls the home folder: links,
// FIFOs, huge and crafted property lists, unusable application names.
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/settings/bplist_check.h"
#include "engine/foundation/settings/plist_read.h"
#include "engine/foundation/settings/prefs.h"
#include "tests/engine/foundation/settings/settings_fixture.h"
#include "tests/support/hostile_plists.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using PrefsHostileTest = sktest::SettingsTest;

using sktest::bplist;
using sktest::deep_arrays;
using sktest::ref;
using sktest::shared_refs;
using sktest::small_settings;

// A dictionary of one key object (marker and body) holding true.
std::string one_key(const std::string &key) {
    // The root is the three bytes d1 01 02: a dictionary of one pair, with object 1 as its key and
    // object 2, the marker 09 for true, as its value.
    return bplist({"\xd1" + ref(1, 1) + ref(2, 1), key, "\x09"}, 1);
}

const uint8_t *bytes(const std::string &s) {
    return reinterpret_cast<const uint8_t *>(s.data());
}

// The broken inputs are made by changing single bytes of a sound file, so a refusal can be traced
// to that byte. The positions rely on the 8-byte header and on the root being the first object, at
// offset 8.
TEST(BplistCheck, OffsetsReferencesDepthAndExpansion) {
    std::string far_offset = small_settings();
    // The second entry of the offset table points past the objects.
    const size_t table = far_offset.size() - 32 + 0;
    // The variable table marks the start of the 32-byte trailer, whose last eight bytes give the
    // position of the offset table, highest byte first. The loop joins them: the bytes 01 02 at
    // the end would give 1 * 256 + 2 = 258.
    uint64_t table_at = 0;
    for (int i = 0; i < 8; i++) table_at = (table_at << 8) | uint8_t(far_offset[table + 24 + i]);
    // Entries are one byte wide here, so adding 1 reaches the entry of object 1, which now claims
    // offset 127.
    far_offset[table_at + 1] = char(0x7F);
    std::string bad_ref = small_settings();
    bad_ref[8 + 1] = char(9);  // the root's key names object 9 of 5
    std::string cut_string = small_settings();
    // The root takes offsets 8 to 10, so the next object's marker is at 11. In 0x5E the 5 means an
    // ASCII string and the E its length of 14, where the six letters of the name need 0x56.
    cut_string[8 + 3] = char(0x5E);  // "Global" claims 14 bytes
    std::string table_outside = small_settings();
    table_outside[table_outside.size() - 1] = char(0xF0);
    // An array of one member whose reference names object 0, the array itself; following it
    // without a depth limit or a cycle test would not end.
    std::string cycle = bplist({"\xa1" + ref(0, 1)}, 1);
    struct Case {
        const char *name;
        std::string data;
        int result;
    };
    // Strings with a NUL are given as character lists, because a literal would end at it. UTF-16
    // keys must be judged by two-byte units: 00 61 00 62 has zero bytes but no NUL character and
    // passes, while 00 61 00 00 holds one and is refused. The same NUL in a value passes, so the
    // rule is for keys.
    const Case cases[] = {
        {"settings", small_settings(), 0},
        {"deep but allowed", deep_arrays(kBplistMaxDepth), 0},
        {"200000 nested arrays", deep_arrays(200000), -1},
        {"one level too deep", deep_arrays(kBplistMaxDepth + 1), -1},
        {"2^32 nodes from shared references", shared_refs(32), -1},
        {"2^10 nodes from shared references", shared_refs(10), 0},
        {"array holding itself", cycle, -1},
        {"offset outside the objects", far_offset, -1},
        {"reference past the objects", bad_ref, -1},
        {"string running into the table", cut_string, -1},
        {"table outside the file", table_outside, -1},
        {"top object past the count", bplist({"\xa0"}, 1, 1), -1},
        {"no objects", bplist({}, 1), -1},
        {"not binary", "<?xml version=\"1.0\"?><plist><dict/></plist>", -1},
        {"header only", "bplist00", -1},
        {"unknown marker", bplist({"\x70"}, 1), -1},
        {"key holding a NUL", one_key({'\x52', 'a', '\0'}), -1},
        {"UTF-16 key holding a NUL", one_key({'\x62', '\0', 'a', '\0', '\0'}), -1},
        {"UTF-16 key", one_key({'\x62', '\0', 'a', '\0', 'b'}), 0},
        {"integer key", one_key({'\x10', '\x01'}), -1},
        {"NUL in a value", bplist({"\xa1" + ref(1, 1), {'\x52', 'a', '\0'}}, 1), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bplist_check(bytes(c.data), c.data.size()), c.result);
    }
    EXPECT_EQ(bplist_check(nullptr, 0), -1);
    // The file that expands to 2^32 nodes is under 300 bytes, so a limit on file size could not
    // catch it. The check has to count shared objects as often as they are referred to.
    EXPECT_LT(shared_refs(32).size(), 300u);
}

// The library reads what the check lets through: the layout above is real.
TEST(BplistCheck, WriterOutputPasses) {
    plist_t root = nullptr;
    const std::string s = small_settings();
    ASSERT_EQ(plist_read_checked(s.data(), s.size(), &root), 0);
    ASSERT_NE(root, nullptr);
    plist_t g = plist_dict_get_item(root, "Global");
    ASSERT_NE(g, nullptr);
    uint64_t n = 0;
    plist_get_uint_val(plist_dict_get_item(g, "n"), &n);
    EXPECT_EQ(n, 5u);
    // Deeper values than a file may hold are not kept either.
    plist_t deep = plist_new_array();
    plist_t at = deep;
    // The loop hangs kBplistMaxDepth arrays below the first, which makes kBplistMaxDepth + 1
    // levels, one more than the check accepts in a file. Appending passes a child to its parent,
    // so the whole chain hangs from deep.
    for (uint32_t i = 0; i < kBplistMaxDepth; i++) {
        plist_t next = plist_new_array();
        plist_array_append_item(at, next);
        at = next;
    }
    char *bin = nullptr;
    uint32_t length = 0;
    // The tree is written back by the library and the result checked again, which shows that the
    // check accepts the library's own layout and not just the hand-built one.
    plist_to_bin(root, &bin, &length);
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(bplist_check(reinterpret_cast<const uint8_t *>(bin), length), 0);
    plist_to_bin_free(bin);
    plist_free(root);
    prefs_set_object("Global", "deep", deep);
    // The refusal is seen through a lookup: the key is absent, not stored in a shortened form.
    EXPECT_EQ(prefs_get_object("Global", "deep", PLIST_ARRAY), nullptr);
}

TEST_F(PrefsHostileTest, CraftedFilesReadAsEmptySettingsWithoutCrashing) {
    const fs::path file = prefs_path_cstring();
    // The last row is 9 bytes of header and empty array followed by a 32-byte trailer built by
    // hand: offset size 8, reference size 1, one object, top object 0. Its table position is the
    // largest signed 64-bit number, so adding the 8 bytes of one entry overflows an int64_t; a
    // bounds test must not rely on that sum.
    const struct {
        const char *what;
        std::string contents;
    } cases[] = {{"200000 nested arrays", deep_arrays(200000)},
                 {"2^32 nodes", shared_refs(32)},
                 {"offset table past the end", bplist({"\xa0"}, 1).substr(0, 9) +
                                                   std::string(6, '\0') + "\x08\x01" +
                                                   std::string(7, '\0') + "\x01" +
                                                   std::string(8, '\0') + "\x7f\xff\xff\xff\xff\xff\xff\xff"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A known value is set and saved first, so that the failed lookup after the load proves
        // the old settings were dropped. Saving also leaves no pending change that could make the
        // load refuse.
        prefs_set_int64("S", "n", 1);
        ASSERT_EQ(prefs_save(), 0);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.contents;
        ASSERT_EQ(prefs_load(), 0);
        int64_t v;
        EXPECT_EQ(prefs_get_int64("S", "n", &v), -1);
    }
    // A sound file still loads.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << small_settings();
    // The same process loads a good file after the crafted ones, so a refusal must leave nothing
    // behind that blocks later loads.
    ASSERT_EQ(prefs_load(), 0);
    int64_t v = 0;
    ASSERT_EQ(prefs_get_int64("Global", "n", &v), 0);
    EXPECT_EQ(v, 5);
}

TEST_F(PrefsHostileTest, FifoAtTheNameDoesNotHang) {
    const fs::path file = prefs_path_cstring();
    fs::remove(file);
    // Opening a FIFO for reading normally blocks until a writer appears, and here none does. A
    // plain open in the load would hang the test.
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(prefs_load(), 0);  // returns at once: empty settings
    prefs_set_int64("S", "n", 2);
    EXPECT_EQ(prefs_save(), 0);  // replaced by a file
    // The status is taken without following links, so it describes what stands at the name itself.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
}

TEST_F(PrefsHostileTest, OversizedFileIsMovedAsideNotOverwritten) {
    const fs::path file = prefs_path_cstring();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "bplist00";
    }
    // This is 67108865 bytes, one more than 64 MiB. The file keeps its binary header, so it is
    // turned away for its size and not for its first bytes.
    fs::resize_file(file, (64u << 20) + 1);  // sparse
    ASSERT_EQ(prefs_load(), 0);
    const fs::path aside = file.string() + ".toolarge";
    EXPECT_TRUE(fs::exists(aside));
    EXPECT_EQ(fs::file_size(aside), (64u << 20) + 1);
    EXPECT_NE(log_text().find("too large"), std::string::npos);
    prefs_set_int64("S", "n", 3);
    ASSERT_EQ(prefs_save(), 0);
    // The size is compared again after a save, which shows that the new settings went to the
    // original name and left the moved file alone.
    EXPECT_EQ(fs::file_size(aside), (64u << 20) + 1);
    fs::remove(aside);
}

TEST_F(PrefsHostileTest, FailedHomeSwitchKeepsTheOldState) {
    const std::string before = prefs_path_cstring();
    prefs_set_int64("Global", "kept", 4);
    // The path has 1101 characters. A refused path must leave the current one in place, which is
    // compared after both bad calls.
    EXPECT_EQ(prefs_set_home(("/" + std::string(1100, 'h')).c_str()), -1);
    EXPECT_EQ(prefs_set_home(nullptr), -1);
    EXPECT_EQ(std::string(prefs_path_cstring()), before);

    // Pending changes that cannot be written: no switch, nothing lost.
    const fs::path file = before;
    fs::remove(file);
    // A folder at the file's name makes the save fail. The switch has to write pending changes to
    // the old home first, so it fails too, although the new home is usable.
    fs::create_directory(file);
    prefs_set_int64("Global", "kept", 4);
    prefs_set_int64("Global", "pending", 5);
    sktest::TempDir other("skprefs-switch");
    EXPECT_EQ(prefs_set_home(other.path().c_str()), -1);
    EXPECT_EQ(std::string(prefs_path_cstring()), before);
    EXPECT_TRUE(prefs_dirty());
    int64_t v = 0;
    ASSERT_EQ(prefs_get_int64("Global", "kept", &v), 0);
    EXPECT_EQ(v, 4);
    fs::remove(file);
    // Once the folder is gone the same pending changes can be saved, without being set again.
    EXPECT_EQ(prefs_save(), 0);
}

// Root writing for a user whose ~/.config/<app> is a link to a folder of
// root's: with the user's rights the write fails and root's folder stays clean.
TEST_F(PrefsHostileTest, LinkedConfigFolderGetsNoFileFromRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    sktest::TempDir user_home("skprefs-linked");
    sktest::TempDir roots("skprefs-roots");
    // Others may enter and read this folder but not write to it, so the save has to fail on the
    // missing write permission and not on reaching the folder.
    chmod(roots.path().c_str(), 0755);
    ASSERT_EQ(chown(user_home.path().c_str(), 65534, 65534), 0);
    fs::create_directory(user_home.path() / ".config");
    ASSERT_EQ(chown((user_home.path() / ".config").c_str(), 65534, 65534), 0);
    fs::create_directory_symlink(roots.path(), user_home.path() / ".config" / be_app_name());
    sktest::ScopedEnv pkexec("PKEXEC_UID", "65534");
    // The user is worked out from the environment, so this must follow the change of PKEXEC_UID,
    // and must be repeated after the variable is restored.
    be_init_real_user();
    prefs_set_home(user_home.path().c_str());
    prefs_set_int64("S", "n", 1);
    EXPECT_EQ(prefs_save(), -1);
    EXPECT_TRUE(fs::is_empty(roots.path()));
    pkexec.restore();
    be_init_real_user();
    // The value that could not be saved is dropped before the switch, which would otherwise try to
    // write it to the linked folder first, now with root's rights again.
    prefs_clear_all();
    ASSERT_EQ(prefs_set_home(home.path().c_str()), 0);
}

}  // namespace
