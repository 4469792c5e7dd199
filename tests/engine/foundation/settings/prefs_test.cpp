/*
 * Drives the settings store through its public functions and checks both the values in memory and
 * the file they end up in. Setters change values by section and key and mark the store dirty; a
 * save writes a new file, renames it into place and clears the mark, and a load replaces memory
 * with what the file holds. The store is one state for the whole process, so the tests save before
 * they load and return to the fixture's home after switching away. Inode numbers tell whether a
 * write took place, and plistutil reads and writes the file independently of the store.
 */
#include "engine/foundation/settings/prefs.h"

#include "engine/foundation/globals/be_globals.h"
#include "tests/engine/foundation/settings/settings_fixture.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using PrefsTest = sktest::SettingsTest;

// The link itself is examined, not its target, and a missing path gives 0. A save puts a new file
// in place while the old one still exists, so the two numbers differ; an equal number means
// nothing was written.
ino_t inode_of(const fs::path &p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

TEST_F(PrefsTest, ValuesKeepTheirTypesAndLimits) {
    prefs_set_int64("S", "neg", -5);
    prefs_set_int64("S", "big", INT64_MAX);
    prefs_set_float("S", "f", 2.5f);
    prefs_set_string("S", "text", "abcdefghij");
    // The zero in the middle shows that data is kept by its length and not ended at the first zero
    // byte.
    const uint8_t bytes[4] = {1, 0, 2, 0xff};
    prefs_set_bytes("S", "data", bytes, sizeof bytes);

    // Numbers convert between the two getters: 2.5 read as an integer drops its fraction and gives
    // 2, and INT64_MAX read as a float is rounded to 2^63. Text and data do not convert, and fail
    // just like a missing key.
    const struct {
        const char *key;
        int int_result;
        int64_t int_value;
        int float_result;
        float float_value;
    } numbers[] = {
        {"neg", 0, -5, 0, -5.0f}, {"big", 0, INT64_MAX, 0, float(INT64_MAX)},
        {"f", 0, 2, 0, 2.5f},     {"text", -1, 0, -1, 0},
        {"data", -1, 0, -1, 0},   {"missing", -1, 0, -1, 0},
    };
    for (const auto &n : numbers) {
        SCOPED_TRACE(n.key);
        int64_t i = 0;
        float f = 0;
        EXPECT_EQ(prefs_get_int64("S", n.key, &i), n.int_result);
        EXPECT_EQ(prefs_get_float("S", n.key, &f), n.float_result);
        if (n.int_result == 0) {
            EXPECT_EQ(i, n.int_value);
        }
        if (n.float_result == 0) {
            EXPECT_EQ(f, n.float_value);
        }
    }
    int64_t i = 0;
    EXPECT_EQ(prefs_get_int64("NoSection", "neg", &i), -1);

    char small[8];
    ASSERT_EQ(prefs_get_string("S", "text", small, sizeof small), 0);
    // The ten letters do not fit in 8 bytes, so seven are kept plus the terminator. The call still
    // returns 0: shortening is not reported as a failure.
    EXPECT_STREQ(small, "abcdefg");
    EXPECT_EQ(prefs_get_string("S", "neg", small, sizeof small), -1);

    uint8_t out[4] = {};
    EXPECT_EQ(prefs_get_bytes("S", "data", out, sizeof out), 0);
    EXPECT_EQ(std::memcmp(out, bytes, 4), 0);
    uint8_t wrong[3];
    // Data is not shortened the way text is: a buffer of 3 bytes for 4 stored ones is refused, so
    // the length must match.
    EXPECT_EQ(prefs_get_bytes("S", "data", wrong, sizeof wrong), -1);
    EXPECT_EQ(prefs_get_bytes("S", "text", out, sizeof out), -1);

    EXPECT_NE(prefs_get_object("S", "text", PLIST_STRING), nullptr);
    // The requested type must match the stored node; a string asked for as an integer gives null,
    // just like a removed key.
    EXPECT_EQ(prefs_get_object("S", "text", PLIST_UINT), nullptr);
    prefs_remove("S", "text");
    EXPECT_EQ(prefs_get_object("S", "text", PLIST_STRING), nullptr);
}

TEST_F(PrefsTest, OnlyRealChangesMarkTheSettingsDirty) {
    prefs_set_int64("S", "n", 1);
    prefs_set_string("S", "t", "x");
    ASSERT_EQ(prefs_save(), 0);
    ASSERT_FALSE(prefs_dirty());

    // The changes are lambdas without captures, so they convert to plain function pointers. The
    // row that turns integer 1 into float 1.0 counts as a change although the number is equal,
    // because the stored type differs.
    const struct {
        const char *what;
        void (*change)();
        bool dirty;
    } cases[] = {
        {"same integer", [] { prefs_set_int64("S", "n", 1); }, false},
        {"same text", [] { prefs_set_string("S", "t", "x"); }, false},
        {"removing a missing key", [] { prefs_remove("S", "none"); }, false},
        {"removing from a missing section", [] { prefs_remove("None", "n"); }, false},
        {"other integer", [] { prefs_set_int64("S", "n", 2); }, true},
        {"integer becomes float", [] { prefs_set_float("S", "n", 1.0f); }, true},
        {"new key", [] { prefs_set_int64("S", "m", 1); }, true},
        {"new section", [] { prefs_set_int64("T", "n", 1); }, true},
        {"removing a key", [] { prefs_remove("S", "t"); }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        // The mark is read before the save below, which clears it.
        EXPECT_EQ(bool(prefs_dirty()), c.dirty);
        ASSERT_EQ(prefs_save(), 0);
        // Put the starting state back.
        prefs_remove("S", "m");
        prefs_remove("T", "n");
        prefs_set_int64("S", "n", 1);
        prefs_set_string("S", "t", "x");
        // This save clears the mark set by putting the values back; without it the next row would
        // start dirty and the rows expecting no change would fail.
        ASSERT_EQ(prefs_save(), 0);
    }
}

TEST_F(PrefsTest, FileIsABinaryPlistOtherToolsReadAndWrite) {
    prefs_set_int64("Scanning", "max_dir_entries", 10000);
    prefs_set_int64("Recovery", "log_recovered", -1);
    // The slash is part of the section's name and makes no nested dictionary: the XML below must
    // show it as a single key.
    prefs_set_float("Scanning/HFS", "repartition_threshold", 1.5f);
    prefs_set_string("Global", "name", "caf\xc3\xa9");
    ASSERT_EQ(prefs_save(), 0);
    const fs::path file = prefs_path_cstring();
    EXPECT_EQ(file, home.path() / ".config" / be_app_name() / "prefs.plist");
    // A binary property list opens with these eight bytes.
    EXPECT_EQ(sktest::read_file(file).substr(0, 8), "bplist00");

    const fs::path xml = home.path() / "prefs.xml";
    ASSERT_EQ(sktest::run({"plistutil", "-i", file.string(), "-o", xml.string(), "-f", "xml"}), 0);
    std::string text = sktest::read_file(xml);
    for (const char *piece :
         {"<key>Scanning</key>", "<key>max_dir_entries</key>", "<integer>10000</integer>",
          "<integer>-1</integer>", "<key>Scanning/HFS</key>", "<real>1.5", "caf\xc3\xa9"})
        EXPECT_NE(text.find(piece), std::string::npos) << piece;

    // Edited by another tool and converted back, the file reads as written.
    size_t at = text.find("<integer>10000</integer>");
    text.replace(at, std::strlen("<integer>10000</integer>"), "<integer>4321</integer>");
    std::ofstream(xml, std::ios::trunc) << text;
    // The tool writes over the settings file without the store knowing, so memory still holds
    // 10000 until the load. That load is accepted because everything was saved before.
    ASSERT_EQ(sktest::run({"plistutil", "-i", xml.string(), "-o", file.string(), "-f", "bin"}), 0);
    ASSERT_EQ(prefs_load(), 0);
    int64_t v = 0;
    ASSERT_EQ(prefs_get_int64("Scanning", "max_dir_entries", &v), 0);
    EXPECT_EQ(v, 4321);
    ASSERT_EQ(prefs_get_int64("Recovery", "log_recovered", &v), 0);
    EXPECT_EQ(v, -1);
    float f = 0;
    ASSERT_EQ(prefs_get_float("Scanning/HFS", "repartition_threshold", &f), 0);
    // 1.5 has an exact binary form, so it survives the trip through the file and can be compared
    // with equality.
    EXPECT_EQ(f, 1.5f);
    char name[16];
    ASSERT_EQ(prefs_get_string("Global", "name", name, sizeof name), 0);
    EXPECT_STREQ(name, "caf\xc3\xa9");
}

TEST_F(PrefsTest, MissingOrDamagedFilesReadAsEmptySettings) {
    const fs::path file = prefs_path_cstring();
    // The array row is a well-formed list whose root is not a dictionary, so it is refused for its
    // type. The cut row has the header and the start of an object, 11 bytes in all, and no room
    // for the 32-byte trailer.
    const struct {
        const char *what;
        std::string contents;  // empty: no file
    } cases[] = {{"missing", ""},
                 {"garbage", "not a property list at all"},
                 {"array root", "<?xml version=\"1.0\"?><plist><array/></plist>"},
                 {"cut binary", "bplist00\xd1\x01\x02"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The value is saved first, so that its absence after the load proves that memory was
        // emptied and not left as it was.
        prefs_set_int64("S", "n", 1);
        ASSERT_EQ(prefs_save(), 0);
        fs::remove(file);
        if (!c.contents.empty()) std::ofstream(file, std::ios::binary) << c.contents;
        ASSERT_EQ(prefs_load(), 0);
        int64_t v;
        EXPECT_EQ(prefs_get_int64("S", "n", &v), -1);
        // Empty settings from a refused file are not a change. Were the store dirty here, a later
        // save would write a file although nothing had been set.
        EXPECT_FALSE(prefs_dirty());
        // A refused file is kept aside, whole, before anything is written
        // under its name.
        prefs_set_int64("S", "n", 2);
        ASSERT_EQ(prefs_save(), 0);
        std::vector<fs::path> refused;
        for (const auto &e : fs::directory_iterator(file.parent_path()))
            if (e.path().filename().string().rfind("prefs.plist.refused-", 0) == 0)
                refused.push_back(e.path());
        if (c.contents.empty()) {
            EXPECT_TRUE(refused.empty());
            continue;
        }
        // The name after the prefix varies, so the folder is searched by prefix. Exactly one copy
        // is expected, even though both a load and a save ran since the file was damaged.
        ASSERT_EQ(refused.size(), 1u);
        std::ifstream in(refused[0], std::ios::binary);
        // The bytes are compared in full, so a shortened or converted copy would fail.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.contents);
        // The copy is removed so that the next row again finds exactly one.
        fs::remove(refused[0]);
    }
}

TEST_F(PrefsTest, NestedDeferralWritesOnceAfterTheLastResume) {
    const fs::path file = prefs_path_cstring();
    prefs_set_int64("S", "n", 0);
    ASSERT_EQ(prefs_save(), 0);
    const ino_t before = inode_of(file);

    // Deferrals are counted. After two of them the first resume leaves one standing, so the file
    // keeps its inode and the store stays dirty; the second brings the count to zero and writes.
    prefs_defer_writes();
    prefs_defer_writes();
    prefs_set_int64("S", "n", 1);
    EXPECT_EQ(prefs_save(), 0);  // deferred: nothing written
    EXPECT_EQ(prefs_resume_writes(), 0);
    EXPECT_EQ(inode_of(file), before);
    EXPECT_TRUE(prefs_dirty());
    EXPECT_EQ(prefs_resume_writes(), 0);
    EXPECT_NE(inode_of(file), before);  // each write is a new file renamed in place
    EXPECT_FALSE(prefs_dirty());

    // Resuming with nothing changed writes nothing; extra resumes are harmless.
    const ino_t after = inode_of(file);
    prefs_defer_writes();
    EXPECT_EQ(prefs_resume_writes(), 0);
    // This resume has no matching deferral and must still return 0 without writing.
    EXPECT_EQ(prefs_resume_writes(), 0);
    EXPECT_EQ(inode_of(file), after);
}

TEST_F(PrefsTest, FailedWriteKeepsTheChangesPending) {
    const fs::path file = prefs_path_cstring();
    fs::remove(file);
    // A file cannot be renamed over a folder, so the save fails at its last step, after the new
    // contents have been prepared.
    fs::create_directory(file);  // the file's place is taken by a folder
    prefs_set_int64("S", "n", 7);
    EXPECT_EQ(prefs_save(), -1);
    EXPECT_TRUE(prefs_dirty());
    // Loading now would drop the pending change: it is refused.
    EXPECT_EQ(prefs_load(), -1);
    int64_t v = 0;
    EXPECT_EQ(prefs_get_int64("S", "n", &v), 0);
    // No temporary file is left behind.
    size_t entries = 0;
    // The comparison adds 1 for anything in the folder other than the blocked name itself, so a
    // leftover temporary under whatever name is counted.
    for (auto &e : fs::directory_iterator(file.parent_path())) entries += e.path() != file;
    EXPECT_EQ(entries, 0u);

    fs::remove(file);
    // The value is not set again: the save succeeds with what the failed one left pending, and the
    // load that follows proves that it reached the file.
    EXPECT_EQ(prefs_save(), 0);
    EXPECT_FALSE(prefs_dirty());
    ASSERT_EQ(prefs_load(), 0);
    EXPECT_EQ(prefs_get_int64("S", "n", &v), 0);
    EXPECT_EQ(v, 7);
}

TEST_F(PrefsTest, StaleTemporariesOfKilledWritersGoAtStart) {
    const fs::path file = prefs_path_cstring();
    const fs::path dir = file.parent_path();
    const std::string name = file.filename().string();
    const fs::path victim = home.path() / "victim";
    std::ofstream(victim) << "keep";
    // What a writer killed before its rename leaves, and what is not that.
    struct Entry {
        // The flags give the setup and the outcome: old puts the times an hour back, link makes a
        // symbolic link in place of a file, and kept says whether the entry must survive. To be
        // removed, an entry needs the settings file's name, a dot and six letters or digits, must
        // be old, and must not be a link. The kept rows each break one of these: seven characters,
        // a hyphen, a recent time, a link, another file name.
        std::string name;
        bool old;
        bool link;
        bool kept;
    } entries[] = {
        {name + ".a1B2c3", true, false, false},   // a killed writer's
        {name + ".Zz9yX8", true, false, false},
        {name + ".q7W3e4", false, false, true},   // a writer that may be at work
        {name + ".abcdefg", true, false, true},   // not a temporary's name
        {name + ".toolarg", true, false, true},
        {name + ".ab-d12", true, false, true},
        {name + ".k3J9m2", true, true, true},     // a link is no file of ours
        {"other.plist.a1B2c3", true, false, true},
    };
    for (const Entry &e : entries) {
        const fs::path p = dir / e.name;
        if (e.link)
            fs::create_symlink(victim, p);
        else
            std::ofstream(p) << "x";
        if (e.old) {
            // The first time is the last access, the second the last change.
            const struct timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
            // The link itself is aged, not its target. Otherwise the link would look recent and
            // survive for that reason, and the row would prove nothing about links. The file is
            // already closed here, so no late write can renew its times.
            ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
    }
    // Setting the same home again is enough to start the cleaning.
    ASSERT_EQ(prefs_set_home(home.path().c_str()), 0);
    // The status does not follow links, so what is tested is the entry and not the file it points
    // to.
    for (const Entry &e : entries)
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / e.name)), e.kept) << e.name;
    EXPECT_EQ(sktest::read_file(victim), "keep");
}

TEST_F(PrefsTest, WritingReplacesALinkInsteadOfFollowingIt) {
    const fs::path file = prefs_path_cstring();
    const fs::path victim = home.path() / "victim";
    std::ofstream(victim) << "keep";
    fs::remove(file);
    // The link stands exactly at the settings file's name. Writing through it would change the
    // victim, while renaming a new file over the name replaces the link itself.
    fs::create_symlink(victim, file);
    // As with a damaged file, the result is 0 and the settings are empty; the link is no error.
    EXPECT_EQ(prefs_load(), 0);  // a link is not read either
    prefs_set_int64("S", "n", 1);
    ASSERT_EQ(prefs_save(), 0);
    EXPECT_EQ(sktest::read_file(victim), "keep");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
}

TEST_F(PrefsTest, FileAndNewFoldersBelongToTheRealUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    sktest::TempDir other("skprefs-owner");
    ASSERT_TRUE(other.ok());
    // The user's home is the user's: the engine reaches it with the user's rights.
    ASSERT_EQ(chown(other.path().c_str(), 65534, 65534), 0);
    sktest::ScopedEnv pkexec("PKEXEC_UID", "65534");
    be_init_real_user();
    // The order matters: the variable is set, then the user is worked out from it, then the home
    // is switched, so that the folders are created for user 65534 and not for root.
    prefs_set_home(other.path().c_str());
    prefs_set_int64("S", "n", 1);
    ASSERT_EQ(prefs_save(), 0);
    const fs::path file = prefs_path_cstring();
    // The list goes from the file up to the application's folder and then to .config, all of which
    // the save had to create in an empty home.
    for (const fs::path &p : {file, file.parent_path(), file.parent_path().parent_path()}) {
        struct stat st {};
        ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_uid, 65534u) << p;
    }
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    // The mask keeps the permission bits alone; 0600 lets the owner read and write and gives group
    // and others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    pkexec.restore();
    be_init_real_user();
    // The switch comes after the real user is restored, and leaves the temporary home before it
    // goes out of scope.
    prefs_set_home(home.path().c_str());
}

