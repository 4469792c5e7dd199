// The bounded child: what it is given, what it may not do, and that it never
// outlives its run.
#include "previewer/documents/child_runner.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using skfp::ChildOutcome;
using skfp::ChildRun;
using skfp::run_child;

// Returns its argument so that a caller can write a file and name it in one expression. The
// temporary stream closes at the end of the statement, so the content is complete before the path
// goes back; an existing file is replaced.
std::filesystem::path write_text(const std::filesystem::path &p, const std::string &text) {
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

// Polls about every 20 ms until the process has ended or the time is used up: with the default,
// 5000 / 20 = 250 rounds. Polling is needed because a killed process can stay visible for a moment
// after the signal.
bool process_gone(pid_t pid, int within_ms = 5000) {
    for (int i = 0; i < within_ms / 20; ++i) {
        // Signal 0 delivers nothing and only probes for the pid. ESRCH is the one error that means
        // gone; EPERM, for example, would mean that the process exists.
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        // A zombie of another parent still answers; its state says it ended.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The command name stands in parentheses and may itself hold spaces or parentheses, so the
        // last one is taken. In "42 (sh) Z 1" it is at index 6 and the state letter at 8.
        const size_t close = line.rfind(')');
        // If the process vanished after the probe, the line is empty, nothing is found here, and
        // the next round's probe settles it.
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Gives 0 when the file is missing or holds no number. Callers assert a value above 0 before
// probing it, because kill() with pid 0 addresses the caller's own process group.
pid_t read_pid(const std::filesystem::path &p) {
    std::ifstream in(p);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

TEST(ChildRunner, EnvironmentIsPathLangAndAPrivateHomeRemovedAfterwards) {
    ChildRun run;
    run.argv = {"/usr/bin/env"};
    const auto r = run_child(run);
    ASSERT_TRUE(r.succeeded()) << r.log;
    std::istringstream lines(r.output);
    std::vector<std::string> env;
    for (std::string l; std::getline(lines, l);) env.push_back(l);
    // The exact count matters: one variable inherited from the test's own environment would make
    // it four. It also guards the indexing below.
    ASSERT_EQ(env.size(), 3u) << r.output;
    EXPECT_EQ(env[0], "PATH=/usr/bin:/bin");
    EXPECT_EQ(env[1], "LANG=C.UTF-8");
    // rfind with position 0 can match only at the start, so this is a prefix test; the slash in it
    // demands an absolute path. The substr(5) below drops "HOME=".
    ASSERT_EQ(env[2].rfind("HOME=/", 0), 0u);
    const std::string home = env[2].substr(5);
    EXPECT_FALSE(std::filesystem::exists(home)) << home;
}

TEST(ChildRunner, WorkingFolderIsTheHomeAndHoldsOnlyTheLink) {
    sktest::TempDir dir;
    const auto file = write_text(dir.path() / "a file", "x");
    ChildRun run;
    // The && chain turns a failure of one step into a failed run. ls -A also lists dot files, so a
    // hidden extra entry would show up in the output.
    run.argv = {"/bin/sh", "-c", "test \"$PWD\" = \"$HOME\" && ls -A && readlink in.doc"};
    run.link_name = "in.doc";
    run.link_target = file.string();
    const auto r = run_child(run);
    ASSERT_TRUE(r.succeeded()) << r.log;
    EXPECT_EQ(r.output, "in.doc\n" + file.string() + "\n");
}

TEST(ChildRunner, StandardInputIsTheFileARangeOfItOrNothing) {
    sktest::TempDir dir;
    std::string big;
    // The running numbers make nearly 2 MB (1,988,890 bytes), far more than a pipe usually
    // buffers, and a wrong offset changes the content as well as the size.
    for (int i = 0; i < 300000; ++i) big += std::to_string(i) + ",";
    const auto file = write_text(dir.path() / "in", big);
    // A length of -1 means up to the end of the file, whereas 0 is a real, empty range; the two
    // must not be confused.
    struct Case {
        const char *name;
        std::string input;
        uint64_t offset;
        int64_t length;
        std::string expect;
    } cases[] = {
        {"whole file", file.string(), 0, -1, big},
        {"a range", file.string(), 5, 1000000, big.substr(5, 1000000)},
        {"from an offset to the end", file.string(), 7, -1, big.substr(7)},
        {"an empty range", file.string(), 3, 0, ""},
        {"no file", "", 0, -1, ""},
    };
    for (const Case &c : cases) {
        ChildRun run;
        run.argv = {"/bin/cat"};
        run.input_path = c.input;
        run.input_offset = c.offset;
        run.input_length = c.length;
        const auto r = run_child(run);
        ASSERT_TRUE(r.succeeded()) << c.name << ": " << r.log;
        // The size is compared apart from the content, and the content through EXPECT_TRUE, so
        // that a mismatch reports two numbers and not megabytes of text.
        EXPECT_EQ(r.output.size(), c.expect.size()) << c.name;
        EXPECT_TRUE(r.output == c.expect) << c.name;
    }
}

TEST(ChildRunner, AChildThatReadsNoInputLeavesTheRunnerUnharmed) {
    sktest::TempDir dir;
    // At 8 MiB the input can't fit in a pipe's usual buffer, so if it is fed through one, the
    // writer still has bytes left when the child closes its end. Such a write raises SIGPIPE,
    // which by default ends the writing process.
    const auto file = write_text(dir.path() / "in", std::string(8 << 20, 'x'));
    ChildRun run;
    // The redirection closes the shell's standard input before it prints, so the input has no
    // reader while the child is still running.
    run.argv = {"/bin/sh", "-c", "exec 0<&-; echo done"};
    run.input_path = file.string();
    run.input_offset = 1;
    const auto r = run_child(run);
    ASSERT_TRUE(r.succeeded()) << r.log;
    EXPECT_EQ(r.output, "done\n");
}

TEST(ChildRunner, RefusesWhatItCannotStartSafely) {
    sktest::TempDir dir;
    const auto file = write_text(dir.path() / "in", "abc");
    // Opening a named pipe for reading normally blocks until a writer comes. This one has none, so
    // a runner that simply opened it would hang here.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    auto run = [&](std::vector<std::string> argv, std::string input = "", uint64_t offset = 0,
                    int64_t length = -1, std::string link = "") {
        ChildRun s;
        s.argv = std::move(argv);
        s.input_path = std::move(input);
        s.input_offset = offset;
        s.input_length = length;
        s.link_name = std::move(link);
        s.link_target = file.string();
        return s;
    };
    // The input holds three bytes, so the range of 5 from offset 2 would end at 7. The link target
    // is filled in for all cases, but a link name is given just in the last.
    struct Case {
        const char *name;
        ChildRun run;
    } cases[] = {
        {"no program", run({})},
        {"a relative program", run({"cat"})},
        {"a missing program", run({"/nonexistent/tool"})},
        {"a missing input", run({"/bin/cat"}, (dir.path() / "none").string())},
        {"a folder as input", run({"/bin/cat"}, dir.path().string())},
        {"a named pipe as input", run({"/bin/cat"}, (dir.path() / "fifo").string())},
        {"a range past the end", run({"/bin/cat"}, file.string(), 2, 5)},
        {"a link name with a slash", run({"/bin/cat"}, "", 0, -1, "../x")},
    };
    for (const Case &c : cases) {
        const auto r = run_child(c.run);
        // StartFailed is told apart from a child that ran and failed: /bin/cat given a folder
        // would also fail, but by its own exit status.
        EXPECT_EQ(r.outcome, ChildOutcome::StartFailed) << c.name;
        EXPECT_FALSE(r.log.empty()) << c.name;
    }
}

TEST(ChildRunner, LimitsEndMisbehavingChildrenAndLeaveNoneBehind) {
    sktest::TempDir dir;
    // The path is put unquoted into the shell scripts below, so it must hold no blanks or shell
    // characters.
    const std::string pids = (dir.path() / "pid").string();
    skfp::ChildLimits quick;
    // Wall time in milliseconds, CPU time in seconds, written bytes: 1 << 20 is 1 MiB, which the
    // 10M file below exceeds.
    quick.wall_ms = 1500;
    quick.cpu_seconds = 1;
    quick.written = 1 << 20;
    // A second of CPU can take longer than that on a loaded machine.
    skfp::ChildLimits cpu = quick;
    // With 1500 ms of wall time, a spinner that got less than two thirds of a core would be
    // reported as TimedOut and not as ended by SIGXCPU.
    cpu.wall_ms = 8000;
    // A signal of 0 means that none is checked. The scripts record $! for the background sleep and
    // $$ for the shell itself; exec keeps that pid for the program that replaces the shell.
    struct Case {
        const char *name;
        std::vector<std::string> argv;
        skfp::ChildLimits limits;
        ChildOutcome outcome;
        int signal;
        int max_ms;
    } cases[] = {
        // The grandchild holds the output open and must go too.
        {"sleeps", {"/bin/sh", "-c", "sleep 60 & echo $! > " + pids + "; wait"}, quick,
         ChildOutcome::TimedOut, 0, 4000},
        {"crashes", {"/bin/sh", "-c", "echo $$ > " + pids + "; kill -SEGV $$"}, {},
         ChildOutcome::Signalled, SIGSEGV, 4000},
        {"spins", {"/bin/sh", "-c", "echo $$ > " + pids + "; while :; do :; done"}, cpu,
         ChildOutcome::Signalled, SIGXCPU, 9000},
        {"prints 100 MiB", {"/bin/sh", "-c", "echo $$ > " + pids + "; exec head -c 100M /dev/zero"},
         {}, ChildOutcome::OutputCut, 0, 10000},
        {"writes a large file",
         {"/bin/sh", "-c", "echo $$ > " + pids + "; exec head -c 10M /dev/zero > big"}, quick,
         ChildOutcome::Signalled, SIGXFSZ, 4000},
        {"fails", {"/bin/sh", "-c", "echo $$ > " + pids + "; exit 3"}, {}, ChildOutcome::Exited, 0,
         4000},
    };
    for (const Case &c : cases) {
        // Without this, a child that failed to write its pid would be judged by the pid of the
        // case before, which is already gone.
        std::filesystem::remove(pids);
        ChildRun run;
        run.argv = c.argv;
        run.limits = c.limits;
        const auto start = std::chrono::steady_clock::now();
        const auto r = run_child(run);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        EXPECT_EQ(r.outcome, c.outcome) << c.name << ": " << r.log;
        EXPECT_FALSE(r.succeeded()) << c.name;
        if (c.signal) {
            EXPECT_EQ(r.signal, c.signal) << c.name;
        }
        EXPECT_LT(ms, c.max_ms) << c.name;
        EXPECT_FALSE(r.log.empty()) << c.name;
        if (c.outcome == ChildOutcome::OutputCut) {
            // Of the 100 MiB printed, exactly 16 MiB (16,777,216 bytes) are kept.
            EXPECT_EQ(r.output.size(), size_t(16) << 20);
        }
        const pid_t pid = read_pid(pids);
        ASSERT_GT(pid, 0) << c.name;
        EXPECT_TRUE(process_gone(pid)) << c.name;
    }
}

TEST(ChildRunner, AddressSpaceIsBounded) {
    ChildRun run;
    // 2 << 30 is 2 GiB, asked for under the default limits. Just the failure is checked, since
    // Python may report the refused memory in its own way.
    run.argv = {"/usr/bin/python3", "-c", "b = bytearray(2 << 30)"};
    const auto r = run_child(run);
    EXPECT_FALSE(r.succeeded()) << r.log;
}

TEST(ChildRunner, DiesWithTheProgramThatStartedItWhoseFolderTheNextRunRemoves) {
    sktest::TempDir dir;
    const std::string pids = (dir.path() / "pid").string();
    // The forked copy must leave by a signal or by _exit; a normal return would run the rest of
    // the test and remove the shared temporary folder a second time.
    const pid_t runner = ::fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
        // The runner is ended while it waits for its child, and so leaves
        // its private folder behind: in the test's own.
        ::setenv("TMPDIR", dir.path().c_str(), 1);
        ::alarm(1);
        ChildRun run;
        run.argv = {"/bin/sh", "-c", "echo $$ > " + pids + "; exec sleep 30"};
        run_child(run);
        ::_exit(0);
    }
    int status = 0;
    // Reaping the runner matters for the second half: until then its pid still exists as a zombie,
    // and its folder would not belong to a vanished process.
    ASSERT_EQ(::waitpid(runner, &status, 0), runner);
    ASSERT_TRUE(WIFSIGNALED(status));
    const pid_t pid = read_pid(pids);
    ASSERT_GT(pid, 0);
    // The child had about 29 of its 30 seconds of sleep left, more than the 5 seconds waited here,
    // so its own normal end can't satisfy this.
    EXPECT_TRUE(process_gone(pid));

    // The killed runner's folder is left; the next run removes it, and only
    // it: not a live process's, not a link of that form, not another file.
    namespace fs = std::filesystem;
    // The closing dash keeps pid 123 from also matching the folders of pid 1234.
    const std::string dead = "skfp-" + std::to_string(runner) + "-";
    std::vector<fs::path> left;
    for (const auto &e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind(dead, 0) == 0) left.push_back(e.path());
    // Counted before the look-alikes below are created, so left[0] is surely the folder of the
    // killed runner.
    ASSERT_EQ(left.size(), 1u) << "the killed runner's private folder";
    const fs::path live = dir.path() / ("skfp-" + std::to_string(::getpid()) + "-live");
    const fs::path target = dir.path() / "kept";
    // The link and the file carry the dead pid's prefix, so just their type sets them apart from
    // the folder that is to go.
    const fs::path link = dir.path() / (dead + "link");
    const fs::path file = dir.path() / (dead + "file");
    fs::create_directory(live);
    fs::create_directory(target);
    // Would be lost if the removal followed the link into its target.
    write_text(target / "x", "x");
    fs::create_directory_symlink(target, link);
    write_text(file, "x");
    const char *old_tmp = std::getenv("TMPDIR");
    // Copied because the pointer from getenv may no longer be valid once setenv has changed the
    // variable.
    const std::string saved = old_tmp ? old_tmp : "";
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    ChildRun run;
    run.argv = {"/bin/true"};
    const auto r = run_child(run);
    // Restored before the checks, so that later tests in this process see their usual temporary
    // folder even when one of these fails.
    if (old_tmp)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_TRUE(r.succeeded()) << r.log;
    EXPECT_FALSE(fs::exists(left[0]));
    EXPECT_TRUE(fs::is_directory(live));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(target / "x"));
    EXPECT_TRUE(fs::is_regular_file(file));
}

}  // namespace
