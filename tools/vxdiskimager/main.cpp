// vxdiskimager: writes an image onto a whole disk, builds image packages.
#include "platform/crash/crash_handler.h"
#include "tools/vxdiskimager/cli/commands.h"

#include <cstdio>

int main(int argc, char **argv) {
    crash_handler_install_for_user("vxdiskimager");
    // Progress, error and the device layer's log lines keep their order on
    // a pipe as on the terminal.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return VX::diskimager::toolMain(argc, argv);
}
