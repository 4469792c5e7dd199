#include "engine/foundation/textconv/folder_size.h"
#include "engine/foundation/textconv/xsem.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Sizes {
    uint64_t logical = 0, physical = 0;
};

Sizes sizes_of(const std::vector<std::string> &paths) {
    Sizes s;
    for (const std::string &p : paths) {
        struct stat st;
        if (lstat(p.c_str(), &st) == 0) {
            s.logical += uint64_t(st.st_size);
            s.physical += uint64_t(st.st_blocks) * 512;
        }
    }
    return s;
}

TEST(FolderSize, FilesBelowAFolder) {
    sktest::TempDir t;
    ASSERT_TRUE(t.ok());
    const std::string root = t.path().string();
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/sub/empty").c_str(), 0755), 0);
    std::ofstream(root + "/a") << std::string(5000, 'a');
    std::ofstream(root + "/sub/b") << std::string(300, 'b');
    ASSERT_EQ(symlink("/usr", (root + "/sub/usr").c_str()), 0);  // counted as a link, not followed
    const Sizes s = sizes_of({root + "/a", root + "/sub/b", root + "/sub/usr"});

    EXPECT_EQ(folder_size(root.c_str(), 0), s.logical);
    EXPECT_EQ(folder_size(root.c_str(), FOLDER_SIZE_ALLOCATED), s.physical);
    EXPECT_EQ(folder_size((root + "/sub/empty").c_str(), 0), 0u);  // an empty folder counts 0
    EXPECT_EQ(folder_size((root + "/a").c_str(), 0), 5000u);       // a file by itself
    errno = 0;
    EXPECT_EQ(folder_size((root + "/none").c_str(), 0), 0u);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(folder_size(nullptr, 0), 0u);
}

TEST(FolderSize, SparseFileByFlags) {
    sktest::TempDir t;
    ASSERT_TRUE(t.ok());
    const std::string f = (t.path() / "sparse").string();
    int fd = open(f.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 10000), 0);  // nothing allocated
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    if (st.st_blocks != 0) GTEST_SKIP() << "the file system allocates sparse files";
    struct statvfs vfs;
    ASSERT_EQ(statvfs(f.c_str(), &vfs), 0);
    const uint64_t bs = vfs.f_frsize;
    struct Case {
        int flags;
        uint64_t bytes;
    };
    const Case cases[] = {
        {0, 10000},
        {FOLDER_SIZE_ALLOCATED, 0},
        {FOLDER_SIZE_PHYSICAL_OR_LOGICAL, 10000},
        {FOLDER_SIZE_ALLOCATED | FOLDER_SIZE_ROUND_UP, (10000 + bs - 1) / bs * bs},
        {FOLDER_SIZE_ROUND_UP, (10000 + bs - 1) / bs * bs},
    };
    for (const Case &c : cases) EXPECT_EQ(folder_size(f.c_str(), c.flags), c.bytes) << c.flags;
}

TEST(XSem, StartsAtOneAndGuardsBetweenThreads) {
    EXPECT_EQ(xsem_wait(nullptr), 0);
    EXPECT_EQ(xsem_signal(nullptr), 0);
    XSem *s = xsem_new();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(xsem_wait(s), 1);  // the first wait passes
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        xsem_wait(s);
        got = true;
        xsem_signal(s);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got);  // held
    EXPECT_EQ(xsem_signal(s), 1);
    waiter.join();
    EXPECT_TRUE(got);

    long counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 20000; ++k) {
                xsem_wait(s);
                ++counter;
                xsem_signal(s);
            }
        });
    for (auto &th : threads) th.join();
    EXPECT_EQ(counter, 80000);
    xsem_free(s);
    xsem_free(nullptr);
}

}  // namespace
