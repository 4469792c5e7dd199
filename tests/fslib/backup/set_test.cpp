// Options, the computer's identity and the item filter of backup sets.
#include <atomic>
#include <random>

#include "tests/fslib/backup/harness.h"

namespace {

using VX::FS::Item;

TEST(BackupOptions, DefaultsCopyingSafelyAndNothingElse) {
  VX::backup::Options o;
  EXPECT_EQ(o.verbosity, 0);
  EXPECT_EQ(o.safe_copy, 1);
  // The sum covers all five flags in one check; as long as none is negative, it is zero only if
  // each of them is zero.
  EXPECT_EQ(o.silent_mdchange + o.no_preflight + o.delete_ + o.dry_run + o.hard_error_stop, 0);
}

TEST(BackupComputer, IdentifierFromTheMachineID) {
  sktest::TempDir dir("skbkid");
  ASSERT_TRUE(dir.ok());
  // The accepted form is exactly 32 hex digits, with or without a final newline and in either
  // case: the first two rows differ in both and give the same identifier. Other content yields the
  // fallback, as the rows with 31 digits, 33 digits, a non-hex digit, trailing text, no content
  // and no file show.
  struct Case {
    const char* content;  // nullptr: no file
    const char* expected;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef\n", "99CB5003-22B4-6531-6C96-54E7E42535BC-3EEB0019"},
      {"0123456789ABCDEF0123456789ABCDEF", "99CB5003-22B4-6531-6C96-54E7E42535BC-3EEB0019"},
      {"fedcba9876543210fedcba9876543210\n", "E09625EB-B6B8-E9D7-7A21-455B6250EAD9-0BD1CD90"},
      {nullptr, "00000000-0000-0000-C000-000000000046"},
      {"", "00000000-0000-0000-C000-000000000046"},
      {"0123456789abcdef0123456789abcde\n", "00000000-0000-0000-C000-000000000046"},
      {"0123456789abcdef0123456789abcdeg\n", "00000000-0000-0000-C000-000000000046"},
      {"0123456789abcdef0123456789abcdef0\n", "00000000-0000-0000-C000-000000000046"},
      {"0123456789abcdef0123456789abcdefX", "00000000-0000-0000-C000-000000000046"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The counter gives every case its own path, so the case without a file cannot find one
    // written by an earlier case.
    const std::string path = dir.path().string() + "/machine-id-" + std::to_string(n++);
    // The temporary stream closes at the end of this statement, so the content is on file before
    // it is read. Empty content still creates an empty file, unlike nullptr.
    if (c.content) std::ofstream(path) << c.content;
    EXPECT_EQ(VX::backup::identifierFromMachineID(path).bytes(), c.expected) << (c.content ? c.content : "(none)");
  }
  // The same machine gives the same identifier on every use.
  EXPECT_EQ(VX::thisComputer(), VX::thisComputer());
  const std::string id = VX::thisComputer().identifier().bytes();
  // A derived identifier has 45 characters: 36 for the grouped part, a hyphen and 8 more digits. A
  // machine without a usable ID gives the shorter fallback, so both are allowed.
  EXPECT_TRUE(id.size() == 45 || id == VX::backup::kFallbackComputerID) << id;
}

TEST(BackupLocation, EqualityAndAssignment) {
  VX::BackupLocation a(quorbit::u8string("/V")), b(quorbit::u8string("/V")), c(quorbit::u8string("/W"));
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
  // Assigning through the reference is a self-assignment, which must leave the path as it was.
  VX::BackupLocation& same = a;
  a = same;
  EXPECT_EQ(a.path().bytes(), "/V");
  a = std::move(c);
  EXPECT_EQ(a.path().bytes(), "/W");
  // Move assignment exchanges the two paths, so the source is left with the old path of a instead
  // of an empty one.
  EXPECT_EQ(c.path().bytes(), "/V");
}

// Paths that exist nowhere: only the patterns decide.
TEST(BackupFilter, KeepIncludeAndExcludeDecideInThatOrder) {
  // A keep match wins over the other two lists. Otherwise a non-empty include list must match, and
  // then no exclude may match. Patterns are searched anywhere in the whole path and ignore case,
  // so "TMP" rejects /a/xtmpy, while "^tmp" accepts /a/tmp/b because the anchor means the start of
  // the path, not of a component.
  struct Case {
    std::vector<const char*> keep, include, exclude;
    const char* path;
    bool accepted;
  } cases[] = {
      {{}, {}, {}, "/nowhere/a/file", true},
      {{}, {}, {"\\.o$"}, "/nowhere/a/file.o", false},
      {{}, {}, {"\\.o$"}, "/nowhere/a/file.c", true},
      {{"keep"}, {}, {"keep"}, "/nowhere/keep/x", true},
      {{"keep"}, {"^/other"}, {}, "/nowhere/keep/x", true},
      {{}, {"^/other"}, {}, "/nowhere/x", false},
      {{}, {"^/nowhere/in"}, {"secret"}, "/nowhere/in/secret", false},
      {{}, {"^/nowhere/in"}, {"secret"}, "/nowhere/in/plain", true},
      {{}, {}, {"tmp"}, "/a/tmp/b", false},
      {{}, {}, {"tmp"}, "/a/xtmpy", false},
      {{}, {}, {"TMP"}, "/a/xtmpy", false},
      {{}, {}, {"^tmp"}, "/a/tmp/b", true},
      {{}, {}, {"(", "never"}, "/nowhere/(", true},
  };
  for (const Case& c : cases) {
    VX::BackupSet set;
    for (auto* p : c.keep) set.addKeep(quorbit::u8string(p));
    for (auto* p : c.include) set.addInclude(quorbit::u8string(p));
    for (auto* p : c.exclude) set.addExclude(quorbit::u8string(p));
    EXPECT_EQ(set.makeFilter()(Item(quorbit::u8string(c.path))), c.accepted) << c.path;
  }
}

TEST(BackupFilter, BadPatternsAndThrowingFiltersChangeNothing) {
  VX::BackupSet set;
  set.addExclude(quorbit::u8string("a"));
  set.addExclude(quorbit::u8string("("));
  set.addInclude(quorbit::u8string("[z"));
  EXPECT_EQ(set.exclude().size(), 1u);
  // The broken include pattern must be dropped, not kept as one that never matches: a non-empty
  // include list without a match would reject every path below.
  EXPECT_TRUE(set.include().empty());
  // A throwing or empty function is no match.
  set.exclude().push_back(
      std::make_shared<VX::Filter<Item>>([](const Item&) -> bool { throw std::runtime_error("x"); }));
  set.exclude().push_back(std::make_shared<VX::Filter<Item>>(VX::Filter<Item>::Function()));
  EXPECT_TRUE(set.makeFilter()(Item(quorbit::u8string("/nowhere/b"))));
  // The valid pattern "a" still rejects, although the list also holds predicates that throw or are
  // empty.
  EXPECT_FALSE(set.makeFilter()(Item(quorbit::u8string("/nowhere/a"))));
  // Predicates added after the filter was made do not reach it.
  auto filter = set.makeFilter();
  set.addExclude(quorbit::u8string("b"));
  EXPECT_TRUE(filter(Item(quorbit::u8string("/nowhere/b"))));
}

// Counts of wrong answers and miscounted calls, then the one-core case.
[[noreturn]] void compareWithSequential(const std::string& out) {
  VX::async::detail::override_hardware_concurrency(12);
  // A fixed seed makes every run test the same lists, so a failure can be repeated.
  std::mt19937 rng(65);
  int failures = 0, callsOff = 0;
  for (int round = 0; round < 400; ++round) {
    const size_t n = round % 2 ? 70 : 64 + rng() % 40;
    std::vector<bool> truth(n);
    // Pattern 0 has no match, 1 about one in three, 2 about one in sixty, and 3 exactly one among
    // the last ten. Pattern 3 falls on odd rounds, where n is 70, so its match lies at index 60 to
    // 69, the part the calling thread handles.
    const int pattern = round % 4;
    for (size_t i = 0; i < n; ++i) truth[i] = pattern == 0 ? false : (rng() % (pattern == 1 ? 3 : 60)) == 0;
    if (pattern == 3) truth.assign(n, false), truth[n - 1 - rng() % 10] = true;  // in the tail
    auto calls = std::make_shared<std::atomic<int>>(0);
    VX::ItemPredicates list;
    for (size_t i = 0; i < n; ++i)
      list.push_back(std::make_shared<VX::Filter<Item>>([v = truth[i], calls](const Item&) {
        ++*calls;
        // v holds the proxy that vector<bool> returns, not a bool, so the bit is read when the
        // predicate runs and truth must still exist then.
        return static_cast<bool>(v);
      }));
    bool sequential = false;
    for (bool v : truth) sequential |= v;
    if (VX::pattern_match_concurrent(list, Item(quorbit::u8string("/x"))) != sequential) ++failures;
    // With a match the remaining predicates may be skipped, so the number of calls is only fixed
    // when nothing matches.
    if (!sequential && *calls != static_cast<int>(n)) ++callsOff;  // no match: every predicate ran once
  }
  // One core: sequential, stopping at the first match.
  VX::async::detail::override_hardware_concurrency(1);
  auto calls = std::make_shared<std::atomic<int>>(0);
  VX::ItemPredicates list;
  for (int i = 0; i < 64; ++i)
    list.push_back(std::make_shared<VX::Filter<Item>>([i, calls](const Item&) {
      ++*calls;
      return i == 3;
    }));
  // Predicates 0 to 3 run and the last of them matches, which gives true after 4 calls.
  const bool one = VX::pattern_match_concurrent(list, Item(quorbit::u8string("/x")));
  std::ofstream(out) << failures << " " << callsOff << " " << one << " " << calls->load();
  // The stream above is already closed, so ending without the usual clean-up loses no output.
  std::_Exit(0);
}

// 70 random predicates on a 12-core machine: chunks of 5 on the queue, the
// last 10 on the calling thread. Every answer must equal the sequential one.
TEST(BackupFilter, ConcurrentMatchGivesTheSequentialAnswer) {
  sktest::TempDir dir("skbkpm");
  ASSERT_TRUE(dir.ok());
  const std::string out = dir.path().string() + "/result";
  EXPECT_EXIT(compareWithSequential(out), testing::ExitedWithCode(0), "");
  // No wrong answer, no miscounted round, a match on one core, and 4 calls to find it.
  EXPECT_EQ(sktest::read_file(out), "0 0 1 4");
}

}  // namespace
