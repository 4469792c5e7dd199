/*
 * Runs File handles against real files in a temporary directory and checks the results, the
 * positions and the bytes left on disk. The type number passed to file_open picks the way of
 * access: 1 is plain, 2 is a buffered stream, 3 works in whole blocks and 6 is gzip. Tests that
 * cover several types loop over these numbers with the same expectations and branch where a type
 * differs. Contents are read back after file_free or file_close, since written data may still sit
 * in a buffer before that.
 */
#include "engine/foundation/file/file.h"

#include "engine/foundation/globals/be_globals.h"
#include "tests/support/log_capture.h"
#include "tests/support/loop_device.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

void write(const fs::path &p, const std::string &text) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete for the next one.
    std::ofstream(p, std::ios::binary) << text;
}

std::string read_some(File *f, int32_t n) {
    std::string s(size_t(n), 0);
    int32_t got = file_read(f, s.data(), n);
    // An error and the end of the file both come back as an empty string; a short read gives just
    // the bytes that arrived.
    return got > 0 ? s.substr(0, size_t(got)) : std::string();
}

class FileTest : public ::testing::Test {
  protected:
    fs::path p(const char *name) const { return dir_.path() / name; }
    sktest::TempDir dir_{"file"};
};

// Each mode on each buffered and unbuffered type: what opens, what reads,
// what a write of "AB" leaves in the file.
TEST_F(FileTest, ModeTable) {
    struct Case {
        const char *mode;
        bool exists;
        bool opens;
        std::string read;   // first 4 bytes read after the open
        bool writes;        // a write of "AB" succeeds
        std::string after;  // contents after the write and the free
    };
    const Case cases[] = {
        {"r", true, true, "0123", false, "0123456789"},
        {"r", false, false, "", false, ""},
        {"rb", true, true, "0123", false, "0123456789"},
        {"R", false, true, "", false, ""},  // made empty, read-only
        {"R", true, true, "0123", false, "0123456789"},
        {"w", true, true, "", true, "AB"},
        {"W", true, true, "", true, "AB23456789"},  // keeps the rest
        {"W", false, false, "", false, ""},
        {"a", true, true, "", true, "0123456789AB"},
        {"r+", true, true, "0123", true, "0123AB6789"},
        {"rb+", true, true, "0123", true, "0123AB6789"},
        {"R+", false, true, "", true, "AB"},
        {"W+", true, true, "0123", true, "0123AB6789"},
    };
    // Each row starts from a fresh file, so the result of one mode can't leak into the next.
    for (uint32_t type : {1u, 2u, 3u}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.mode) + (c.exists ? " existing" : " missing") + " type " +
                         std::to_string(type));
            fs::path path = p("m");
            fs::remove(path);
            if (c.exists) write(path, "0123456789");
            File *f = file_open(path.c_str(), c.mode, type);
            ASSERT_EQ(f != nullptr, c.opens);
            if (!f) {
                // A refused open must not leave a new file behind; one that was there before may
                // stay.
                EXPECT_FALSE(fs::exists(path) && !c.exists);
                continue;
            }
            EXPECT_EQ(f->type, type);
            EXPECT_EQ(std::string(f->mode), c.mode);
            if (c.mode[0] == 'a') {
                EXPECT_EQ(file_tell(f), 10);
            }
            // Rows that can only write are skipped here. R+ on a missing file is still read, and
            // must give nothing because the file was just made.
            if (!c.read.empty() || c.mode[0] == 'r' || c.mode[0] == 'R') {
                EXPECT_EQ(read_some(f, 4), c.read);
            }
            if (type == 3) {  // block windows write whole blocks: their own tests
                file_free(&f);
                continue;
            }
            // Streams switch from reading to writing at a seek.
            ASSERT_EQ(file_seek_force(f, file_tell(f)), 0);
            int32_t n = file_write(f, "AB", 2);
            if (c.writes) {
                EXPECT_EQ(n, 2);
            } else {
                EXPECT_LT(n, 0);
            }
            file_free(&f);
            EXPECT_EQ(f, nullptr);
            // The handle is freed first, so that a stream's buffered AB has reached the file.
            EXPECT_EQ(sktest::read_file(path), c.after);
        }
    }
}

