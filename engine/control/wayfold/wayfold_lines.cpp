// The helper tools' comma-separated output lines: progress, warnings and
// errors, read as they come on the runner's monitor thread.
#include "engine/control/wayfold/wayfold.h"

#include "engine/foundation/command/cmd.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/status/bestatus.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Keeps empty fields and always gives at least one: "PROGRESS,,x" gives three fields, and a line
// without a comma gives one, which wf_parse_lines rejects as invalid.
std::vector<std::string> split_commas(const std::string &line) {
    std::vector<std::string> f;
    size_t from = 0;
    for (;;) {
        const size_t comma = line.find(',', from);
        f.push_back(line.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) return f;
        from = comma + 1;
    }
}

// Puts back the commas that split_commas took out, so a file name such as "a,b.txt" comes out
// whole.
std::string rest_of(const std::vector<std::string> &f, size_t first) {
    std::string r;
    for (size_t i = first; i < f.size(); i++) {
        if (i > first) r += ',';
        r += f[i];
    }
    return r;
}

// Trailing slashes are dropped first, so "/x/dir/" gives "dir" and not an empty name.
std::string last_component(const std::string &path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The caller has made sure that f[1] exists. A value from 0 up is a percentage and may not fall
// below the last one accepted; -1 means the amount is unknown; lower values are skipped. The
// status block is rewritten in every case.
void progress_line(WFToolState *st, const std::vector<std::string> &f, const std::string &line) {
    // Text that is no number reads as 0, so it is skipped once any progress above 0 has been
    // accepted.
    const long long v = strtoll(f[1].c_str(), nullptr, 10);
    WF3Progress *p = st->progress;
    if (v >= 0 && v < st->last_progress) {
        log_printf("Wayfold skipping invalid progress %s", line.c_str());
    } else if (v >= 0) {
        if (p) {
            p->progress = v;
            p->max_progress = 100;
        }
        // Kept even when there is no progress record, as the check against falling values depends
        // on it.
        st->last_progress = int32_t(v);
        if (f.size() > 2) {
            const std::string rest = rest_of(f, 2);
            bestatus_printf_summary_fmt(loc_str_format("Copying \"%s\"..."),
                                        last_component(rest).c_str());
            if (v == 100 && rest == "FIN") st->finished = 1;
        }
    } else if (v == -1) {
        // A maximum of 0 makes the block show no known progress. In mode 1 the last known values
        // stay instead.
        if (st->mode != 1 && p) {
            p->progress = 0;
            p->max_progress = 0;
        }
    } else {
        log_printf("Wayfold skipping invalid progress %s", line.c_str());
    }
    wf_update_status_block(p);
}

}  // namespace

void wf_block_progress(const WF3Progress *p, int64_t *progress, int64_t *max_progress) {
    *progress = 0;
    *max_progress = 0;
    if (!p || p->max_progress == 0 || p->max_steps == 0) return;
    // Each step gets an equal share of the block. With two steps a share is 2684354560, so step 2
    // at 50 of 100 gives half a share plus one whole share, 4026531840.
    const int64_t q = kWfBlockMax / int64_t(p->max_steps);
    // Steps count from 1; a step still at 0 is treated like the first.
    const double step = p->step > 0 ? double(p->step - 1) : 0.0;
    // A tool that counts past its maximum (or below 0) fills its step, no
    // more: the block's value stays within its maximum.
    double fraction = double(p->progress) / double(p->max_progress);
    fraction = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    const double value = double(q) * fraction + double(q) * step;
    *progress = value < double(kWfBlockMax) ? int64_t(value) : kWfBlockMax;
    *max_progress = kWfBlockMax;
}

void wf_update_status_block(const WF3Progress *p) {
    int64_t progress, max_progress;
    wf_block_progress(p, &progress, &max_progress);
    BeStatus *st = bestatus();
    st->max_progress = max_progress;
    st->progress = progress;
}

int32_t wf_parse_lines(WFToolState *st, MemBuf *out) {
    // Nothing is consumed on an abort; the answer alone asks for the tool to be stopped.
    if (bestatus()->abort_flag) return 1;
    if (!out || !out->data) return 0;
    const char *d = out->data;
    int32_t end = out->count;
    // Always the start of a line not yet handled, or of the line ends before it, so a line split
    // over two pieces is read again from its beginning.
    int32_t pos = st->read_pos;
    int32_t answer = 0;
    while (pos < end && answer == 0) {
        // A NUL from the tool ends a line like CR and LF do.
        while (pos < end && (d[pos] == '\r' || d[pos] == '\n' || d[pos] == 0)) pos++;
        int32_t eol = pos;
        while (eol < end && d[eol] != '\r' && d[eol] != '\n' && d[eol] != 0) eol++;
        if (eol >= end) {
            // No end yet: the line waits for the next piece, unless it has
            // grown past any line a tool writes.
            if (end - pos > kWfMaxPendingLine) {
                log_printf("Wayfold output line of over %d bytes without its end dropped",
                           kWfMaxPendingLine);
                pos = end;
            }
            break;
        }
        const std::string line(d + pos, size_t(eol - pos));
        // Left on the line's end character; the next round skips it together with any others that
        // follow.
        pos = eol;
        if (line.empty()) continue;
        const std::vector<std::string> f = split_commas(line);
        if (f.size() < 2) {
            log_printf("Invalid Wayfold output: %s", line.c_str());
        } else if (f[0] == "PROGRESS") {
            progress_line(st, f, line);
        } else if (f[0] == "ERROR") {
            log_printf("Wayfold error: %s", rest_of(f, 1).c_str());
            st->errors++;
            // Ends the loop after this line. read_pos already lies past it, so a later call goes
            // on with the next line and does not count the same error twice.
            answer = 1;
        } else if (f[0] == "WARN") {
            log_printf("Wayfold warning: %s", rest_of(f, 1).c_str());
        } else if (f[0] == "INFO") {
        } else if (f[0] == "REMOVED") {
            log_printf("Wayfold removed: %s", rest_of(f, 1).c_str());
        } else {
            log_printf("Unknown Wayfold line %s", line.c_str());
        }
    }
    st->read_pos = pos;
    // Handled bytes are removed in larger pieces rather than after each line. read_pos is an index
    // into the buffer, so it must go back to 0 with the removal: 1500 handled of 1510 leaves 10
    // bytes, read from 0.
    if (st->read_pos >= 1024) {
        membuf_remove(out, nullptr, 0, st->read_pos);
        st->read_pos = 0;
    }
    return answer;
}

// Runs on the monitor thread during the tool's life and once more from wf_run_tool after its exit;
// the lock covers the whole parse because wf_parse_lines also removes bytes from the buffer.
int32_t wf_tool_output(Cmd *cmd) {
    auto *st = static_cast<WFToolState *>(cmd->user);
    if (!st) return 0;
    cmd_lock_output(cmd);
    const int32_t r = wf_parse_lines(st, cmd->output);
    cmd_unlock_output(cmd);
    return r;
}
