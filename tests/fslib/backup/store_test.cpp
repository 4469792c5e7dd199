// What a store reports, in order, for the shapes of source it meets, and
// the sources it refuses.
#include <tuple>

#include "fslib/notify/notification_center.h"
#include "tests/fslib/backup/harness.h"

namespace {

using bktest::q;
using bktest::Report;

// Each test gets a fresh folder holding an empty source and an empty store side by side. The work
// runs in a child process, so a test sees only the report file, which every run overwrites, and
// what lies on disk afterwards.
class StoreReports : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    base_ = dir_.path().string();
    src_ = base_ + "/src";
    store_ = base_ + "/store";
    reports_ = base_ + "/reports";
    ASSERT_EQ(bktest::run("mkdir -p " + q(src_) + " " + q(store_)), 0);
  }
  std::vector<Report> mirror(const std::vector<std::string>& sources, const std::vector<std::string>& stores,
                             const bktest::RunOptions& o = {}) {
    return bktest::mirror(reports_, sources, stores, o);
  }
  // Leaves out the reports with an empty item, such as the totals and the completion, and those
  // about the source itself.
  static bool isEntry(const Report& r, const std::string& source) { return !r.item.empty() && r.item != source; }

  sktest::TempDir dir_{"skbkst"};
  std::string base_, src_, store_, reports_;
};

TEST_F(StoreReports, SingleFileGivesTwoAlmostDoneReportsThenTheCompletion) {
  const std::string file = src_ + "/one.txt";
  ASSERT_EQ(bktest::run("printf 'content' > " + q(file)), 0);
  auto reports = mirror({file}, {store_});
  // The checks below index the list directly, so a wrong count must end the test here.
  ASSERT_EQ(reports.size(), 3u) << bktest::describe(reports);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(reports[i].item, file);
    EXPECT_FALSE(reports[i].error);
    // A finished copy shows 99.9 because 100 is kept for the completion report.
    EXPECT_DOUBLE_EQ(reports[i].value, 99.9);
  }
  EXPECT_EQ(reports[2].item, "");
  EXPECT_EQ(reports[2].code, -99998);
  EXPECT_DOUBLE_EQ(reports[2].value, 100);
  EXPECT_EQ(sktest::read_file(store_ + "/one.txt"), "content");
}

TEST_F(StoreReports, EmptyFolderIsReportedAndStillFinished) {
  auto reports = mirror({src_}, {store_});
  ASSERT_FALSE(reports.empty());
  int empties = 0;
  for (auto& r : reports) {
    EXPECT_FALSE(isEntry(r, src_)) << bktest::describe(reports);
    // The notice names the source folder and is no failure of the run: the completion and the
    // marker still follow.
    if (r.code == 10001) {
      ++empties;
      EXPECT_EQ(r.item, src_);
      EXPECT_EQ(r.message, "The folder was empty or could not be opened.");
    }
  }
  EXPECT_EQ(empties, 1) << bktest::describe(reports);
  EXPECT_EQ(reports.back().code, -99998);
  // The finishing step made the marker.
  EXPECT_EQ(bktest::run("test -f " + q(store_ + "/.com.quorbitlabs.backup")), 0);
}

TEST_F(StoreReports, PreflightCountsThenPercentagesRise) {
  ASSERT_EQ(bktest::run("cd " + q(src_) + " && mkdir d && head -c 3000 /dev/zero > a && head -c 1000 /dev/zero > d/b"),
            0);
  auto reports = mirror({src_}, {store_});
  ASSERT_GE(reports.size(), 4u);
  EXPECT_EQ(reports[0].item, src_);
  // The first report announces the count for the source with -1; the steps of the count then carry
  // -100.
  EXPECT_DOUBLE_EQ(reports[0].value, -1);
  int counted = 0, totals = 0;
  double last = -1;
  std::vector<std::string> stored;
  for (auto& r : reports) {
    if (r.value == -100 && !r.error) ++counted;
    if (r.code == -99997) {
      ++totals;
      // Only the two files count as items, with 3000 + 1000 bytes; the folder d adds nothing to
      // the totals.
      EXPECT_EQ(r.message, "ITEMS=2;BYTES=4000");
    }
    if (isEntry(r, src_)) {
      EXPECT_FALSE(r.error) << r.item;
      // Since last starts at -1, this also requires that the counting reports with -100 do not
      // name an entry below the source.
      EXPECT_GE(r.value, last);
      EXPECT_LT(r.value, 100);
      last = r.value;
      stored.push_back(r.item.substr(src_.size()));
    }
  }
  // a, d and d/b, the folder twice.
  EXPECT_EQ(counted, 4) << bktest::describe(reports);
  EXPECT_EQ(totals, 1);
  // The order in which entries are stored is left open; only the set of them is checked.
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"/a", "/d", "/d/b"})) << bktest::describe(reports);
  EXPECT_EQ(reports.back().code, -99998);
}

