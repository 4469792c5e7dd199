// The program run as a child for "--make-sys-recovery".
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_files.h"
#include "tests/tools/vxbackup/cli/backup_run.h"
#include "tests/tools/vxbackup/recovery/recovery_test_support.h"

namespace {

namespace fs = std::filesystem;
using rectest::Lines;
using rectest::makeTree;
using rectest::splitLines;
using rectest::write;

// The source lives below the folder given (the working folder unless
// said): the rules must hold wherever that is, "/tmp" and the like included.
struct Scene {
    // The application lies beside the source, not inside it, so finding it on the volume later
    // means that it was installed rather than copied along with the system.
    fs::path top, source, volume, app;
    // A failure to create the parent folder is not reported here; it makes mkdtemp fail, which
    // leaves top empty. The tests assert on top before they run the program.
    explicit Scene(const fs::path &under = fs::current_path()) {
        std::error_code made;
        fs::create_directories(under, made);
        std::string tmpl = (under / ".skrecprog-XXXXXX").string();
        if (mkdtemp(tmpl.data())) top = tmpl;
        source = top / "src";
        volume = top / "vol";
        app = top / "A.app";
        for (const char *f : {"mach_kernel", "sbin/launchd", "etc/hosts",
                              "Applications/Safari.app/Contents/Info.plist",
                              "Applications/Chess.app/Contents/Info.plist",
                              "System/Library/CoreServices/SystemVersion.plist",
                              "System/Library/LaunchDaemons/tftp.plist",
                              "Users/ann/Library/Preferences/com.apple.finder.plist"})
            write(source / f, "x");
        // Replaces the "x" the loop wrote with a list that can be read. It gives the copied system
        // version 10.9, for which the network daemon's job is expected below.
        write(source / "System/Library/CoreServices/SystemVersion.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ProductVersion</key>"
              "<string>10.9</string></dict></plist>");
        fs::create_directories(source / "Library/LaunchAgents");
        fs::create_directories(source / "Library/LaunchDaemons");
        // The bundle identifier becomes the name of the launch agent's file: "com.example.a" leads
        // to "Library/LaunchAgents/com.example.a.plist".
        write(app / "Contents/Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
              "<string>com.example.a</string><key>CFBundleExecutable</key><string>A</string>"
              "</dict></plist>");
        write(app / "Contents/MacOS/A", "x");
        fs::create_directories(volume);
        // This file exists on the destination only, so a mirroring copy has to remove it and a
        // copy with --no-delete has to leave it.
        write(volume / "extra.txt", "extra");
    }
    ~Scene() {
        std::error_code ec;
        if (!top.empty()) fs::remove_all(top, ec);
    }
};

TEST(RecoveryProgram, MakesARecoverySystemAndMirrorsUnlessNoDelete) {
    // A source whose mount path holds the names of the rules' system folders.
    sktest::TempDir tmp("skrecprog");
    ASSERT_TRUE(tmp.ok());
    // The path holds "/usr", "/var", "/etc" and "/sbin" above the source. Rules matched against
    // the full path instead of the part below the source would admit Chess.app here, and the check
    // on it would fail.
    const fs::path systemNames = tmp.path() / "usr/var/etc/sbin";
    for (const auto &[under, noDelete] :
         {std::pair{fs::current_path(), true}, std::pair{fs::current_path(), false},
          std::pair{systemNames, false}}) {
        Scene s(under);
        ASSERT_FALSE(s.top.empty());
        SCOPED_TRACE(noDelete ? "--no-delete" : "delete");
        SCOPED_TRACE(under.string());
        Lines args;
        if (noDelete) args.push_back("--no-delete");
        // The options come first, then application, source and volume in that order.
        for (const std::string &a : {std::string("--verbose"), std::string("--make-sys-recovery"),
                                     s.app.string(), s.source.string(), s.volume.string()})
            args.push_back(a);
        const bkrun::Run r = bkrun::run({args, {}, {}, 120});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.lastLine(), "PROGRESS,100,FIN");
        EXPECT_EQ(fs::exists(s.volume / "extra.txt"), noDelete);
        // The printed lines must agree with the disk: a REMOVED line for extra.txt appears exactly
        // when the file is gone.
        bool removedLine = false;
        for (const std::string &l : r.lines("REMOVED,"))
            if (l.find("extra.txt") != std::string::npos) removedLine = true;
        EXPECT_EQ(removedLine, !noDelete);
        EXPECT_TRUE(fs::exists(s.volume / "Applications/Safari.app/Contents/Info.plist"));
        EXPECT_FALSE(fs::exists(s.volume / "Applications/Chess.app"));
        EXPECT_TRUE(fs::exists(s.volume / "Applications/A.app/Contents/MacOS/A"));
        EXPECT_TRUE(fs::exists(s.volume / ".com.quorbitlabs.recoverydisk"));
        EXPECT_TRUE(fs::exists(s.volume / "Library/LaunchAgents/com.example.a.plist"));
        EXPECT_TRUE(
            fs::exists(s.volume / "Library/LaunchDaemons/com.quorbitlabs.system.network.plist"));
        // tftp.plist is in the source, so it was either not copied or removed afterwards; the
        // check holds for both.
        EXPECT_FALSE(fs::exists(s.volume / "System/Library/LaunchDaemons/tftp.plist"));
        EXPECT_TRUE(
            fs::exists(s.volume / "Users/ann/Library/Preferences/com.apple.loginwindow.plist"));
        // The system tools in order, each recorded as not run here.
        Lines tools;
        // After the prefix come the path setting, the tool and its first argument. diskutil is
        // called for several purposes, so its verb is recorded in place of its name. The journal
        // is turned off first and on again last, around the other steps.
        for (const std::string &l : r.lines("INFO,not run on Linux: env ")) {
            std::istringstream in(l.substr(std::string("INFO,not run on Linux: env ").size()));
            std::string path, tool, verb;
            in >> path >> tool >> verb;
            tools.push_back(tool == "diskutil" ? verb : tool);
        }
        EXPECT_EQ(tools, (Lines{"disableJournal", "enableOwnership", "bless", "kextcache",
                                "enableJournal"}));
    }
}

TEST(RecoveryProgram, DryRunRunsNoSetup) {
    Scene s;
    ASSERT_FALSE(s.top.empty());
    const bkrun::Run r = bkrun::run({{"--dry-run", "--verbose", "--make-sys-recovery",
                                      s.app.string(), s.source.string(), s.volume.string()},
                                     {},
                                     {},
                                     120});
    // The text "pre recovery setup" that a real run prints would be found by this search. The
    // marker file below is the second witness, taken from the disk.
    EXPECT_EQ(r.out.find("recovery setup"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(s.volume / ".com.quorbitlabs.recoverydisk"));
}

}  // namespace
