// The imager's command line from arbitrary arguments: the input split at NUL
// bytes into the arguments after the command.
#include "tools/vxdiskimager/cli/options.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> args;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += char(data[i]);
        }
    }
    args.push_back(current);
    VX::diskimager::Options options;
    FILE *sink = fopen("/dev/null", "w");
    options.parse(args, sink);
    if (sink) fclose(sink);
    for (const char *name : {"disk", "file", "pre", "post", "img", "output", "workspace",
                             "configskwf", "allow-scripts"})
        if (options.has(name)) (void)options.value(name).size();
    return 0;
}
