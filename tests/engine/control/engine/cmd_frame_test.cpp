// The command frame: depth, the stop flags cleared only by the outermost
// exit, and the exit lines with the status and the line of the exit.
#include "engine/control/engine/cmd_frame.h"

#include "engine/foundation/status/bestatus.h"
#include "engine/include/be_status.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <string>

using namespace sktest;

namespace {

// The search goes on one character past each hit, so overlapping hits count too: "aa" in "aaa"
// gives 2.
int count(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(CmdFrame, NestedFrameKeepsStopFlagsUntilTheOuterExit) {
    LogCapture log;
    BeStatus *st = bestatus();
    int inner_line = 0;
    {
        CmdFrame outer("-[ScanEngine start_scan_type:with_id:]");
        {
            CmdFrame inner("-[ScanEngine start_quickscan:]");
            EXPECT_EQ(fe_cmd_depth(), 2);
            // Raised at depth 2, before either exit, so the checks below can tell which of the two
            // exits cleared them.
            st->abort_flag = 1;
            st->suspend_flag = 1;
            st->early_end_flag = 1;
            st->hideTimeRemaining = 1;
            // __LINE__ + 1 names the line of the exit call, so that call must stay directly below;
            // a line put between them makes the expected log text wrong.
            inner_line = __LINE__ + 1;
            inner.exit(-5);
        }
        EXPECT_EQ(st->abort_flag, 1) << "the inner exit leaves the flags";
        EXPECT_EQ(st->suspend_flag, 1);
        EXPECT_EQ(fe_cmd_depth(), 1);
        outer.exit(0);
    }
    EXPECT_EQ(fe_cmd_depth(), 0);
    EXPECT_EQ(st->abort_flag, 0);
    EXPECT_EQ(st->suspend_flag, 0);
    EXPECT_EQ(st->early_end_flag, 0);
    EXPECT_EQ(st->hideTimeRemaining, 0);

    std::string text = log.text();
    EXPECT_EQ(count(text, "FE CMD Enter"), 2);
    EXPECT_EQ(count(text, "FE CMD Exit"), 2) << text;
    EXPECT_NE(text.find("FE CMD Exit FAILED (-5) line " + std::to_string(inner_line)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("start_quickscan:"), std::string::npos) << "the prefix names the command";
}

TEST(CmdFrame, ExitLines) {
    struct Case {
        const char *what;
        // A plain function pointer takes only lambdas without captures, which is why the pointer
        // row uses a static int instead of a local one.
        int (*run)(CmdFrame &);
        bool failed;
        int status;
    };
    static int dummy;
    const Case cases[] = {
        {"negative status", [](CmdFrame &f) { return f.exit(-7); }, true, -7},
        {"zero", [](CmdFrame &f) { return f.exit(0); }, false, 0},
        {"positive count", [](CmdFrame &f) { return f.exit(12); }, false, 12},
        {"null pointer",
         [](CmdFrame &f) {
             f.exit_ptr<int>(nullptr);
             return 0;
         },
         true, -1},
        {"pointer",
         [](CmdFrame &f) {
             f.exit_ptr(&dummy);
             return 0;
         },
         false, 0},
        {"no status",
         [](CmdFrame &f) {
             f.exit_void();
             return 0;
         },
         false, 0},
        {"left open", [](CmdFrame &) { return 0; }, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        // Taken before the frame exists. The frame lives in an inner block so that its destructor
        // has run by the time depth, prefix count and log are compared; the "left open" row
        // depends on this, since nothing else closes its frame.
        int prefixes = log_prefix_count();
        {
            CmdFrame f("-[ScanEngine delete_scan:]");
            c.run(f);
        }
        std::string text = log.text();
        EXPECT_EQ(fe_cmd_depth(), 0);
        EXPECT_EQ(log_prefix_count(), prefixes);
        // The search includes the row's status, so a failed row needs its exact number: the null
        // pointer row looks for "FAILED (-1) line ". A row that does not fail must lack the line
        // with its own number, for example 12.
        bool failed_line = text.find("FE CMD Exit FAILED (" + std::to_string(c.status) +
                                     ") line ") != std::string::npos;
        EXPECT_EQ(failed_line, c.failed) << text;
        EXPECT_EQ(count(text, "FE CMD Exit"), 1) << "closed exactly once";
    }
}

TEST(CmdFrame, HandedOnFrameClosesOnce) {
    LogCapture log;
    bestatus()->abort_flag = 1;
    CmdFrame *later = nullptr;
    {
        CmdFrame start("-[ScanEngine start_scan_type:with_id:]");
        // start is destroyed at the end of this block, yet the depth must stay 1: once moved from,
        // it no longer closes anything.
        later = new CmdFrame(std::move(start));
    }
    EXPECT_EQ(fe_cmd_depth(), 1) << "the scan still runs in the start's frame";
    EXPECT_EQ(bestatus()->abort_flag, 1);
    later->exit(0);
    delete later;
    EXPECT_EQ(fe_cmd_depth(), 0);
    EXPECT_EQ(bestatus()->abort_flag, 0);
    EXPECT_EQ(count(log.text(), "FE CMD Exit"), 1);
}

}  // namespace
