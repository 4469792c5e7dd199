// External tools run on a pseudo-terminal, with an argument vector (never a
// shell line) and captured output. Two ways:
//  - run: cmd_run / cmd_runv / cmd_run0 start the tool, collect all output
//    into cmd->output and wait for its end;
//  - start: cmd_start / cmd_startv / cmd_start0 start the tool and a monitor
//    thread that hands every piece of output to the output callback (a
//    non-zero answer sends the tool SIGINT), waits for the end and calls the
//    end callback; the caller joins it with cmd_wait_for_exit.
// The child inherits no descriptor of this process but its terminal.
#pragma once

#include <pthread.h>
#include <sys/types.h>
#include <cstdarg>
#include <cstdint>
#include <string>

struct MemBuf;
struct Cmd;

typedef int32_t (*cmd_output_fn)(Cmd *cmd);
typedef void (*cmd_end_fn)(Cmd *cmd);

constexpr int kCmdPathSize = 1024;
constexpr int kCmdReadSize = 16384;

struct Cmd {
    char path[kCmdPathSize];  // the executable; also the tool's first argument
    MemBuf *args;             // argument texts, then the closed vector
    MemBuf *output;           // bytes read; NUL-terminated after a run. In the
                              // start way output->position is where the
                              // newest piece begins.
    pid_t pid;
    int32_t terminal;      // master side of the pseudo-terminal
    int32_t read_failure;  // -1 when the monitor stopped on a failed read
    // 0 at creation; a non-zero exit code, or -1 for a tool ended by a
    // signal. An exit code of 0 leaves an earlier value in place.
    int32_t exit_status;
    cmd_output_fn output_fn;
    cmd_end_fn end_fn;
    pthread_t monitor;
    bool monitor_running;
    int32_t args_closed;  // byte offset of the vector in args, or -1
    pthread_mutex_t output_mutex;
    void *user;  // free for the caller (callbacks read it)
};

// The path of an installed system tool, looked for in /usr/sbin, /usr/bin,
// /sbin and /bin; "" when it is not there.
std::string cmd_tool_path(const char *name);

// NULL when memory is short.
Cmd *cmd_new(const char *path);
// folder + "/" + name; NULL when that is longer than 1023 characters.
Cmd *cmd_new_in_dir(const char *folder, const char *name);
// Only after the tool ended and, in the start way, after cmd_wait_for_exit.
void cmd_free(Cmd **cmd);

// Appends a copy of text to the argument list (starting a new list when the
// vector was closed) and returns it; NULL closes the list and returns the
// NULL-terminated vector.
void *cmd_add_arg(Cmd *cmd, const char *text);

// The tool's path is its first argument; the list ends with NULL.
int cmd_run(Cmd *cmd, ...) __attribute__((sentinel));
int cmd_runv(Cmd *cmd, va_list args);
// Runs the closed vector and waits. 0, or -1 when the tool could not be
// started or its output could not be read.
int cmd_run0(Cmd *cmd);

int cmd_start(Cmd *cmd, cmd_output_fn output_fn, cmd_end_fn end_fn, ...) __attribute__((sentinel));
int cmd_startv(Cmd *cmd, cmd_output_fn output_fn, cmd_end_fn end_fn, va_list args);
// Starts the closed vector with the stored callbacks. 0 or -1.
int cmd_start0(Cmd *cmd);
// The monitor thread's body (cmd_start0 runs it on its own thread).
void *cmd_monitor(void *cmd);
// Joins the monitor thread; a null Cmd or one never started is ignored.
void cmd_wait_for_exit(Cmd *cmd);

void cmd_lock_output(Cmd *cmd);
void cmd_unlock_output(Cmd *cmd);
