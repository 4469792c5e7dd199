/*
 * Runs the setup that follows the copy against a small made-up volume and inspects what it leaves
 * on the disk. Fixture lays out the volume and an application bundle, inChild runs the setup in a
 * child process with a scripted tool runner, and the plist helpers read the written files back in
 * the parent. The child shares the disk but not its memory, so results come from the volume, the
 * captured lines and the recorded tool calls. The volume must be complete before inChild is
 * called.
 */
#include "tools/vxbackup/recovery/recovery_setup.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fslib/backup/options.h"
#include "fslib/log/sink.h"
#include "fslib/process/test_tool_runner.h"
#include "tests/support/temp_files.h"
#include "tests/tools/vxbackup/recovery/recovery_test_support.h"

namespace {

namespace fs = std::filesystem;
using rectest::Lines;
using rectest::makeTree;
using rectest::splitLines;
using rectest::write;

// What a child run leaves for the parent, read from two files in the scratch folder.
struct Outcome {
    Lines lines;
    Lines calls;  // the tool and its first argument of each call
};

// Lines and tool calls of fn, run in a child (the sink's queue threads
// must not run in the test process).
Outcome inChild(const fs::path &scratch, const std::function<void()> &fn) {
    // Both files go into the scratch folder beside the volume, so they do not disturb checks on
    // the volume's contents.
    const fs::path out = scratch / "lines", calls = scratch / "calls";
    // The runner's argv starts with env and the path setting, so the tool is at index 2 and its
    // first argument at index 3. A call with fewer than four entries is written as an empty line
    // and still counts. The sink's queue is drained before cout gets its own buffer back, and the
    // calls file is closed by hand because std::_Exit does not flush it.
    EXPECT_EXIT(
        {
            VX::backup::options().verbosity = 1;
            auto runner = std::make_shared<VX::TestToolRunner>();
            for (int i = 0; i < 16; ++i) runner->script(0);
            for (const char *t : {"diskutil", "bless", "kextcache", "vsdbutil"})
                runner->setRunnable(t, true);
            VX::setToolRunner(runner);
            std::ostringstream text;
            std::streambuf *old = std::cout.rdbuf(text.rdbuf());
            fn();
            VX::sink::exlusive_entry_sink::instance().queue().wait();
            std::cout.rdbuf(old);
            std::ofstream(out) << text.str();
            std::ofstream c(calls);
            for (const VX::ToolCall &call : runner->calls())
                c << (call.argv.size() > 3 ? call.argv[2] + " " + call.argv[3] : "") << "\n";
            c.close();
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    return {splitLines(sktest::read_file(out)), splitLines(sktest::read_file(calls))};
}

// The body is inserted as it is, without escaping, so callers must pass finished XML.
std::string xmlPlist(const std::string &body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body +
           "\n</plist>\n";
}

// The caller owns the returned tree and releases it with plist_free. A file that could not be read
// gives null, so the tests assert on the result before using it.
plist_t readBack(const fs::path &p) {
    return VX::recovery::readPlistFile(p.string());
}

// A missing key and a value that is not an array both give an empty list, so a comparison with the
// expected arguments fails without a crash. The array still belongs to dict and is not freed here.
Lines arrayOf(plist_t dict, const char *key) {
    Lines out;
    plist_t a = plist_dict_get_item(dict, key);
    if (!a || plist_get_node_type(a) != PLIST_ARRAY) return out;
    for (uint32_t i = 0; i < plist_array_get_size(a); ++i) {
        // plist_get_string_val hands out a copy that must be freed. For a node that is not a
        // string, s stays null and an empty string keeps its place in the list.
        char *s = nullptr;
        plist_get_string_val(plist_array_get_item(a, i), &s);
        out.push_back(s ? s : "");
        std::free(s);
    }
    return out;
}

// The names are sorted before they are returned, so expected lists must be written in sorted order
// and do not depend on the order in the file.
Lines keysOf(plist_t dict) {
    Lines keys;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    for (;;) {
        // Reset on each round, because a null key after the call is the sign that the dictionary
        // has ended. The key is a copy to free, while the value belongs to the dictionary.
        char *key = nullptr;
        plist_t v = nullptr;
        plist_dict_next_item(dict, it, &key, &v);
        if (!key) break;
        keys.push_back(key);
        std::free(key);
    }
    std::free(it);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The first four numbers fill one byte each, from the top: "10.8.5" gives 0A, 08, 05 and then FF
// for the missing fourth. A missing third is 0, so "10.7" is 0x0A0700FF. Characters other than
// digits only separate, which makes "10b3" read as 10 and 3. A number too large for its byte keeps
// the low eight bits: 300 is 0x12C and becomes 2C. The text "0" gives plain 0, without the FF.
TEST(RecoverySetup, VersionNumbers) {
    struct Case {
        const char *text;
        uint32_t value;
    } cases[] = {{"", 0},  {"10.8.5", 0x0A0805FF}, {"10.7", 0x0A0700FF},   {"10.8.5.3", 0x0A080503},
                 {"0", 0}, {"10b3", 0x0A0300FF},   {"x10.9y", 0x0A0900FF}, {"300.1", 0x2C0100FF}};
    for (const Case &c : cases) EXPECT_EQ(VX::recovery::versionNumber(c.text), c.value) << c.text;
}

// A copied system on the destination and an application bundle.
struct Fixture {
    fs::path volume, app;
    // An empty systemVersion leaves out SystemVersion.plist, and an empty minimum leaves out the
    // minimum version key, so a test can take away either side of the version comparison. The rest
    // of the layout is the same for every caller.
    void make(const fs::path &root, const std::string &systemVersion, const std::string &minimum) {
        volume = root / "vol";
        app = root / "A.app";
        write(app / "Contents/Info.plist",
              xmlPlist("<dict><key>CFBundleIdentifier</key><string>com.example.a</string>"
                       "<key>CFBundleExecutable</key><string>A</string>" +
                       (minimum.empty() ? std::string()
                                        : "<key>LSMinimumSystemVersionByArchitecture</key><dict>"
                                          "<key>x86_64</key><string>" +
                                              minimum + "</string></dict>") +
                       "</dict>"));
        write(app / "Contents/MacOS/A", "#!/bin/sh\n");
        fs::create_directories(volume / "Applications");
        fs::create_directories(volume / "Library/LaunchAgents");
        fs::create_directories(volume / "Library/LaunchDaemons");
        if (!systemVersion.empty())
            write(volume / "System/Library/CoreServices/SystemVersion.plist",
                  xmlPlist("<dict><key>ProductVersion</key><string>" + systemVersion +
                           "</string></dict>"));
        // Made in both cases, so without a version only the file is missing and not its folder.
        fs::create_directories(volume / "System/Library/CoreServices");
        for (const char *n : {"com.apple.apsd.plist", "tftp.plist",
                              "com.apple.icloud.findmydeviced.plist", "com.apple.other.plist"})
            write(volume / "System/Library/LaunchDaemons" / n, "x");
        for (const char *n :
             {"com.apple.Dock.plist", "com.apple.security.cloudkeychainproxy.plist"})
            write(volume / "System/Library/LaunchAgents" / n, "x");
        // The key "Other" is there to be lost: a later test expects the setup to replace this
        // list, not to merge into it.
        write(volume / "Users/ann/Library/Preferences/com.apple.loginwindow.plist",
              xmlPlist("<dict><key>Other</key><true/></dict>"));
        // A plain file among the user folders, which must not be taken for a user. Shared, next,
        // is a real folder with no preference files yet.
        write(volume / "Users/.localized", "");
        fs::create_directories(volume / "Users/Shared/Library/Preferences");
    }
};

// The agent starts the program through arch when the volume's system is older than the
// application's minimum, as with 10.8 against 10.9. A gap in the third number alone does not
// count: 10.8.0 against 10.8.5 starts it directly. A missing version counts as 0 and so is older
// than 10.6. The network job is expected for the 10.8 systems, but not for 10.6.8 or an unknown
// version.
TEST(RecoverySetup, ApplicationAgentFollowsTheVolumesSystem) {
    struct Case {
        std::string system, minimum;
        bool throughArch;
        bool network;
    } cases[] = {
        {"10.8", "10.9", true, true},
        {"10.8.0", "10.8.5", false, true},
        {"", "10.6", true, false},  // no SystemVersion.plist: version 0
        {"10.6.8", "", false, false},
    };
    for (const Case &c : cases) {
        sktest::TempDir dir("skrecset");
        ASSERT_TRUE(dir.ok());
        Fixture f;
        f.make(dir.path(), c.system, c.minimum);
        Outcome run = inChild(dir.path(), [&] {
            VX::recovery::postRecoverySetup(f.volume.string(), f.app.string());
        });
        SCOPED_TRACE(c.system + " / " + c.minimum);
        plist_t agent = readBack(f.volume / "Library/LaunchAgents/com.example.a.plist");
        ASSERT_TRUE(agent);
        // The path is the one seen once the volume is the running system, so it begins at
        // "/Applications" and must not contain the temporary folder.
        const std::string exe = "/Applications/A.app/Contents/MacOS/A";
        const Lines expected = c.throughArch
                                   ? Lines{"/usr/bin/arch", "-i386", exe, "-QuorbitRecovery"}
                                   : Lines{exe, "-QuorbitRecovery"};
        EXPECT_EQ(arrayOf(agent, "ProgramArguments"), expected);
        EXPECT_EQ(keysOf(agent), (Lines{"KeepAlive", "Label", "ProgramArguments", "RunAtLoad",
                                        "StandardErrorPath", "StandardOutPath"}));
        plist_free(agent);
        EXPECT_EQ(
            fs::exists(f.volume / "Library/LaunchDaemons/com.quorbitlabs.system.network.plist"),
            c.network);
        EXPECT_TRUE(
            fs::exists(f.volume / "Library/LaunchDaemons/com.quorbitlabs.system.power.plist"));
        // Every tool was marked runnable, yet this step calls diskutil alone, once.
        EXPECT_EQ(run.calls, Lines{"diskutil enableJournal"});
    }
}

TEST(RecoverySetup, MarkersJobsAndUserPreferences) {
    sktest::TempDir dir("skrecset");
    ASSERT_TRUE(dir.ok());
    Fixture f;
    // The system is newer than the minimum here, so the version rules stay out of the way.
    f.make(dir.path(), "10.9", "10.8");
    // A binary .GlobalPreferences with a key of the user's own.
    {
        // Written in binary form to show that the setup keeps both the format and the user's own
        // key when it adds to an existing file.
        plist_t d = plist_new_dict();
        plist_dict_set_item(d, "AppleLanguages", plist_new_string("fr"));
        char *bin = nullptr;
        uint32_t n = 0;
        plist_to_bin(d, &bin, &n);
        // The length is passed explicitly because binary data can hold zero bytes, at which a
        // string built from the pointer alone would end.
        write(f.volume / "Users/ann/Library/Preferences/.GlobalPreferences.plist",
              std::string(bin, n));
        std::free(bin);
        plist_free(d);
    }
    Outcome run = inChild(
        dir.path(), [&] { VX::recovery::postRecoverySetup(f.volume.string(), f.app.string()); });
    for (const char *m : {".com.apple.timemachine.donotpresent", ".metadata_never_index",
                          ".com.quorbitlabs.recoverydisk"})
        EXPECT_TRUE(fs::is_regular_file(f.volume / m)) << m;
    EXPECT_TRUE(fs::exists(f.volume / "Applications/A.app/Contents/MacOS/A"));
    Lines daemons, agents;
    // Four daemons were laid out and two remain: the apsd and tftp jobs are gone. Of the two
    // agents only the Dock's is removed.
    for (const auto &e : fs::directory_iterator(f.volume / "System/Library/LaunchDaemons"))
        daemons.push_back(e.path().filename());
    for (const auto &e : fs::directory_iterator(f.volume / "System/Library/LaunchAgents"))
        agents.push_back(e.path().filename());
    std::sort(daemons.begin(), daemons.end());
    EXPECT_EQ(daemons, (Lines{"com.apple.icloud.findmydeviced.plist", "com.apple.other.plist"}));
    EXPECT_EQ(agents, (Lines{"com.apple.security.cloudkeychainproxy.plist"}));

    plist_t power = readBack(f.volume / "Library/LaunchDaemons/com.quorbitlabs.system.power.plist");
    ASSERT_TRUE(power);
    // at(0) throws on an empty list, which fails the test instead of reading past the end.
    EXPECT_EQ(arrayOf(power, "ProgramArguments").at(0), "/usr/bin/perl");
    EXPECT_EQ(keysOf(power),
              (Lines{"KeepAlive", "Label", "ProgramArguments", "RunAtLoad", "UserName"}));
    plist_free(power);
    plist_t setup = readBack(f.volume / "Library/LaunchAgents/com.quorbitlabs.user.setup.plist");
    ASSERT_TRUE(setup);
    EXPECT_EQ(arrayOf(setup, "ProgramArguments"),
              (Lines{"/usr/bin/osascript", "-e",
                     "tell app \"System Events\" to tell screen saver preferences to set delay "
                     "interval to 0"}));
    plist_free(setup);

    for (const char *user : {"ann", "Shared"}) {
        const fs::path prefs = f.volume / "Users" / user / "Library/Preferences";
        plist_t login = readBack(prefs / "com.apple.loginwindow.plist");
        ASSERT_TRUE(login) << user;
        // loginwindow is written anew: the key "Other" from the fixture is no longer there.
        EXPECT_EQ(keysOf(login), (Lines{"LoginwindowLaunchesRelaunchApps", "TALLogoutSavesState"}));
        plist_free(login);
        bool binary = false;
        plist_t global =
            VX::recovery::readPlistFile((prefs / ".GlobalPreferences.plist").string(), &binary);
        ASSERT_TRUE(global) << user;
        // ann had a binary file, so its form and the AppleLanguages key survive beside the new
        // key. Shared had none and gets a list with the new key alone.
        if (std::string(user) == "ann") {
            EXPECT_TRUE(binary);
            EXPECT_EQ(keysOf(global),
                      (Lines{"AppleLanguages", "NSDocumentSaveNewDocumentsToCloud"}));
        } else {
            EXPECT_EQ(keysOf(global), (Lines{"NSDocumentSaveNewDocumentsToCloud"}));
        }
        plist_free(global);
        struct stat folder, st;
        // The user's folder supplies the expected owner and group, so the check works under
        // whichever account runs the tests.
        ASSERT_EQ(::stat((f.volume / "Users" / user).c_str(), &folder), 0);
        for (const char *file : {"com.apple.loginwindow.plist", ".GlobalPreferences.plist"}) {
            ASSERT_EQ(::stat((prefs / file).c_str(), &st), 0);
            // The mask drops the file type bits and keeps the permission bits, including setuid,
            // setgid and sticky, so none of those may be set either.
            EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
            EXPECT_EQ(st.st_uid, folder.st_uid);
            EXPECT_EQ(st.st_gid, folder.st_gid);
        }
    }
    EXPECT_NE(
        std::find(run.lines.begin(), run.lines.end(), "INFO,Set recovery prefs for user: ann"),
        run.lines.end());
    EXPECT_EQ(std::find(run.lines.begin(), run.lines.end(),
                        "INFO,Set recovery prefs for user: .localized"),
              run.lines.end());
}

// A folder without a bundle's contents cannot be installed. The setup then reports it and leaves
// the later steps undone: tftp.plist is still there and no power job is written. The journal is
// still turned on again, so that call must be reached on the failing path as well.
TEST(RecoverySetup, PlainFolderIsNotInstalledAndJournalComesBack) {
    sktest::TempDir dir("skrecset");
    ASSERT_TRUE(dir.ok());
    Fixture f;
    f.make(dir.path(), "10.9", "");
    const fs::path plain = dir.path() / "Plain";
    fs::create_directories(plain);
    Outcome run = inChild(
        dir.path(), [&] { VX::recovery::postRecoverySetup(f.volume.string(), plain.string()); });
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(),
                        "ERROR,22,Failed to install " + plain.string()),
              run.lines.end());
    EXPECT_TRUE(fs::exists(f.volume / "System/Library/LaunchDaemons/tftp.plist"));
    EXPECT_FALSE(fs::exists(f.volume / "Library/LaunchDaemons/com.quorbitlabs.system.power.plist"));
    EXPECT_EQ(run.calls, Lines{"diskutil enableJournal"});
}

// Two kinds of link are tried: one in place of a preference file, and one in place of a folder on
// the way to it. In both cases the target lies outside the volume and must stay as it was.
TEST(RecoverySetup, PlantedLinksAreNotWrittenThrough) {
    sktest::TempDir dir("skrecset");
    ASSERT_TRUE(dir.ok());
    Fixture f;
    f.make(dir.path(), "10.9", "");
    const fs::path outside = dir.path() / "outside.plist";
    write(outside, "keep me");
    const fs::path prefs = f.volume / "Users/ann/Library/Preferences";
    // The fixture wrote a regular file under this name, and a link cannot be created over an
    // existing entry, so it is removed first.
    fs::remove(prefs / "com.apple.loginwindow.plist");
    fs::create_symlink(outside, prefs / "com.apple.loginwindow.plist");
    // And a user folder whose Library is a link out of the volume.
    fs::create_directories(dir.path() / "elsewhere/Preferences");
    // bob has no Library of his own, only the link. The target holds an empty Preferences folder,
    // so a setup that followed the link would find a place to write.
    fs::create_directories(f.volume / "Users/bob");
    fs::create_symlink(dir.path() / "elsewhere", f.volume / "Users/bob/Library");
    inChild(dir.path(),
            [&] { VX::recovery::postRecoverySetup(f.volume.string(), f.app.string()); });
    EXPECT_EQ(sktest::read_file(outside), "keep me");
    EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere/Preferences"));
    // The link itself is replaced by the written file, never followed.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(prefs / "com.apple.loginwindow.plist")));
}

}  // namespace
