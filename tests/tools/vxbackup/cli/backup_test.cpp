// The operation around its sets: progress of the whole operation, only the
// last completion passed on, a stop asked by the caller.
#include "tools/vxbackup/operation/backup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/fslib/backup/harness.h"

namespace {

using bktest::Report;

// Every call builds its own set and store, so two sets in one operation share neither.
std::shared_ptr<VX::BackupSet> makeSet(const std::string &source, const std::string &store) {
    auto set = std::make_shared<VX::BackupSet>();
    set->addSource(source);
    set->addStore(std::make_shared<VX::BackupStore>(VX::BackupLocation(store)));
    return set;
}

// Writes blocks of 1 MiB and cuts the last to what is left: 48 MiB takes 48 writes, 10 bytes take
// one write of 10.
void writeFile(const std::string &path, size_t size) {
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, 'x');
    for (size_t done = 0; done < size; done += block.size())
        out.write(block.data(), std::min(block.size(), size - done));
}

TEST(Backup, TwoSetsMakeOneProgress) {
    sktest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string base = dir.path().string();
    // The first set is one tiny file; the second two large files, so that
    // its half-way report comes after the first set has completed.
    writeFile(base + "/small", 10);
    ASSERT_EQ(
        bktest::run("mkdir " + base + "/big && mkdir " + base + "/store1 " + base + "/store2"), 0);
    writeFile(base + "/big/a", 48u << 20);
    writeFile(base + "/big/b", 48u << 20);
    const std::string reports = base + "/reports";
    // The operation runs in a child process, so nothing it changes in memory comes back; the
    // reports file carries the result to the checks below.
    EXPECT_EXIT(
        bktest::runInChild(reports,
                           [&](const VX::backup::ProgressCallback &cb) {
                               auto *op = new VX::Backup;
                               op->sets.push_back(makeSet(base + "/small", base + "/store1"));
                               op->sets.push_back(makeSet(base + "/big", base + "/store2"));
                               op->run(cb);
                           }),
        testing::ExitedWithCode(0), "");
    const std::vector<Report> list = bktest::readReports(reports);
    SCOPED_TRACE(bktest::describe(list));
    ASSERT_FALSE(list.empty());
    const Report &last = list.back();
    EXPECT_TRUE(last.item.empty());
    EXPECT_EQ(last.code, -99998);
    EXPECT_DOUBLE_EQ(last.value, 100);
    // The list's size stands for "not found yet"; the first matching report replaces it and later
    // ones leave it alone.
    size_t half = list.size();
    // The last report is left out because it alone may carry one of the two final codes together
    // with an error.
    for (size_t i = 0; i + 1 < list.size(); ++i) {
        EXPECT_FALSE(list[i].error && (list[i].code == -99998 || list[i].code == -99999)) << i;
        if (half == list.size() && list[i].item.empty() && !list[i].error && list[i].value == 50)
            half = i;
    }
    ASSERT_LT(half, list.size()) << "the first set's completion as 50 without an error";
    // Each of the two sets fills half of the scale, so a value p of the second becomes 50 + p / 2:
    // its 50 shows as 75 and its -1 as 49.5.
    bool threeQuarters = false;
    for (size_t i = half + 1; i < list.size(); ++i) {
        // The second set's start (-1) is the lowest it can report.
        if (list[i].value > -100) {
            EXPECT_GE(list[i].value, 49.5) << i;
        }
        // The two files are equally large, so 48 of 96 MiB is the second set's half.
        if (list[i].item.rfind(base + "/big/", 0) == 0 && list[i].value == 75) threeQuarters = true;
    }
    EXPECT_TRUE(threeQuarters) << "the second set's 50 % as 75";
    // The contents of the source folder land directly in the store, without a "big" folder
    // between.
    EXPECT_EQ(sktest::read_file(base + "/store2/b").size(), 48u << 20);
}

TEST(Backup, StopAskedByTheCallerCancelsOnce) {
    sktest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string base = dir.path().string();
    ASSERT_EQ(bktest::run("mkdir " + base + "/src " + base + "/store"), 0);
    // Many files leave work to be done when the first report asks for the stop.
    for (int i = 0; i < 200; ++i) writeFile(base + "/src/f" + std::to_string(i), 4096);
    const std::string reports = base + "/reports";
    EXPECT_EXIT(
        {
            alarm(120);
            FILE *out = std::fopen(reports.c_str(), "w");
            int calls = 0;
            auto *op = new VX::Backup;
            op->sets.push_back(makeSet(base + "/src", base + "/store"));
            op->run([&](const VX::FS::Item &item, std::shared_ptr<VX::Error> error, double value) {
                ++calls;
                std::fprintf(out, "%s\t%d\t%lld\t%.4f\t\n", item ? item->path().c_str() : "",
                             error ? 1 : 0, static_cast<long long>(error ? error->code() : 0),
                             value);
                // _Exit does not flush stdio buffers, so an unflushed line would be lost when the
                // next call ends the child.
                std::fflush(out);
                // The second call decides the child's status: 0 for code -99999 at 100 with no
                // item, 3 for any other report.
                if (calls > 1)
                    std::_Exit(error && error->code() == -99999 && value == 100 && !item ? 0 : 3);
                return true;  // the first report asks for the stop
            });
            VX::async::run_main();
        },
        testing::ExitedWithCode(0), "");
    // One report that asked for the stop and one that confirms it.
    const std::vector<Report> list = bktest::readReports(reports);
    EXPECT_EQ(list.size(), 2u) << bktest::describe(list);
}

}  // namespace
