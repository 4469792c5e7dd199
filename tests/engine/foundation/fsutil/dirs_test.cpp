#include "engine/foundation/fsutil/dirs.h"

#include "engine/foundation/fsutil/ptr_list.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/membuf/membuf.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <atomic>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> entries(MemBuf *list) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < list->count; i++) out.push_back(strptr_list_get(list, i));
    membuf_free(list);
    return out;
}

void touch(const fs::path &p, const std::string &text = "x") {
    std::ofstream(p) << text;
}

// Runs fn as an unprivileged user (in a child when we are root); its result.
template <typename Fn>
int as_nobody(Fn fn) {
    if (geteuid() != 0) return fn();
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        _exit(fn() & 0xff);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status)) : -100;
}

TEST(PathJoin, CutsAndJoins) {
    struct Case {
        size_t size;
        const char *folder, *name;
        int result;
        const char *text;
    };
    const Case cases[] = {
        {10, "abcd", "efghijkl", -1, "abcd/efgh"},
        {1024, "/a/", "b", 0, "/a//b"},
        {1024, "", "b", 0, "b"},
        {1024, nullptr, "b", 0, "b"},
        {1024, "/a", nullptr, 0, "/a"},
        {1024, "/a", "", 0, "/a"},
        {3, "/a", nullptr, 0, "/a"},
        {2, "/a", nullptr, -1, "/"},
    };
    for (const Case &c : cases) {
        char buf[1024];
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(path_join(buf, c.size, c.folder, c.name), c.result);
        EXPECT_STREQ(buf, c.text);
    }
}

TEST(MakeDirs, ChainsStopAtFilesAndGoToTheRealUser) {
    sktest::TempDir dir("mkdirs");
    const fs::path root = dir.path();
    touch(root / "file");
    struct Case {
        std::string path;
        int last_is_file;
        int result;
        std::vector<std::string> made, not_made;
    };
    const Case cases[] = {
        {(root / "a/b/c").string(), 0, 0, {"a", "a/b", "a/b/c"}, {}},
        {(root / "p/q/name.txt").string(), 1, 0, {"p", "p/q"}, {"p/q/name.txt"}},
        {(root / "file/under/it").string(), 0, -4, {}, {"file/under"}},
        {(root / "s//t/").string(), 0, 0, {"s", "s/t"}, {}},
        {"", 0, 0, {}, {}},
        {"/" + std::string(1100, 'x'), 0, -1, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.substr(0, 80));
        EXPECT_EQ(make_dirs(c.path.c_str(), c.last_is_file), c.result);
        for (const std::string &m : c.made) EXPECT_TRUE(fs::is_directory(root / m)) << m;
        for (const std::string &m : c.not_made) EXPECT_FALSE(fs::exists(root / m)) << m;
    }
    EXPECT_EQ(make_parent_dirs((root / "u/v").string().c_str()), 0);
    EXPECT_TRUE(fs::is_directory(root / "u"));
    EXPECT_FALSE(fs::exists(root / "u/v"));

    if (geteuid() == 0) {
        setenv("SUDO_UID", "65534", 1);
        setenv("SUDO_GID", "65534", 1);
        be_init_real_user();
        EXPECT_EQ(make_dir_path((root / "given/away").string().c_str()), 0);
        struct stat sb;
        ASSERT_EQ(stat((root / "given/away").c_str(), &sb), 0);
        EXPECT_EQ(sb.st_uid, 65534u);
        EXPECT_EQ(sb.st_mode & 07777, 0755u);
        EXPECT_EQ(check_work_dir((root / "given/work").string().c_str()), 0);
        ASSERT_EQ(stat((root / "given/work").c_str(), &sb), 0);
        EXPECT_EQ(sb.st_uid, 65534u);
        EXPECT_EQ(sb.st_mode & 07777, 0700u);
        unsetenv("SUDO_UID");
        unsetenv("SUDO_GID");
        be_init_real_user();
    }
}

