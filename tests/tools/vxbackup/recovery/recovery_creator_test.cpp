/*
 * Checks three stages of making a recovery system: how the command's arguments become a source and
 * a destination, which paths the resulting set's filter lets through, and whether the setup
 * handler is registered for the store's begin notification. Work that may reach the task queues or
 * alter process-wide state runs in a child process made by EXPECT_EXIT, which passes its findings
 * back through a file that the parent reads once the child has ended. The filter's answers are
 * compared with a literal list of paths, so a change to a rule shows up as a path gained or lost.
 */
#include "tools/vxbackup/recovery/recovery_creator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fslib/backup/backup_store.h"
#include "fslib/backup/options.h"
#include "fslib/fs/item.h"
#include "fslib/log/sink.h"
#include "fslib/notify/notification_center.h"
#include "fslib/process/test_tool_runner.h"
#include "tests/support/temp_files.h"
#include "tests/tools/vxbackup/recovery/recovery_test_support.h"

namespace {

namespace fs = std::filesystem;
using rectest::Lines;
using rectest::makeTree;
using rectest::splitLines;
using rectest::write;

// The entries the set would copy, walked as the store does (a skipped
// folder is skipped with its subtree), in a child: long predicate lists
// are tested on the task queues, which must not run in the test process.
Lines copiedPaths(const fs::path &source, const fs::path &destination, const fs::path &out) {
    // The child cannot hand a list back in memory, so it writes one path per line to out and the
    // parent splits that file afterwards. std::_Exit skips destructors and stream flushing, which
    // is why the child closes o itself before it ends. EXPECT_EXIT does not stop this function
    // when the child fails; the caller's comparison still runs.
    EXPECT_EXIT(
        {
            auto set = VX::recovery::makeRecoverySet({source.string(), destination.string()});
            auto filter = set->makeFilter();
            std::ofstream o(out);
            std::function<void(const fs::path &)> walk = [&](const fs::path &folder) {
                // Directory iteration has no defined order, so the entries of a folder are
                // gathered and sorted first. The order is by character value: "APPLICATIONS" comes
                // before "Applications", and "etc" after "Volumes". The golden list relies on
                // this.
                std::vector<fs::path> entries;
                for (const auto &e : fs::directory_iterator(folder)) entries.push_back(e.path());
                std::sort(entries.begin(), entries.end());
                for (const fs::path &e : entries) {
                    // A refused entry is neither written nor entered, so one refusal hides the
                    // whole subtree. A file can be listed only when the folders above it, up to
                    // source, were admitted too.
                    if (!filter(VX::FS::Item(quorbit::u8string(e.string())))) continue;
                    o << fs::relative(e, source).string() << "\n";
                    // symlink_status looks at the entry itself, so a link to a folder is listed
                    // but not entered. The walk therefore cannot loop or leave the source.
                    if (fs::is_directory(fs::symlink_status(e))) walk(e);
                }
            };
            walk(source);
            o.close();
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    return splitLines(sktest::read_file(out));
}

// With two arguments they are source and destination, and even an empty application name passes.
// With one argument the source is "/" and the argument is the destination, but then the name is
// tested as well: "AB" passes while "A" and the empty name are refused. Counts of 0, 3 and -1 are
// refused.
TEST(RecoveryCreator, ArgumentsTable) {
    // Arrays rather than literals, because the function takes char pointers that are not const.
    // The third entry gives the refused count of 3 a real element behind it.
    char a[] = "SRC", b[] = "DST", c[] = "X";
    char *args[] = {a, b, c};
    struct Case {
        std::string app;
        int count;
        bool ok;
        std::string source, destination;
    } cases[] = {
        {"A.app", 0, false, "", ""}, {"A.app", 3, false, "", ""},  {"A", 1, false, "", ""},
        {"", 1, false, "", ""},      {"AB", 1, true, "/", "SRC"},  {"A", 2, true, "SRC", "DST"},
        {"", 2, true, "SRC", "DST"}, {"A.app", -1, false, "", ""},
    };
    for (const Case &k : cases) {
        if (!k.ok) {
            try {
                VX::recovery::resolveRecoveryArguments(k.app, k.count, args);
                // Reached only when the call did not throw. An exception of another type is not
                // caught below and fails the test through GoogleTest.
                ADD_FAILURE() << "accepted count " << k.count << " app '" << k.app << "'";
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), "invalid system recovery arguments");
            }
            continue;
        }
        auto r = VX::recovery::resolveRecoveryArguments(k.app, k.count, args);
        EXPECT_EQ(r.source.bytes(), k.source);
        EXPECT_EQ(r.destination.bytes(), k.destination);
    }
}

// A system's tree below a folder: the source is never "/" here, so the
// three patterns anchored at the root (bin, private, tmp) are left out.
const Lines kSource = {
    "Applications/Chess.app/Contents/Info.plist",
    "Applications/Safari.app/Contents/Info.plist",
    "APPLICATIONS/TEXTEDIT.APP/Contents/Info.plist",
    "Applications/Utilities/Terminal.app/Contents/Info.plist",
    "Applications/Utilities/Grapher.app/Contents/Info.plist",
    "etc/hosts",
    "mach_kernel",
    "sbin/launchd",
    "usr/local/bin/foo",
    "usr/share/man/man1/ls.1",
    "usr/share/man/man3/printf.3",
    "usr/bin/emacs-22",
    "usr/bin/ls",
    "Library/Fonts/Arial Bold.ttf",
    "Library/Fonts/Zapfino.ttf",
    "Library/Preferences/SystemConfiguration/preferences.plist",
    "Library/LaunchDaemons/com.quorbitlabs.helper.plist",
    "Library/LaunchDaemons/org.other.plist",
    "Library/Caches/big.db",
    "System/Library/Fonts/Helvetica.dfont",
    "System/Library/Fonts/Apple Color Emoji.ttf",
    "System/Library/CoreServices/Dock.app/Contents/Info.plist",
    "System/Library/CoreServices/Finder.app/Contents/Info.plist",
    "System/Library/Speech/Voices/Victoria.SpeechVoice/v",
    "System/Library/Speech/Voices/Alex.SpeechVoice/v",
    "Users/ann/Documents/letter.txt",
    "Users/ann/notes.txt",
    "Users/ann/Library/Preferences/com.apple.finder.plist",
    "Users/ann/Library/Preferences/com.apple.loginwindow.plist",
    "Users/ann/Library/Preferences/com.apple.loginitems.plist",
    "Users/ann/Library/Caches/c.db",
    "Users/ann/Library/Foo.bundle/Contents/x",
    "Users/ann/Library/Plain/x",
    "Users/ann/Library/Mail/m",
    "Users/ann/Library/project.git/",
    "Volumes/",
    "Developer/tool",
};

// A private folder below the working folder: the patterns "/tmp", "/var",
// "/usr" and the like match anywhere in a path, so a tree under /tmp would
// be admitted whole.
class TreeDir {
  public:
    // mkdtemp replaces the X characters inside tmpl with the name it created, so path_ may be set
    // only after it succeeds. On failure path_ stays empty, and usable() reports that.
    TreeDir() {
        std::string tmpl = (fs::current_path() / ".skrecov-XXXXXX").string();
        if (mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~TreeDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor. The
        // empty check keeps a folder that was never made from being removed.
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path &path() const { return path_; }
    // Tells whether the golden list can hold here. The search is for plain substrings of the
    // lowercased path, so a working folder such as "/home/ann/usr/build" is turned down for
    // "/usr", and "/data/binary" for "/bin".
    bool usable() const {
        static const char *const kSystemNames[] = {
            "/tmp",  "/var",     "/usr",    "/etc",   "/private", "/bin",
            "/sbin", "/library", "/system", "/users", "/volumes", "/applications"};
        std::string lower = path_.string();
        // tolower is undefined for negative values other than EOF, and a char above 127 may be
        // negative, hence the cast to unsigned char first.
        for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const char *n : kSystemNames)
            if (lower.find(n) != std::string::npos) return false;
        return !path_.empty();
    }

  private:
    fs::path path_;
};

TEST(RecoveryCreator, CopiedPathsMatchTheGoldenList) {
    TreeDir dir;
    if (!dir.usable()) GTEST_SKIP() << "working folder's path holds a system folder's name";
    // The two destinations and the output files lie beside the source, not in it, so that the walk
    // does not meet them.
    const fs::path source = dir.path() / "src", bare = dir.path() / "bare",
                   configured = dir.path() / "configured";
    makeTree(source, kSource);
    fs::create_directories(bare);
    // Only this destination holds a SystemConfiguration folder. It is the one difference between
    // the two runs below.
    fs::create_directories(configured / "Library/Preferences/SystemConfiguration");

    // Folders can be admitted while their contents are not: "Library/Caches" is listed but
    // "big.db" is missing, and "Users/ann/Library/Plain" comes without its file x. Other folders
    // vanish whole, such as "Chess.app" and "Foo.bundle". Capitals do not keep "TEXTEDIT.APP" out.
    // Both spellings of the applications folder are expected, so the working folder's file system
    // must tell upper from lower case.
    const Lines golden = {
        "APPLICATIONS",
        "APPLICATIONS/TEXTEDIT.APP",
        "APPLICATIONS/TEXTEDIT.APP/Contents",
        "APPLICATIONS/TEXTEDIT.APP/Contents/Info.plist",
        "Applications",
        "Applications/Safari.app",
        "Applications/Safari.app/Contents",
        "Applications/Safari.app/Contents/Info.plist",
        "Applications/Utilities",
        "Applications/Utilities/Terminal.app",
        "Applications/Utilities/Terminal.app/Contents",
        "Applications/Utilities/Terminal.app/Contents/Info.plist",
        "Library",
        "Library/Caches",
        "Library/Fonts",
        "Library/Fonts/Arial Bold.ttf",
        "Library/LaunchDaemons",
        "Library/LaunchDaemons/com.quorbitlabs.helper.plist",
        "Library/Preferences",
        "Library/Preferences/SystemConfiguration",
        "Library/Preferences/SystemConfiguration/preferences.plist",
        "System",
        "System/Library",
        "System/Library/CoreServices",
        "System/Library/CoreServices/Finder.app",
        "System/Library/CoreServices/Finder.app/Contents",
        "System/Library/CoreServices/Finder.app/Contents/Info.plist",
        "System/Library/Fonts",
        "System/Library/Fonts/Helvetica.dfont",
        "System/Library/Speech",
        "System/Library/Speech/Voices",
        "System/Library/Speech/Voices/Victoria.SpeechVoice",
        "System/Library/Speech/Voices/Victoria.SpeechVoice/v",
        "Users",
        "Users/ann",
        "Users/ann/Library",
        "Users/ann/Library/Caches",
        "Users/ann/Library/Plain",
        "Users/ann/Library/Preferences",
        "Users/ann/Library/Preferences/com.apple.finder.plist",
        "Volumes",
        "etc",
        "etc/hosts",
        "mach_kernel",
        "sbin",
        "sbin/launchd",
        "usr",
        "usr/bin",
        "usr/bin/ls",
        "usr/share",
        "usr/share/man",
        "usr/share/man/man1",
        "usr/share/man/man1/ls.1",
    };
    EXPECT_EQ(copiedPaths(source, bare, dir.path() / "out1"), golden);

    // The destination's own SystemConfiguration stays: the source's is not copied.
    Lines withoutConfiguration;
    // This drops two entries, the SystemConfiguration folder and the preferences.plist in it.
    // Their parent "Library/Preferences" stays in the list.
    for (const std::string &l : golden)
        if (l.find("SystemConfiguration") == std::string::npos) withoutConfiguration.push_back(l);
    EXPECT_EQ(copiedPaths(source, configured, dir.path() / "out2"), withoutConfiguration);
}

TEST(RecoveryCreator, UserFilesCountOnlyBesideASystem) {
    sktest::TempDir dir("skrecov");
    ASSERT_TRUE(dir.ok());
    // Three roots with different marks of a system: "sys" has both System and sbin, "half" has
    // only System, and "nosys" has neither.
    makeTree(dir.path(),
             {"sys/System/", "sys/sbin/", "sys/Users/ann/f", "sys/Users/ann/A.app/",
              "sys/Users/ann/Plain/", "nosys/Users/ann/f", "half/System/", "half/Users/ann/f"});
    struct Case {
        std::string path;
        bool skipped;
    } cases[] = {
        {"sys/Users/ann/f", true},    {"sys/Users/ann/A.app", true}, {"sys/Users/ann/Plain", false},
        {"nosys/Users/ann/f", false}, {"half/Users/ann/f", false},
    };
    // True from the filter means skipped. Beside a full system a plain file and an application
    // folder are skipped, but an ordinary folder is not, so the walk can still go down into it.
    // With System alone, as in "half", the user's file is left in.
    for (const Case &c : cases) {
        EXPECT_EQ(VX::recovery::userFilesFilter(
                      VX::FS::Item(quorbit::u8string((dir.path() / c.path).string()))),
                  c.skipped)
            << c.path;
    }
    // A path that starts with /Users/ needs no system beside it.
    EXPECT_TRUE(
        VX::recovery::userFilesFilter(VX::FS::Item(quorbit::u8string("/Users/nobody-here/x"))));
    // Here true means kept, the reverse of the table above. The second row shows that case does
    // not matter for a match, and the fourth that it does not matter for the login items exception
    // either.
    struct Pref {
        const char *path;
        bool kept;
    } prefs[] = {
        {"/Users/ann/Library/Preferences/com.apple.finder.plist", true},
        {"/users/ann/library/preferences/com.apple.finder.plist", true},
        {"/Users/ann/Library/Preferences/com.apple.loginwindow.plist", false},
        {"/Users/ann/Library/Preferences/com.apple.LoginItems.plist", false},
        {"/Users/ann/Library/Caches/x", false},
        {"/Library/Preferences/x.plist", false},
    };
    for (const Pref &p : prefs)
        EXPECT_EQ(VX::recovery::userPreferencesFilter(VX::FS::Item(quorbit::u8string(p.path))),
                  p.kept)
            << p.path;
}

// A dry run builds the set but registers no handler: the store's begin
// notification then changes nothing and prints nothing.
TEST(RecoveryCreator, DryRunRegistersNoHandler) {
    // The pass with dry 0 is the control: it proves that the notification does print the line once
    // a handler is registered. Without it, the missing line of the dry pass would prove nothing.
    for (int dry : {1, 0}) {
        sktest::TempDir dir("skrecov");
        ASSERT_TRUE(dir.ok());
        const fs::path volume = dir.path() / "vol", out = dir.path() / "lines";
        fs::create_directories(volume);
        // Options, tool runner and handler are set in the child alone, so the first pass leaves
        // nothing registered for the second. The child waits for the sink's queue before it
        // restores cout, since lines still queued would otherwise miss the captured text. Its exit
        // code is 0 only if a set was returned.
        EXPECT_EXIT(
            {
                VX::backup::options().verbosity = 1;
                VX::backup::options().dry_run = static_cast<uint8_t>(dry);
                auto runner = std::make_shared<VX::TestToolRunner>();
                runner->script(0);
                VX::setToolRunner(runner);
                std::ostringstream text;
                std::streambuf *old = std::cout.rdbuf(text.rdbuf());
                std::string app = "A.app";
                std::string dst = volume.string();
                char *args[] = {dst.data()};
                auto set = VX::recovery::makeSystemRecoveryCreator(app, 1, args);
                VX::NotificationCenter::defaultCenter().post(VX::kBackupStoreWillBeginNotification,
                                                             boost::any());
                VX::sink::exlusive_entry_sink::instance().queue().wait();
                std::cout.rdbuf(old);
                std::ofstream(out) << text.str();
                std::_Exit(set ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
        const Lines lines = splitLines(sktest::read_file(out));
        // The whole line must match, including the volume's path, so the handler must also have
        // been given the right destination.
        const bool ran = std::find(lines.begin(), lines.end(),
                                   "INFO,pre recovery setup: " + volume.string()) != lines.end();
        EXPECT_EQ(ran, dry == 0) << "dry " << dry;
    }
}

}  // namespace
