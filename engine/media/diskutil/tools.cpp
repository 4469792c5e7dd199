#include "engine/media/diskutil/tools.h"

#include "engine/foundation/command/cmd.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/membuf/membuf_text.h"

int diskutil_run_tool(std::initializer_list<const char *> args, MemBuf *output) {
    if (args.size() == 0) return -1;
    const std::string path = cmd_tool_path(*args.begin());
    if (path.empty()) {
        if (output) membuf_printf(output, "%s is not installed.\n", *args.begin());
        return -1;
    }
    Cmd *cmd = cmd_new(path.c_str());
    if (!cmd) return -1;
    cmd_add_arg(cmd, path.c_str());
    for (auto it = args.begin() + 1; it != args.end(); ++it) cmd_add_arg(cmd, *it);
    cmd_add_arg(cmd, nullptr);
    int status = cmd_run0(cmd) == 0 ? cmd->exit_status : -1;
    if (output && cmd->output && cmd->output->count > 0) membuf_strcat(output, cmd->output->data);
    cmd_free(&cmd);
    return status;
}
