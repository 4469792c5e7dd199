// Copy, remove, create and touch on folders made by the test.
#include "fslib/fs/operations.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/fslib/fs/volumes.h"
#include "tests/support/temp_files.h"

namespace {

using namespace VX::FS;
using quorbit::u8string;

u8string raw(const std::string& s) { return u8string(s.begin(), s.end()); }
Item itemAt(const std::string& p) { return Item(raw(p)); }

// Replaces the whole content of an existing file. The temporary stream closes at the end of the
// statement, so the bytes can be read back at once.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// lstat gives a link's own time, not its target's. The struct starts zeroed, so a path that
// doesn't exist yields time zero.
struct timespec mtimeOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mtim;
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Sets access and modification time to the same value. Without the no-follow flag, dating a link
// would change its target instead. A failed assertion leaves this helper, not the test that called
// it.
void setMtime(const std::string& path, time_t sec, long nsec) {
  struct timespec ts[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Each test gets a new fixture object and with it a TempDir of its own, so names such as "src" or
// "tree" can be used again from test to test.
class OperationsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string at(const std::string& rel) const { return dir_.path().string() + "/" + rel; }
  sktest::TempDir dir_{"skops"};
};

TEST_F(OperationsTest, CopyOntoAnExistingFile) {
  writeFile(at("src"), "new data");
  setMtime(at("src"), 1000000000, 123456000);  // dates are kept to the microsecond
  struct Case {
    uint32_t options;
    bool ok;
    std::string data;  // of the destination afterwards
    bool datesCopied;
  };
  // The rows differ by two bits. 0x20 is what lets a copy go onto an existing file, so 7 is
  // refused. 0x01 carries the data, so 0x26, which lacks it, brings over the dates but leaves
  // "old" in place.
  const Case cases[] = {
      {7, false, "old", false},
      {0x27, true, "new data", true},
      {0x26, true, "old", true},  // attributes and security only: the data stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // Rebuilt in each round, since the round before may have changed both content and date. Five
    // seconds after the epoch is far from the source's date, so equal dates can only come from the
    // copy.
    writeFile(at("dst"), "old");
    setMtime(at("dst"), 5, 0);
    std::shared_ptr<VX::Error> err;
    EXPECT_EQ(VX::FS::copy(itemAt(at("src")), itemAt(at("dst")), c.options, &err), c.ok);
    EXPECT_EQ(sktest::read_file(at("dst")), c.data);
    EXPECT_EQ(sameTime(mtimeOf(at("dst")), mtimeOf(at("src"))), c.datesCopied);
    if (c.ok) {
      EXPECT_FALSE(err);
      continue;
    }
    ASSERT_TRUE(err);
    // The error keeps the system's code and names both ends of the copy under their own keys, so a
    // caller can report the paths without having kept them.
    EXPECT_EQ(err->code(), EEXIST);
    EXPECT_EQ(err->domain(), "VX::SYSTEM");
    EXPECT_EQ(err->message().str(), "An item could not be copied due to a system error.");
    EXPECT_EQ(boost::any_cast<u8string>(*err->userInfoValue("vx.fs.copy_source")).str(), at("src"));
    EXPECT_EQ(boost::any_cast<u8string>(*err->userInfoValue("vx.fs.copy_dest")).str(), at("dst"));
  }
  // An error already in the out-parameter is not written over.
  auto earlier = VX::Error::fromErrno(EIO);
  std::shared_ptr<VX::Error> err = earlier;
  // The refusal is still told by the return value. The next line compares pointers, so an equal
  // but new error object would not pass.
  EXPECT_FALSE(VX::FS::copy(itemAt(at("src")), itemAt(at("dst")), 7, &err));
  EXPECT_EQ(err, earlier);
  // A default-made Item is treated as a misuse by the caller: it throws instead of going through
  // the error parameter.
  EXPECT_THROW(VX::FS::copy(Item(), itemAt(at("dst")), 7), std::invalid_argument);
}

TEST_F(OperationsTest, CopyALinkAsALinkOrItsTarget) {
  writeFile(at("target"), "target data");
  // Link and target get different dates, so the date on each copy tells which of the two was read.
  // Both are whole microseconds, which is as fine as copied dates are kept.
  setMtime(at("target"), 1200000000, 5000);
  ASSERT_EQ(symlink("target", at("link").c_str()), 0);
  setMtime(at("link"), 1300000000, 7000);
  ASSERT_TRUE(VX::FS::copy(itemAt(at("link")), itemAt(at("asLink")), 7));
  // readlink writes no terminating zero. The array starts zeroed and one byte is held back, so the
  // result is a proper string for the comparison.
  char buf[64] = {};
  ASSERT_GT(readlink(at("asLink").c_str(), buf, sizeof buf - 1), 0);
  EXPECT_STREQ(buf, "target");
  EXPECT_TRUE(sameTime(mtimeOf(at("asLink")), mtimeOf(at("link"))));

  // 0x47 is the 7 from above plus 0x40, which makes the copy follow the link: the result is a
  // regular file with the target's data and the target's date.
  ASSERT_TRUE(VX::FS::copy(itemAt(at("link")), itemAt(at("asFile")), 0x47));
  struct stat st;
  // lstat rather than stat, because stat would follow a link and report a regular file even if a
  // link had been made.
  ASSERT_EQ(lstat(at("asFile").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(sktest::read_file(at("asFile")), "target data");
  EXPECT_TRUE(sameTime(mtimeOf(at("asFile")), mtimeOf(at("target"))));
  // The link's own target is untouched by either copy.
  EXPECT_EQ(sktest::read_file(at("target")), "target data");
}

TEST_F(OperationsTest, CopyAFileWithItsAttributesAndCompanion) {
  writeFile(at("f"), std::string(300000, 'd'));
  // The companion belongs to "f" by its name, "._" in front of the file's own. The copy must
  // rename it along with the file, so it has to arrive as "._g".
  writeFile(at("._f"), "resource fork");
  // Some file systems refuse user attributes. The result is remembered so that the attribute check
  // is left out there while the rest of the test still runs.
  const bool xattrs = setxattr(at("f").c_str(), "user.note", "hello", 5, 0) == 0;
  ASSERT_TRUE(VX::FS::copy(itemAt(at("f")), itemAt(at("g")), 7));
  EXPECT_EQ(sktest::read_file(at("g")), std::string(300000, 'd'));
  EXPECT_EQ(sktest::read_file(at("._g")), "resource fork");
  if (xattrs) {
    // The stored value is five bytes with no terminating zero. The zeroed buffer supplies it for
    // the string comparison.
    char v[16] = {};
    EXPECT_EQ(getxattr(at("g").c_str(), "user.note", v, sizeof v), 5);
    EXPECT_STREQ(v, "hello");
  }
  // Data only: neither.
  ASSERT_TRUE(VX::FS::copy(itemAt(at("f")), itemAt(at("h")), 1));
  EXPECT_NE(access(at("._h").c_str(), F_OK), 0);
  // Needs no guard like the one above: the call gives -1 both when the attribute is missing and
  // when the file system has no attributes at all.
  EXPECT_EQ(getxattr(at("h").c_str(), "user.note", nullptr, 0), -1);
}

TEST_F(OperationsTest, ATreeWithANameThatIsNotUtf8IsNotCopiedWhole) {
  mkdir(at("tree").c_str(), 0755);
  writeFile(at("tree/good"), "g");
  // The byte 0xff can't occur in UTF-8, yet Linux accepts it in a file name.
  writeFile(at("tree/bad\xff"), "b");
  // 0x1F adds 0x10, which lets a copy go past special files, and must not excuse a bad name. The
  // number becomes part of the destination, "copy15" and then "copy31", so the second copy can't
  // fail merely because the first left something there.
  for (uint32_t options : {0x0Fu, 0x1Fu}) {
    std::shared_ptr<VX::Error> err;
    EXPECT_FALSE(VX::FS::copy(itemAt(at("tree")), itemAt(at("copy" + std::to_string(options))), options, &err));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code(), EILSEQ);
  }
}

// Calls the callback directly, with no copy running, so each combination can be tried by itself.
// The folder only supplies real entries for it to examine.
TEST(CopyStatus, TheRuleGoesPastSpecialFilesOnly) {
  sktest::TempDir dir;
  const std::string d = dir.path().string();
  writeFile(d + "/file", "x");
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((d + "/dir").c_str(), 0700), 0);
  ASSERT_EQ(symlink("file", (d + "/link").c_str()), 0);
  struct Case {
    int what, stage;
    std::string source;
    uint32_t options;
    int answer;
  };
  // The source's type matters when what is 1, stage is 3 and 0x10 is set: a fifo or a path that is
  // gone lets the copy continue, while a file, folder or link ends it. The other rows change one
  // of these at a time. Without 0x10, or with what 2, even the fifo ends the copy, and stage 1
  // continues with no options.
  const Case cases[] = {
      {1, 3, d + "/fifo", 0x10, kCopyContinue}, {1, 3, d + "/gone", 0x10, kCopyContinue},
      {1, 3, d + "/file", 0x10, kCopyQuit},     {1, 3, d + "/dir", 0x10, kCopyQuit},
      {1, 3, d + "/link", 0x10, kCopyQuit},     {1, 3, d + "/fifo", 0, kCopyQuit},
      {2, 3, d + "/fifo", 0x10, kCopyQuit},     {1, 1, d + "/file", 0, kCopyContinue},
      {1, 3, d + "/bad\xff", 0x10, kCopyQuit},
  };
  // Capture has to start before the loop, since the last row prints. Comparing the whole output
  // afterwards also shows that the other eight rows print nothing.
  testing::internal::CaptureStdout();
  for (const Case& c : cases)
    EXPECT_EQ(copyStatusCallback(c.what, c.stage, c.source.c_str(), "", c.options), c.answer) << c.source;
  // The file that could not be examined is reported, not passed over silently.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Exception @ 1301: path is not UTF-8\n");
}

TEST_F(OperationsTest, RemoveUnderAPredicate) {
  // Folders are listed parents first because mkdir makes one level at a time. The file to be
  // denied lies three levels down, so the effect on the folders above it can be seen.
  auto make = [&] {
    for (const char* d : {"t", "t/a", "t/a/b", "t/c"}) mkdir(at(d).c_str(), 0755);
    for (const char* f : {"t/x", "t/._x", "t/a/y", "t/a/b/deny", "t/a/b/z", "t/c/w"}) writeFile(at(f), f);
  };
  make();
  std::shared_ptr<VX::Error> err;
  // Judges by the last part of the path, so the folders above the denied file are allowed and any
  // that stay do so because they aren't empty.
  auto denyOne = [](const Item& i) { return lastPathComponent(i->path()).str() != "deny"; };
  EXPECT_FALSE(VX::FS::remove(itemAt(at("t")), denyOne, &err));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code(), -4);
  EXPECT_EQ(err->message().str(), "Item predicate denied operation.");
  EXPECT_EQ(err->cause()->message().str(), at("t/a/b/deny"));
  // The item's path travels in the cause of the returned error. The general error that
  // predicateDeniedError() gives must stay without user info, even after a denial has been
  // reported.
  EXPECT_TRUE(predicateDeniedError()->userInfo().empty());
  struct Left {
    const char* path;
    bool present;
  };
  // A denial doesn't stop the walk: the siblings "z" and "y" and the whole of "t/c" are gone. What
  // remains is the denied file and the chain of folders that leads to it.
  for (const Left& l : {Left{"t", true}, Left{"t/a", true}, Left{"t/a/b", true}, Left{"t/a/b/deny", true},
                        Left{"t/a/b/z", false}, Left{"t/a/y", false}, Left{"t/c", false}, Left{"t/x", false},
                        Left{"t/._x", false}})
    EXPECT_EQ(access(at(l.path).c_str(), F_OK) == 0, l.present) << l.path;

  // A denied root: nothing is touched.
  writeFile(at("t/new"), "n");
  // err still holds the first denial here, and the next line expects the new one. Unlike copy,
  // remove replaces an error that is already there.
  EXPECT_FALSE(VX::FS::remove(itemAt(at("t")), [](const Item&) { return false; }, &err));
  EXPECT_EQ(err->cause()->message().str(), at("t"));
  EXPECT_EQ(access(at("t/new").c_str(), F_OK), 0);

  // Two denials in two calls: each error names its own item.
  std::shared_ptr<VX::Error> e1, e2;
  EXPECT_FALSE(VX::FS::remove(itemAt(at("t/new")), [](const Item&) { return false; }, &e1));
  EXPECT_FALSE(VX::FS::remove(itemAt(at("t/a/b/deny")), [](const Item&) { return false; }, &e2));
  EXPECT_NE(e1, e2);
  EXPECT_EQ(e1->cause()->message().str(), at("t/new"));
  EXPECT_EQ(e2->cause()->message().str(), at("t/a/b/deny"));

  // A file takes its companion with it; a companion alone goes by itself.
  writeFile(at("t/doc"), "d");
  writeFile(at("t/._doc"), "fork");
  writeFile(at("t/._orphan"), "fork");
  // An empty predicate allows everything.
  EXPECT_TRUE(VX::FS::remove(itemAt(at("t/doc")), {}, &err));
  EXPECT_NE(access(at("t/._doc").c_str(), F_OK), 0);
  EXPECT_TRUE(VX::FS::remove(itemAt(at("t/._orphan")), {}, &err));
  EXPECT_NE(access(at("t/._orphan").c_str(), F_OK), 0);

  // Missing items are gone already; everything else goes without a predicate.
  err.reset();
  // Here even the parent folder is missing, while in the next call only the last name is. Both
  // count as success.
  EXPECT_TRUE(VX::FS::remove(itemAt(at("nothing/here")), {}, &err));
  EXPECT_TRUE(VX::FS::remove(itemAt(at("t/nothing")), {}, &err));
  EXPECT_FALSE(err);
  // Takes the once denied file along too, because no predicate stands in the way this time.
  EXPECT_TRUE(VX::FS::remove(itemAt(at("t")), {}, &err));
  EXPECT_NE(access(at("t").c_str(), F_OK), 0);
}

TEST_F(OperationsTest, RemoveRetriesOnceForEntriesThatArriveMeanwhile) {
  struct Case {
    int arrivals;  // files made while the children are removed
    bool ok;
  };
  // With one arrival, the first pass removes "first" while "late0" appears, the folder isn't
  // empty, and the second pass clears it. With 1000, removing "late0" brings "late1", so the
  // folder is still not empty after the retry and the call gives up.
  for (const Case& c : {Case{1, true}, Case{1000, false}}) {
    SCOPED_TRACE(c.arrivals);
    mkdir(at("f").c_str(), 0755);
    writeFile(at("f/first"), "x");
    int made = 0;
    const std::string folder = at("f");
    // The predicate is asked just before an item goes, which makes it a handy place to create a
    // file in the middle of a removal. The folder itself is left out, so only questions about its
    // children cause arrivals.
    auto arriving = [&](const Item& i) {
      if (i->path().str() != folder && made < c.arrivals) writeFile(folder + "/late" + std::to_string(made++), "l");
      return true;
    };
    std::shared_ptr<VX::Error> err;
    EXPECT_EQ(VX::FS::remove(itemAt(folder), arriving, &err), c.ok);
    if (c.ok) {
      EXPECT_NE(access(folder.c_str(), F_OK), 0);
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code(), ENOTEMPTY);
    EXPECT_EQ(err->message().str(), "A folder could not be removed due to a system error. (It may not be empty.)");
    EXPECT_EQ(err->cause()->message().str(), folder);
    // One arrival in the first pass and one in the second. A third pass would have made it 3, so
    // this pins the number of retries to one.
    EXPECT_EQ(made, 2);
    // Without the arriving predicate no new files turn up, so the leftovers and the folder can go.
    VX::FS::remove(itemAt(folder), {});
  }
}

TEST_F(OperationsTest, CreateFolder) {
  writeFile(at("file"), "x");
  mkdir(at("exists").c_str(), 0755);
  struct Case {
    std::string path;
    bool parents;
    bool ok;
    int code;
  };
  // The second argument does two things: it makes missing parents, as for "new/a/b", and it
  // accepts a folder that already exists. Without it "exists" gives EEXIST and "none/a" gives
  // ENOENT. A parent that is a regular file is reported as EACCES, though mkdir itself would say
  // ENOTDIR.
  const Case cases[] = {
      {at("file/a/b/c"), true, false, EACCES}, {at("exists"), false, false, EEXIST},
      {at("exists"), true, true, 0},           {at("new/a/b"), true, true, 0},
      {at("none/a"), false, false, ENOENT},    {at("single"), false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::shared_ptr<VX::Error> err;
    EXPECT_EQ(createFolder(itemAt(c.path), c.parents, emptyValues(), &err), c.ok);
    if (c.ok) {
      struct stat st;
      EXPECT_TRUE(stat(c.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code(), c.code);
    EXPECT_EQ(err->message().str(), "The folder could not be created due to a system error.");
    // The error names the path that was asked for, not the parent at which the work stopped: for
    // the first row that is the full "file/a/b/c".
    EXPECT_EQ(err->cause()->message().str(), c.path);
  }
  // With properties: set, and a stale error is emptied.
  const Time t{std::chrono::microseconds(1234567000000)};
  // The stale error must be gone after a success. copy treats the same parameter differently and
  // leaves an earlier error in place.
  auto err = VX::Error::fromErrno(EIO);
  ASSERT_TRUE(createFolder(itemAt(at("dated")), false, {{property_id::content_modification_date, boost::any(t)}}, &err));
  EXPECT_FALSE(err);
  EXPECT_EQ(mtimeOf(at("dated")).tv_sec, 1234567);
}

TEST_F(OperationsTest, TouchItemKeepsDataAndNeverFollowsALink) {
  writeFile(at("marker"), "keep");
  EXPECT_EQ(VX::touchItem(itemAt(at("marker"))), 0);
  EXPECT_EQ(sktest::read_file(at("marker")), "keep");
  EXPECT_EQ(VX::touchItem(itemAt(at("fresh"))), 0);
  struct stat st;
  ASSERT_EQ(stat(at("fresh").c_str(), &st), 0);
  // A new marker belongs to the effective user, which matters when that differs from the real one.
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_size, 0);
  // Cleared so that the ENOENT below is known to come from this call and not from an earlier one.
  errno = 0;
  EXPECT_EQ(VX::touchItem(itemAt(at("missing/marker"))), -1);
  EXPECT_EQ(errno, ENOENT);

  // A planted link: neither its target nor a missing target is made or changed.
  writeFile(at("victim"), "victim");
  // An old date, so that even a touch which changes nothing but the time would be noticed on the
  // target.
  setMtime(at("victim"), 1000, 0);
  ASSERT_EQ(symlink(at("victim").c_str(), at("planted").c_str()), 0);
  // Opening this name in the ordinary way with creation allowed would make the missing target. The
  // last access check shows that it didn't appear.
  ASSERT_EQ(symlink(at("would-be-made").c_str(), at("dangling").c_str()), 0);
  EXPECT_EQ(VX::touchItem(itemAt(at("planted"))), -1);
  EXPECT_EQ(VX::touchItem(itemAt(at("dangling"))), -1);
  EXPECT_EQ(sktest::read_file(at("victim")), "victim");
  EXPECT_EQ(mtimeOf(at("victim")).tv_sec, 1000);
  EXPECT_NE(access(at("would-be-made").c_str(), F_OK), 0);
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  // A fifo is refused like the links. The call also has to return: a plain open for writing would
  // wait here for a reader that doesn't come.
  EXPECT_EQ(VX::touchItem(itemAt(at("fifo"))), -1);
}

TEST_F(OperationsTest, CoordinatedCopy) {
  // This function returns the error number itself, 0 for success, rather than a flag and an error
  // object.
  EXPECT_EQ(coordinatedCopy(itemAt(at("missing")), itemAt(at("dst"))), ENOENT);
  mkdir(at("tree").c_str(), 0755);
  writeFile(at("tree/a"), "a");
  setMtime(at("tree/a"), 777, 0);
  // The folder is dated after the file was made in it, since a new entry moves the folder's own
  // date. The copy has to respect the same order to arrive with 888.
  setMtime(at("tree"), 888, 0);
  EXPECT_EQ(coordinatedCopy(itemAt(at("tree")), itemAt(at("copy"))), 0);
  EXPECT_EQ(sktest::read_file(at("copy/a")), "a");
  EXPECT_EQ(mtimeOf(at("copy/a")).tv_sec, 777);
  EXPECT_EQ(mtimeOf(at("copy")).tv_sec, 888);
  // Again onto the copy: replaced, not refused.
  writeFile(at("tree/a"), "changed");
  // A plain copy with 7 refuses an existing destination. This one must replace it, and the changed
  // content proves that the second run wrote the data.
  EXPECT_EQ(coordinatedCopy(itemAt(at("tree")), itemAt(at("copy"))), 0);
  EXPECT_EQ(sktest::read_file(at("copy/a")), "changed");
}

// ---- as root, on a real ext4 volume ----

class CopyVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root";
    if (!vol_.ok()) GTEST_SKIP() << "no loop device or mount";
  }
  std::string at(const std::string& rel) const { return vol_.root() + "/" + rel; }
  // What the tools say about a tree, with the tree's own name taken out.
  std::string describe(const std::string& tree) {
    const std::string cd = "cd '" + tree + "' && ";
    return sktest::run_output(cd + "getfattr -R -h -d -m - . 2>/dev/null") + "\n" +
           sktest::run_output(cd + "getfacl -R -P -p . 2>/dev/null") + "\n" +
           sktest::run_output(cd + "lsattr -R -a . 2>/dev/null | grep -v ' \\./\\.\\.*$' | sort") + "\n" +
           sktest::run_output(cd + "find . -printf '%p %y %U %G %m %T@ %l\\n' | sort");
  }
  fstest::Volumes vol_;
};

TEST_F(CopyVolumeTest, ATreeCopiedWholeEqualsItsSource) {
  const std::string s = at("src");
  ASSERT_EQ(sktest::run_quiet("mkdir -p '" + s + "/dir/sub' '" + s + "/acl'"), 0);
  writeFile(s + "/plain", std::string(100000, 'p'));
  writeFile(s + "/._plain", "fork");
  writeFile(s + "/dir/owned", "o");
  writeFile(s + "/dir/sub/setuid", "s");
  writeFile(s + "/locked", "l");
  writeFile(s + "/appending", "a");
  writeFile(s + "/acl/file", "f");
  ASSERT_EQ(symlink("plain", (s + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((s + "/fifo").c_str(), 0640), 0);
  ASSERT_EQ(mknod((s + "/device").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
  // The order matters. Flags come after content, owners and attributes, because an immutable or
  // append-only file refuses later changes. The folders "dir" and "src" are dated last, since
  // making entries inside them would move their dates again.
  const std::vector<std::string> setup = {
      "setfattr -n user.note -v hello '" + s + "/plain'",
      "setfattr -n trusted.secret -v root-only '" + s + "/dir'",
      "setfattr -n user.folder -v yes '" + s + "/dir/sub'",
      "chown 1234:4321 '" + s + "/dir/owned'",
      "chown -h 77:88 '" + s + "/link'",
      "chmod 4755 '" + s + "/dir/sub/setuid'",
      "chmod 0705 '" + s + "/dir'",
      "setfacl -m u:1234:rw,g:99:r '" + s + "/acl/file'",
      "setfacl -d -m u:1234:rwx '" + s + "/acl'",
      "touch -h -d '2001-02-03 04:05:06.123456789' '" + s + "/link'",
      "touch -d '1999-12-31 23:59:59.5' '" + s + "/plain' '" + s + "/dir/sub' '" + s + "/fifo'",
      "chattr +d '" + s + "/dir'",
      "chattr +a '" + s + "/appending'",
      "chattr +i '" + s + "/locked'",
      "touch -d '2010-01-01' '" + s + "/dir' '" + s + "'",
  };
  // Stops at the first command that fails and prints it, so a missing tool or feature is not
  // mistaken for a bad copy.
  for (const auto& cmd : setup) ASSERT_EQ(sktest::run_quiet(cmd), 0) << cmd;
  std::shared_ptr<VX::Error> err;
  // 0x0F is the 7 used for single items plus 0x08, which the tree copies in these tests all carry.
  ASSERT_TRUE(VX::FS::copy(itemAt(s), itemAt(at("dst")), 0x0F, &err)) << (err ? err->message().str() : "");
  const std::string before = describe(s), after = describe(at("dst"));
  EXPECT_EQ(before, after);
  // The description really holds what was set up.
  for (const char* part : {"trusted.secret", "user.note", "./dir/sub/setuid f 0 0 4755", "./link l 77 88",
                           "./dir/owned f 1234 4321", "./device c", "./fifo p", "./._plain f", "946684799.5"})
    EXPECT_NE(before.find(part), std::string::npos) << part;
  for (const char* line : {"./locked", "./appending", "./dir"}) {
    // Looks for the lsattr line, which ends with the path after a space. The lines from find begin
    // with the path, so they can't match. The flags are the text between the previous newline and
    // that space: with the newline at 10 and the space at 33, they start at 11 and are 22 long.
    const size_t end = before.find(std::string(" ") + line + "\n");
    ASSERT_NE(end, std::string::npos) << line;
    const std::string flags = before.substr(before.rfind('\n', end) + 1, end - before.rfind('\n', end) - 1);
    EXPECT_NE(flags.find_first_of("iad"), std::string::npos) << line << ": " << flags;
  }
  EXPECT_NE(before.find("user:1234:rw-"), std::string::npos);
  EXPECT_NE(before.find("default:user:1234:rwx"), std::string::npos);
  // The description holds names, owners, dates and flags but no file contents, so those are
  // compared here.
  EXPECT_EQ(sktest::read_file(at("dst/._plain")), "fork");
  EXPECT_EQ(sktest::read_file(at("dst/plain")), std::string(100000, 'p'));
  // Copying again without replacing refuses; with 0x2F the tree merges.
  EXPECT_FALSE(VX::FS::copy(itemAt(s), itemAt(at("dst")), 0x0F, &err));
  EXPECT_EQ(err->code(), EEXIST);
}

TEST_F(CopyVolumeTest, AUserGoesPastDevicesButStopsAtUnreadableFiles) {
  ASSERT_EQ(sktest::run_quiet("mkdir -p '" + at("withdev") + "' '" + at("withsecret") + "' '" + at("out") + "'"), 0);
  writeFile(at("withdev/file"), "f");
  ASSERT_EQ(mknod(at("withdev/device").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
  writeFile(at("withdev/suid"), "s");
  ASSERT_EQ(chmod(at("withdev/suid").c_str(), 04755), 0);
  writeFile(at("withsecret/file"), "f");
  writeFile(at("withsecret/secret"), "s");
  ASSERT_EQ(chmod(at("withsecret/secret").c_str(), 0600), 0);
  // The user needs a folder to write to. The trees stay root's, so the copy reads files that
  // belong to somebody else.
  ASSERT_EQ(chown(at("out").c_str(), 65534, 65534), 0);
  struct Case {
    const char* tree;
    uint32_t options;
    int expect;  // 0 copied, else the error code
  };
  // Making a device takes a privilege the user lacks, so without 0x10 the copy ends with EPERM,
  // and with it the device is passed over. An unreadable file is a different matter: EACCES ends
  // the copy even with 0x10.
  const Case cases[] = {
      {"withdev", 0x1F, 0},
      {"withdev", 0x0F, EPERM},
      {"withsecret", 0x1F, EACCES},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tree) + " " + std::to_string(c.options));
    // Each row gets a destination of its own, so what an earlier copy left can't cause an EEXIST.
    const std::string dst = at("out/copy" + std::to_string(n++));
    const int got = fstest::asNobody([&] {
      std::shared_ptr<VX::Error> err;
      if (VX::FS::copy(itemAt(at(c.tree)), itemAt(dst), c.options, &err)) return 0;
      // 200 marks a failure that came without an error, a value none of the rows expects.
      return err ? static_cast<int>(err->code()) : 200;
    });
    EXPECT_EQ(got, c.expect);
    if (c.expect == 0) {
      EXPECT_EQ(sktest::read_file(dst + "/file"), "f");
      // Passed over means left out: no empty file takes the device's place.
      EXPECT_NE(access((dst + "/device").c_str(), F_OK), 0);
      // Another's file: the copy is the user's, without its set-id bit.
      struct stat st;
      ASSERT_EQ(stat((dst + "/suid").c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 65534u);
      // 04755 on the source becomes 0755. Kept, the bit would let others run the file with this
      // user's rights instead of root's.
      EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
  }
}

TEST_F(CopyVolumeTest, ALinkPlantedInTheDestinationIsNeverWrittenThrough) {
  ASSERT_EQ(sktest::run_quiet("mkdir -p '" + at("src/sub") + "' '" + at("outside") + "' '" + at("d2/real") + "'"), 0);
  writeFile(at("src/f"), "payload");
  writeFile(at("src/sub/g"), "payload");
  writeFile(at("outside/f"), "victim");
  struct Case {
    const char* name;
    std::string destination;
    std::string link;  // made before the copy, pointing outside
  };
  // If the first link were followed, src/f would land on outside/f. If the second were, "g" would
  // turn up in outside. The listing and the content check below cover both.
  const Case cases[] = {
      {"the destination itself", at("d1"), at("d1")},
      {"a folder inside it", at("d2"), at("d2/sub")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(symlink(at("outside").c_str(), c.link.c_str()), 0);
    std::shared_ptr<VX::Error> err;
    // 0x2F allows merging into an existing destination, so the refusal is due to the link and not
    // to something already being there.
    EXPECT_FALSE(VX::FS::copy(itemAt(at("src")), itemAt(c.destination), 0x2F, &err));
    EXPECT_EQ(sktest::run_output("ls '" + at("outside") + "'"), "f\n");
    EXPECT_EQ(sktest::read_file(at("outside/f")), "victim");
  }
  // A file replaced through 0x27: the link is unlinked, its target kept.
  ASSERT_EQ(symlink(at("outside/f").c_str(), at("d2/real/f").c_str()), 0);
  // Unlike the two cases above, this succeeds: the link is the very item to be replaced, not a
  // folder on the way to it.
  ASSERT_TRUE(VX::FS::copy(itemAt(at("src/f")), itemAt(at("d2/real/f")), 0x27));
  EXPECT_EQ(sktest::read_file(at("d2/real/f")), "payload");
  EXPECT_EQ(sktest::read_file(at("outside/f")), "victim");
  struct stat st;
  // lstat looks at the name itself. With stat, a link that was still there would pass as a regular
  // file.
  ASSERT_EQ(lstat(at("d2/real/f").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

}  // namespace
