// The command line: the program's answers to argument vectors, the options
// the parser stores, the pattern files, the version line.
#include "tools/vxbackup/cli/command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "tests/support/temp_files.h"
#include "tests/tools/vxbackup/cli/backup_run.h"

namespace {

using VX::backup::cli::CommandLine;
using VX::backup::cli::parseCommandLine;

// The forty hex digits may differ between builds, so only their form is checked. regex_match has
// to cover the whole output, so a second version line would fail.
const std::regex kVersion("1162\\.70\\.17\\.master\\.[0-9a-f]{40}\n");

// The arguments leave out the program's path, which bkrun::run puts in front.
struct ProgramCase {
    std::vector<std::string> args;
    int status;
    const char *out;  // "<version>" stands for one version line
    const char *err;
};

// Each case expects 22, even those that print the version. Unknown options and missing arguments
// are named on stderr; the other refusals leave it empty.
TEST(CommandLine, ProgramAnswersWithoutWork) {
    const ProgramCase cases[] = {
        {{}, 22, "", ""},
        {{"--version"}, 22, "<version>", ""},
        {{"--exclude"}, 22, "", "Option '--exclude' requires an argument.\n"},
        {{"--make-sys-recovery"}, 22, "", "Option '--make-sys-recovery' requires an argument.\n"},
        {{"--exclude-from"}, 22, "", "Option '--exclude-from' requires an argument.\n"},
        {{"-v", "a", "b"}, 22, "", "Option 'v' is not recognized.\n"},
        {{"-"}, 22, "", ""},  // "-" is an operand: too few
        {{"--verbosity", "a", "b"}, 22, "", "Option '--verbosity' is not recognized.\n"},
        {{"--dele", "a", "b"}, 22, "", "Option '--dele' is not recognized.\n"},
        {{"--foo=bar", "a", "b"}, 22, "", "Option '--foo=bar' is not recognized.\n"},
        {{"--version", "--bad", "a", "b"},
         22,
         "",
         "Option '--bad' is not recognized.\n"},  // nothing applied
        {{"--dry-run=yes", "a"}, 22, "", ""},
        {{"--exclude", "-x", "a"}, 22, "", ""},  // -x is the pattern; one operand left
        {{"--", "--version"}, 22, "", ""},       // an operand after "--"
        {{"--make-sys-recovery", "app"}, 22, "", ""},
        {{"--make-sys-recovery", "X", "/mnt/T"}, 22, "", ""},
        {{"--make-sys-recovery", "app", "a", "b", "c"}, 22, "", ""},
        {{"--no-delete", "--make-sys-recovery", "X", "/mnt/X"}, 22, "", ""},  // one-byte application
        {{"--verbose", "--verbose", "--version", "only"}, 22, "<version>", ""},
    };
    for (const ProgramCase &c : cases) {
        // Brackets around each argument keep its limits visible: "--exclude", "-x", "a" reads
        // [--exclude][-x][a].
        std::string label;
        for (auto &a : c.args) label += "[" + a + "]";
        SCOPED_TRACE(label);
        const bkrun::Run r = bkrun::run(c.args);
        EXPECT_EQ(r.status, c.status);
        if (std::string(c.out) == "<version>")
            EXPECT_TRUE(std::regex_match(r.out, kVersion)) << r.out;
        else
            EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

struct ParseCase {
    std::vector<std::string> args;
    std::vector<std::pair<uint32_t, std::string>> options;
    std::vector<std::string> operands;
};

// Options keep their order and repeats. A value given to a switch is dropped, so "--dry-run=yes"
// stores "", while "--exclude=a=b" is split at the first "=" and stores "a=b". The first operand
// ends the options, so a later "--dry-run" is an operand too; "--" ends them as well but is not
// stored.
TEST(CommandLine, StoresOptionsInOrderAndStopsAtOperands) {
    using namespace VX::backup::cli;
    const ParseCase cases[] = {
        {{"--exclude=", "s", "d"}, {{kExclude, ""}}, {"s", "d"}},
        {{"--exclude", "--delete", "s", "d"}, {{kExclude, "--delete"}}, {"s", "d"}},
        {{"--dry-run=yes", "--delete=no", "s", "d"}, {{kDryRun, ""}, {kDelete, ""}}, {"s", "d"}},
        {{"s", "d", "--dry-run"}, {}, {"s", "d", "--dry-run"}},
        {{"--verbose", "--verbose", "--exclude=a=b", "s", "d"},
         {{kVerbose, ""}, {kVerbose, ""}, {kExclude, "a=b"}},
         {"s", "d"}},
        {{"--delete", "--no-delete", "--", "-s", "d"},
         {{kDelete, ""}, {kNoDelete, ""}},
         {"-s", "d"}},
        {{"--make-sys-recovery", "/A.app", "/", "/mnt/X"},
         {{kMakeSysRecovery, "/A.app"}},
         {"/", "/mnt/X"}},
        {{"--no-preflight", "--silent-mdchange", "--no-safe-copy", "--hard-error-stop",
          "--exclude-from", "f", "-", "d"},
         {{kNoPreflight, ""},
          {kSilentMdchange, ""},
          {kNoSafeCopy, ""},
          {kHardErrorStop, ""},
          {kExcludeFrom, "f"}},
         {"-", "d"}},
    };
    for (const ParseCase &c : cases) {
        std::optional<CommandLine> line = parseCommandLine(c.args);
        // Stops the test before an empty optional is dereferenced below.
        ASSERT_TRUE(line);
        std::vector<std::pair<uint32_t, std::string>> got;
        for (auto &o : line->options) got.emplace_back(o.index, o.value);
        EXPECT_EQ(got, c.options);
        EXPECT_EQ(line->operands, c.operands);
    }
}

TEST(CommandLine, PatternFilesAndValues) {
    sktest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    struct FileCase {
        const char *name;
        std::string bytes;
        std::vector<std::string> patterns;
    };
    // CR, LF and CR LF each end a line. Lines are trimmed before the test for "#", so "  #z" is a
    // comment, while "x#y" stays whole. A line that is not UTF-8 stops the reading: "a" and "b"
    // stay, and the valid "d" after it is not reached.
    const FileCase cases[] = {
        {"CR LF, blanks, comments, last line without an end",
         "one\r\n\r\n   \r\n# comment\r\n\t two \r\n#\r\nthree",
         {"one", "two", "three"}},
        {"lone CR and LF", "a\rb\nc\r\rd\n", {"a", "b", "c", "d"}},
        {"a third line that is not UTF-8 ends the file", "a\nb\nc\xff\xfe\nd\n", {"a", "b"}},
        {"a comment only at the start", "x#y\n  #z\n", {"x#y"}},
        {"empty file", "", {}},
    };
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = (dir.path() / "patterns").string();
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before it is read; opening it again truncates the previous case's text.
        std::ofstream(file, std::ios::binary) << c.bytes;
        // An entry already in the list shows that reading appends and does not replace.
        std::vector<std::string> patterns{"before"};
        VX::backup::cli::readPatternFile(file, patterns);
        std::vector<std::string> expected{"before"};
        expected.insert(expected.end(), c.patterns.begin(), c.patterns.end());
        EXPECT_EQ(patterns, expected);
    }
    // A missing file adds no pattern and lets no exception out.
    std::vector<std::string> patterns;
    VX::backup::cli::readPatternFile((dir.path() / "missing").string(), patterns);
    EXPECT_TRUE(patterns.empty());

    // A rejected pattern is reported on stdout, so stdout is captured around the four calls.
    testing::internal::CaptureStdout();
    VX::backup::cli::addExcludePattern(" \t", patterns);
    VX::backup::cli::addExcludePattern("", patterns);
    VX::backup::cli::addExcludePattern("\n k \r", patterns);
    // The byte C3 opens a two-byte UTF-8 sequence that never ends, so this pattern is reported and
    // not added.
    VX::backup::cli::addExcludePattern("bad\xc3", patterns);
    const std::string out = testing::internal::GetCapturedStdout();
    // The blank and empty patterns vanish, and "k" loses the line ends and spaces around it.
    EXPECT_EQ(patterns, std::vector<std::string>{"k"});
    // rfind with position 0 tests only the beginning; the rest of the message is free.
    EXPECT_EQ(out.rfind("Exception @ 384: ", 0), 0u) << out;
}

}  // namespace
