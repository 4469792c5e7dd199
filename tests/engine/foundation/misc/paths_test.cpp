#include "engine/foundation/misc/paths.h"
#include "engine/foundation/misc/timeconv.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <string>

namespace {

void write_file(const std::string &path, size_t bytes) {
    std::ofstream(path) << std::string(bytes, 'x');
}

TEST(PathText, JoinBaseExtension) {
    EXPECT_STREQ(path_join_static("/a/b", "c"), "/a/b/c");
    EXPECT_STREQ(path_join_static("/a/b/", "c"), "/a/b/c");
    EXPECT_STREQ(path_join_static(std::string(1020, 'f').c_str(), "name"), "");  // never cut

    EXPECT_STREQ(path_basename("/a/b.txt"), "b.txt");
    EXPECT_STREQ(path_basename("b.txt"), "b.txt");
    EXPECT_STREQ(path_basename("/a/"), "");
    EXPECT_STREQ(path_base_name("/defs/jpeg.def", ".def"), "jpeg.def");
    EXPECT_EQ(strlen(path_base_name(("/x/" + std::string(400, 'n')).c_str(), nullptr)), 255u);

    EXPECT_STREQ(path_extension("/a/b.tar.gz"), "gz");
    EXPECT_EQ(path_extension("/a.d/b"), nullptr);
    EXPECT_EQ(path_extension("plain"), nullptr);
}

TEST(PathText, Dirname) {
    struct Case {
        const char *path, *dir;
    };
    const Case cases[] = {
        {"/a/b/c", "/a/b"}, {"/a/b/c/", "/a/b"}, {"/a", "/"},   {"/", "/"},   {"name", "."},
        {"", "."},          {"a/b", "a"},        {"a//b", "a"}, {"//x", "/"}, {"a/", "."},
    };
    for (const Case &c : cases) {
        char buf[64];
        EXPECT_EQ(path_dirname(c.path, buf, sizeof buf), 0) << c.path;
        EXPECT_STREQ(buf, c.dir) << c.path;
        EXPECT_STREQ(path_dirname_static(c.path), c.dir);
    }
    char one[1], three[3];
    EXPECT_EQ(path_dirname("/a/b", one, sizeof one), -1);
    EXPECT_EQ(path_dirname("/abc/d", three, sizeof three), -1);  // would be cut
    EXPECT_EQ(path_dirname("ab/d", three, sizeof three), 0);
    EXPECT_STREQ(three, "ab");

    char first[4];
    EXPECT_STREQ(path_first_component("Scan.01/cat/keys", first, sizeof first), "cat/keys");
    EXPECT_STREQ(first, "Sca");
    EXPECT_EQ(path_first_component("single", first, sizeof first), nullptr);
    EXPECT_STREQ(first, "sin");
}

TEST(PathTests, KindsAndIdentity) {
    sktest::TempDir t;
    const std::string f = (t.path() / "file").string(), d = (t.path() / "dir").string(),
                      link = (t.path() / "link").string();
    write_file(f, 10);
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    ASSERT_EQ(symlink(f.c_str(), link.c_str()), 0);

    EXPECT_EQ(path_is_file(f.c_str()), 1);
    EXPECT_EQ(path_is_file(d.c_str()), 0);
    EXPECT_EQ(path_is_regular(link.c_str()), 1);
    EXPECT_EQ(path_is_dir(d.c_str()), 1);
    EXPECT_EQ(path_is_dir(((t.path() / "none").string()).c_str()), 0);
    EXPECT_EQ(path_is_dir_in(t.path().c_str(), "dir"), 1);
    EXPECT_EQ(path_is_file_in(t.path().c_str(), "file"), 1);
    EXPECT_EQ(path_is_file_in(t.path().c_str(), "dir"), 0);
    EXPECT_EQ(path_is_writable_dir(d.c_str()), 1);
    EXPECT_EQ(path_is_writable_dir(f.c_str()), 0);
    // Only block and character devices: a folder is not one.
    EXPECT_EQ(path_is_device("/dev/null"), 1);
    EXPECT_EQ(path_is_device(d.c_str()), 0);
    EXPECT_EQ(path_is_device(f.c_str()), 0);

    EXPECT_EQ(path_same_file(f.c_str(), link.c_str()), 1);
    EXPECT_EQ(path_same_file(f.c_str(), d.c_str()), 0);
    EXPECT_EQ(path_same_file(f.c_str(), ((t.path() / "none").string()).c_str()), 0);

    const std::string gone1 = (t.path() / "dir/../x").string(), gone2 = (t.path() / "x").string(),
                      gone3 = (t.path() / "dir/x").string();
    struct Case {
        std::string a, b;
        int same;
    };
    const Case cases[] = {
        {f, link, 1},
        {f, d, 0},
        {(t.path() / "none").string(), f, 0},
        {f, (t.path() / "none").string(), 0},
        {gone1, gone2, 1},  // missing entries: same folder and same name
        {gone2, (t.path() / "y").string(), 0},
        {gone2, gone3, 0},
        {f + "/sub", f, -1},  // ENOTDIR is no answer
    };
    for (const Case &c : cases)
        EXPECT_EQ(path_same_entry(c.a.c_str(), c.b.c_str()), c.same) << c.a << " " << c.b;
}

TEST(PathChange, OwnerModeAndTimesNeverFollowLinks) {
    sktest::TempDir t;
    const std::string f = (t.path() / "file").string(), target = (t.path() / "target").string(),
                      link = (t.path() / "link").string();
    write_file(f, 1);
    write_file(target, 1);
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

    EXPECT_EQ(path_chown_chmod(f.c_str(), getuid(), getgid(), 0640), 0);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    EXPECT_EQ(path_chown_chmod(link.c_str(), getuid(), getgid(), 0777), 0);
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // the link's target is untouched
    EXPECT_NE(path_chown_chmod(((t.path() / "none").string()).c_str(), getuid(), getgid(), 0600),
              0);

    const uint32_t atime = unix_to_hfs(1000000000), mtime = unix_to_hfs(1200000000);
    ASSERT_EQ(path_set_times_hfs(f.c_str(), atime, mtime), 0);
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_atime, 1000000000);
    EXPECT_EQ(st.st_mtime, 1200000000);
    struct stat before;
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    ASSERT_EQ(path_set_times_hfs(link.c_str(), atime, mtime), 0);
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, before.st_mtime);
    EXPECT_EQ(path_set_times_hfs(((t.path() / "none").string()).c_str(), atime, mtime), -1);
}

