// The progress printer's lines, the warning summary and the exit status,
// each case in a child whose standard output goes to a file.
#include "tools/vxbackup/cli/printer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <optional>

#include "fslib/log/sink.h"
#include "tests/support/temp_files.h"

namespace {

// Describes one call to printProgress. Leaving `code` unset passes a null error, which is how
// plain progress is reported; `message` is used only when there is a code.
struct Call {
    const char *item;  // nullptr: no item
    std::optional<int64_t> code;
    const char *message;
    double value;
};

// `calls` run in order within one child, so a case can build up state such as the warning count.
// `out` is the complete expected output, compared byte for byte.
struct Case {
    const char *name;
    std::vector<Call> calls;
    const char *out;
    int status;
};

// Points descriptor 1 at the file, then replays the calls. It has no way to return: either a
// printed line ends the process with its own status, or the function leaves with 120 for a failed
// setup or 121 after the last call.
[[noreturn]] void printInChild(const std::string &outFile, const std::vector<Call> &calls) {
    const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 1) < 0) std::_Exit(120);
    for (const Call &c : calls) {
        VX::FS::Item item =
            c.item ? VX::FS::Item(quorbit::u8string(c.item), false) : VX::backup::emptyItem();
        std::shared_ptr<VX::Error> error;
        if (c.code) error = VX::backup::backupError(*c.code, c.message);
        VX::backup::printProgress(item, error, c.value);
    }
    // No line ended the process: what was written, without a summary.
    VX::sink::exlusive_entry_sink::instance().queue().wait();
    // std::_Exit does not flush stdio, so text still buffered in stdout would be lost without
    // this. The wait above comes first so that queued lines are written before the flush.
    std::fflush(stdout);
    std::_Exit(121);
}

// Differs from the statuses the ending cases expect (0, 1, 28, 159 and 254), so a child that ran
// through all its calls cannot pass for one that a line ended.
constexpr int kNotEnded = 121;
const double kNaN = std::nan("");

// An exit status keeps only the low eight bits of a code: 99999 = 390 * 256 + 159 gives 159, and
// -2 gives 254. For 256 those bits are 0, which would read as success, so 1 is expected instead.
TEST(Printer, LinesSummaryAndStatus) {
    const Case cases[] = {
        {"halves round away from zero, item last",
         {{"/t/a,b,c", {}, "", 99.5}},
         "PROGRESS,100,/t/a,b,c\n",
         kNotEnded},
        {"2.5", {{nullptr, {}, "", 2.5}}, "PROGRESS,3\n", kNotEnded},
        {"-2.5", {{nullptr, {}, "", -2.5}}, "PROGRESS,-3\n", kNotEnded},
        {"-99.6", {{nullptr, {}, "", -99.6}}, "PROGRESS,-100\n", kNotEnded},
        {"-100 writes nothing", {{"/t/a", {}, "", -100}}, "", kNotEnded},
        {"not a number writes nothing", {{"/t/a", {}, "", kNaN}}, "", kNotEnded},
        {"completion", {{nullptr, -99998, "", 100}}, "PROGRESS,100,FIN\n", 0},
        {"stop, item not written", {{"/t/a", -99999, "", 100}}, "PROGRESS,100,FIN\n", 0},
        {"information without the path",
         {{"/t/a", -99997, "ITEMS=3;BYTES=9", -100}},
         "INFO,ITEMS=3;BYTES=9\n",
         kNotEnded},
        {"removed with an item", {{"/t/x,y", 99999, "", 40.4}}, "REMOVED,40,/t/x,y\n", kNotEnded},
        {"removed without an item is fatal",
         {{nullptr, 99999, "gone", 3}},
         "ERROR,99999,gone\n",
         159},
        {"one warning",
         {{"/t/a", 1, "Item cannot be copied.", 10}, {nullptr, -99998, "", 100}},
         "WARN,1,Item cannot be copied.,/t/a\nPROGRESS,100,FIN\n1 warnings were encountered.\n",
         0},
        {"three warnings",
         {{"/t/a", 13, "m", 10},
          {"/t/b", 13, "m", 20},
          {"/t/c", 2, "n", 30},
          {nullptr, -99999, "", 100}},
         "WARN,13,m,/t/a\nWARN,13,m,/t/b\nWARN,2,n,/t/c\nPROGRESS,100,FIN\n3 warnings were "
         "encountered.\n",
         0},
        {"summary after an error too",
         {{"/t/a", 13, "m", 10}, {nullptr, 28, "full", 0}},
         "WARN,13,m,/t/a\nERROR,28,full\n1 warnings were encountered.\n",
         28},
        {"error code",
         {{nullptr, 28, "The destination has no more available storage space.", 0}},
         "ERROR,28,The destination has no more available storage space.\n",
         28},
        {"a code whose low byte is 0 does not exit 0",
         {{nullptr, 256, "m", 0}},
         "ERROR,256,m\n",
         1},
        {"a negative code", {{nullptr, -2, "m", 0}}, "ERROR,-2,m\n", 254},
        {"nothing after the end",
         {{nullptr, -99998, "", 100}, {nullptr, {}, "", 5}},
         "PROGRESS,100,FIN\n",
         0},
    };
    sktest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string outFile = (dir.path() / "out").string();
    // The cases share one output file. Each child truncates it on opening, so a case that writes
    // nothing must leave it empty rather than holding the previous case's lines.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The statement runs in a child process, so the redirected descriptor and the printer's
        // state end with it. The file outlives the child and is read here by the parent.
        EXPECT_EXIT(printInChild(outFile, c.calls), testing::ExitedWithCode(c.status), "");
        EXPECT_EQ(sktest::read_file(outFile), c.out);
    }
}

// printProgress returns false until signalReceived is set and true from then on, for a warning as
// well as for plain progress. The flag is set only in the child, so other tests in this process do
// not see it. The child exits 0 only if all three results are as expected.
TEST(Printer, AnswersTheStopRequest) {
    sktest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string outFile = (dir.path() / "out").string();
    EXPECT_EXIT(
        {
            const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            const bool before = VX::backup::printProgress(VX::backup::emptyItem(), nullptr, 10);
            VX::backup::signalReceived = 1;
            const bool after = VX::backup::printProgress(VX::backup::emptyItem(), nullptr, 20);
            const bool warned =
                VX::backup::printProgress(VX::FS::Item(quorbit::u8string("/t/a"), false),
                                          VX::backup::backupError(1, "m"), 20);
            std::_Exit(!before && after && warned ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
