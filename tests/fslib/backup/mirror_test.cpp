// Whole trees mirrored as root between an ext4 volume and a tmpfs, in both
// directions: what the mirror holds afterwards, and what later runs change.
#include <sys/stat.h>

#include "tests/fslib/backup/harness.h"

namespace {

using bktest::q;
using bktest::Report;
using bktest::run;
using bktest::sh;

struct Direction {
  const char* name;
  bool sourceOnTmpfs;
};

class MirrorTree : public testing::TestWithParam<Direction> {
 protected:
  void SetUp() override {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for mounts, owners and the immutable flag";
    ASSERT_TRUE(dir_.ok());
    base_ = dir_.path().string();
    const std::string image = base_ + "/ext4.img", ext4 = base_ + "/ext4", tmpfs = base_ + "/tmpfs";
    ASSERT_EQ(run("truncate -s 64M " + q(image) + " && mkfs.ext4 -q -F " + q(image) + " && mkdir " + q(ext4) + " " +
                  q(tmpfs)),
              0);
    loop_ = std::make_unique<sktest::LoopDevice>(image);
    if (!loop_->ok()) GTEST_SKIP() << "no free loop device";
    ext4Mount_ = std::make_unique<sktest::Mount>(loop_->path(), ext4);
    ASSERT_TRUE(ext4Mount_->ok());
    ASSERT_EQ(run("mount -t tmpfs -o size=64m skarvel-test " + q(tmpfs)), 0);
    mounts_.push_back(tmpfs);
    const bool onTmpfs = GetParam().sourceOnTmpfs;
    src_ = (onTmpfs ? tmpfs : ext4) + "/data";
    store_ = onTmpfs ? ext4 : tmpfs;
    reports_ = base_ + "/reports";
    ASSERT_EQ(run("mkdir -p " + q(store_ + "/lost+found")), 0);
  }
  void TearDown() override {
    if (!base_.empty()) run("chattr -R -i " + q(base_ + "/ext4") + " " + q(base_ + "/tmpfs"));
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) sktest::unmount_dir(*it);
  }

  // The tree: folders, an empty one, files with owners, modes, dates, a
  // user xattr and an ACL, two hard links, a fifo, a link, an immutable
  // file, a package, and a tmpfs mounted inside that a keep pattern names.
  void makeTree() {
    ASSERT_EQ(run("mkdir -p " + q(src_) + " && cd " + q(src_) +
                  " && mkdir -p dir/sub emptydir Thing.app/Contents mnt"
                  " && printf one > dir/file1 && head -c 300000 /dev/urandom > dir/big"
                  " && printf hard > dir/h1 && ln dir/h1 dir/sub/h2 && mkfifo dir/fifo && ln -s file1 dir/link"
                  " && setfattr -n user.color -v blue dir/file1 && setfacl -m u:nobody:r dir/file1"
                  " && chown 65534:65534 dir/big && chmod 0640 dir/big"
                  " && touch -d '2001-02-03 04:05:06.123456789' dir/file1"
                  " && printf app > Thing.app/Contents/Info && printf lock > dir/locked && chattr +i dir/locked"),
              0);
    ASSERT_EQ(
        run("mount -t tmpfs -o size=1m skarvel-test " + q(src_ + "/mnt") + " && echo m > " + q(src_ + "/mnt/inside")),
        0);
    mounts_.push_back(src_ + "/mnt");
    // A file named like the temporary of another file's safe copy.
    ASSERT_EQ(run("printf precious > " + q(src_ + "/dir/_t" + std::to_string(inode(src_ + "/dir/file1")))), 0);
    // A hard-link file left by an interrupted run, its inode number reused.
    ASSERT_EQ(
        run("printf STALE > " + q(store_ + "/.com.quorbitlabs.tmp.iNode" + std::to_string(inode(src_ + "/dir/h1")))),
        0);
  }

