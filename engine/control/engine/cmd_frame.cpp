/*
 * Counts nested engine commands and brackets the log lines of each with a prefix. The constructor
 * raises the depth, and close() lowers it once, whichever exit or destructor gets there first. The
 * stop flags in the shared status are cleared only when the depth is back at 0, so a nested
 * command leaves its caller's flags alone.
 */
#include "engine/control/engine/cmd_frame.h"

#include "engine/foundation/log/log.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/include/be_status.h"

namespace {
int32_t g_depth = 0;  // touched only by the engine thread
}

int32_t fe_cmd_depth() {
    return g_depth;
}

CmdFrame::CmdFrame(const char *tag) : tag_(tag) {
    ++g_depth;
    log_push_prefix(tag_);
    log_printf("FE CMD Enter");
    log_flush();
}

CmdFrame::CmdFrame(CmdFrame &&other) noexcept : tag_(other.tag_), open_(other.open_) {
    // The depth is not raised for the new frame: it takes over the one count, and the source's
    // destructor then does nothing.
    other.open_ = false;
}

CmdFrame::~CmdFrame() {
    if (open_) close(0, 0);
}

int CmdFrame::exit(int status, int line) {
    close(status, line);
    return status;
}

int CmdFrame::exit_failed(int status, int line) {
    close(status, line, true);
    return status;
}

void CmdFrame::close(int status, int line, bool failed) {
    if (!open_) return;
    open_ = false;
    if (--g_depth == 0) {
        BeStatus *st = bestatus();
        st->suspend_flag = 0;
        st->early_end_flag = 0;
        st->abort_flag = 0;
        st->hideTimeRemaining = 0;
    }
    if (status < 0 || failed)
        log_printf("FE CMD Exit FAILED (%d) line %d", status, line);
    else
        log_printf("FE CMD Exit");
    log_pop_prefix();
    log_flush();
}
