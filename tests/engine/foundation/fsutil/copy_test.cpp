/*
 * Tests file copying, range copying, comparison and size queries on files in a temporary folder,
 * checking return codes as well as the resulting bytes. The Copy fixture lowers the process-wide
 * copy size so that small files pass through the copy loop several times, and restores it
 * afterwards. The size tests need no such setting, and their last part runs only with root rights
 * and a free loop device.
 */
#include "engine/foundation/fsutil/copy.h"

#include "engine/foundation/fsutil/sizes.h"
#include "engine/foundation/trace/trace.h"
#include "tests/support/loop_device.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Steps of 7 through 26 letters visit each letter before repeating: a, h, o, v, c and so on. A
// piece of 4,096 bytes is not a multiple of 26, so neighbouring pieces start on different letters
// and a repeated or swapped one shows.
std::string pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++) s[i] = char('a' + i * 7 % 26);
    return s;
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the next call reads it.
void write(const fs::path &p, const std::string &text) {
    std::ofstream(p, std::ios::binary) << text;
}

struct Progress {
    std::vector<int32_t> percents;
    // No reported percentage equals -1, so by default the copy is never stopped.
    int stop_at = -1;
};

// A nonzero return stops the copy and becomes its result. The 7 cannot be mistaken for the
// negative codes the copy functions return in these tests.
int on_progress(void *data, int32_t percent, int64_t) {
    Progress *p = static_cast<Progress *>(data);
    p->percents.push_back(percent);
    return percent == p->stop_at ? 7 : 0;
}

class Copy : public ::testing::Test {
  protected:
    void SetUp() override {
        // The setting is shared by the whole process, so the old value is kept for TearDown. With
        // 4,096 bytes a piece, a file of 40,000 bytes takes ten.
        saved_ = get_copy_size();
        set_copy_size(4096);  // several pieces for small files
    }
    void TearDown() override { set_copy_size(saved_); }
    sktest::TempDir dir_{"copy"};
    int32_t saved_ = 0;
};

TEST_F(Copy, WholeFilesWithProgress) {
    const fs::path d = dir_.path();
    const std::string data = pattern(40000);
    write(d / "src", data);
    Progress p;
    EXPECT_EQ(
        copy_file_ex((d / "src").c_str(), (d / "made/parents/dst").c_str(), 1, on_progress, &p, 0),
        0);
    EXPECT_EQ(sktest::read_file(d / "made/parents/dst"), data);
    ASSERT_GE(p.percents.size(), 3u);
    EXPECT_EQ(p.percents.front(), 0);
    EXPECT_EQ(p.percents.back(), 100);
    // Progress has to rise strictly, so a percentage is not reported twice.
    for (size_t i = 1; i < p.percents.size(); i++) EXPECT_GT(p.percents[i], p.percents[i - 1]);

    // The last argument of 1 appends, so the destination now holds the data twice.
    EXPECT_EQ(copy_file((d / "src").c_str(), (d / "made/parents/dst").c_str(), 0, 1), 0);
    EXPECT_EQ(sktest::read_file(d / "made/parents/dst"), data + data);

    Progress stop;
    // A percentage seen in the first run is sure to come up again for the same source and copy
    // size.
    stop.stop_at = p.percents[2];
    EXPECT_EQ(copy_file_ex((d / "src").c_str(), (d / "partial").c_str(), 0, on_progress, &stop, 0),
              7);

    write(d / "empty", "");
    Progress none;
    EXPECT_EQ(copy_file_ex((d / "empty").c_str(), (d / "empty2").c_str(), 0, on_progress, &none, 0),
              0);
    // With no bytes to copy the callback is not called, yet the destination is still created.
    EXPECT_TRUE(none.percents.empty());
    EXPECT_TRUE(fs::exists(d / "empty2"));
}

TEST_F(Copy, FailuresAreReported) {
    const fs::path d = dir_.path();
    write(d / "src", "abc");
    write(d / "plain", "x");
    EXPECT_EQ(copy_file((d / "missing").c_str(), (d / "dst").c_str(), 0, 0), -4);
    // The parents cannot be created because plain is a file. The next case does not ask for
    // parents, and its missing folder gives -1.
    EXPECT_EQ(copy_file((d / "src").c_str(), (d / "plain/under/dst").c_str(), 1, 0), -4);
    EXPECT_EQ(copy_file((d / "src").c_str(), (d / "nofolder/dst").c_str(), 0, 0), -1);
    // A source that opens but cannot be read (a folder) is no finished copy.
    fs::create_directory(d / "folder");
    EXPECT_EQ(copy_file((d / "folder").c_str(), (d / "dst").c_str(), 0, 0), -34);
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(copy_file((d / "src").c_str(), "/dev/full", 0, 0), -3);
    }
}