  static uint64_t inode(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  // Types, modes, owners, sizes, nanosecond times, link counts, xattrs,
  // ACLs and the immutable flag of every entry but the store's own.
  static std::string describeTree(const std::string& root) {
    const std::string entries =
        "find . \\( -path ./lost+found -o -path ./mnt \\) -prune -o ! -name .com.quorbitlabs.backup -print | sort";
    return sh("cd " + q(root) + " && " + entries +
              " | while read -r p; do"
              "  if [ -d \"$p\" ] && [ ! -L \"$p\" ]; then find \"$p\" -maxdepth 0 -printf '%p|d|%m|%U|%G|%T@\\n';"
              "  else find \"$p\" -maxdepth 0 -printf '%p|%y|%m|%U|%G|%s|%T@|%n|%l\\n'; fi;"
              "  getfattr -h -d -m - \"$p\" 2>/dev/null;"
              "  [ -L \"$p\" ] || getfacl -P -c \"$p\" 2>/dev/null;"
              "  if [ ! -L \"$p\" ] && { [ -f \"$p\" ] || [ -d \"$p\" ]; }; then"
              "    lsattr -d \"$p\" | awk '{print ($1 ~ /i/) ? \"immutable\" : \"-\"}'; fi;"
              " done");
  }

  std::vector<Report> mirror(const bktest::RunOptions& o = {}) {
    return bktest::mirror(reports_, {src_}, {store_}, o,
                          [](VX::BackupSet& set) { set.addKeep(quorbit::u8string("mnt")); });
  }
  bool isEntry(const Report& r) const { return !r.item.empty() && r.item != src_; }

  sktest::TempDir dir_{"skbkmr"};
  std::unique_ptr<sktest::LoopDevice> loop_;
  std::unique_ptr<sktest::Mount> ext4Mount_;
  std::vector<std::string> mounts_;
  std::string base_, src_, store_, reports_;
};

TEST_P(MirrorTree, MirrorsThenUpdatesDeletesAndDryRuns) {
  makeTree();
  const std::string ti = std::to_string(inode(src_ + "/dir/file1"));

  // 1. Into an empty store.
  auto first = mirror();
  EXPECT_EQ(first.back().code, -99998) << bktest::describe(first);
  for (auto& r : first) EXPECT_FALSE(r.error && r.code > 0) << bktest::describe(first);
  // diff cannot compare fifos; describeTree covers the fifo.
  const std::string diff =
      "diff -r --no-dereference -x lost+found -x mnt -x fifo -x .com.quorbitlabs.backup " + q(src_) + " " + q(store_);
  EXPECT_EQ(run(diff), 0) << sh(diff);
  EXPECT_EQ(describeTree(store_), describeTree(src_));
  EXPECT_EQ(inode(store_ + "/dir/h1"), inode(store_ + "/dir/sub/h2"));
  EXPECT_NE(inode(store_ + "/dir/h1"), 0u);
  EXPECT_EQ(sktest::read_file(store_ + "/dir/h1"), "hard");
  EXPECT_EQ(sktest::read_file(store_ + "/dir/_t" + ti), "precious");
  EXPECT_EQ(sktest::read_file(store_ + "/dir/file1"), "one");
  EXPECT_EQ(run("test -p " + q(store_ + "/dir/fifo")), 0);
  EXPECT_EQ(run("test -f " + q(store_ + "/.com.quorbitlabs.backup")), 0);
  // The mounted volume is left out although the keep pattern names it.
  EXPECT_EQ(run("test -e " + q(store_ + "/mnt")), 1);
  EXPECT_EQ(sh("find " + q(base_) + " -name '.com.quorbitlabs.tmp.*'"), "");

  // 2. Nothing changed: no entry is reported.
  auto second = mirror();
  for (auto& r : second) EXPECT_FALSE(isEntry(r)) << bktest::describe(second);
  EXPECT_EQ(second.back().code, -99998);
  EXPECT_EQ(describeTree(store_), describeTree(src_));

  // 3. With delete: what the source lost goes, the store's own names stay.
  ASSERT_EQ(run("rm " + q(src_ + "/dir/file1") + " && echo s > " + q(store_ + "/stray")), 0);
  bktest::RunOptions del;
  del.deleteMissing = true;
  auto third = mirror(del);
  std::vector<std::string> removed;
  for (auto& r : third)
    if (r.code == 99999) removed.push_back(r.item);
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{store_ + "/dir/file1", store_ + "/stray"})) << bktest::describe(third);
  EXPECT_EQ(run("test -e " + q(store_ + "/dir/file1")), 1);
  EXPECT_EQ(run("test -d " + q(store_ + "/lost+found")), 0);
  EXPECT_EQ(run("test -f " + q(store_ + "/.com.quorbitlabs.backup")), 0);
  EXPECT_EQ(describeTree(store_), describeTree(src_));

  // 4. A dry run with delete set after changes leaves the store as it is.
  ASSERT_EQ(run("cd " + q(src_) + " && echo new > dir/new && printf changed > dir/h1 && rm dir/sub/h2"), 0);
  const std::string snapshot = "cd " + q(store_) +
                               " && find . -printf '%p %y %s %T@ %C@ %m %i %n\\n' | sort"
                               " && find . -type f ! -name locked -exec md5sum {} + | sort";
  const std::string before = sh(snapshot);
  bktest::RunOptions dry = del;
  dry.dryRun = true;
  auto fourth = mirror(dry);
  EXPECT_EQ(sh(snapshot), before);
  double last = -1;
  int entries = 0;
  for (auto& r : fourth) {
    EXPECT_NE(r.code, 99999) << bktest::describe(fourth);
    if (!isEntry(r)) continue;
    ++entries;
    // A value that reaches 100 is shown as 99.9 until the completion.
    EXPECT_GE(std::min(r.value, 99.9), std::min(last, 99.9));
    last = r.value;
  }
  EXPECT_GT(entries, 5);
  EXPECT_GT(last, 50);

  // 5. The changes then reach the store, and the links are kept together.
  auto fifth = mirror(del);
  EXPECT_EQ(sktest::read_file(store_ + "/dir/h1"), "changed");
  EXPECT_EQ(run("test -e " + q(store_ + "/dir/sub/h2")), 1);
  EXPECT_EQ(describeTree(store_), describeTree(src_));
}

