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
#include <mutex>

namespace {

// The programs the application may have the backend run, as resolved
// absolute paths. The peer names a program; the backend runs it as root,
// so nothing outside this table is ever started.
std::mutex g_allowed_mutex;
std::vector<std::string> &allowed() {
    static std::vector<std::string> list;
    return list;
}

bool is_allowed(const std::string &path) {
    std::lock_guard<std::mutex> lock(g_allowed_mutex);
    for (const std::string &p : allowed())
        if (p == path) return true;
    return false;
}

}  // namespace

bool task_allow_program(const char *path) {
    if (!path || path[0] != '/') return false;
    char real[PATH_MAX];
    struct stat st;
    if (!realpath(path, real) || stat(real, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::lock_guard<std::mutex> lock(g_allowed_mutex);
    for (const std::string &p : allowed())
        if (p == real) return true;
    allowed().push_back(real);
    return true;
}

void task_clear_programs() {
    std::lock_guard<std::mutex> lock(g_allowed_mutex);
    allowed().clear();
}

TaskResult ScanEngine::run_task_at_path(const std::string &path,
                                        const std::vector<std::string> &args) {
    CmdFrame frame("-[ScanEngine runTaskAtPath:withArguments:]");
    TaskResult r;
    if (!is_allowed(path)) {
        log_printf("task: %s is not a program the backend runs", path.c_str());
        r.status = frame.exit(-1);
        return r;
    }
    Cmd *cmd = cmd_new(path.c_str());
    if (!cmd) {
        r.status = frame.exit(-1);
        return r;
    }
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
        r.status = frame.exit(st);
        return r;
    }
    cmd_wait_for_exit(cmd);
    log_printf("task exit_status: %d", cmd->exit_status);
    r.has_output = true;
    if (cmd->output && cmd->output->data && cmd->output->count > 0) {
        r.output.assign(cmd->output->data, size_t(cmd->output->count));
        log_printf("task output: %s", r.output.c_str());
    }
    r.status = cmd->exit_status;
    cmd_free(&cmd);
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
