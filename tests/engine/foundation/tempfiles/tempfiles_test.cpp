#include "engine/foundation/tempfiles/tempfiles.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/membuf/membuf_io.h"
#include "engine/foundation/trace/trace.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Node {
    TempFiles *t = nullptr;
    explicit Node(TempFiles *node) : t(node) {}
    ~Node() { tf_free(&t); }
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;
};

void write_file(const fs::path &p, const std::string &data) {
    std::ofstream(p, std::ios::binary) << data;
}

class TempFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        tf_set_workspace(nullptr);
        clear_engine_errors();
    }
    void TearDown() override { tf_set_workspace(nullptr); }
    std::string base() const { return fs::canonical(dir.path()).string(); }
    sktest::TempDir dir{"sktf"};
};

TEST_F(TempFilesTest, NewRefusesBadNames) {
    Node root(tf_new(nullptr, base().c_str()));
    ASSERT_NE(root.t, nullptr);
    struct Case {
        bool with_parent;
        const char *name;
        int code;
    } cases[] = {
        {false, "relative", 560},
        {true, "/absolute", 560},
        {true, "slash/", 560},
        {false, "/tmp/slash/", 560},
    };
    for (const Case &c : cases) {
        clear_engine_errors();
        Node n(tf_new(c.with_parent ? root.t : nullptr, c.name));
        EXPECT_EQ(n.t, nullptr) << c.name;
        EXPECT_STREQ(engine_errors_string_or_null(), ("[" + std::to_string(c.code) + "]").c_str())
            << c.name;
    }
    Node slash(tf_new(nullptr, "/"));
    ASSERT_NE(slash.t, nullptr);
    EXPECT_STREQ(slash.t->path, "/");
}

TEST_F(TempFilesTest, NewMakesNestedResolvedFolders) {
    fs::create_directory(dir.path() / "real");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    Node root(tf_new(nullptr, (base() + "/link").c_str()));
    ASSERT_NE(root.t, nullptr);
    // The link is resolved: no path handed out ever names it.
    EXPECT_EQ(std::string(root.t->path), base() + "/real");
    EXPECT_EQ(tf_workspace(), root.t);

    Node child(tf_new(root.t, "Scan.01/HFS+.0/deep"));
    ASSERT_NE(child.t, nullptr);
    EXPECT_TRUE(fs::is_directory(dir.path() / "real/Scan.01/HFS+.0/deep"));
    EXPECT_EQ(std::string(child.t->path), base() + "/real/Scan.01/HFS+.0/deep");
    EXPECT_EQ(tf_root(child.t), root.t);
    EXPECT_STREQ(tf_root_path(child.t), root.t->path);
    EXPECT_STREQ(tf_root_path(nullptr), "");

    MemBuf *p = tf_path(child.t, "keys");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p->data, size_t(p->count)), base() + "/real/Scan.01/HFS+.0/deep/keys");
    membuf_free(p);
    p = tf_numbered_path(child.t, 3);
    EXPECT_EQ(std::string(p->data, size_t(p->count)), base() + "/real/Scan.01/HFS+.0/deep/3");
    membuf_free(p);
    EXPECT_EQ(tf_path(nullptr, "x"), nullptr);
}

TEST_F(TempFilesTest, PathLengthLimit) {
    Node root(tf_new(nullptr, base().c_str()));
    ASSERT_NE(root.t, nullptr);
    const size_t room = 1023 - strlen(root.t->path) - 1;  // name length for a 1023-character path
    auto name_of = [](size_t n) {
        std::string s;
        while (s.size() < n) {
            size_t part = std::min<size_t>(200, n - s.size());
            s += std::string(part, 'a');
            if (s.size() < n) s += (s.size() + 1 < n) ? "/" : "b";
        }
        return s;
    };
    std::string fits = name_of(room), over = name_of(room + 1);
    ASSERT_EQ(fits.size(), room);
    Node ok(tf_new(root.t, fits.c_str()));
    ASSERT_NE(ok.t, nullptr);
    EXPECT_EQ(strlen(ok.t->path), 1023u);
    clear_engine_errors();
    Node too_long(tf_new(root.t, over.c_str()));
    EXPECT_EQ(too_long.t, nullptr);
    EXPECT_STREQ(engine_errors_string_or_null(), "[561]");
}