TEST_F(StoreReports, WithoutPreflightNothingIsCountedAndEveryPercentageIsZero) {
  ASSERT_EQ(bktest::run("cd " + q(src_) + " && echo 1 > a && echo 2 > b && echo 3 > c"), 0);
  bktest::RunOptions o;
  o.noPreflight = true;
  auto reports = mirror({src_}, {store_}, o);
  int entries = 0;
  for (auto& r : reports) {
    EXPECT_NE(r.value, -1) << bktest::describe(reports);
    EXPECT_NE(r.value, -100);
    EXPECT_NE(r.code, -99997);
    if (isEntry(r, src_)) {
      ++entries;
      // Without a count there is no total to measure progress against, so each entry reports 0.
      EXPECT_DOUBLE_EQ(r.value, 0);
    }
  }
  EXPECT_EQ(entries, 3);
  EXPECT_EQ(sktest::read_file(store_ + "/c"), "3\n");
}

TEST_F(StoreReports, StopOnAnIdleStoreReportsTheStopAtOnce) {
  EXPECT_EXIT(bktest::runInChild(reports_,
                                 [&](const VX::backup::ProgressCallback& cb) {
                                   // The pointer lives on the heap and is never freed, because
                                   // this function returns before "_main" is served and the store
                                   // must still exist then. The child ends inside the callback.
                                   auto* store = new std::shared_ptr<VX::BackupStore>(
                                       std::make_shared<VX::BackupStore>(VX::BackupLocation(store_)));
                                   (*store)->stop(cb);
                                   (*store)->stop([](const VX::FS::Item&, std::shared_ptr<VX::Error>, double) {
                                     // An exit code other than 0 fails the EXPECT_EXIT around it,
                                     // so a report to this callback cannot go unnoticed.
                                     std::_Exit(9);  // a second stop must not report
                                     return true;
                                   });
                                 }),
              testing::ExitedWithCode(0), "");
  auto reports = bktest::readReports(reports_);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].item, "");
  EXPECT_EQ(reports[0].code, -99999);
  EXPECT_DOUBLE_EQ(reports[0].value, 100);
}

TEST_F(StoreReports, TwoStoresGiveFiftyThenTheCompletionWithHundred) {
  const std::string second = base_ + "/second";
  ASSERT_EQ(bktest::run("mkdir " + q(second) + " && echo x > " + q(src_ + "/f")), 0);
  auto reports = mirror({src_}, {store_, second});
  int fifties = 0;
  // Leaves out the last report, the only one that may carry 100. Writing i + 1 < size() also
  // avoids the wrap-around of size() - 1 on an empty list.
  for (size_t i = 0; i + 1 < reports.size(); ++i) {
    EXPECT_LT(reports[i].value, 100) << bktest::describe(reports);
    // One finished store out of two gives 50, reported without an item and without an error.
    if (reports[i].item.empty() && reports[i].value == 50) {
      ++fifties;
      EXPECT_FALSE(reports[i].error);
    }
  }
  EXPECT_EQ(fifties, 1) << bktest::describe(reports);
  EXPECT_EQ(reports.back().code, -99998);
  EXPECT_DOUBLE_EQ(reports.back().value, 100);
  EXPECT_EQ(sktest::read_file(store_ + "/f"), "x\n");
  EXPECT_EQ(sktest::read_file(second + "/f"), "x\n");
}

TEST_F(StoreReports, SeveralSourcesStayBelowHundredUntilTheCompletion) {
  const std::string other = base_ + "/other";
  ASSERT_EQ(bktest::run("mkdir " + q(other) + " && echo a > " + q(src_ + "/a") + " && echo b > " + q(other + "/b")), 0);
  auto reports = mirror({src_, other}, {store_});
  double last = -1;
  for (size_t i = 0; i + 1 < reports.size(); ++i) {
    // Negative values are markers of the count, not percentages, and would break the rising order
    // checked below.
    if (reports[i].value < 0) continue;
    EXPECT_LT(reports[i].value, 100) << bktest::describe(reports);
    EXPECT_GE(reports[i].value, last) << bktest::describe(reports);
    last = reports[i].value;
  }
  EXPECT_EQ(reports.back().code, -99998);
  // The contents of each source folder land directly in the store's root, so both sources share
  // one level there.
  EXPECT_EQ(sktest::read_file(store_ + "/b"), "b\n");
}

