// vxbackup: mirrors a folder onto a destination and reports on its output.
#include <cstdio>

#include "platform/cli/standard_options.h"
#include "platform/crash/crash_handler.h"
#include "tools/vxbackup/cli/tool_main.h"

int main(int argc, char **argv) {
    const CliProgram program{"vxbackup", "vxbackup [OPTIONS] SOURCE DESTINATION\n\nMirrors a folder onto a destination and reports on its output; Skarvel\nruns it.\n  --help     this text\n  --version  the version"};
    if (const int rc = cli_standard_options(argc, argv, program); rc >= 0) return rc;
    crash_handler_install_for_user("vxbackup");
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return VX::backup::toolMain(argc, argv);
}
