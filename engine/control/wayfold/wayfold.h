// The recovery-drive builder: its progress records, the parser of the
// helper tools' output lines, the mapping of progress into the status block,
// the target disk's unmount and the command's finish.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Cmd;
struct MemBuf;
class ScProtocolForEngine;

// Progress of the current step of the command.
struct WF3Progress {
    int64_t progress;
    int64_t max_progress;  // 0: not known
    uint32_t step;         // from 1
    uint32_t max_steps;
};
static_assert(sizeof(WF3Progress) == 24);
static_assert(offsetof(WF3Progress, max_progress) == 8);
static_assert(offsetof(WF3Progress, step) == 16);
static_assert(offsetof(WF3Progress, max_steps) == 20);

// The user data of a running helper tool.
struct WFToolState {
    int32_t mode;  // 1 vxbackup, 2 recoveryutil, 0 vxdiskimager
    int32_t read_pos;
    int32_t last_progress;
    int32_t errors;
    int32_t finished;  // 1 once "PROGRESS,100,FIN" was read
    WF3Progress *progress;
};
static_assert(sizeof(WFToolState) == 32);
static_assert(offsetof(WFToolState, progress) == 24);

// The status block's full value while the builder runs.
constexpr int64_t kWfBlockMax = 0x140000000;
// A line that grows past this without its end is dropped.
constexpr int32_t kWfMaxPendingLine = 64 * 1024;

// The block's progress and maximum for a progress record (0, 0 when its
// maximum or its step count is not known).
void wf_block_progress(const WF3Progress *p, int64_t *progress, int64_t *max_progress);
// Writes wf_block_progress into the status block.
void wf_update_status_block(const WF3Progress *p);

// Parses the complete lines of output (from state->read_pos on) and updates
// the state, the progress and the status block. 1 asks for the tool to be
// stopped (an ERROR line, or the abort flag), else 0. The caller holds the
// output's lock.
int32_t wf_parse_lines(WFToolState *state, MemBuf *output);
// The runner's output callback over wf_parse_lines (cmd->user is the state).
int32_t wf_tool_output(Cmd *cmd);

// Runs a helper tool (path, then args) with the line parser on its output
// and waits for its end: 0; the start's result when it could not start; -5
// when the user aborted; -1 for a non-zero exit or ERROR lines. state->mode
// is the caller's; the other fields start at 0. summary: the status text
// while it runs; *start_result (when given): the start's result, 0 once it
// ran.
int32_t wf_run_tool(const std::string &path, const std::vector<std::string> &args,
                    WFToolState *state, const char *summary = "Copying files...",
                    int *start_result = nullptr);

// Waits between unmount tries (3 s); tests replace it.
void wf_set_sleep_hook(void (*sleep_seconds)(unsigned));
// Unmounts every volume of the whole disk of the kernel name, up to tries
// times with 3 s between them. 0, or -1 (also for tries <= 0).
int32_t wf_unmount_disk(const char *name, int32_t tries);

// The folder of the helper programs ("<bundle>/lib/skarvel/Helpers"); tests
// point it elsewhere (NULL restores the default).
void wf_set_helpers_dir(const char *dir);
std::string wf_helper_path(const char *name);

// Logs, sends wayfold_complete (message localised, NULL for none) to the
// control object and closes the command frame the caller holds.
class CmdFrame;
int32_t wf_finish(ScProtocolForEngine *control, CmdFrame &frame, int32_t status,
                  const char *message, int line = __builtin_LINE());