// Refused sources leave the store as it was, whatever the options say.
TEST_F(StoreReports, RefusedSources) {
  // The store holds files beside and above the nested sources. If a/b were accepted as a source
  // for the store, its file f would go to the root and the deletion would take a, with the source
  // inside it, and top.
  ASSERT_EQ(bktest::run("cd " + q(store_) + " && mkdir -p a/b x && echo 1 > a/b/f && echo 2 > a/g && echo 3 > top"), 0);
  ASSERT_EQ(bktest::run("mkdir " + q(src_ + "/backup") + " && echo s > " + q(src_ + "/s")), 0);
  // The listing compares names only, and one listing serves all cases because none of them may
  // change the store.
  const std::string listing = "cd " + q(store_) + " && find . | sort";
  const std::string before = bktest::sh(listing);
  // The first row has the store inside the source, the second has both the same, and the next two
  // have the source inside the store, one and two levels down. The last source does not exist.
  struct Case {
    std::string source, store;
    int64_t code;
    const char* message;
  } cases[] = {
      {src_, src_ + "/backup", 1, "Item cannot be copied over itself."},
      {store_, store_, 1, "Item cannot be copied over itself."},
      {store_ + "/x", store_, 1, "Item cannot be copied over its parent."},
      {store_ + "/a/b", store_, 1, "Item cannot be copied over its parent."},
      {base_ + "/missing", store_, 2, "Item does not exist."},
  };
  for (const Case& c : cases) {
    bktest::RunOptions o;
    // Deletion is switched on so that a source accepted by mistake would visibly remove files from
    // the store.
    o.deleteMissing = true;
    auto reports = mirror({c.source}, {c.store}, o);
    ASSERT_FALSE(reports.empty()) << c.source;
    int refusals = 0;
    for (auto& r : reports) {
      // A refusal comes before any entry is handled, so no report may name anything but the
      // source.
      EXPECT_FALSE(isEntry(r, c.source)) << bktest::describe(reports);
      if (r.code == c.code && r.item == c.source) {
        ++refusals;
        EXPECT_EQ(r.message, c.message);
      }
    }
    EXPECT_EQ(refusals, 1) << c.source << "\n" << bktest::describe(reports);
    EXPECT_EQ(bktest::sh(listing), before) << c.source;
    // This matters for the first case, where an accepted source would put its file s into the
    // backup folder inside itself.
    EXPECT_EQ(bktest::run("test -e " + q(src_ + "/backup/s")), 1);
  }
}

TEST_F(StoreReports, LinkGivenAsSourceIsRefused) {
  ASSERT_EQ(bktest::run("ln -s " + q(src_) + " " + q(base_ + "/link") + " && echo 1 > " + q(src_ + "/f")), 0);
  const std::string link = base_ + "/link";
  EXPECT_EXIT(bktest::runInChild(reports_,
                                 [&](const VX::backup::ProgressCallback& cb) {
                                   // The store is driven without a set, so the caller supplies the
                                   // filter. It accepts everything, which leaves the link itself
                                   // as the only reason for a refusal.
                                   auto* store = new std::shared_ptr<VX::BackupStore>(
                                       std::make_shared<VX::BackupStore>(VX::BackupLocation(store_)));
                                   (*store)->enqueue(VX::FS::Item(link, false));
                                   (*store)->synchronize(cb, [](const VX::FS::Item&) { return true; });
                                 }),
              testing::ExitedWithCode(0), "");
  auto reports = bktest::readReports(reports_);
  // The refusal does not end the run early: the completion still follows it, and nothing else is
  // reported.
  ASSERT_EQ(reports.size(), 2u) << bktest::describe(reports);
  EXPECT_EQ(reports[0].item, link);
  EXPECT_EQ(reports[0].code, 45);
  EXPECT_EQ(reports[0].message, "Item is a symlink.");
  EXPECT_EQ(reports[1].code, -99998);
  // The link was not followed either: the file in the folder it points to is absent from the
  // store.
  EXPECT_EQ(bktest::run("test -e " + q(store_ + "/f")), 1);
}

