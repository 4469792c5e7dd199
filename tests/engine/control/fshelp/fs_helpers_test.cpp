// Copying byte ranges, the path set, removal inside the workspace and the
// regular-expression holder.
#include "engine/control/fshelp/fs_helpers.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/foundation/trace/trace.h"
#include "tests/support/io_counters.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fsys = std::filesystem;

namespace {

constexpr int32_t kBuf = 4096;

class Copy : public ::testing::Test {
protected:
    void SetUp() override {
        // The copy size is shared by the whole process, so the old value is kept and put back in
        // TearDown.
        old_size_ = get_copy_size();
        set_copy_size(kBuf);
        src_path_ = (dir_.path() / "src").string();
        dst_path_ = (dir_.path() / "dst").string();
        std::string data(3 * kBuf, 0);
        for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
        std::ofstream(src_path_, std::ios::binary) << data;
        // Abort flag and progress are process-wide as well; a flag left set would stop the next
        // copy.
        bestatus()->abort_flag = 0;
        bestatus()->progress = 0;
    }
    void TearDown() override {
        set_copy_size(old_size_);
        bestatus()->abort_flag = 0;
    }
    int32_t old_size_ = 0;
    sktest::TempDir dir_{"skcopy"};
    std::string src_path_, dst_path_;
};

TEST_F(Copy, ReadsAndWritesByTheBuffer) {
    // Counts are in bytes, and the expected calls are the count divided by the buffer size,
    // rounded up: 4097 bytes take two reads and two writes, and 0 bytes take none.
    struct Case {
        int64_t count;
        int64_t reads, writes;
    } cases[] = {{kBuf, 1, 1}, {kBuf + 1, 2, 2}, {0, 0, 0}, {3 * kBuf, 3, 3}};
    for (const Case &k : cases) {
        // Both files are opened anew for each row: the source starts at its beginning again, and
        // "w" empties what the last row wrote, so the size check sees this row's bytes alone.
        File *src = file_open(src_path_.c_str(), "r", FILE_TYPE_FD);
        File *dst = file_open(dst_path_.c_str(), "w", FILE_TYPE_FD);
        ASSERT_TRUE(src && dst);
        // Starts at a value no row expects, so a copy that did not run cannot pass as 0.
        int rc = -99;
        auto io = sktest::count_io([&] { rc = fp_copy_bytes(src, dst, k.count); });
        EXPECT_EQ(rc, 0) << k.count;
        EXPECT_EQ(io.reads, k.reads) << k.count;
        EXPECT_EQ(io.writes, k.writes) << k.count;
        // Both files are released before the destination is measured and read back by its path.
        file_free(&src);
        file_free(&dst);
        EXPECT_EQ(int64_t(fsys::file_size(dst_path_)), k.count);
        EXPECT_EQ(sktest::read_file(dst_path_), sktest::read_file(src_path_).substr(0, size_t(k.count)));
    }
}

TEST_F(Copy, FailuresStopWithTheirCodes) {
    // Each row provokes one failure: a count 10 bytes beyond the source's 3 * 4096, an abort flag
    // set before the copy starts, and /dev/full, a Linux device on which writes fail for lack of
    // space. Each has its own return value and its own code in the error text.
    struct Case {
        const char *what;
        const char *dst;
        int64_t count;
        int abort;
        int want;
        const char *code;
    } cases[] = {
        {"short read", nullptr, 3 * kBuf + 10, 0, -34, "69"},
        {"aborted", nullptr, kBuf, 1, -5, "68"},
        {"short write", "/dev/full", kBuf, 0, -3, "70"},
    };
    for (const Case &k : cases) {
        // Cleared for each row, so the code that is found was recorded by this copy and not by the
        // one before.
        clear_engine_errors();
        bestatus()->abort_flag = k.abort;
        File *src = file_open(src_path_.c_str(), "r", FILE_TYPE_FD);
        File *dst = file_open(k.dst ? k.dst : dst_path_.c_str(), "w", FILE_TYPE_FD);
        ASSERT_TRUE(src && dst) << k.what;
        EXPECT_EQ(fp_copy_bytes(src, dst, k.count), k.want) << k.what;
        EXPECT_NE(std::string(engine_errors_string()).find(k.code), std::string::npos) << k.what;
        file_free(&src);
        file_free(&dst);
    }
}

TEST_F(Copy, ProgressCountsTheBytesWritten) {
    File *src = file_open(src_path_.c_str(), "r", FILE_TYPE_FD);
    File *dst = file_open(dst_path_.c_str(), "w", FILE_TYPE_FD);
    EXPECT_EQ(fp_copy_bytes_progress(src, dst, 2 * kBuf + 5), 0);
    // The total is set as well as the running count. 2 * 4096 + 5 = 8197 ends on a partial buffer,
    // so progress must grow by the bytes written and not by whole buffers.
    EXPECT_EQ(bestatus()->progress, 2 * kBuf + 5);
    EXPECT_EQ(bestatus()->max_progress, 2 * kBuf + 5);
    file_free(&src);
    file_free(&dst);
}

TEST(PathSet, OneFolderByTwoRelativePathsIsAddedOnce) {
    sktest::TempDir dir("skpathset");
    fsys::create_directories(dir.path() / "a" / "b");
    // The working directory belongs to the process, so it is remembered here and restored before
    // the test ends.
    std::string cwd = fsys::current_path().string();
    ASSERT_EQ(chdir((dir.path() / "a").c_str()), 0);
    path_set_clear();
    EXPECT_EQ(path_set_add("b"), 1);
    // A different spelling of the same folder answers 0, already present, as does
    // ws_register_location below, which shares the set. A folder that does not exist answers -1
    // instead.
    EXPECT_EQ(path_set_add("./b/../b/"), 0);
    EXPECT_EQ(ws_register_location("b/."), 0);
    clear_engine_errors();
    EXPECT_EQ(path_set_add("missing"), -1);
    EXPECT_NE(std::string(engine_errors_string()).find("621"), std::string::npos);
    EXPECT_EQ(chdir(cwd.c_str()), 0);
    // Asked by absolute path after the working directory has changed back, so the set must have
    // resolved "b" when it was added.
    EXPECT_EQ(path_set_contains((dir.path() / "a" / "b").c_str()), 1);
    path_set_clear();
}

TEST(RemoveScanFolder, OnlyWhatLiesStrictlyInsideTheWorkspaceGoes) {
    sktest::TempDir dir("skremove");
    std::string ws = (dir.path() / "SkarvelWorkspace").string();
    // The sibling's path begins with the workspace's whole path, so comparing plain string
    // prefixes would take it for something inside.
    std::string sibling = (dir.path() / "SkarvelWorkspace-old").string();
    std::string outside = (dir.path() / "outside").string();
    for (const std::string &d : {ws + "/Scan.01/HFS.1", sibling + "/Scan.01", outside + "/deep"})
        fsys::create_directories(d);
    std::ofstream(ws + "/Scan.01/HFS.1/keys") << "k";
    std::ofstream(outside + "/deep/keep") << "k";
    // Two links lead outside: one lies directly in the workspace and is itself the target of a
    // removal; the other lies within the folder that is removed, where deletion must drop the link
    // and leave its target.
    fsys::create_directory_symlink(outside, ws + "/link");
    fsys::create_directory_symlink(outside, ws + "/Scan.01/HFS.1/inner-link");
    TempFiles *root = tf_new(nullptr, ws.c_str());
    tf_set_workspace(root);
    // The one permitted removal comes last. The dot-dot row passes through Scan.01, which must
    // still exist for that path to resolve to the outside folder.
    struct Case {
        const char *what;
        std::string path;
        int want;
    } cases[] = {
        {"the workspace itself", ws, -1},
        {"look-alike sibling", sibling + "/Scan.01", -1},
        {"link to outside", ws + "/link", -1},
        {"through a link", ws + "/link/deep", -1},
        {"dot-dot out", ws + "/Scan.01/../../outside", -1},
        {"relative", "SkarvelWorkspace/Scan.01", -1},
        {"inside, with a link inside it", ws + "/Scan.01", 0},
    };
    for (const Case &k : cases) EXPECT_EQ(remove_scan_folder(k.path.c_str()), k.want) << k.what;
    EXPECT_FALSE(fsys::exists(ws + "/Scan.01"));
    EXPECT_TRUE(fsys::exists(sibling + "/Scan.01"));
    EXPECT_TRUE(fsys::exists(outside + "/deep/keep")) << "a link inside is removed, not followed";
    EXPECT_TRUE(fsys::is_symlink(ws + "/link"));
    // The workspace setting is cleared before its object is freed, so it does not point at freed
    // memory.
    tf_set_workspace(nullptr);
    tf_free(&root);
}

TEST(Regex, CompileMatchAndErrors) {
    RegexHolder *r = regex_new();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(regex_match(r, "x"), -1) << "nothing compiled";
    EXPECT_EQ(regex_compile(r, "^IMG_[0-9]+\\.jpe?g$", 0), 0);
    EXPECT_EQ(regex_match(r, "IMG_0042.jpg"), 1);
    EXPECT_EQ(regex_match(r, "img_0042.JPG"), 0);
    // The same holder takes a new pattern in place of the old one. Flag 4 ignores case: the
    // lower-case pattern now matches an upper-case name, which the compile with 0 did not do.
    EXPECT_EQ(regex_compile(r, "^img_[0-9]+\\.jpe?g$", 4), 0);
    EXPECT_EQ(regex_match(r, "IMG_0042.JPEG"), 1);
    EXPECT_EQ(regex_compile(r, "(unclosed", 0), -1);
    // The message is built from the buffer's data and count, so the test does not rely on a
    // terminating zero.
    std::string msg(r->messages->data, size_t(r->messages->count));
    EXPECT_EQ(msg.rfind("regcomp error: ", 0), 0u) << msg;
    regex_free(r);
}

}  // namespace
