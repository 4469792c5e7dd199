// The shared controller is never deleted. Its threads read statics (the
// notices' names) that exit frees, so they must be gone by then: a device
// event at exit would otherwise touch freed memory.
#include "gui/drives/disks/vx_media_controller.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

constexpr char kChildEnv[] = "SKTEST_SHARED_CONTROLLER_CHILD";

// How many of this process's threads carry a name that starts with prefix.
int threads_named(const char *prefix) {
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    if (!d) return -1;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        char name[32] = {};
        ssize_t got = read(fd, name, sizeof name - 1);
        close(fd);
        if (got > 0 && strncmp(name, prefix, strlen(prefix)) == 0) n++;
    }
    closedir(d);
    return n;
}

// The kernel keeps 15 characters of a thread's name: both threads share them.
constexpr char kThreadPrefix[] = "vezed.diskeven";

void check_at_exit() {
    // Registered before the controller was made, so it runs after the
    // controller's own exit work: no thread of it may be left.
    _exit(threads_named(kThreadPrefix) == 0 ? 0 : 3);
}

}  // namespace

// Runs only inside the child the next test starts.
TEST(SharedControllerExit, Child) {
    if (!getenv(kChildEnv)) GTEST_SKIP() << "the child of ItsThreadsAreGoneWhenTheProgramExits";
    std::atexit(check_at_exit);
    VXMediaController::mediaController();
    for (int i = 0; i < 500 && threads_named(kThreadPrefix) < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(threads_named(kThreadPrefix), 2);
}

TEST(SharedControllerExit, ItsThreadsAreGoneWhenTheProgramExits) {
    if (getenv(kChildEnv)) GTEST_SKIP();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv(kChildEnv, "1", 1);
        int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd >= 0) dup2(null_fd, 1);
        execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=SharedControllerExit.Child",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 600 && (done = waitpid(pid, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the child did not end within 60 s";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the controller's threads outlived the program";
}