TEST_P(MirrorTree, ChangedHardLinksStayOneFile) {
  ASSERT_EQ(run("mkdir -p " + q(src_) + " && cd " + q(src_) + " && printf v1 > a && ln a b"), 0);
  mirror();
  ASSERT_EQ(inode(store_ + "/a"), inode(store_ + "/b"));
  ASSERT_EQ(run("printf version2 > " + q(src_ + "/a")), 0);
  mirror();
  EXPECT_EQ(sktest::read_file(store_ + "/b"), "version2");
  EXPECT_EQ(inode(store_ + "/a"), inode(store_ + "/b"));
  EXPECT_EQ(sh("find " + q(base_) + " -name '.com.quorbitlabs.tmp.*'"), "");
}

INSTANTIATE_TEST_SUITE_P(Volumes, MirrorTree,
                         testing::Values(Direction{"TmpfsToExt4", true}, Direction{"Ext4ToTmpfs", false}),
                         [](const testing::TestParamInfo<Direction>& info) { return std::string(info.param.name); });

// A full destination ends the walk of the source with one report, and the
// file that did not fit is reported with its own error.
TEST(MirrorFull, NoSpaceEndsTheWalk) {
  if (!sktest::have_root()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  sktest::TempDir dir("skbkns");
  ASSERT_TRUE(dir.ok());
  const std::string base = dir.path().string(), src = base + "/src", store = base + "/small";
  ASSERT_EQ(run("mkdir " + q(src) + " " + q(store) + " && mount -t tmpfs -o size=1m skarvel-test " + q(store)), 0);
  ASSERT_EQ(run("cd " + q(src) + " && head -c 3000000 /dev/urandom > big && mkdir d && echo x > d/small"), 0);
  auto reports = bktest::mirror(base + "/reports", {src}, {store});
  sktest::unmount_dir(store);
  int full = 0, failed = 0;
  for (auto& r : reports) {
    if (r.item.empty() && r.code == 28) {
      ++full;
      EXPECT_EQ(r.message, "The destination has no more available storage space.");
      EXPECT_DOUBLE_EQ(r.value, 0);
    }
    if (r.item == src + "/big" && r.code == 28) {
      ++failed;
      EXPECT_EQ(r.message, "Item copy failed.");
    }
  }
  EXPECT_EQ(full, 1) << bktest::describe(reports);
  EXPECT_EQ(failed, 1) << bktest::describe(reports);
  EXPECT_EQ(reports.back().code, -99998);
}

}  // namespace