TEST_F(FileTest, RefusedTypesAndOptions) {
    for (uint32_t type : {0u, 4u, 5u, 7u, 0x14u, 0x15u, 0x20u, 0x113u}) {
        SCOPED_TRACE(type);
        // Mode R makes a missing file when the type is accepted, so the absence of the file shows
        // that the type is refused before the disk is touched.
        EXPECT_EQ(file_open(p("made").c_str(), "R", type), nullptr);
        EXPECT_FALSE(fs::exists(p("made")));
    }
    EXPECT_EQ(file_open(nullptr, "r", 1), nullptr);
    EXPECT_EQ(file_open(p("x").c_str(), nullptr, 1), nullptr);

    write(p("data"), std::string(1000, 'd'));
    // 0x13 is type 3 with the 0x10 option, which sets nocache. type holds just the 3 while options
    // keeps the whole value. The refused 0x113 above differs from it only by 0x100.
    File *f = file_open(p("data").c_str(), "r", 0x13);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, FILE_TYPE_BLOCK);
    EXPECT_EQ(f->nocache, 1);
    EXPECT_EQ(f->options, 0x13u);
    EXPECT_EQ(file_get_block_size(f), 512);  // a regular file: no driver asked
    EXPECT_EQ(read_some(f, 10), std::string(10, 'd'));
    file_free(&f);
}

TEST_F(FileTest, ExactReadsAndPositions) {
    write(p("ten"), "0123456789");
    File *f = file_open(p("ten").c_str(), "r", 1);
    char buf[16];
    ASSERT_EQ(file_seek_to(f, 6), 0);
    // Only four bytes are left after offset 6, so ten can't be filled. The call reports a short
    // read, yet those four are consumed and the position ends at 10 with the end-of-file mark set.
    EXPECT_EQ(file_read_full(f, buf, 10), FILE_ERR_SHORT_READ);
    EXPECT_EQ(file_tell(f), 10);
    EXPECT_EQ(file_eof(f), 1);
    file_clear_error(f);
    EXPECT_EQ(file_eof(f), 0);
    // The count comes before the offset: three bytes from offset 2. Unlike the pread below, this
    // moves the position, to 2 + 3 = 5.
    EXPECT_EQ(file_read_full_at(f, buf, 3, 2), 0);
    EXPECT_EQ(std::string(buf, 3), "234");
    EXPECT_EQ(file_pread_full(f, buf, 2, 8), 0);
    EXPECT_EQ(std::string(buf, 2), "89");
    EXPECT_EQ(file_tell(f), 5);  // pread puts the position back
    // Goes to 7 in a ten-byte file; the read, the skip and the next read then use up bytes 7, 8
    // and 9, so the last call finds the end.
    EXPECT_EQ(file_seek_from_end(f, -3), 0);
    EXPECT_EQ(file_getc(f), '7');
    EXPECT_EQ(file_skip(f, 1), 0);
    EXPECT_EQ(file_getc(f), '9');
    EXPECT_EQ(file_getc(f), -1);
    // Both targets lie outside the file, one past the end and one before the start, and both are
    // refused.
    EXPECT_EQ(file_seek_from_end(f, 1), -1);
    EXPECT_EQ(file_seek_from_end(f, -11), -1);
    EXPECT_EQ(file_seek(f, -1, 0), FILE_ERR_NULL);
    EXPECT_EQ(file_size(f), 10);
    EXPECT_EQ(file_read(f, nullptr, 1), -1);
    EXPECT_EQ(file_read(f, buf, -1), -1);
    file_free(&f);

    File *unopened = file_new(p("ten").c_str());
    EXPECT_EQ(file_is_open(unopened), 0);
    // The size is available from the path alone, before the file has been opened.
    EXPECT_EQ(file_size(unopened), 10);
    file_free(&unopened);
    EXPECT_EQ(file_read(nullptr, buf, 1), -1);
    EXPECT_EQ(file_write(nullptr, buf, 1), FILE_ERR_NULL);
    EXPECT_EQ(file_tell(nullptr), FILE_ERR_NULL);
    EXPECT_EQ(file_is_open(nullptr), 0);
}