TEST_F(TempFilesTest, LongPathsFailInsteadOfNamingAnotherFile) {
    Node root(tf_new(nullptr, base().c_str()));
    ASSERT_NE(root.t, nullptr);
    char buf[1024];
    const size_t size = strlen(root.t->path) + 1 + 4;
    // Cut to size-1 the path would name "keep", which exists.
    write_file(dir.path() / "kee", "x");
    EXPECT_EQ(tf_path_into(root.t, "keep", buf, size), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(tf_path_into(root.t, "kee", buf, size), 0);
    EXPECT_EQ(std::string(buf), base() + "/kee");

    std::string name = "kee" + std::string(1100, 'p');
    EXPECT_EQ(tf_unlink(root.t, name.c_str()), -1);
    EXPECT_EQ(tf_open(root.t, name.c_str(), "r", FILE_TYPE_STDIO), nullptr);
    EXPECT_EQ(tf_touch(root.t, name.c_str()), -1);
    EXPECT_EQ(tf_copy(root.t, "kee", root.t, name.c_str()), -1);
    EXPECT_TRUE(fs::exists(dir.path() / "kee"));
}

TEST_F(TempFilesTest, WorkspaceRootFollowsFirstRoot) {
    TempFiles *a = tf_new(nullptr, base().c_str());
    TempFiles *b = tf_new(nullptr, base().c_str());
    EXPECT_EQ(tf_workspace(), a);
    tf_free(&b);
    EXPECT_EQ(tf_workspace(), a);
    tf_free(&a);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(tf_workspace(), nullptr);
    Node c(tf_new(nullptr, base().c_str()));
    EXPECT_EQ(tf_workspace(), c.t);
}

TEST_F(TempFilesTest, SetLocation) {
    Node root(tf_new(nullptr, base().c_str()));
    Node child(tf_new(root.t, "child"));
    fs::create_directory(dir.path() / "moved");
    struct Case {
        TempFiles *node;
        const char *path;
        int rc;
        const char *code;
    } cases[] = {
        {root.t, "relative", -1, "[563]"},
        {child.t, "/tmp", -1, "[563]"},
        {root.t, "/nonexistent/skarvel", -1, "[564]"},
    };
    for (const Case &c : cases) {
        clear_engine_errors();
        EXPECT_EQ(ws_set_location(c.node, c.path), c.rc) << c.path;
        EXPECT_STREQ(engine_errors_string_or_null(), c.code) << c.path;
    }
    EXPECT_EQ(std::string(root.t->path), base());
    EXPECT_EQ(ws_set_location(root.t, (base() + "/moved/.").c_str()), 0);
    EXPECT_EQ(std::string(root.t->path), base() + "/moved");
}

TEST_F(TempFilesTest, FileOperations) {
    Node root(tf_new(nullptr, base().c_str()));
    Node sub(tf_new(root.t, "sub"));
    ASSERT_NE(sub.t, nullptr);

    EXPECT_EQ(tf_touch(sub.t, "a"), 0);
    EXPECT_TRUE(fs::exists(dir.path() / "sub/a"));
    write_file(dir.path() / "sub/a", "hello");
    EXPECT_EQ(tf_touch(sub.t, "a"), 0);
    EXPECT_EQ(tf_file_size(sub.t, "a"), 5);
    EXPECT_EQ(tf_file_size(sub.t, "missing"), 0);
    EXPECT_EQ(tf_file_size(nullptr, "a"), 0);
    EXPECT_EQ(tf_touch(sub.t, "nofolder/a"), -1);

    for (MemBuf *m : {tf_read_file(sub.t, "a"), tf_read_file_unpooled(sub.t, "a")}) {
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(std::string(m->data, size_t(m->count)), "hello");
        membuf_free(m);
    }
    EXPECT_EQ(tf_read_file(sub.t, "missing"), nullptr);
    EXPECT_EQ(tf_read_file_unpooled(nullptr, "a"), nullptr);

    EXPECT_EQ(tf_rename(sub.t, "a", "b"), 0);
    EXPECT_EQ(tf_rename_numbered(sub.t, 2, "c"), -1);
    File *f = tf_open_numbered(sub.t, 2, "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, FILE_TYPE_STDIO);
    file_free(&f);
    EXPECT_EQ(tf_rename_numbered(sub.t, 2, "c"), 0);
    EXPECT_TRUE(fs::exists(dir.path() / "sub/c"));

    // Never the folder itself.
    EXPECT_EQ(tf_unlink(sub.t, ""), -1);
    EXPECT_EQ(tf_unlink(sub.t, nullptr), -1);
    EXPECT_TRUE(fs::is_directory(dir.path() / "sub"));
    EXPECT_EQ(tf_unlink(sub.t, "b"), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "sub/b"));
    EXPECT_EQ(tf_unlink(nullptr, "c"), -1);
    write_file(dir.path() / "sub/4", "");
    EXPECT_EQ(tf_unlink_numbered(sub.t, 4), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "sub/4"));
}

