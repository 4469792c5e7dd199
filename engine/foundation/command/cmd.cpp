#include "engine/foundation/command/cmd.h"

#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

void write_all(int fd, const char *text) {
    size_t n = strlen(text);
    while (n > 0) {
        ssize_t w = write(fd, text, n);
        if (w <= 0) return;
        text += w;
        n -= size_t(w);
    }
}

// In the child between fork and exec: only async-signal-safe calls. The
// tool gets its terminal as 0, 1 and 2 and nothing else of ours, a plain
// signal state, and no canonical input or echo.
[[noreturn]] void exec_child(const char *path, char *const *argv, bool run_way, int max_fd) {
    struct termios t;
    if (tcgetattr(0, &t) == 0) {
        t.c_lflag &= ~tcflag_t(ICANON | ECHO);
        tcsetattr(0, TCSANOW, &t);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGHUP, SIGCHLD}) signal(sig, SIG_DFL);
    if (close_range(3, ~0U, 0) != 0)
        for (int fd = 3; fd < max_fd; fd++) close(fd);
    execv(path, argv);
    const char *reason = strerrordesc_np(errno);
    write_all(2, run_way ? "Exec of " : "exec of ");
    write_all(2, path);
    write_all(2, " failed: ");
    write_all(2, reason ? reason : "unknown error");
    if (run_way) write_all(2, "\n");
    _exit(1);
}

char *const *closed_vector(Cmd *cmd) {
    if (cmd->args_closed < 0) cmd_add_arg(cmd, nullptr);
    if (cmd->args_closed < 0) return nullptr;
    return reinterpret_cast<char *const *>(cmd->args->data + cmd->args_closed);
}

// forkpty, with the master kept from later children of this process.
pid_t start_child(Cmd *cmd, bool run_way, const char *fail_text) {
    char *const *argv = closed_vector(cmd);
    if (!argv) {
        errno = ENOMEM;
        log_printf(fail_text, strerror(errno));
        return -1;
    }
    // Taken before the fork: the child may only make async-signal-safe calls.
    long open_max = sysconf(_SC_OPEN_MAX);
    const int max_fd = open_max > 0 && open_max < 65536 ? int(open_max) : 65536;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        log_printf(fail_text, strerror(errno));
        return -1;
    }
    if (pid == 0) exec_child(cmd->path, argv, run_way, max_fd);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    cmd->pid = pid;
    cmd->terminal = master;
    return pid;
}

// The terminal's end: a read of 0, or EIO once the tool's side is closed.
// Returns the byte count, 0 at the end, -1 on a real failure.
ssize_t read_terminal(int fd, char *buf) {
    for (;;) {
        ssize_t n = read(fd, buf, kCmdReadSize);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EIO) return 0;
        return -1;
    }
}

int wait_child(pid_t pid, int *status) {
    for (;;) {
        pid_t r = waitpid(pid, status, 0);
        if (r >= 0 || errno != EINTR) return r < 0 ? -1 : 0;
    }
}

void record_end(Cmd *cmd, int status) {
    if (WIFSIGNALED(status)) {
        cmd->exit_status = -1;
        log_printf("Abnormal exit %d for %s", WTERMSIG(status), cmd->path);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        cmd->exit_status = WEXITSTATUS(status);
        log_printf("Exit status %d for %s", cmd->exit_status, cmd->path);
    }
}

void close_terminal(Cmd *cmd) {
    if (cmd->terminal >= 0) close(cmd->terminal);
    cmd->terminal = -1;
}

void fill_vector(Cmd *cmd, va_list args) {
    cmd->args->count = 0;
    cmd->args_closed = -1;
    cmd_add_arg(cmd, cmd->path);
    while (const char *a = va_arg(args, const char *)) cmd_add_arg(cmd, a);
    cmd_add_arg(cmd, nullptr);
}

}  // namespace