// Packages are mirrored whole and exactly: patterns do not reach inside
// an accepted one, and what the source package lacks goes even without
// delete.
TEST_F(StoreReports, PackagesAreTakenWholeOrLeftWhole) {
  // x.o matches an exclude pattern but lies inside an accepted package, so it must be copied; y.o
  // matches the same pattern in a plain folder and must not be. Other.app is excluded by its own
  // name, so nothing of it arrives.
  ASSERT_EQ(bktest::run("cd " + q(src_) +
                        " && mkdir -p Thing.app/Contents Other.app plain && echo 1 > Thing.app/Contents/x.o"
                        " && echo 2 > plain/y.o && echo 3 > plain/y.c && echo 4 > Other.app/z"),
            0);
  // Both files are unknown to the source. The one inside the package must go, the one beside it
  // must stay, since delete is off.
  ASSERT_EQ(bktest::run("mkdir -p " + q(store_ + "/Thing.app/Contents") + " && echo old > " +
                        q(store_ + "/Thing.app/Contents/old") + " && echo keep > " + q(store_ + "/plain-extra")),
            0);
  // The fixture's own helper takes no function to configure the set, so the shared one is called
  // directly.
  auto reports = bktest::mirror(reports_, {src_}, {store_}, {}, [](VX::BackupSet& set) {
    set.addExclude(quorbit::u8string("\\.o$"));
    set.addExclude(quorbit::u8string("Other\\.app"));
  });
  EXPECT_EQ(sktest::read_file(store_ + "/Thing.app/Contents/x.o"), "1\n");
  EXPECT_EQ(sktest::read_file(store_ + "/plain/y.c"), "3\n");
  EXPECT_EQ(bktest::run("test -e " + q(store_ + "/plain/y.o")), 1);
  EXPECT_EQ(bktest::run("test -e " + q(store_ + "/Other.app")), 1);
  EXPECT_EQ(bktest::run("test -e " + q(store_ + "/Thing.app/Contents/old")), 1);
  EXPECT_EQ(bktest::run("test -e " + q(store_ + "/plain-extra")), 0);  // delete is clear
  int removed = 0;
  for (auto& r : reports) {
    EXPECT_NE(r.item, src_ + "/plain/y.o") << bktest::describe(reports);
    EXPECT_NE(r.item.find("Other.app"), 0u);
    if (r.code == 99999) {
      ++removed;
      // A removal is reported with the path in the store, as the source has no such item.
      EXPECT_EQ(r.item, store_ + "/Thing.app/Contents/old");
    }
  }
  EXPECT_EQ(removed, 1) << bktest::describe(reports);
}

// The store's notifications come in order around the work, on "_main".
TEST_F(StoreReports, NotificationsFrameTheWork) {
  ASSERT_EQ(bktest::run("echo x > " + q(src_ + "/f")), 0);
  const std::string events = base_ + "/events";
  EXPECT_EXIT(
      bktest::runInChild(
          reports_,
          [&](const VX::backup::ProgressCallback& cb) {
            // The observers and the report callback write to this one file, so the order of its
            // lines is the order of arrival. Each write is flushed because the child ends with
            // _Exit, which does not flush open streams.
            FILE* out = std::fopen(events.c_str(), "w");
            auto& center = VX::NotificationCenter::defaultCenter();
            for (const char* name : {VX::kBackupSetWillBeginNotification, VX::kBackupStoreWillBeginNotification,
                                     VX::kBackupStoreWillCompleteNotification, VX::kBackupSetDidCompleteNotification}) {
              // The token is never freed, so it outlives this function, which returns before the
              // work is served on "_main".
              new VX::NotificationCenter::ObserverToken(
                  center.observe(name, [out](const std::string& n, const boost::any& payload) {
                    std::string extra;
                    // The store's notifications carry an item and a path in a tuple. For any other
                    // payload the pointer form of any_cast gives null, and the line stays without
                    // a path.
                    if (auto* t = boost::any_cast<std::tuple<VX::FS::Item, quorbit::u8string>>(&payload))
                      extra = " " + std::get<1>(*t).bytes();
                    // On Linux the thread ID equals the process ID only in the main thread, so the
                    // 1 at the end of each line shows where the observer ran.
                    std::fprintf(out, "%s%s %d\n", n.c_str(), extra.c_str(), gettid() == getpid() ? 1 : 0);
                    std::fflush(out);
                  }));
            }
            // Reports go to the same file, in the order they arrive.
            auto* set = new VX::BackupSet;
            set->addStore(std::make_shared<VX::BackupStore>(VX::BackupLocation(store_)));
            set->addSource(src_);
            const std::string file = src_ + "/f";
            set->synchronize([out, cb, file](const VX::FS::Item& item, std::shared_ptr<VX::Error> e, double v) {
              if (item && item->path().bytes() == file) std::fprintf(out, "entry\n");
              std::fflush(out);
              // On the completion report this call ends the child, so the set's last notification
              // can only be in the file if it was sent before that report.
              return cb(item, e, v);
            });
          }),
      testing::ExitedWithCode(0), "");
  std::string real = bktest::sh("realpath " + q(store_));
  // Drops the newline that realpath prints; the notification is expected to carry the resolved
  // path.
  real.pop_back();
  EXPECT_EQ(sktest::read_file(events), "BackupSetWillBeginNotification 1\nBackupStoreWillBeginNotification " + real +
                                           " 1\nentry\nBackupStoreWillCompleteNotification " + real +
                                           " 1\nBackupSetDidCompleteNotification 1\n");
}

