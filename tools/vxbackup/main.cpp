// vxbackup: mirrors a folder onto a destination and reports on its output.
#include <cstdio>

#include "tools/vxbackup/cli/tool_main.h"

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return VX::backup::toolMain(argc, argv);
}
