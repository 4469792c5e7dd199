// vxdiskimager: writes an image onto a whole disk, builds image packages.
#include "tools/vxdiskimager/cli/commands.h"

#include <cstdio>

int main(int argc, char **argv) {
    // Progress, error and the device layer's log lines keep their order on
    // a pipe as on the terminal.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return VX::diskimager::toolMain(argc, argv);
}
