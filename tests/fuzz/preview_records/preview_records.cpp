// The previewer's readers of the application's records: the whole input as
// a selection record and as a preview result.
#include "previewer/link/preview_records.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const skfp::Selection s = skfp::read_selection(data, size);
    (void)s;
    std::string why;
    const auto path = skfp::read_result_path(data, size, &why);
    if (path && (path->empty() || (*path)[0] != '/')) __builtin_trap();
    return 0;
}