TEST_F(Copy, RangesAndComparison) {
    const fs::path d = dir_.path();
    const std::string data = pattern(10000);
    write(d / "src", data);
    // The end offset is exclusive, so 100 to 9,100 gives 9,000 bytes, which is three pieces. The
    // missing folder r is created on the way.
    EXPECT_EQ(copy_range((d / "src").c_str(), (d / "r/part").c_str(), 100, 9100), 0);
    EXPECT_EQ(sktest::read_file(d / "r/part"), data.substr(100, 9000));
    EXPECT_EQ(copy_range((d / "src").c_str(), (d / "r/empty").c_str(), 50, 50), 0);
    EXPECT_EQ(sktest::read_file(d / "r/empty"), "");
    // The range asks for bytes up to 12,000 from a file of 10,000, which is reported as a failed
    // read and not as a shorter copy.
    EXPECT_EQ(copy_range((d / "src").c_str(), (d / "r/past").c_str(), 9000, 12000), -34);
    EXPECT_EQ(copy_range((d / "missing").c_str(), (d / "r/x").c_str(), 0, 1), -4);

    write(d / "same", data);
    // One byte shorter but otherwise equal, and compared in both directions, so that the length
    // difference is found whichever file ends first.
    write(d / "prefix", data.substr(0, 9999));
    std::string changed = data;
    changed[8000] ^= 1;
    write(d / "changed", changed);
    struct Case {
        const char *a, *b;
        int result;
    };
    const Case cases[] = {
        {"src", "same", 0},     {"src", "prefix", -1},  {"prefix", "src", -1},
        {"src", "changed", -1}, {"src", "missing", -1}, {"missing", "src", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(file_compare((d / c.a).c_str(), (d / c.b).c_str()), c.result)
            << c.a << " " << c.b;
}

// A copy onto the source itself (the same name, a link, a second name) is
// refused and the source keeps every byte; appending to it too.
TEST_F(Copy, OntoItselfIsRefusedAndKeepsTheSource) {
    const fs::path d = dir_.path();
    const std::string data = pattern(10000);
    write(d / "src", data);
    fs::create_symlink(d / "src", d / "link");
    fs::create_hard_link(d / "src", d / "second");
    for (const char *name : {"src", "link", "second"}) {
        SCOPED_TRACE(name);
        const std::string dst = (d / name).string();
        EXPECT_EQ(copy_file((d / "src").c_str(), dst.c_str(), 0, 0), -1);
        EXPECT_EQ(copy_file((d / "src").c_str(), dst.c_str(), 0, 1), -1);
        EXPECT_EQ(copy_range((d / "src").c_str(), dst.c_str(), 0, 100), -1);
        EXPECT_EQ(sktest::read_file(d / "src"), data);
    }
    // Another file is still replaced whole, not appended to.
    write(d / "other", std::string(20000, 'o'));
    EXPECT_EQ(copy_file((d / "src").c_str(), (d / "other").c_str(), 0, 0), 0);
    EXPECT_EQ(sktest::read_file(d / "other"), data);
    EXPECT_EQ(copy_range((d / "src").c_str(), (d / "other").c_str(), 10, 20), 0);
    EXPECT_EQ(sktest::read_file(d / "other"), data.substr(10, 10));
}

TEST(Sizes, FilesFoldersAndDevices) {
    sktest::TempDir dir("sizes");
    write(dir.path() / "f", pattern(1234));
    EXPECT_EQ(path_size((dir.path() / "f").c_str()), 1234);
    EXPECT_EQ(path_size_in_dir(dir.path().c_str(), "f"), 1234);
    EXPECT_EQ(path_size(dir.path().c_str()), 0);  // a folder is measured as a device
    EXPECT_EQ(path_size((dir.path() / "missing").c_str()), 0);
    int fd = open((dir.path() / "f").c_str(), O_RDONLY);
    EXPECT_EQ(fd_size(fd), 1234);
    EXPECT_EQ(fd_block_size(fd), -1);
    EXPECT_EQ(fd_block_count(fd), -1);
    // fcntl gives -1 for a closed descriptor, so this shows that the size functions leave the
    // caller's descriptor open.
    EXPECT_GE(fcntl(fd, F_GETFD), 0);  // still open
    close(fd);
    EXPECT_EQ(fd_block_size(-1), -1);
    EXPECT_EQ(fd_size(-1), 0);

    // Skipping returns from the test here, after the checks on files and folders have already run.
    if (!sktest::have_root()) GTEST_SKIP() << "device sizes need a loop device";
    std::string image = (dir.path() / "disk.img").string();
    // The image is 3,145,728 bytes, which makes 768 blocks of 4,096.
    write(image, std::string(3 << 20, '\0'));
    sktest::LoopDevice loop(image, 4096);
    if (!loop.ok()) GTEST_SKIP() << "no free loop device";
    EXPECT_EQ(path_size(loop.path().c_str()), 3 << 20);
    EXPECT_EQ(dev_block_size(loop.path().c_str()), 4096);
    EXPECT_EQ(dev_block_count(loop.path().c_str()), (3 << 20) / 4096);
    EXPECT_EQ(dev_physical_block_size(loop.path().c_str()), 4096);
}

}  // namespace