TEST_F(PrefsTest, NewHomeKeepsItsGlobalsAndGainsTheOldOnes) {
    // These three values are left unsaved on purpose: the switch itself has to write them to the
    // old home, which is checked at the end.
    prefs_set_int64("Global", "only_old", 1);
    prefs_set_int64("Global", "both", 1);
    prefs_set_int64("Scanning", "old_section", 1);

    // The other home already has settings of its own, written by another tool.
    sktest::TempDir other("skprefs-home");
    ASSERT_TRUE(other.ok());
    const fs::path folder = other.path() / ".config" / be_app_name();
    fs::create_directories(folder);
    const fs::path xml = other.path() / "seed.xml";
    std::ofstream(xml)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>Global</key><dict><key>both</key><integer>2</integer>"
           "<key>only_new</key><integer>3</integer></dict>"
           "<key>Recovery</key><dict><key>new_section</key><integer>1</integer></dict>"
           "</dict></plist>\n";
    ASSERT_EQ(sktest::run({"plistutil", "-i", xml.string(), "-o", (folder / "prefs.plist").string(),
                           "-f", "bin"}),
              0);

    prefs_set_home(other.path().c_str());
    EXPECT_TRUE(prefs_home_was_set());
    // The globals carried over are in memory but not yet in the new home's file, so the store must
    // report a change to save.
    EXPECT_TRUE(prefs_dirty());
    // In Global the new home wins where both have a key, so both reads 2 and not 1, while a key
    // known to the old home alone is carried over. Other sections are not merged: Recovery comes
    // from the new file, and Scanning stays behind with the old home.
    const struct {
        const char *section, *key;
        int result;
        int64_t value;
    } cases[] = {
        {"Global", "only_old", 0, 1},       {"Global", "both", 0, 2},
        {"Global", "only_new", 0, 3},       {"Recovery", "new_section", 0, 1},
        {"Scanning", "old_section", -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        int64_t v = 0;
        EXPECT_EQ(prefs_get_int64(c.section, c.key, &v), c.result);
        if (c.result == 0) {
            EXPECT_EQ(v, c.value);
        }
    }
    // The pending changes went to the old home's file before the switch.
    const fs::path old_xml = home.path() / "old.xml";
    ASSERT_EQ(sktest::run({"plistutil", "-i",
                           (home.path() / ".config" / be_app_name() / "prefs.plist").string(), "-o",
                           old_xml.string(), "-f", "xml"}),
              0);
    // The search is in the old home's file, converted to XML, so it shows that the section left
    // out of the new settings was written and not lost.
    EXPECT_NE(sktest::read_file(old_xml).find("old_section"), std::string::npos);
    prefs_set_home(home.path().c_str());
}

TEST_F(PrefsTest, ResetKeepsOnlyTheGlobalSection) {
    prefs_set_int64("Global", "g", 1);
    prefs_set_int64("Scanning", "s", 1);
    ASSERT_EQ(prefs_save(), 0);
    prefs_reset_keep_global();
    // The reset changes memory and leaves the saving to the caller, so the store is dirty until
    // then.
    EXPECT_TRUE(prefs_dirty());
    int64_t v;
    EXPECT_EQ(prefs_get_int64("Global", "g", &v), 0);
    EXPECT_EQ(prefs_get_int64("Scanning", "s", &v), -1);
    // Unlike the reset, this drops the Global section as well.
    prefs_clear_all();
    EXPECT_EQ(prefs_get_int64("Global", "g", &v), -1);
}