TEST_F(FileTest, TextHelpersAndGatherWrites) {
    File *f = file_open(p("t").c_str(), "w", 1);
    EXPECT_EQ(file_printf(f, "%s %d\n", "line", 1), 7);
    struct iovec iov[2] = {{const_cast<char *>("second "), 7}, {const_cast<char *>("line\n"), 5}};
    EXPECT_EQ(file_writev(f, iov, 2), 12);
    EXPECT_EQ(file_putc(f, 'z'), 'z');
    EXPECT_EQ(file_write_zeros(f, 70000), 0);
    EXPECT_EQ(file_write_large(f, "end", 3), 0);
    // The position must count the bytes of every helper, whichever way they were written: 7 + 12 +
    // 1 + 70000 + 3 = 70023.
    EXPECT_EQ(file_tell(f), 7 + 12 + 1 + 70000 + 3);
    file_free(&f);
    EXPECT_EQ(fs::file_size(p("t")), 7u + 12 + 1 + 70000 + 3);

    f = file_open(p("t").c_str(), "r", 2);
    char line[64];
    // file_read_line drops the newline and returns the length, 6; file_gets below keeps the
    // newline.
    EXPECT_EQ(file_read_line(f, line, sizeof line), 6);
    EXPECT_STREQ(line, "line 1");
    file_free(&f);
    f = file_open(p("t").c_str(), "r", 1);
    EXPECT_STREQ(file_gets(f, line, sizeof line), "line 1\n");
    // A buffer of 5 holds four characters and the terminator, so the line is cut after seco.
    EXPECT_STREQ(file_gets(f, line, 5), "seco");
    EXPECT_EQ(file_read_line(f, line, sizeof line), -1);  // streams only
    file_free(&f);
}

TEST_F(FileTest, GzipRoundTripThroughTheSameType) {
    std::string data;
    for (int i = 0; i < 20000; i++) data += "record " + std::to_string(i) + "\n";
    File *f = file_open(p("z.gz").c_str(), "w", 6);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_write_large(f, data.data(), int64_t(data.size())), 0);
    // A compressed file can't be cut short or written around the compressor, so both calls are
    // refused and the data written so far must still come back whole.
    EXPECT_EQ(file_truncate(f, 0), FILE_ERR_UNSUPPORTED);
    EXPECT_EQ(file_write_direct(f, "x", 1), FILE_ERR_UNSUPPORTED);
    file_free(&f);
    std::string raw = sktest::read_file(p("z.gz"));
    ASSERT_GE(raw.size(), 2u);
    // 0x1f 0x8b are the two bytes that open every gzip file.
    EXPECT_EQ(uint8_t(raw[0]), 0x1f);
    EXPECT_EQ(uint8_t(raw[1]), 0x8b);
    EXPECT_LT(raw.size(), data.size() / 4);
    // The outside check runs only where the gzip program is installed; the read-back below doesn't
    // depend on it.
    if (sktest::run_quiet("gzip --version") == 0) {
        EXPECT_EQ(sktest::run_quiet("gzip -t '" + p("z.gz").string() + "'"), 0);
    }

    f = file_open(p("z.gz").c_str(), "r", 6);
    ASSERT_NE(f, nullptr);
    std::string back(data.size() + 10, 0);
    int32_t got = 0, n;
    while ((n = file_read(f, back.data() + got, 4096)) > 0) got += n;
    EXPECT_EQ(back.substr(0, size_t(got)), data);
    // A seek backwards after reading to the end. Offsets count uncompressed bytes: "record " takes
    // 0 to 6, so byte 7 is the first record's 0.
    EXPECT_EQ(file_seek_to(f, 7), 0);
    EXPECT_EQ(read_some(f, 1), "0");
    file_free(&f);
}

