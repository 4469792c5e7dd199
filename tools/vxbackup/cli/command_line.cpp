/*
 * Splits the arguments into options and operands and collects exclusion patterns from option
 * values or from files. parseCommandLine looks names up in kTable and returns index and value
 * pairs in order, without acting on them. The caller then passes the values to addExcludePattern
 * or readPatternFile, which append to one shared list. A bad option rejects the whole command
 * line, while a bad pattern is only left out.
 */
#include "tools/vxbackup/cli/command_line.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "engine/foundation/u8string/u8string.h"
#include "fslib/error/exception_log.h"
#include "tools/vxbackup/vxbackup_revision.h"

namespace VX::backup::cli {

namespace {

enum class Check { required, none, unknown };

struct Row {
    uint32_t index;
    const char *name;
    Check check;
};

// Rows are found by name, so their order is free. Check::required makes the parser take a value,
// from after "=" or from the next argument.
constexpr Row kTable[] = {
    {kExclude, "exclude", Check::required},
    {kExcludeFrom, "exclude-from", Check::required},
    {kMakeSysRecovery, "make-sys-recovery", Check::required},
    {kDelete, "delete", Check::none},
    {kNoDelete, "no-delete", Check::none},
    {kDryRun, "dry-run", Check::none},
    {kNoPreflight, "no-preflight", Check::none},
    {kSilentMdchange, "silent-mdchange", Check::none},
    {kNoSafeCopy, "no-safe-copy", Check::none},
    {kHardErrorStop, "hard-error-stop", Check::none},
    {kVerbose, "verbose", Check::none},
    {kVersion, "version", Check::none},
};

// The whole name must match: "exclude" is found, but the abbreviation "excl" gives null.
const Row *findRow(const std::string &name) {
    for (const Row &row : kTable)
        if (name == row.name) return &row;
    return nullptr;
}

bool isBlank(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// The blanks are ASCII, so trimming bytes trims code points.
std::string trimmed(const std::string &text) {
    size_t first = 0, last = text.size();
    while (first < last && isBlank(text[first])) ++first;
    while (last > first && isBlank(text[last - 1])) --last;
    // For a text of blanks alone, first has reached last and the result is empty.
    return text.substr(first, last - first);
}

// Validated as UTF-8 and kept byte for byte, as paths are, so that a
// pattern matches the names it was typed from.
std::string checkedText(const std::string &bytes) {
    // The validator gets a C string and so sees nothing behind a NUL; the separate search rejects
    // such a text.
    if (!quorbit::u8string::is_valid_utf8(bytes.c_str()) || bytes.find('\0') != std::string::npos)
        throw std::invalid_argument("Invalid UTF-8 text");
    return bytes;
}

}  // namespace

std::optional<CommandLine> parseCommandLine(const std::vector<std::string> &args) {
    CommandLine line;
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // The "--" itself is skipped, and what follows is an operand even when it begins with a
        // dash.
        if (arg == "--") {
            ++i;
            break;
        }
        // The first operand ends the options, so a later "--delete" is an operand too. An empty
        // argument and a lone "-" also count as operands.
        if (arg.size() < 2 || arg[0] != '-') break;
        if (arg[1] != '-') {
            std::cerr << "Option '" << arg.substr(1) << "' is not recognized.\n";
            return std::nullopt;
        }
        // The first "=" separates name and value: "--exclude=a=b" gives "exclude" and "a=b".
        const size_t eq = arg.find('=');
        const std::string name =
            arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const Row *row = findRow(name);
        if (!row) {
            std::cerr << "Option '" << arg << "' is not recognized.\n";
            return std::nullopt;
        }
        if (row->check == Check::none) {
            line.options.push_back({row->index, {}});
            continue;
        }
        if (eq != std::string::npos) {
            line.options.push_back({row->index, arg.substr(eq + 1)});
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like: in "--exclude --delete" the
            // pattern is "--delete". The increment keeps the loop from reading it again as an
            // option.
            line.options.push_back({row->index, args[++i]});
        } else {
            std::cerr << "Option '" << arg << "' requires an argument.\n";
            return std::nullopt;
        }
    }
    line.operands.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return line;
}

std::string versionLine() {
    return std::string("1162.70.17.master.") + kVxbackupRevision;
}

// The exception from checkedText is caught here, so one bad pattern does not end the run.
void addExcludePattern(const std::string &value, std::vector<std::string> &patterns) {
    try {
        std::string pattern = trimmed(checkedText(value));
        if (!pattern.empty()) patterns.push_back(std::move(pattern));
    } catch (const std::exception &e) {
        VX::logException(e, 384);
    }
}

// Lines may end in "\n", "\r" or "\r\n", and each is validated and trimmed on its own.
void readPatternFile(const std::string &path, std::vector<std::string> &patterns) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    try {
        std::string line;
        bool more = true;
        while (more) {
            line.clear();
            // An int keeps EOF apart from the byte 0xFF.
            int c;
            while ((c = in.get()) != EOF && c != '\n' && c != '\r')
                line.push_back(static_cast<char>(c));
            // Without this, the "\n" of a "\r\n" pair would read as an extra empty line.
            if (c == '\r' && in.peek() == '\n') in.get();
            more = c != EOF;
            // A last line without a line end is still used; only the empty rest after a final line
            // end stops here.
            if (c == EOF && line.empty()) break;
            // An invalid line ends the reading: the patterns before it stay in the list, those
            // after it are not read.
            if (!quorbit::u8string::is_valid_utf8(line.c_str()) ||
                line.find('\0') != std::string::npos)
                break;
            std::string pattern = trimmed(line);
            // The "#" is looked for after trimming, so an indented "# note" is skipped as well.
            if (pattern.empty() || pattern[0] == '#') continue;
            patterns.push_back(std::move(pattern));
        }
    } catch (const std::exception &e) {
        VX::logException(e, 410);
    } catch (...) {
        VX::logUnknownException(410);
    }
}

}  // namespace VX::backup::cli