// A stop in the middle: the walk ends, the set reports the stop, and the
// finishing step neither deletes nor copies the folder's metadata, but
// still clears temporaries and leaves the marker.
TEST_F(StoreReports, StopInTheMiddleEndsTheWalkAndSkipsTheDeletion) {
  // The many files give the stop time to arrive, and the mode 0700 serves as a mark to see whether
  // the folder's metadata was copied.
  ASSERT_EQ(bktest::run("cd " + q(src_) + " && for i in $(seq 1 300); do echo $i > f$i; done && chmod 0700 ."), 0);
  ASSERT_EQ(bktest::run("echo s > " + q(store_ + "/stray") + " && touch " + q(store_ + "/.com.quorbitlabs.tmp.left")),
            0);
  EXPECT_EXIT(
      bktest::runInChild(reports_,
                         [&](const VX::backup::ProgressCallback& cb) {
                           auto& opts = VX::backup::options();
                           opts.delete_ = 1;
                           auto* set = new VX::BackupSet;
                           set->addStore(std::make_shared<VX::BackupStore>(VX::BackupLocation(store_)));
                           set->addSource(src_);
                           // Slow entries, so that the stop arrives while the walk runs.
                           set->exclude().push_back(std::make_shared<VX::Filter<VX::FS::Item>>([](const VX::FS::Item&) {
                             // At 2 ms each, 300 entries filtered one after another take at least
                             // 0.6 s. Returning false means that nothing is excluded.
                             usleep(2000);
                             return false;
                           }));
                           // On the heap because the callback runs after this function has
                           // returned. It keeps later reports from asking for a second stop.
                           auto* asked = new bool(false);
                           const std::string source = src_;
                           set->synchronize([set, asked, cb, source](const VX::FS::Item& item,
                                                                     std::shared_ptr<VX::Error> e, double v) {
                             cb(item, e, v);
                             // The first report about an entry below the source triggers the stop,
                             // so at least one file has been handled by then.
                             if (!*asked && item && item->path().bytes() != source) {
                               *asked = true;
                               set->stop(cb);
                             }
                             return false;
                           });
                         }),
      testing::ExitedWithCode(0), "");
  auto reports = bktest::readReports(reports_);
  ASSERT_FALSE(reports.empty());
  // The child ends on a completion as well as on a stop, so the last code tells which of the two
  // came.
  EXPECT_EQ(reports.back().code, -99999) << bktest::describe(reports);
  // The pattern leaves out stray, and ls hides the dot files. With no match grep -c still prints
  // 0, so there is a number to parse.
  const int copied = std::stoi(bktest::sh("ls " + q(store_) + " | grep -c '^f'"));
  EXPECT_GE(copied, 1);
  EXPECT_LT(copied, 300);
  // Deletion was asked for and the source has no such file, so it survives only because the stop
  // skipped that step.
  EXPECT_EQ(bktest::run("test -f " + q(store_ + "/stray")), 0);
  EXPECT_EQ(bktest::run("test -e " + q(store_ + "/.com.quorbitlabs.tmp.left")), 1);
  EXPECT_EQ(bktest::run("test -f " + q(store_ + "/.com.quorbitlabs.backup")), 0);
  // The folder's mode was not copied.
  EXPECT_NE(bktest::sh("stat -c %a " + q(store_)), "700\n");
}

}  // namespace
