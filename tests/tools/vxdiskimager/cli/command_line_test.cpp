// The command line as the backend and people type it: what the program
// writes on each stream and its exit status. None of these runs reaches a
// disk: a disk path that names no device is never claimed.
#include "tests/support/temp_files.h"
#include "tests/tools/vxdiskimager/imager_run.h"
#include "tools/vxdiskimager/cli/commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

using sktest::ImagerRun;
using sktest::run_imager;

constexpr char kNoDisk[] = "/dev/skarvel-no-such-disk";
constexpr char kClaimFailed[] = "ERROR,-1,Failed to claim disk.";

struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string lastLine;  // last line of standard output
    std::string err;       // standard error, whole
    int status;
};

class CommandLine : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        image = (dir.path() / "image.bin").string();
        std::ofstream(image) << "not a disk image";
    }
    sktest::TempDir dir{"vxdi-cli"};
    std::string image;
};

TEST_F(CommandLine, ArgumentTable) {
    const std::string f = image;
    const std::vector<Case> cases = {
        {"no command", {}, "ERROR,Missing command.", "", 1},
        {"imagedisk alone", {"imagedisk"}, "ERROR,disk arg is required.", "", 1},
        {"value option last",
         {"imagedisk", "--disk", "/dev/disk2", "--file"},
         "ERROR,Option parser error.",
         "Option '--file' requires an argument.\n",
         1},
        {"value option last, joined name kept as written",
         {"makefile", "--output"},
         "ERROR,Option parser error.",
         "Option '--output' requires an argument.\n",
         1},
        {"single hyphen is a letter group, the path then ends the options",
         {"imagedisk", "-disk", "/dev/disk2", "--file", f},
         "ERROR,disk arg is required.",
         "",
         1},
        {"an operand ends the options",
         {"imagedisk", "operand", "--disk", kNoDisk, "--file", f},
         "ERROR,disk arg is required.",
         "",
         1},
        {"a lone hyphen ends the options",
         {"imagedisk", "-", "--disk", kNoDisk, "--file", f},
         "ERROR,disk arg is required.",
         "",
         1},
        {"double hyphen ends the options",
         {"imagedisk", "--", "--disk", kNoDisk, "--file", f},
         "ERROR,disk arg is required.",
         "",
         1},
        {"the next argument is a value whatever it looks like",
         {"imagedisk", "--disk", "--file"},
         "ERROR,file arg is required.",
         "",
         1},
        {"abbreviations are no options",
         {"imagedisk", "--dis", kNoDisk, "--file", f},
         "ERROR,disk arg is required.",
         "",
         1},
        {"separate value", {"imagedisk", "--disk", kNoDisk, "--file", f}, kClaimFailed, "", 1},
        {"joined value",
         {"imagedisk", "--disk=" + std::string(kNoDisk), "--file=" + f},
         kClaimFailed,
         "",
         1},
        {"an empty joined value is a value",
         {"imagedisk", "--disk=", "--file", f},
         kClaimFailed,
         "",
         1},
        {"unknown long options are ignored and take no value",
         {"imagedisk", "--bogus", "--disk", kNoDisk, "-xyz", "--file", f},
         kClaimFailed,
         "",
         1},
        {"makefile without output",
         {"makefile", "--img", f},
         "ERROR,output arg is required.",
         "",
         1},
        {"configskwf alone is no entry",
         {"makefile", "--output", f + ".zip", "--configskwf"},
         "ERROR,At least one option is required.",
         "",
         1},
        {"a flag takes no value from the next argument",
         {"makefile", "--configskwf", "--output", f + ".zip"},
         "ERROR,At least one option is required.",
         "",
         1},
        {"a flag ignores a joined value",
         {"makefile", "--configskwf=yes", "--output", f + ".zip"},
         "ERROR,At least one option is required.",
         "",
         1},
        {"unknown command", {"frob", "--disk", kNoDisk}, "ERROR,Unknown command.", "", 1},
        {"commands are compared exactly",
         {"IMAGEDISK", "--disk", kNoDisk, "--file", f},
         "ERROR,Unknown command.",
         "",
         1},
        {"configskwf without disk", {"configskwf"}, "ERROR,disk arg is required.", "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ImagerRun r = run_imager(c.args, 60);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.lastLine(), c.lastLine);
        EXPECT_EQ(r.err, c.err);
        // Every line is a protocol line or a log line of the device layer.
        for (const std::string &l : r.lines())
            EXPECT_TRUE(l.rfind("ERROR", 0) == 0 || l.rfind("PROGRESS,", 0) == 0 ||
                        l.rfind("[", 0) == 0)
                << l;
    }
}

TEST_F(CommandLine, FirstValueOfARepeatedOptionCounts) {
    const ImagerRun r = run_imager(
        {"imagedisk", "--disk", kNoDisk, "--disk", "/dev/skarvel-other", "--file", image}, 60);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(kNoDisk), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("/dev/skarvel-other"), std::string::npos) << r.out;
}

TEST_F(CommandLine, MissingImageFailsBeforeAnyDiskIsLookedAt) {
    const ImagerRun r =
        run_imager({"imagedisk", "--disk", kNoDisk, "--file", image + ".missing"}, 60);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ERROR,-1,Failed to open file.\n");
}

// printf-style lines of main, read back from a file standing in for stdout.
TEST(OutputLines, ProgressAndErrorFormats) {
    sktest::TempDir dir("vxdi-out");
    ASSERT_TRUE(dir.ok());
    const std::string path = (dir.path() / "out.txt").string();
    fflush(stdout);
    const int saved = dup(1);
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    dup2(fileno(f), 1);
    VX::diskimager::printProgress(37.46);
    VX::diskimager::printProgress(-1.0);
    VX::diskimager::printProgress(100.0);
    VX::diskimager::printError(
        VX::Error::make(VX::ErrorDomain::diskImager(), -1, "Failed to claim disk."));
    VX::diskimager::printError(VX::Error::make(VX::ErrorDomain::zip(), -105, "a, b\nc"));
    VX::diskimager::printError(nullptr);
    VX::diskimager::printErrorLine("Exception thrown: %s\n", "mkstemp failed: x\n");
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    fclose(f);
    EXPECT_EQ(sktest::read_file(path),
              "PROGRESS,37.5\nPROGRESS,-1.0\nPROGRESS,100.0\n"
              "ERROR,-1,Failed to claim disk.\nERROR,-105,a, b\nc\nERROR\n"
              "ERROR,Exception thrown: mkstemp failed: x\n\n\n");
}

}  // namespace