TEST_F(TempFilesTest, CopyReportsEveryFailure) {
    Node root(tf_new(nullptr, base().c_str()));
    Node other(tf_new(root.t, "other"));
    std::string data;
    for (int i = 0; i < 100000; i++) data += char('a' + i % 26);
    write_file(dir.path() / "src", data);
    fs::create_directory(dir.path() / "folder");

    const int32_t saved = get_copy_size();
    set_copy_size(4096);  // many pieces
    EXPECT_EQ(tf_copy(root.t, "src", other.t, "dst"), 0);
    EXPECT_EQ(sktest::read_file(dir.path() / "other/dst"), data);

    EXPECT_EQ(tf_copy(root.t, "src", nullptr, "dst"), -1);
    EXPECT_EQ(tf_copy(nullptr, "src", other.t, "dst"), -1);
    EXPECT_EQ(tf_copy(root.t, "missing", other.t, "dst2"), -1);
    EXPECT_EQ(tf_copy(root.t, "src", other.t, "nofolder/dst"), -1);
    // A folder opens as a stream but every read fails: never a complete copy.
    EXPECT_EQ(tf_copy(root.t, "folder", other.t, "dst3"), -34);
    // Onto itself, by name or through a link: refused, the source whole.
    fs::create_symlink(dir.path() / "src", dir.path() / "other/to-src");
    EXPECT_EQ(tf_copy(root.t, "src", root.t, "src"), -1);
    EXPECT_EQ(tf_copy(root.t, "src", other.t, "to-src"), -1);
    EXPECT_EQ(sktest::read_file(dir.path() / "src"), data);
    set_copy_size(saved);
}


// A link planted at a name the engine touches or writes is refused, and the
// file it points at stays as it was; a new workspace root is private.
TEST_F(TempFilesTest, PlantedLinksAreNeitherTouchedNorWritten) {
    const fs::path fresh = dir.path() / "fresh";
    Node root(tf_new(nullptr, (base() + "/fresh").c_str()));
    ASSERT_NE(root.t, nullptr);
    struct stat sb;
    ASSERT_EQ(stat(fresh.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0700u);
    // A root that existed keeps its mode.
    fs::create_directory(dir.path() / "kept");
    chmod((dir.path() / "kept").c_str(), 0751);
    Node kept(tf_new(nullptr, (base() + "/kept").c_str()));
    ASSERT_EQ(stat((dir.path() / "kept").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0751u);

    const fs::path victim = dir.path() / "victim";
    write_file(victim, "precious");
    chmod(victim.c_str(), 0644);
    fs::create_symlink(victim, fresh / "touched");
    fs::create_symlink(victim, fresh / "written");
    EXPECT_EQ(tf_touch(root.t, "touched"), -1);
    MemBuf *m = membuf_new();
    membuf_append(m, "evil", 4);
    EXPECT_EQ(membuf_write_file(m, (fresh / "written").c_str(), 0666), -1);
    membuf_free(m);
    EXPECT_EQ(sktest::read_file(victim), "precious");
    ASSERT_EQ(stat(victim.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0644u);
}

}  // namespace
