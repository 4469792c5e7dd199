// vxbackup's command line and its --exclude-from pattern file. The first byte
// chooses: even, the rest split at NUL bytes is the argument list, parsed and
// each exclusion value added as a pattern; odd, the rest is a pattern file.
#include "tests/fuzz/support/scratch_dir.h"
#include "tools/vxbackup/cli/command_line.h"

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string file = fuzz_scratch_dir("backup_command_line") + "/patterns";
    // Rejections and dropped patterns are reported on the standard streams.
    static std::streambuf *const err = std::cerr.rdbuf(nullptr);
    static std::streambuf *const out = std::cout.rdbuf(nullptr);
    (void)err, (void)out;
    if (size == 0) return 0;
    std::vector<std::string> patterns;
    if (data[0] & 1) {
        FILE *f = std::fopen(file.c_str(), "wb");
        if (!f) return 0;
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
        VX::backup::cli::readPatternFile(file, patterns);
        return 0;
    }
    std::vector<std::string> args(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += char(data[i]);
    }
    const auto line = VX::backup::cli::parseCommandLine(args);
    if (!line) return 0;
    for (const VX::backup::cli::ParsedOption &o : line->options)
        if (o.index == VX::backup::cli::kExclude)
            VX::backup::cli::addExcludePattern(o.value, patterns);
    return 0;
}
