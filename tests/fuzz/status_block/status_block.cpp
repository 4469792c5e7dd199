// The status block is writable by any process of the user: its display
// variables, formats and string table are turned into texts at both levels
// without reading past a field and without a value text over the buffer.
#include "gui/core/backend/status_block.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static BeStatus s;
    memset(&s, 0, sizeof s);
    memcpy(&s, data, size < sizeof s ? size : sizeof s);
    for (int level = 0; level < 2; level++) {
        std::vector<std::string> labels, values;
        const int n = be_status_format_vars(&s, &labels, &values, level);
        if (n < 0 || size_t(n) != labels.size() || labels.size() != values.size()) abort();
        for (size_t i = 0; i < labels.size(); i++)
            if (labels[i].size() > 48 || values[i].size() > 511) abort();
    }
    return 0;
}