TEST(CheckWorkDir, MakesAPrivateFolderAndRefusesFiles) {
    sktest::TempDir dir("workdir");
    const fs::path root = dir.path();
    std::string made = (root / "new").string();
    EXPECT_EQ(check_work_dir(made.c_str()), 0);
    struct stat sb;
    ASSERT_EQ(stat(made.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0700u);
    EXPECT_FALSE(fs::exists(root / "new/0"));

    // A folder others may write in could hold anything by now: refused and
    // left as it is rather than adopted.
    fs::create_directory(root / "open");
    chmod((root / "open").c_str(), 0777);
    EXPECT_EQ(check_work_dir((root / "open").c_str()), -4);
    ASSERT_EQ(stat((root / "open").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0777u);

    touch(root / "plain");
    sktest::LogCapture log;
    EXPECT_EQ(check_work_dir((root / "plain").c_str()), -4);
    EXPECT_TRUE(log.has((root / "plain").string() + " already exists, but is not a directory."));
    EXPECT_EQ(check_work_dir((root / "plain/sub").c_str()), -4);

    // A folder that takes no files fails the write test.
    fs::create_directory(root / "locked");
    chmod(root.c_str(), 0755);
    chmod((root / "locked").c_str(), 0555);
    const std::string locked = (root / "locked").string();
    EXPECT_EQ(as_nobody([&] { return check_work_dir(locked.c_str()); }), -4);
}

TEST(CheckDirWritable, ExistingMissingAndForbidden) {
    sktest::TempDir dir("writable");
    const fs::path root = dir.path();
    touch(root / "file");
    EXPECT_EQ(check_dir_writable(root.c_str()), 0);
    EXPECT_EQ(check_dir_writable((root / "missing").c_str()), 1);
    EXPECT_EQ(check_dir_writable((root / "missing/deeper").c_str()), 1);
    EXPECT_EQ(check_dir_writable((root / "file").c_str()), -1);
    EXPECT_EQ(check_dir_writable((root / "file/below").c_str()), -1);
    EXPECT_EQ(check_dir_writable(std::string(1030, 'a').c_str()), -1);
    EXPECT_EQ(volume_is_writable(root.c_str()), 1);

    // Nobody may write there, the owner included.
    chmod(root.c_str(), 0555);
    const std::string r = root.string();
    EXPECT_EQ(as_nobody([&] { return check_dir_writable(r.c_str()); }), -1);
    EXPECT_EQ(as_nobody([&] { return check_dir_writable((r + "/missing").c_str()); }), -1);
    chmod(root.c_str(), 0700);
}

TEST(RemoveTree, RemovesLinksWithoutFollowingThem) {
    sktest::TempDir outside("outside");
    touch(outside.path() / "keep");
    fs::create_directory(outside.path() / "keepdir");
    touch(outside.path() / "keepdir/inner");

    sktest::TempDir dir("rmtree");
    const fs::path t = dir.path() / "tree";
    fs::create_directories(t / "a/b/c");
    touch(t / "a/b/c/f");
    touch(t / "top");
    fs::create_symlink(outside.path() / "keep", t / "a/link-to-file");
    fs::create_directory_symlink(outside.path() / "keepdir", t / "a/b/link-to-dir");
    fs::create_symlink(t / "nowhere", t / "dangling");

    EXPECT_EQ(remove_tree(t.c_str()), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(t)));
    EXPECT_TRUE(fs::exists(outside.path() / "keep"));
    EXPECT_TRUE(fs::exists(outside.path() / "keepdir/inner"));

    // A link standing for the tree itself is not a folder to empty.
    fs::create_directory_symlink(outside.path() / "keepdir", dir.path() / "alias");
    EXPECT_EQ(remove_tree((dir.path() / "alias").c_str()), -1);
    EXPECT_TRUE(fs::exists(outside.path() / "keepdir/inner"));
    EXPECT_EQ(remove_tree_contents((dir.path() / "missing").c_str()), 0);

    fs::create_directory(dir.path() / "flat");
    touch(dir.path() / "flat/x");
    touch(dir.path() / "flat/y");
    remove_dir_files((dir.path() / "flat").c_str());
    EXPECT_FALSE(fs::exists(dir.path() / "flat"));
}

TEST(Listings, GlobAndDirList) {
    sktest::TempDir dir("listing");
    const fs::path d = dir.path();
    for (const char *n : {"b.gfm", "a.gfm", "c.txt", "a.gfm.gfm", "x.agfm"}) touch(d / n);
    const std::string base = d.string() + "/";

    EXPECT_EQ(entries(glob_list((base + "*|.gfm").c_str())),
              (std::vector<std::string>{base + "a", base + "a.gfm", base + "b"}));
    // The bar is dropped before the glob runs: "*.gfm|.gfm" looks for
    // "*.gfm.gfm" and cuts one ".gfm".
    EXPECT_EQ(entries(glob_list((base + "*.gfm|.gfm").c_str())),
              (std::vector<std::string>{base + "a.gfm"}));
    MemBuf *list = glob_list((base + "*.gfm").c_str());
    glob_append(list, (base + "*.txt").c_str());
    EXPECT_EQ(entries(list), (std::vector<std::string>{base + "a.gfm", base + "a.gfm.gfm",
                                                       base + "b.gfm", base + "c.txt"}));
    EXPECT_TRUE(entries(glob_list((base + "*.none").c_str())).empty());

    std::vector<std::string> names = entries(dir_list_new(d.c_str(), nullptr, DIR_LIST_NAMES));
    EXPECT_EQ(names.size(), 5u);
    for (const std::string &n : names) EXPECT_TRUE(n != "." && n != "..");
    EXPECT_EQ(entries(dir_list_new(d.c_str(), nullptr, DIR_LIST_NAMES | DIR_LIST_DOTS)).size(), 7u);
    EXPECT_EQ(entries(dir_list_new(d.c_str(), "^[ab]\\.gfm$", 0)).size(), 2u);
    std::vector<std::string> paths = entries(dir_list_new(d.c_str(), "txt$", 0));
    EXPECT_EQ(paths, (std::vector<std::string>{base + "c.txt"}));
    EXPECT_TRUE(entries(dir_list_new(d.c_str(), "[", 0)).empty());
    EXPECT_TRUE(entries(dir_list_new((base + "missing").c_str(), nullptr, 0)).empty());
}

TEST(Exists, StatAndLstat) {
    sktest::TempDir dir("exists");
    fs::create_symlink(dir.path() / "none", dir.path() / "dangling");
    EXPECT_EQ(path_exists(dir.path().c_str()), 1);
    EXPECT_EQ(path_exists((dir.path() / "dangling").c_str()), 0);
    EXPECT_EQ(path_exists_lstat((dir.path() / "dangling").c_str()), 1);
    EXPECT_EQ(path_exists(nullptr), 0);
}

}  // namespace