std::string cmd_tool_path(const char *name) {
    static const char *const dirs[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
    for (const char *d : dirs) {
        std::string p = std::string(d) + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return std::string();
}

Cmd *cmd_new(const char *path) {
    Cmd *cmd = static_cast<Cmd *>(calloc(1, sizeof(Cmd)));
    if (!cmd) return nullptr;
    snprintf(cmd->path, sizeof cmd->path, "%s", path ? path : "");
    cmd->args = membuf_new();
    cmd->output = membuf_new();
    cmd->pid = -1;
    cmd->terminal = -1;
    cmd->args_closed = -1;
    pthread_mutex_init(&cmd->output_mutex, nullptr);
    return cmd;
}

Cmd *cmd_new_in_dir(const char *folder, const char *name) {
    char path[kCmdPathSize];
    int n = snprintf(path, sizeof path, "%s/%s", folder ? folder : "", name ? name : "");
    if (n < 0 || n >= kCmdPathSize) return nullptr;
    return cmd_new(path);
}

void cmd_free(Cmd **cmdp) {
    if (!cmdp || !*cmdp) return;
    Cmd *cmd = *cmdp;
    *cmdp = nullptr;
    membuf_destroy(&cmd->args);
    membuf_destroy(&cmd->output);
    pthread_mutex_destroy(&cmd->output_mutex);
    free(cmd);
}

void *cmd_add_arg(Cmd *cmd, const char *text) {
    if (!cmd) return nullptr;
    MemBuf *mb = cmd->args;
    if (cmd->args_closed >= 0) {
        mb->count = 0;
        cmd->args_closed = -1;
    }
    if (text) return membuf_append(mb, text, int32_t(strlen(text) + 1));
    if (!membuf_append(mb, "", 1)) return nullptr;
    int32_t n = 0;
    for (int32_t i = 0; i < mb->count; i++)
        if (mb->data[i] == 0) n++;
    // n texts with the closing empty one: the vector has n - 1 pointers and
    // the NULL in its place. Reserve first so that the texts stay put.
    int64_t need = int64_t(mb->count) + 8 + int64_t(n) * 8;
    if (membuf_reserve(mb, need) != 0) return nullptr;
    int32_t texts_end = mb->count;
    char **vec = static_cast<char **>(membuf_append_aligned(mb, nullptr, n * 8, 8));
    if (!vec) return nullptr;
    int32_t k = 0, start = 0;
    for (int32_t i = 0; i < texts_end && k < n - 1; i++) {
        if (mb->data[i] != 0) continue;
        vec[k++] = mb->data + start;
        start = i + 1;
    }
    vec[n - 1] = nullptr;
    cmd->args_closed = int32_t(reinterpret_cast<char *>(vec) - mb->data);
    return vec;
}

int cmd_run(Cmd *cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    int r = cmd_runv(cmd, ap);
    va_end(ap);
    return r;
}

int cmd_runv(Cmd *cmd, va_list args) {
    if (!cmd) return -1;
    fill_vector(cmd, args);
    int r = cmd_run0(cmd);
    log_printf("cmd_runv: cmd_run0 returned %d", r);
    return r;
}

int cmd_run0(Cmd *cmd) {
    if (!cmd) return -1;
    cmd->output->count = 0;
    cmd->output->position = 0;
    cmd->output_fn = nullptr;
    cmd->end_fn = nullptr;
    if (start_child(cmd, true, "fork failed: %s") < 0) return -1;
    char *buf = static_cast<char *>(malloc(kCmdReadSize));
    bool failed = !buf;
    while (buf) {
        ssize_t n = read_terminal(cmd->terminal, buf);
        if (n < 0) failed = true;
        if (n <= 0) break;
        if (!membuf_append(cmd->output, buf, int32_t(n))) {
            failed = true;
            break;
        }
    }
    free(buf);
    if (failed) kill(cmd->pid, SIGKILL);
    if (membuf_append(cmd->output, "", 1)) cmd->output->count--;
    int status = 0;
    if (wait_child(cmd->pid, &status) == 0) record_end(cmd, status);
    close_terminal(cmd);
    return failed ? -1 : 0;
}

int cmd_start(Cmd *cmd, cmd_output_fn output_fn, cmd_end_fn end_fn, ...) {
    va_list ap;
    va_start(ap, end_fn);
    int r = cmd_startv(cmd, output_fn, end_fn, ap);
    va_end(ap);
    return r;
}

int cmd_startv(Cmd *cmd, cmd_output_fn output_fn, cmd_end_fn end_fn, va_list args) {
    if (!cmd) return -1;
    fill_vector(cmd, args);
    cmd->output_fn = output_fn;
    cmd->end_fn = end_fn;
    int r = cmd_start0(cmd);
    log_printf("cmd_startv: cmd_start0 returned %d", r);
    return r;
}

int cmd_start0(Cmd *cmd) {
    if (!cmd) return -1;
    log_printf("cmd_start0: cmd=%p,  cmd->outfn=%p, cmd->endfn=%p", static_cast<void *>(cmd),
               reinterpret_cast<void *>(cmd->output_fn), reinterpret_cast<void *>(cmd->end_fn));
    cmd->output->count = 0;
    cmd->output->position = 0;
    cmd->read_failure = 0;
    if (start_child(cmd, false, "forkpty failed: %s") < 0) return -1;
    if (pthread_create(&cmd->monitor, nullptr, cmd_monitor, cmd) != 0) {
        log_printf("pthread_create failed");
        kill(cmd->pid, SIGKILL);
        close_terminal(cmd);
        int status;
        wait_child(cmd->pid, &status);
        return -1;
    }
    cmd->monitor_running = true;
    return 0;
}

void *cmd_monitor(void *arg) {
    Cmd *cmd = static_cast<Cmd *>(arg);
    log_printf("cmd_monitor: cmd = %p, cmd->outfn = %p, cmd->endfn = %p", arg,
               reinterpret_cast<void *>(cmd->output_fn), reinterpret_cast<void *>(cmd->end_fn));
    char *buf = static_cast<char *>(malloc(kCmdReadSize));
    if (!buf) cmd->read_failure = -1;
    while (buf) {
        ssize_t n = read_terminal(cmd->terminal, buf);
        if (n < 0) cmd->read_failure = -1;
        if (n <= 0) break;
        pthread_mutex_lock(&cmd->output_mutex);
        cmd->output->position = cmd->output->count;
        bool kept = membuf_append(cmd->output, buf, int32_t(n)) != nullptr;
        pthread_mutex_unlock(&cmd->output_mutex);
        if (!kept) {
            cmd->read_failure = -1;
            break;
        }
        // The tool's last words and its end are still collected after the
        // interrupt.
        if (cmd->output_fn && cmd->output_fn(cmd) != 0 && kill(cmd->pid, SIGINT) != 0)
            log_printf("cmd kill failed: %d", errno);
    }
    free(buf);
    if (cmd->read_failure) kill(cmd->pid, SIGKILL);
    int status = 0;
    if (wait_child(cmd->pid, &status) == 0) record_end(cmd, status);
    close_terminal(cmd);
    if (cmd->end_fn) cmd->end_fn(cmd);
    return nullptr;
}

void cmd_wait_for_exit(Cmd *cmd) {
    if (!cmd || !cmd->monitor_running) return;
    int r = pthread_join(cmd->monitor, nullptr);
    if (r != 0) printf("cmd_wait_for_exit pthread_join failed: %d\n", r);
    cmd->monitor_running = false;
}

void cmd_lock_output(Cmd *cmd) {
    if (cmd) pthread_mutex_lock(&cmd->output_mutex);
}

void cmd_unlock_output(Cmd *cmd) {
    if (cmd) pthread_mutex_unlock(&cmd->output_mutex);
}
