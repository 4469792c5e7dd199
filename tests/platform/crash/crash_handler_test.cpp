// The fatal-signal handler in child processes: the report it leaves, where,
// whose, and what it refuses.
#include "platform/crash/crash_handler.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TempHome {
    fs::path path;
    TempHome() {
        char tmpl[] = "/tmp/skarvel-crash-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempHome() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::vector<fs::path> reports_in(const fs::path &dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
    return out;
}

std::string read_text(const fs::path &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs body in a child that installed the handler; the child's wait status.
int crash_child(const std::string &home, uid_t owner, gid_t group, int sig,
                bool *installed = nullptr) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        const bool ok = crash_handler_install("test-prog", home, owner, group);
        char c = ok ? '1' : '0';
        (void)!write(pipefd[1], &c, 1);
        close(pipefd[1]);
        if (!ok) _exit(3);
        if (sig == SIGSEGV) {
            // A real fault, not a sent signal: a store to a page without access.
            void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            *static_cast<volatile int *>(page) = 1;
        }
        raise(sig);
        _exit(4);
    }
    close(pipefd[1]);
    char c = 0;
    (void)!read(pipefd[0], &c, 1);
    close(pipefd[0]);
    if (installed) *installed = c == '1';
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// The signal went on to what was there before the handler: the default
// end, or under the address sanitizer its report and exit.
bool ended_as_before(int status, int sig) {
#if defined(__SANITIZE_ADDRESS__)
    const bool its_own = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && its_own) return true;
#endif
    return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

TEST(CrashReportName, FormatsUtcTimeAndPid) {
    struct Case {
        const char *program;
        long long time;
        long pid;
        const char *name;
    } cases[] = {
        {"SKBackend", 0, 1, "SKBackend_1970-01-01-000000_1.crash"},
        {"vxbackup", 1700000000, 4242, "vxbackup_2023-11-14-221320_4242.crash"},
        {"Skarvel", 951782400 + 86399, 7, "Skarvel_2000-02-29-235959_7.crash"},
    };
    for (const Case &c : cases) {
        char out[128];
        ASSERT_TRUE(crash_report_name(c.program, c.time, c.pid, out, sizeof out));
        EXPECT_STREQ(out, c.name);
    }
    char small[10];
    EXPECT_FALSE(crash_report_name("SKBackend", 0, 1, small, sizeof small));
}

// The address sanitizer keeps SIGSEGV and SIGBUS for itself (a program's
// own handler for them is not installed): under it only an abort reaches
// the handler.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerTakesFaults = true;
#else
constexpr bool kSanitizerTakesFaults = false;
#endif

TEST(CrashHandler, FaultAndAbortLeaveReportsAndStillEndTheProcess) {
    TempHome home;
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS}) {
        SCOPED_TRACE(sig);
        if (kSanitizerTakesFaults && sig != SIGABRT) continue;
        const fs::path dir = crash_reports_folder(home.path.string());
        fs::remove_all(dir);
        bool installed = false;
        const int status = crash_child(home.path.string(), getuid(), getgid(), sig, &installed);
        ASSERT_TRUE(installed);
        EXPECT_TRUE(ended_as_before(status, sig)) << status;
        const auto reports = reports_in(dir);
        ASSERT_EQ(reports.size(), 1u);
        const std::string name = reports[0].filename().string();
        EXPECT_EQ(name.rfind("test-prog_", 0), 0u) << name;
        EXPECT_EQ(reports[0].extension(), ".crash");
        const std::string text = read_text(reports[0]);
        EXPECT_NE(text.find("Signal: " + std::to_string(sig)), std::string::npos) << text;
        EXPECT_NE(text.find("Backtrace:\n"), std::string::npos);
        // backtrace_symbols_fd wrote frames after the heading.
        EXPECT_GT(text.size(), text.find("Backtrace:\n") + 20);
        struct stat st;
        ASSERT_EQ(lstat(reports[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

// What was there before ends the process with another signal after a
// pause (as a sanitizer's report does with its abort): still one report,
// and the second signal goes on to what it did before.
void abort_later(int) {
    const struct timespec pause = {1, 200000000};
    nanosleep(&pause, nullptr);
    abort();
}

TEST(CrashHandler, ASecondSignalWhileTheFirstEndsTheProcessMakesNoSecondReport) {
    TempHome home;
    const fs::path dir = crash_reports_folder(home.path.string());
    const pid_t pid = fork();
    if (pid == 0) {
        struct sigaction before {};
        before.sa_handler = abort_later;
        sigaction(SIGTRAP, &before, nullptr);
        if (!crash_handler_install("test-prog", home.path.string(), getuid(), getgid())) _exit(3);
        raise(SIGTRAP);
        _exit(4);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    const auto reports = reports_in(dir);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(read_text(reports[0]).find("Signal: " + std::to_string(SIGTRAP)), std::string::npos);
}

TEST(CrashHandler, APlantedLinkOnTheWayIsRefused) {
    for (const char *linked : {".local", ".local/state/skarvel/DiagnosticReports"}) {
        SCOPED_TRACE(linked);
        TempHome home, elsewhere;
        const fs::path link = home.path / linked;
        fs::create_directories(link.parent_path());
        fs::create_directory_symlink(elsewhere.path, link);
        bool installed = false;
        const int status = crash_child(home.path.string(), getuid(), getgid(), SIGABRT, &installed);
        EXPECT_TRUE(installed);
        EXPECT_TRUE(ended_as_before(status, SIGABRT)) << status;
        EXPECT_TRUE(reports_in(elsewhere.path).empty());
        EXPECT_TRUE(fs::is_symlink(link));
    }
    // A home that is a link is not opened.
    TempHome home, target;
    fs::create_directory_symlink(target.path, home.path / "linked-home");
    EXPECT_FALSE(crash_handler_install("x", (home.path / "linked-home").string(), getuid(), getgid()));
    EXPECT_FALSE(crash_handler_install("x", "relative/home", getuid(), getgid()));
}

TEST(CrashHandler, ARootProcessMakesTheReportAsTheRealUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const uid_t user = 65534;
    const gid_t group = 65534;
    TempHome home;
    ASSERT_EQ(chown(home.path.c_str(), user, group), 0);
    const int sig = kSanitizerTakesFaults ? SIGABRT : SIGSEGV;
    const int status = crash_child(home.path.string(), user, group, sig);
    EXPECT_TRUE(ended_as_before(status, sig)) << status;
    const fs::path dir = crash_reports_folder(home.path.string());
    struct stat st;
    for (const fs::path &p : {home.path / ".local", fs::path(dir)}) {
        ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_uid, user) << p;
    }
    const auto reports = reports_in(dir);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(lstat(reports[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user);
    EXPECT_EQ(st.st_gid, group);

    // A folder of someone else where the user's own should be is not used.
    TempHome other;
    ASSERT_EQ(chown(other.path.c_str(), user, group), 0);
    fs::create_directories(crash_reports_folder(other.path.string()));
    crash_child(other.path.string(), user, group, SIGABRT);
    EXPECT_TRUE(reports_in(crash_reports_folder(other.path.string())).empty());
}

TEST(CrashHandler, AProgramThatDoesNotCrashLeavesNothing) {
    TempHome home;
    const pid_t pid = fork();
    if (pid == 0) _exit(crash_handler_install("test-prog", home.path.string(), getuid(), getgid()) ? 0 : 3);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::is_empty(home.path));
}

}  // namespace
