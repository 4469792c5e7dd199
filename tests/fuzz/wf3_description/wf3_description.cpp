// The image description comes from a web server: the reader on either
// property-list form, and what it accepts is fit for use.
#include "engine/control/wayfold/wf3.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Wf3Description d;
    if (wf3_read_description(data, size, &d) != 0) return 0;
    std::string name;
    if (d.compressed_size <= 0 || wf3_check_url(d.url, &name) != 0 || name.empty() ||
        name[0] == '.' || name.find('/') != std::string::npos)
        abort();
    return 0;
}
