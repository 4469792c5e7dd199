#include "engine/foundation/command/cmd.h"

#include "engine/foundation/membuf/membuf.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace {

std::string output_of(const Cmd *cmd) {
    return std::string(cmd->output->data, size_t(cmd->output->count));
}

// The run way: exit codes, output and what a missing tool leaves.
TEST(CmdRun, ExitStatusAndOutput) {
    struct Case {
        const char *path;
        std::vector<const char *> args;
        int32_t status;
        std::string output;  // prefix of the output
    };
    const Case cases[] = {
        {"/bin/sh", {"-c", "exit 3"}, 3, ""},
        {"/bin/sh", {"-c", "printf hello"}, 0, "hello"},
        {"/bin/sh", {"-c", "printf err >&2; exit 1"}, 1, "err"},
        // Arguments reach the tool as they are: no shell in between.
        {"/bin/echo", {"a; false", "$HOME", ""}, 0, "a; false $HOME \r\n"},
        {"/nonexistent/tool",
         {},
         1,
         "Exec of /nonexistent/tool failed: No such file or directory\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + std::string(" ") + (c.args.empty() ? "" : c.args[0]));
        Cmd *cmd = cmd_new(c.path);
        ASSERT_NE(cmd, nullptr);
        cmd_add_arg(cmd, c.path);
        for (const char *a : c.args) cmd_add_arg(cmd, a);
        cmd_add_arg(cmd, nullptr);
        EXPECT_EQ(cmd_run0(cmd), 0);
        EXPECT_EQ(cmd->exit_status, c.status);
        EXPECT_EQ(output_of(cmd).substr(0, c.output.size()), c.output);
        EXPECT_EQ(cmd->output->data ? cmd->output->data[cmd->output->count] : 0, 0);
        EXPECT_EQ(cmd->terminal, -1);
        cmd_free(&cmd);
        EXPECT_EQ(cmd, nullptr);
    }
}

TEST(CmdRun, LaterSuccessKeepsEarlierStatusAndSignalsAreFailures) {
    sktest::LogCapture log;
    Cmd *cmd = cmd_new("/bin/sh");
    EXPECT_EQ(cmd_run(cmd, "-c", "exit 3", nullptr), 0);
    EXPECT_EQ(cmd->exit_status, 3);
    EXPECT_TRUE(log.has("Exit status 3 for /bin/sh"));
    EXPECT_TRUE(log.has("cmd_runv: cmd_run0 returned 0"));
    EXPECT_EQ(cmd_run(cmd, "-c", "true", nullptr), 0);
    EXPECT_EQ(cmd->exit_status, 3);
    cmd_free(&cmd);

    // A tool killed by a signal did not succeed, in the run way too.
    cmd = cmd_new("/bin/sh");
    EXPECT_EQ(cmd_run(cmd, "-c", "kill -9 $$", nullptr), 0);
    EXPECT_EQ(cmd->exit_status, -1);
    EXPECT_TRUE(log.has("Abnormal exit 9 for /bin/sh"));
    cmd_free(&cmd);
}

TEST(CmdRun, LargeOutputArrivesWhole) {
    Cmd *cmd = cmd_new("/bin/sh");
    ASSERT_EQ(cmd_run(cmd, "-c", "head -c 40960 /dev/zero | tr '\\0' x", nullptr), 0);
    EXPECT_EQ(cmd->exit_status, 0);
    EXPECT_EQ(output_of(cmd), std::string(40960, 'x'));
    cmd_free(&cmd);
}

TEST(CmdRun, ChildInheritsNoDescriptorOfOurs) {
    sktest::TempDir dir("cmdfd");
    std::string marker = (dir.path() / "inherited-marker").string();
    int fd = open(marker.c_str(), O_CREAT | O_RDWR, 0600);  // no O_CLOEXEC on purpose
    ASSERT_GE(fd, 0);
    Cmd *cmd = cmd_new("/bin/sh");
    ASSERT_EQ(cmd_run(cmd, "-c", "ls -l /proc/$$/fd", nullptr), 0);
    std::string out = output_of(cmd);
    EXPECT_NE(out.find("/dev/pts/"), std::string::npos);
    EXPECT_EQ(out.find("inherited-marker"), std::string::npos) << out;
    cmd_free(&cmd);
    close(fd);
}

TEST(CmdArgs, VectorClosesAndRestarts) {
    Cmd *cmd = cmd_new_in_dir("/usr/bin", "env");
    ASSERT_NE(cmd, nullptr);
    EXPECT_STREQ(cmd->path, "/usr/bin/env");
    cmd_add_arg(cmd, "one");
    cmd_add_arg(cmd, "");
    char **vec = static_cast<char **>(cmd_add_arg(cmd, nullptr));
    ASSERT_NE(vec, nullptr);
    EXPECT_STREQ(vec[0], "one");
    EXPECT_STREQ(vec[1], "");
    EXPECT_EQ(vec[2], nullptr);
    // After the close a new, empty list begins.
    cmd_add_arg(cmd, "two");
    vec = static_cast<char **>(cmd_add_arg(cmd, nullptr));
    EXPECT_STREQ(vec[0], "two");
    EXPECT_EQ(vec[1], nullptr);
    cmd_free(&cmd);
    EXPECT_EQ(cmd_new_in_dir(std::string(1100, 'd').c_str(), "x"), nullptr);
}

// The start way: pieces, interrupts and the end.
struct Watch {
    std::vector<int32_t> piece_starts;
    std::atomic<int> ends{0};
    int interrupt_pieces = 0;  // answer 1 for this many pieces
};

int32_t on_output(Cmd *cmd) {
    Watch *w = static_cast<Watch *>(cmd->user);
    cmd_lock_output(cmd);
    w->piece_starts.push_back(cmd->output->position);
    EXPECT_LT(cmd->output->position, cmd->output->count);
    cmd_unlock_output(cmd);
    if (w->interrupt_pieces > 0) {
        w->interrupt_pieces--;
        return 1;
    }
    return 0;
}

void on_end(Cmd *cmd) {
    static_cast<Watch *>(cmd->user)->ends++;
}

Cmd *start(Watch *w, const char *script) {
    Cmd *cmd = cmd_new("/bin/sh");
    cmd->user = w;
    EXPECT_EQ(cmd_start(cmd, on_output, on_end, "-c", script, nullptr), 0);
    cmd_wait_for_exit(cmd);
    EXPECT_EQ(w->ends.load(), 1);
    return cmd;
}

TEST(CmdStart, LargeOutputComesInMarkedPieces) {
    Watch w;
    Cmd *cmd = start(&w, "head -c 40960 /dev/zero | tr '\\0' x");
    EXPECT_EQ(cmd->exit_status, 0);
    EXPECT_EQ(cmd->read_failure, 0);
    EXPECT_EQ(output_of(cmd), std::string(40960, 'x'));
    ASSERT_GT(w.piece_starts.size(), 1u);
    EXPECT_EQ(w.piece_starts[0], 0);
    for (size_t i = 1; i < w.piece_starts.size(); i++)
        EXPECT_GT(w.piece_starts[i], w.piece_starts[i - 1]);
    cmd_free(&cmd);
}

TEST(CmdStart, ExitCodesAndSignals) {
    Watch a;
    Cmd *cmd = start(&a, "exit 3");
    EXPECT_EQ(cmd->exit_status, 3);
    cmd_free(&cmd);

    Watch b;
    cmd = start(&b, "kill -9 $$");
    EXPECT_EQ(cmd->exit_status, -1);
    cmd_free(&cmd);
}

TEST(CmdStart, OutputCallbackInterruptsTheTool) {
    // A tool that ignores nothing ends on the interrupt, quickly.
    Watch w;
    w.interrupt_pieces = 1;
    auto t0 = std::chrono::steady_clock::now();
    Cmd *cmd = start(&w, "echo ready; exec sleep 30");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(cmd->exit_status, -1);
    EXPECT_NE(output_of(cmd).find("ready"), std::string::npos);
    cmd_free(&cmd);

    // A tool that catches it still has its last words collected.
    Watch c;
    c.interrupt_pieces = 1;
    cmd = start(&c, "trap 'echo caught; exit 5' INT; echo ready; while :; do sleep 0.05; done");
    EXPECT_EQ(cmd->exit_status, 5);
    EXPECT_NE(output_of(cmd).find("caught"), std::string::npos);
    cmd_free(&cmd);
}

TEST(CmdStart, WaitWithoutStartIsHarmless) {
    cmd_wait_for_exit(nullptr);
    Cmd *cmd = cmd_new("/bin/true");
    cmd_wait_for_exit(cmd);
    cmd_free(&cmd);
    cmd_free(&cmd);
}

}  // namespace

TEST(CmdToolPath, SystemFoldersOnly) {
    EXPECT_EQ(cmd_tool_path("sh"), "/usr/bin/sh");
    EXPECT_EQ(cmd_tool_path("no-such-tool-here"), "");
}