namespace {

// Runs a command line of the test's own as the user nobody.
int as_nobody_run(const std::string &line) {
    return std::system(("runuser -u nobody -- sh -c '" + line + "' >/dev/null 2>&1").c_str());
}

}  // namespace

// Folders root must not adopt: planted by another user, opened up, or a link.
TEST(CheckWorkDir, RefusesFoldersOthersControl) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    sktest::TempDir dir("workdir-foreign");
    const fs::path root = dir.path();
    chmod(root.c_str(), 01777);  // like /var/tmp, where the fallback workspace lives
    fs::create_directory(root / "target");
    struct stat target_before;
    ASSERT_EQ(stat((root / "target").c_str(), &target_before), 0);
    struct Case {
        const char *name;
        std::string make;  // run as nobody unless it starts with "root:"
    };
    const Case cases[] = {
        {"by-nobody", "mkdir -m 0700 " + (root / "by-nobody").string()},
        {"by-nobody-open", "mkdir -m 0777 " + (root / "by-nobody-open").string()},
        {"link", "ln -s " + (root / "target").string() + " " + (root / "link").string()},
        {"group-writable", "root:mkdir -m 0770 " + (root / "group-writable").string()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = root / c.name;
        if (c.make.rfind("root:", 0) == 0) {
            ASSERT_EQ(std::system(c.make.substr(5).c_str()), 0);
            chmod(p.c_str(), 0770);
        } else {
            ASSERT_EQ(as_nobody_run(c.make), 0);
        }
        struct stat before, after;
        ASSERT_EQ(lstat(p.c_str(), &before), 0);
        EXPECT_EQ(check_work_dir(p.c_str()), -4);
        ASSERT_EQ(lstat(p.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    struct stat sb;
    ASSERT_EQ(stat((root / "target").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode, target_before.st_mode);  // the link's target is untouched too
    EXPECT_EQ(sb.st_uid, target_before.st_uid);

    // The real user's own folder is the normal case.
    setenv("SUDO_UID", "65534", 1);
    setenv("SUDO_GID", "65534", 1);
    be_init_real_user();
    ASSERT_EQ(as_nobody_run("mkdir -m 0755 " + (root / "users").string()), 0);
    EXPECT_EQ(check_work_dir((root / "users").c_str()), 0);
    unsetenv("SUDO_UID");
    unsetenv("SUDO_GID");
    be_init_real_user();
}

// A link planted as the test file "0", again and again while the check runs:
// the file it points at is never written, whatever the check answers.
TEST(CheckWorkDir, PlantedTestFileLinkIsNeverFollowed) {
    sktest::TempDir dir("workdir-race");
    const fs::path root = dir.path();
    const fs::path work = root / "work";
    const fs::path victim = root / "victim";
    touch(victim, "precious");
    ASSERT_EQ(check_work_dir(work.c_str()), 0);
    const std::string zero = (work / "0").string();
    ASSERT_EQ(symlink(victim.c_str(), zero.c_str()), 0);
    EXPECT_EQ(check_work_dir(work.c_str()), 0);  // the old link is removed, not followed
    EXPECT_FALSE(fs::exists(fs::symlink_status(work / "0")));

    std::atomic<bool> stop{false};
    std::thread planter([&] {
        while (!stop) {
            unlink(zero.c_str());
            (void)!symlink(victim.c_str(), zero.c_str());
        }
    });
    int ok = 0;
    for (int i = 0; i < 300; i++) ok += check_work_dir(work.c_str()) == 0;
    stop = true;
    planter.join();
    std::ifstream in(victim);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "precious");
    RecordProperty("passed_checks", ok);
}
