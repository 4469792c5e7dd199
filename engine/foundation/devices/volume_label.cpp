/*
 * Finds the file system on a device by running blkid, then sets its label with the tool listed for
 * that type. A rename resolves the device node, probes the type, checks the name against the
 * tool's limits and only then starts the tool, so a refused name never reaches it. Both external
 * programs go through one helper that returns the exit status and a copy of the output.
 */
#include "engine/foundation/devices/volume_label.h"

#include "engine/foundation/command/cmd.h"
#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// UTF-16 units of a valid UTF-8 text, or -1 when it is not valid or holds a
// control character.
long utf16_units(const std::string &s) {
    // Decodes one code point per round and counts 2 units from 0x10000 up, else 1. "é" is the
    // bytes C3 A9: 0x03 << 6 | 0x29 = 0xE9, so two bytes but one unit.
    long units = 0;
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t c = uint8_t(s[i]);
        uint32_t cp;
        size_t n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            n = 4;
        } else {
            return -1;
        }
        if (i + n > s.size()) return -1;
        for (size_t k = 1; k < n; k++) {
            const uint8_t d = uint8_t(s[i + k]);
            if ((d & 0xC0) != 0x80) return -1;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Smallest code point for each sequence length, which refuses overlong forms: C0 80
        // decodes to 0 but needs at least 0x80 for two bytes. Surrogates are refused as well,
        // having no valid UTF-8 form.
        static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
        if (cp < 0x20 || cp == 0x7F) return -1;
        units += cp >= 0x10000 ? 2 : 1;
        i += n;
    }
    return units;
}

// The last two flags settle how a name beginning with '-' is handled: it is accepted when either
// is set.
struct LabelTool {
    const char *type;
    const char *tool;
    size_t max;  // bytes, or UTF-16 units when utf16
    bool utf16;
    bool dash_dash;     // takes "--" before its operands
    bool literal_args;  // reads its operands without option parsing
};

// exfatlabel and ntfslabel read a label that begins with '-' as an option and
// take no "--": such a name is refused for them.
const LabelTool kTools[] = {
    {"vfat", "fatlabel", 11, false, true, false}, {"exfat", "exfatlabel", 11, true, false, false},
    {"ext2", "e2label", 16, false, false, true},  {"ext3", "e2label", 16, false, false, true},
    {"ext4", "e2label", 16, false, false, true},  {"ntfs", "ntfslabel", 128, true, false, false},
};

// Matches the type exactly; null means that no label can be set, which covers a probe that
// returned "".
const LabelTool *tool_for(const char *type) {
    if (!type) return nullptr;
    for (const LabelTool &t : kTools)
        if (strcmp(t.type, type) == 0) return &t;
    return nullptr;
}

// Returns the tool's exit status, or -1 when it could not be run. out is filled for a failed tool
// too, so that the caller can log what it said.
int run_argv(const std::string &tool, const std::vector<std::string> &args, std::string *out) {
    if (tool.empty()) return -1;
    Cmd *cmd = cmd_new(tool.c_str());
    if (!cmd) return -1;
    // The argument vector begins with the tool itself and is closed by a null entry.
    cmd_add_arg(cmd, tool.c_str());
    for (const std::string &a : args) cmd_add_arg(cmd, a.c_str());
    cmd_add_arg(cmd, nullptr);
    int r = cmd_run0(cmd);
    int status = r == 0 ? cmd->exit_status : -1;
    // The text has to be copied before cmd_free releases the command.
    if (out && cmd->output && cmd->output->count > 0)
        out->assign(cmd->output->data, size_t(cmd->output->count));
    cmd_free(&cmd);
    return status;
}

}  // namespace

std::string dev_volume_type(const char *raw_path) {
    if (!raw_path || strncmp(raw_path, "/dev/", 5) != 0) return {};
    std::string out;
    // Low-level probing reads the device only.
    if (run_argv(cmd_tool_path("blkid"), {"-p", "-o", "value", "-s", "TYPE", raw_path}, &out) != 0)
        return {};
    // One short word, then the terminal's line end.
    if (out.size() > 64) return {};
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    // Accepts a single word only: "ext4\r\n" has been trimmed to "ext4", while a second line
    // leaves a '\n' inside and gives "". The cast matters because isalnum is undefined for
    // negative values.
    for (char c : out)
        if (!(isalnum(uint8_t(c)) || c == '_')) return {};
    return out;
}

int dev_label_fits(const char *type, const std::string &name) {
    const LabelTool *t = tool_for(type);
    if (!t || name.empty()) return 0;
    const long units = utf16_units(name);
    if (units < 0) return 0;
    if (!t->dash_dash && !t->literal_args && name[0] == '-') return 0;
    // The unit of the limit decides: six "é" are 12 bytes, too long for vfat's 11, but 6 UTF-16
    // units and so within exfat's 11.
    return (t->utf16 ? size_t(units) : name.size()) <= t->max ? 1 : 0;
}

int dev_rename_volume(const char *raw_path, const std::string &name) {
    char path[kDevPathSize];
    unsigned major = 0, minor = 0;
    if (!raw_path || dev_resolve_node(raw_path, path, sizeof path, &major, &minor) != 0) return -1;
    // Probes the resolved node, so that the type and the later rename concern the same device.
    const std::string type = dev_volume_type(path);
    const LabelTool *t = tool_for(type.c_str());
    if (!t) {
        log_printf("No label tool for %s (%s)", path, type.empty() ? "unknown" : type.c_str());
        return -1;
    }
    if (!dev_label_fits(t->type, name)) {
        log_printf("Volume name refused for %s", path);
        return -1;
    }
    std::vector<std::string> args;
    // Ends option parsing, so that fatlabel takes a name such as "-x" as an operand.
    if (t->dash_dash) args.push_back("--");
    args.push_back(path);
    args.push_back(name);
    std::string out;
    int status = run_argv(cmd_tool_path(t->tool), args, &out);
    if (status != 0) {
        // The output has no fixed length, so at most 400 bytes of it go to the log.
        log_printf("%s %s: %d %.*s", t->tool, path, status, int(std::min<size_t>(out.size(), 400)),
                   out.c_str());
        return -1;
    }
    return 0;
}