TEST_F(FileTest, CloseAndReopenKeepWhatWasWritten) {
    File *f = file_open(p("re").c_str(), "w", 1);
    EXPECT_EQ(file_write(f, "abc", 3), 3);
    {
        sktest::LogCapture log;
        // An open handle refuses to be reopened and stays usable; it has to be closed first.
        EXPECT_EQ(file_reopen(f, nullptr, 1), FILE_ERR_OPEN);
        EXPECT_TRUE(log.has("file_reopen: already open"));
    }
    file_close(f);
    EXPECT_EQ(file_is_open(f), 0);
    // A null mode goes on with the file as it was. Although the handle was opened with w, the file
    // isn't emptied, and def lands after abc.
    ASSERT_EQ(file_reopen(f, nullptr, 1), 0);
    EXPECT_EQ(file_write(f, "def", 3), 3);
    file_free(&f);
    EXPECT_EQ(sktest::read_file(p("re")), "abcdef");

    for (uint32_t type : {1u, 2u, 3u}) {
        SCOPED_TRACE(type);
        f = file_open(p("re").c_str(), "r", type);
        EXPECT_EQ(read_some(f, 2), "ab");
        file_close(f);
        ASSERT_EQ(file_reopen(f, nullptr, type), 0);
        // Types 1 and 2 go on where they were; type 3 starts over.
        EXPECT_EQ(read_some(f, 2), type == 3 ? "ab" : "cd");
        file_close(f);
        ASSERT_EQ(file_reopen(f, "r", type), 0);
        file_free(&f);
    }
    // Reopening with a truncating mode starts at 0, with no hole before the data.
    for (uint32_t type : {1u, 2u}) {
        SCOPED_TRACE(type);
        f = file_open(p("re").c_str(), "r", type);
        EXPECT_EQ(read_some(f, 4), "abcd");
        file_close(f);
        // The position was 4 when the handle was closed. Were it restored after the truncation, xy
        // would follow four zero bytes.
        ASSERT_EQ(file_reopen(f, "w", type), 0);
        EXPECT_EQ(file_write(f, "xy", 2), 2);
        file_free(&f);
        EXPECT_EQ(sktest::read_file(p("re")), "xy");
        // Puts the longer contents back, as the next type has to read abcd first.
        std::ofstream(p("re"), std::ios::binary) << "abcdef";
    }
    f = file_new(p("missing/x").c_str());
    // file_new doesn't open anything, so the missing directory shows up only here.
    EXPECT_LT(file_reopen(f, nullptr, 1), 0);
    EXPECT_EQ(file_reopen(f, "r", 1), -1);
    file_free(&f);
}

TEST_F(FileTest, FreeLocks) {
    int owner = 0, other = 0;
    File *f = file_open(p("lock").c_str(), "w", 1);
    File *kept = f;
    // The lock is tied to the address passed in: owner and other both hold 0, and still only
    // &owner may release the file. A refused free leaves the caller's pointer unchanged.
    file_free_lock(f, &owner);
    sktest::LogCapture log;
    file_free_lock(f, &other);  // the first owner stays
    file_free(&f);
    EXPECT_EQ(f, kept);
    EXPECT_TRUE(log.has("file already free locked"));
    EXPECT_TRUE(log.has("can't free file"));
    file_free_locked(&f, &other);
    EXPECT_EQ(f, kept);
    file_free_locked(&f, &owner);
    EXPECT_EQ(f, nullptr);
}

TEST_F(FileTest, DescriptorsStreamsAndTemporaryFiles) {
    write(p("fd"), "0123456789");
    // The path and mode are worked out from the descriptor: read-write with O_APPEND becomes a+.
    // The path is compared in canonical form, because the temporary directory may be reached
    // through a symbolic link.
    int fd = open(p("fd").c_str(), O_RDWR | O_APPEND);
    File *f = file_from_fd(fd);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::string(file_get_path(f)), fs::canonical(p("fd")).string());
    EXPECT_STREQ(f->mode, "a+");
    EXPECT_EQ(file_fileno(f), fd);
    file_free(&f);
    EXPECT_EQ(file_from_fd(-1), nullptr);

    std::string templ = (dir_.path() / "tmp-XXXXXX").string();
    f = file_mkstemp(templ.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->mode, "r+");
    EXPECT_EQ(file_write(f, "hi", 2), 2);
    EXPECT_TRUE(fs::exists(file_get_path(f)));
    file_delete(&f);
    // file_delete removes the file as well as the handle, so only fd is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);

    FILE *s = fopen(p("fd").c_str(), "r");
    f = file_from_stdio(s, 2);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_get_path(f), nullptr);
    EXPECT_EQ(read_some(f, 3), "012");
    file_free(&f);  // closes the stream
    s = fopen(p("fd").c_str(), "r");
    f = file_from_stdio(s, 3);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_get_block_size(f), 512);
    // Whole blocks: the rest of the last one reads as zeros.
    EXPECT_EQ(read_some(f, 12), std::string("0123456789\0\0", 12));
    file_free(&f);
    // With type 3 the stream stays with the caller, who closes it after the handle is freed; the
    // type 2 handle above closed its own.
    fclose(s);
}