TEST(PathDiskUsage, AllocatedBlocksOfRegularFiles) {
    sktest::TempDir t;
    ASSERT_EQ(mkdir(((t.path() / "sub").string()).c_str(), 0755), 0);
    ASSERT_EQ(mkdir(((t.path() / "sub/empty").string()).c_str(), 0755), 0);
    write_file((t.path() / "a").string(), 5000);
    write_file((t.path() / "sub/b").string(), 100);
    ASSERT_EQ(symlink("/usr", ((t.path() / "sub/usr").string()).c_str()), 0);  // never followed
    int64_t expected = 0;
    for (const char *n : {"a", "sub/b"}) {
        struct stat st;
        ASSERT_EQ(stat(((t.path() / n).string()).c_str(), &st), 0);
        expected += int64_t(st.st_blocks) * 512;
    }
    EXPECT_GT(expected, 0);
    EXPECT_EQ(path_disk_usage(t.path().c_str()), expected);
    EXPECT_EQ(path_disk_usage(((t.path() / "none").string()).c_str()), -1);
}

TEST(UniqueName, NumberedFreeNames) {
    sktest::TempDir t;
    const std::string f = (t.path() / "photo.jpg").string();
    char out[1024];
    EXPECT_EQ(unique_name(f.c_str(), out, sizeof out), 0);
    EXPECT_EQ(out, f);

    write_file(f, 1);
    write_file((t.path() / "photo-01.jpg").string(), 1);
    EXPECT_EQ(unique_name(f.c_str(), out, sizeof out), 1);
    EXPECT_EQ(out, (t.path() / "photo-02.jpg").string());

    const std::string noext = (t.path() / "d.x/README").string();
    ASSERT_EQ(mkdir(((t.path() / "d.x").string()).c_str(), 0755), 0);
    write_file(noext, 1);
    EXPECT_EQ(unique_name(noext.c_str(), out, sizeof out), 1);
    EXPECT_EQ(out, noext + "-01");

    char small[8];
    EXPECT_EQ(unique_name(f.c_str(), small, sizeof small), -1);
    EXPECT_EQ(unique_name(((t.path() / "photo.jpg/x").string()).c_str(), out, sizeof out),
              -1);  // ENOTDIR
    EXPECT_STREQ(out, "");

    EXPECT_EQ(path_move_aside(f.c_str()), 0);
    EXPECT_EQ(access(f.c_str(), F_OK), -1);
    EXPECT_EQ(access(((t.path() / "photo-02.jpg").string()).c_str(), F_OK), 0);
    EXPECT_EQ(path_move_aside(f.c_str()), 0);  // nothing there to move

    const std::string full = (t.path() / "full").string();
    write_file(full, 1);
    for (int i = 1; i <= 99; ++i) {
        char n[32];
        snprintf(n, sizeof n, "full-%02d", i);
        write_file((t.path() / n).string(), 1);
    }
    EXPECT_EQ(unique_name(full.c_str(), out, sizeof out), -1);
    EXPECT_EQ(path_move_aside(full.c_str()), -1);  // could not move: not a success
    EXPECT_EQ(access(full.c_str(), F_OK), 0);
}

}  // namespace
