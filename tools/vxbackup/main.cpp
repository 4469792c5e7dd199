// vxbackup: mirrors a folder onto a destination and reports on its output.
#include <cstdio>

#include "platform/crash/crash_handler.h"
#include "tools/vxbackup/cli/tool_main.h"

int main(int argc, char **argv) {
    crash_handler_install_for_user("vxbackup");
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return VX::backup::toolMain(argc, argv);
}
