// Depth-first walks over folders made by the test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "fslib/fs/directory_iterator.h"
#include "tests/fslib/fs/volumes.h"
#include "tests/support/temp_files.h"

namespace {

using namespace VX::FS;
using quorbit::u8string;

u8string raw(const std::string& s) { return u8string(s.begin(), s.end()); }

struct Step {
  std::string name;  // relative to the root; "+" in front for a revisit
  size_t depth;
};

struct Reported {
  std::string path;
  int64_t code;
  std::string named;  // the path error's message
};

// Every step of a walk, with what the handler was told.
std::vector<Step> walk(const std::string& root, uint32_t options, std::vector<Reported>* reports = nullptr,
                       bool goOn = true) {
  std::vector<Step> steps;
  DirectoryIterator it(Item(raw(root)), options, [&](const u8string& path, std::shared_ptr<VX::Error> e) {
    if (reports) reports->push_back({path.str(), e->code(), e->cause() ? e->cause()->message().str() : ""});
    return goOn;
  });
  bool revisit = false;
  char* real = realpath(root.c_str(), nullptr);
  const std::string prefix = std::string(real ? real : root.c_str()) + "/";
  free(real);
  for (Item item = it.next(&revisit); item; item = it.next(&revisit)) {
    std::string p = item->path().str();
    if (p.compare(0, prefix.size(), prefix) == 0) p = p.substr(prefix.size());
    steps.push_back({(revisit ? "+" : "") + p, it.depth()});
    if (steps.size() > 1000) break;
  }
  EXPECT_FALSE(it.next());
  return steps;
}

std::vector<std::string> names(const std::vector<Step>& steps, bool sorted = true) {
  std::vector<std::string> out;
  for (const auto& s : steps) out.push_back(s.name);
  if (sorted) std::sort(out.begin(), out.end());
  return out;
}

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string at(const std::string& rel) const { return dir_.path().string() + "/" + rel; }
  void file(const std::string& rel) { std::ofstream(at(rel)) << rel; }
  void folder(const std::string& rel) { ASSERT_EQ(mkdir(at(rel).c_str(), 0755), 0) << rel; }
  sktest::TempDir dir_{"skwalk"};
};

TEST_F(WalkTest, WhatTheWalkReturnsByOption) {
  folder("empty");
  folder("ad");
  file("ad/a");
  file("ad/._a");
  folder("ad/._b");
  file("ad/._");
  file("ad/._c");
  folder("tree");
  folder("tree/D");
  file("tree/D/f");
  folder("tree/.hidden");
  file("tree/.hidden/inside");
  folder("tree/Thing.app");
  file("tree/Thing.app/inside");
  struct Case {
    const char* root;
    uint32_t options;
    std::vector<std::string> expect;  // sorted
  };
  const Case cases[] = {
      {"empty", 0, {}},
      {"empty", 8, {}},
      {"ad", 0, {"._", "._b", "._c", "a"}},
      {"ad", 0x20000, {"._", "._a", "._b", "._c", "a"}},
      {"tree", 0, {".hidden", ".hidden/inside", "D", "D/f", "Thing.app", "Thing.app/inside"}},
      {"tree", 1, {".hidden", "D", "Thing.app"}},
      {"tree", 2, {"D", "D/f", "Thing.app", "Thing.app/inside"}},
      {"tree", 0x10000, {".hidden", ".hidden/inside", "D", "D/f"}},
      {"tree", 0x10002, {"D", "D/f"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " options " + std::to_string(c.options));
    EXPECT_EQ(names(walk(at(c.root), c.options)), c.expect);
  }
}

TEST_F(WalkTest, RevisitsComeAfterTheContentsAndDepthsFollowTheStack) {
  folder("R");
  folder("R/D");
  file("R/D/f");
  folder("R/D/E");
  file("R/D/E/g");
  auto steps = walk(at("R"), 8);
  std::vector<std::string> order = names(steps, false);
  // D first, its contents, then D again; E likewise inside D.
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order.front(), "D");
  EXPECT_EQ(order.back(), "+D");
  const auto pos = [&](const std::string& n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
  EXPECT_LT(pos("D/E"), pos("D/E/g"));
  EXPECT_LT(pos("D/E/g"), pos("+D/E"));
  for (const Step& s : steps) {
    const size_t slashes = std::count(s.name.begin(), s.name.end(), '/');
    EXPECT_EQ(s.depth, slashes + 1) << s.name;
  }
  // The simplest form: D, f, D.
  folder("S");
  folder("S/D");
  file("S/D/f");
  EXPECT_EQ(names(walk(at("S"), 8), false), (std::vector<std::string>{"D", "D/f", "+D"}));
}

TEST_F(WalkTest, SkipDescendantsGoesOnWithTheSiblings) {
  folder("R");
  folder("R/A");
  file("R/A/inside");
  folder("R/A/deeper");
  file("R/z");
  for (uint32_t options : {0u, 8u, 1u}) {
    SCOPED_TRACE(options);
    DirectoryIterator it(Item(raw(at("R"))), options);
    std::vector<std::string> seen;
    bool revisit = false;
    for (Item item = it.next(&revisit); item; item = it.next(&revisit)) {
      seen.push_back((revisit ? "+" : "") + lastPathComponent(item->path()).str());
      if (!revisit && seen.back() == "A") it.skipDescendants();
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "z"}));
  }
}

