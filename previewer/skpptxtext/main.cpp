// skpptxtext <deck>: the text of a slide deck on standard output; exits 0,
// 1 when the file is no deck, 2 when it stopped at a limit or at damage with
// what it had.
#include "platform/cli/standard_options.h"
#include "previewer/skpptxtext/pptx_text.h"

#include <cstdio>

int main(int argc, char **argv) {
    const CliProgram program{"skpptxtext", "skpptxtext FILE\n\nPrints the text of a slide deck. The previewer runs it.\n\n  --help     this text\n  --version  the version"};
    if (const int rc = cli_standard_options(argc, argv, program); rc >= 0) return rc;
    if (argc != 2) {
        std::fprintf(stderr, "usage: skpptxtext <file>\n");
        return skppt::kFailed;
    }
    const skppt::Status s = skppt::deck_text(argv[1], skppt::Limits{}, [](const std::string &line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
    });
    if (std::fflush(stdout) != 0) return skppt::kFailed;
    return s;
}