TEST_F(FileTest, WriteFailureFlagIsSeenByEveryThread) {
    // Every write to /dev/full fails with ENOSPC, which gives a full disk without filling one.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    file_clear_write_failed();
    std::thread writer([] {
        File *f = file_open("/dev/full", "W", 1);
        EXPECT_LT(file_write(f, "x", 1), 0);
        EXPECT_EQ(file_get_error(f), ENOSPC);
        file_free(&f);
    });
    writer.join();
    // The failure happened in the other thread and its handle is gone, yet the flag is seen here:
    // it belongs to the process and stays set until cleared.
    EXPECT_EQ(file_write_failed(), 1);
    file_clear_write_failed();
    EXPECT_EQ(file_write_failed(), 0);

    File *s = file_open("/dev/full", "W", 2);
    // Larger than the stream's buffer, so the data has to reach the device during the write and
    // the error is returned by that call.
    std::string big(kFileStreamBuffer + 10, 'x');
    EXPECT_LT(file_write(s, big.data(), int32_t(big.size())), 0);
    EXPECT_EQ(file_write_failed(), 1);
    file_free(&s);
    file_clear_write_failed();
}

// A stream "w" open that meets a protected file replaces it only inside
// the workspace; elsewhere the file is the user's and stays.
TEST_F(FileTest, ProtectedFileIsReplacedOnlyInsideTheWorkspace) {
    const fs::path ws = dir_.path() / "Work";
    const fs::path other = dir_.path() / "Other";
    for (const fs::path &d : {ws, other}) {
        fs::create_directory(d);
        write(d / "protected", "keep me");
        chmod((d / "protected").c_str(), 0444);
    }
    // The other user that the child process becomes must be able to pass through this directory.
    chmod(dir_.path().c_str(), 0755);
    // Permission bits don't stop root, so as root the folders go to user 65534 and the files to
    // root. That user may then replace a file in its folder but can't write to it.
    if (geteuid() == 0) {
        for (const fs::path &d : {ws, other}) {
            (void)!chown(d.c_str(), 65534, 65534);
            (void)!chown((d / "protected").c_str(), 0, 0);
        }
    }
    // Location and name together make up the path of ws, which turns that folder into the
    // workspace.
    be_set_workspace_location(dir_.path().c_str());
    be_set_workspace_name("Work");
    const std::string in_ws = (ws / "protected").string(), outside = (other / "protected").string();
    auto attempt = [&](const std::string &path) {
        File *f = file_open(path.c_str(), "w", 2);
        bool opened = f != nullptr;
        file_free(&f);
        return opened ? 1 : 0;
    };
    int result = 0;
    if (geteuid() == 0) {
        pid_t pid = fork();
        if (pid == 0) {
            // The group is changed first, because after setuid the process no longer has the right
            // to do so.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
            // The child reports through its exit status, outside as 2 and inside as 1, since a
            // failed expectation there wouldn't reach the parent. _exit skips the cleanup that
            // belongs to the parent, such as removing the temporary directory.
            _exit(attempt(outside) * 2 + attempt(in_ws));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by a signal gives -1 and one that couldn't change user gives 99; neither
        // passes for the expected 1.
        result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        result = attempt(outside) * 2 + attempt(in_ws);
    }
    EXPECT_EQ(result, 1);  // outside refused, inside replaced
    EXPECT_EQ(sktest::read_file(other / "protected"), "keep me");
    // The replacement was opened with w and freed without a write, so it is empty.
    EXPECT_EQ(sktest::read_file(ws / "protected"), "");
    // The workspace settings are global and are put back for the tests that follow.
    be_set_workspace_location("");
    be_set_workspace_name("SkarvelWorkspace");
}

}  // namespace
