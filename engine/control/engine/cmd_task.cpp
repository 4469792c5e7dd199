// runTaskAtPath:withArguments: and isRecoveryDisk: on the engine thread.
#include "engine/control/engine/cmd_frame.h"
#include "engine/control/engine/scan_engine.h"
#include "engine/foundation/command/cmd.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/media/partmap/recovery_layout.h"

#include <sys/stat.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {

// The programs the application may have the backend run, as resolved
// absolute paths, each with the only argument list it may be given (or
// any, for a row registered without one). The peer names a program; the
// backend runs it as root, so nothing outside this table is ever started.
struct TaskRow {
    std::string path;
    bool any_arguments = true;
    std::vector<std::string> arguments;
    bool main_thread = false;
    std::chrono::milliseconds limit{0};  // 0: none
};

std::mutex g_allowed_mutex;
std::vector<TaskRow> &allowed() {
    static std::vector<TaskRow> list;
    return list;
}

const TaskRow *find_row(const std::string &path, const std::vector<std::string> &args) {
    for (const TaskRow &r : allowed())
        if (r.path == path && (r.any_arguments || r.arguments == args)) return &r;
    return nullptr;
}

bool add_row(const char *path, TaskRow row) {
    if (!path || path[0] != '/') return false;
    char real[PATH_MAX];
    struct stat st;
    if (!realpath(path, real) || stat(real, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    row.path = real;
    std::lock_guard<std::mutex> lock(g_allowed_mutex);
    for (const TaskRow &r : allowed())
        if (r.path == row.path && r.any_arguments == row.any_arguments &&
            r.arguments == row.arguments)
            return true;
    allowed().push_back(std::move(row));
    return true;
}

}  // namespace

bool task_allow_program(const char *path) {
    return add_row(path, TaskRow{});
}

bool task_allow_program_with_arguments(const char *path, const std::vector<std::string> &args,
                                       bool main_thread, std::chrono::milliseconds limit) {
    TaskRow row;
    row.any_arguments = false;
    row.arguments = args;
    row.main_thread = main_thread;
    row.limit = main_thread ? limit : std::chrono::milliseconds(0);
    return add_row(path, std::move(row));
}

void task_clear_programs() {
    std::lock_guard<std::mutex> lock(g_allowed_mutex);
    allowed().clear();
}

TaskRowKind task_row_for(const std::string &path, const std::vector<std::string> &args) {
    std::lock_guard<std::mutex> lock(g_allowed_mutex);
    const TaskRow *row = find_row(path, args);
    return !row ? TaskRowKind::none
                : row->main_thread ? TaskRowKind::main_thread : TaskRowKind::engine;
}

TaskResult task_run(const std::string &path, const std::vector<std::string> &args) {
    TaskResult r;
    bool ok;
    std::chrono::milliseconds limit{0};
    {
        std::lock_guard<std::mutex> lock(g_allowed_mutex);
        const TaskRow *row = find_row(path, args);
        ok = row != nullptr;
        if (row) limit = row->limit;
    }
    if (!ok) {
        log_printf("task: %s with these %zu arguments is not a program the backend runs",
                   path.c_str(), args.size());
        return r;
    }
    Cmd *cmd = cmd_new(path.c_str());
    if (!cmd) return r;
    log_printf("task: %s", path.c_str());
    cmd_add_arg(cmd, path.c_str());
    for (size_t i = 0; i < args.size(); i++) {
        log_printf("arg[%d]: %s", int(i), args[i].c_str());
        cmd_add_arg(cmd, args[i].c_str());
    }
    cmd_add_arg(cmd, nullptr);
    int st = cmd_start0(cmd);
    log_printf("task status: %d", st);
    if (st != 0) {
        cmd_free(&cmd);
        r.status = st;
        return r;
    }
    // A program that does not end in time is killed: the thread waiting for
    // it serves the link. A tracer killed mid-trace can leave this process
    // stopped, so it is continued.
    std::mutex m;
    std::condition_variable cv;
    bool ended = false, killed = false;
    std::thread watchdog;
    if (limit.count() > 0)
        watchdog = std::thread([&] {
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, limit, [&] { return ended; })) {
                killed = true;
                kill(cmd->pid, SIGKILL);
                kill(getpid(), SIGCONT);
            }
        });
    cmd_wait_for_exit(cmd);
    if (watchdog.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m);
            ended = true;
        }
        cv.notify_all();
        watchdog.join();
    }
    if (killed) log_printf("task: %s ran past %lld ms and was ended", path.c_str(),
                           (long long)limit.count());
    log_printf("task exit_status: %d", cmd->exit_status);
    r.has_output = true;
    if (cmd->output && cmd->output->data && cmd->output->count > 0) {
        r.output.assign(cmd->output->data, size_t(cmd->output->count));
        log_printf("task output: %zu bytes", r.output.size());
    }
    r.status = cmd->exit_status;
    cmd_free(&cmd);
    return r;
}

TaskResult ScanEngine::run_task_at_path(const std::string &path,
                                        const std::vector<std::string> &args) {
    CmdFrame frame("-[ScanEngine runTaskAtPath:withArguments:]");
    TaskResult r = task_run(path, args);
    frame.exit(r.status);
    return r;
}

bool ScanEngine::is_recovery_disk(const std::string &name) {
    CmdFrame frame("-[ScanEngine isRecoveryDisk:]");
    // The peer names a disk: only a block device under /dev, reached
    // without a link, is opened (as root, for reading).
    std::string path = name.rfind("/dev/", 0) == 0 ? name : "/dev/" + name;
    struct stat st;
    bool ok = name.find('/') == std::string::npos || name.rfind("/dev/", 0) == 0;
    ok = ok && path.find("..") == std::string::npos && path.find('/', 5) == std::string::npos &&
         lstat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
    if (!ok) {
        log_printf("isRecoveryDisk: %s is no disk", name.c_str());
        frame.exit(0);
        return false;
    }
    bool yes = IsRecoveryDisk(path.c_str());
    frame.exit(0);
    return yes;
}
