/*
 * Answers the standard options and looks for a usable display with plain C calls, before any Qt
 * object is needed. Both entry points return -1 when the program should go on.
 */
#include "platform/cli/standard_options.h"

#include "skarvel_version.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A local X display (":0", "unix:0.0") has its socket; a remote one is
// taken on trust.
bool x_display_there(const char *d) {
    std::string s(d);
    if (s.rfind("unix:", 0) == 0) s = s.substr(4);
    if (s.empty() || s[0] != ':') return true;
    // "unix:0.0" has become ":0.0" by now; the dot is at 2, so one character from 1 is taken, "0",
    // and the socket looked for is /tmp/.X11-unix/X0.
    const std::string number = s.substr(1, s.find('.') == std::string::npos ? std::string::npos : s.find('.') - 1);
    struct stat st;
    return stat(("/tmp/.X11-unix/X" + number).c_str(), &st) == 0;
}

bool wayland_there(const char *w) {
    // An absolute path stands alone; a plain name such as "wayland-0" lies in XDG_RUNTIME_DIR and
    // can't be found without it.
    if (w[0] == '/') return access(w, F_OK) == 0;
    const char *run = std::getenv("XDG_RUNTIME_DIR");
    if (!run || !*run) return false;
    return access((std::string(run) + "/" + w).c_str(), F_OK) == 0;
}

}  // namespace

int cli_standard_options(int argc, char **argv, const CliProgram &program) {
    // With further arguments even --help is left to the program's own parsing.
    if (argc != 2) return -1;
    const char *a = argv[1];
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
        std::printf("Usage: %s\n", program.usage);
        return 0;
    }
    if (!std::strcmp(a, "--version")) {
        std::printf("%s %s\n", program.name, SKARVEL_VERSION_STRING);
        return 0;
    }
    return -1;
}

int cli_require_display(const CliProgram &program) {
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    // offscreen and the like draw without a server.
    if (platform && *platform && std::strncmp(platform, "xcb", 3) && std::strncmp(platform, "wayland", 7))
        return -1;
    const char *x = std::getenv("DISPLAY"), *w = std::getenv("WAYLAND_DISPLAY");
    // One display that is there is enough, so a stale DISPLAY doesn't matter while the Wayland
    // socket exists.
    if (x && *x && x_display_there(x)) return -1;
    if (w && *w && wayland_there(w)) return -1;
    std::fprintf(stderr, "%s: no display to open its windows on (set DISPLAY or WAYLAND_DISPLAY)\n",
                 program.name);
    return 1;
}