// Callers skip after entries that turn out not to be folders they entered:
// files, links, folders coming back. Nothing may be lost then.
TEST_F(WalkTest, SkipDescendantsAfterAnythingButAnEnteredFolderChangesNothing) {
  folder("Q");
  folder("Q/A");
  file("Q/A/a1");
  file("Q/A/a2");
  folder("Q/A/B");
  file("Q/A/B/b1");
  file("Q/c");
  ASSERT_EQ(symlink("A", at("Q/l").c_str()), 0);
  for (uint32_t options : {0u, 8u}) {
    SCOPED_TRACE(options);
    const auto all = names(walk(at("Q"), options), false);
    DirectoryIterator it(Item(raw(at("Q"))), options);
    std::vector<std::string> seen;
    bool revisit = false;
    char* real = realpath(at("Q").c_str(), nullptr);
    const std::string prefix = std::string(real) + "/";
    free(real);
    for (Item item = it.next(&revisit); item; item = it.next(&revisit)) {
      seen.push_back((revisit ? "+" : "") + item->path().str().substr(prefix.size()));
      if (revisit || !readValue<is_directory>(item)) it.skipDescendants();
    }
    EXPECT_EQ(seen, all);
  }
}

TEST_F(WalkTest, UnopenableRootsAndNamesThatAreNotUtf8) {
  std::vector<Reported> reports;
  EXPECT_TRUE(walk(at("missing"), 0, &reports).empty());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, ENOENT);
  char* real = realpath(dir_.path().c_str(), nullptr);
  EXPECT_EQ(reports[0].path, std::string(real) + "/missing");
  EXPECT_EQ(reports[0].named, reports[0].path);

  folder("bad");
  file("bad/good");
  std::ofstream(at("bad/name\xff")) << "x";
  folder("bad/sub");
  file("bad/sub/after");
  reports.clear();
  EXPECT_EQ(names(walk(at("bad"), 0, &reports)), (std::vector<std::string>{"good", "sub", "sub/after"}));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, EILSEQ);
  EXPECT_EQ(reports[0].path, std::string(real) + "/bad");
  EXPECT_EQ(reports[0].named, std::string(real) + "/bad/name\\xFF");
  // A handler that says stop ends the walk there.
  reports.clear();
  auto steps = walk(at("bad"), 0, &reports, false);
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_LE(steps.size(), 3u);
  free(real);
}

TEST_F(WalkTest, AnUnreadableFolderIsReportedOnceAsAUser) {
  if (!sktest::have_root()) GTEST_SKIP() << "needs root to become another user";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  folder("R");
  folder("R/locked");
  file("R/locked/secret");
  file("R/open");
  ASSERT_EQ(chmod(at("R/locked").c_str(), 0), 0);
  // The child reports through its exit status: each bit one broken expectation.
  const int failures = fstest::asNobody([&] {
    int bad = 0;
    std::vector<Reported> reports;
    auto steps = walk(at("R"), 8, &reports);
    std::vector<std::string> order = names(steps, false);
    if (reports.size() != 1 || reports[0].code != EACCES || reports[0].named.find("/R/locked") == std::string::npos)
      bad |= 1;
    auto it = std::find(order.begin(), order.end(), "locked");
    if (it == order.end() || it + 1 == order.end() || *(it + 1) != "+locked") bad |= 2;
    if (std::find(order.begin(), order.end(), "open") == order.end()) bad |= 4;
    reports.clear();
    steps = walk(at("R"), 0, &reports, false);
    if (reports.size() != 1) bad |= 8;
    return bad;
  });
  EXPECT_EQ(failures, 0);
}

class WalkVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root";
    if (!vol_.ok()) GTEST_SKIP() << "no loop device or mount";
  }
  fstest::Volumes vol_;
};

TEST_F(WalkVolumeTest, AMountedVolumeIsReturnedAndEnteredOnlyWhenAsked) {
  std::ofstream(vol_.tmpfs() + "/inside") << "x";
  std::ofstream(vol_.root() + "/top") << "x";
  sktest::run_quiet("rm -rf '" + vol_.root() + "/lost+found'");
  EXPECT_EQ(names(walk(vol_.root(), 8), false).size(), 3u);
  std::vector<std::string> plain = names(walk(vol_.root(), 8));
  EXPECT_EQ(plain, (std::vector<std::string>{"+tmpfs", "tmpfs", "top"}));
  auto order = names(walk(vol_.root(), 8), false);
  auto it = std::find(order.begin(), order.end(), "tmpfs");
  ASSERT_NE(it, order.end());
  ASSERT_NE(it + 1, order.end());
  EXPECT_EQ(*(it + 1), "+tmpfs");
  EXPECT_EQ(names(walk(vol_.root(), 0xC)), (std::vector<std::string>{"+tmpfs", "tmpfs", "tmpfs/inside", "top"}));
}

}  // namespace
