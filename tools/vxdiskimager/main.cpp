// vxdiskimager: writes an image onto a whole disk, builds image packages.
#include "platform/cli/standard_options.h"
#include "platform/crash/crash_handler.h"
#include "tools/vxdiskimager/cli/commands.h"

#include <cstdio>

int main(int argc, char **argv) {
    const CliProgram program{"vxdiskimager", "vxdiskimager COMMAND [--OPTION VALUE]...\n\nCommands:\n  imagedisk  --disk DEV --file IMAGE   write an image onto a whole disk\n  makefile   --output ZIP [--pre F] [--post F] [--img F] [--configskwf]\n             build an image package\n  configskwf --disk DEV                 make a disk a recovery drive\n\nSkarvel runs it (as root) when it builds a recovery drive.\n  --help     this text\n  --version  the version"};
    if (const int rc = cli_standard_options(argc, argv, program); rc >= 0) return rc;
    crash_handler_install_for_user("vxdiskimager");
    // Progress, error and the device layer's log lines keep their order on
    // a pipe as on the terminal.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return VX::diskimager::toolMain(argc, argv);
}
