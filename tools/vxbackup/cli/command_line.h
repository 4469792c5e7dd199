#pragma once
// vxbackup's command line: the option table, the parser and the exclusion
// patterns the options collect.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace VX::backup::cli {

enum OptionIndex : uint32_t {
    kMakeSysRecovery = 256,
    kExclude = 257,
    kExcludeFrom = 258,
    kNoPreflight = 259,
    kDelete = 260,
    kNoDelete = 261,
    kDryRun = 262,
    kSilentMdchange = 263,
    kHardErrorStop = 264,
    kNoSafeCopy = 265,
    kVerbose = 266,
    kVersion = 267,
    kUnknown = 99999,
};

struct ParsedOption {
    uint32_t index;
    std::string value;
};

struct CommandLine {
    std::vector<ParsedOption> options;  // command-line order, repeats kept
    std::vector<std::string> operands;
};

// The options before the operands. On a rejected option, the message has
// been written to standard error and nothing is returned.
std::optional<CommandLine> parseCommandLine(const std::vector<std::string> &args);

// "1162.70.17.master.<revision>"
std::string versionLine();

// Appends the trimmed pattern unless it is empty; invalid UTF-8 is reported
// (tag 384) and dropped.
void addExcludePattern(const std::string &value, std::vector<std::string> &patterns);
// Appends the pattern lines of a file; an unreadable file adds nothing.
void readPatternFile(const std::string &path, std::vector<std::string> &patterns);

}  // namespace VX::backup::cli
