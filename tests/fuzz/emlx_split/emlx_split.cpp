// A saved message's first line gives how many bytes of it the mail reader is
// fed: the split it answers always lies inside the file.
#include "previewer/documents/emlx.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint64_t offset = 0, length = 0;
    if (skfp::emlx_split(data, size, size, &offset, &length) != 0) return 0;
    if (offset == 0 || offset > size || length == 0 || length > size - offset) abort();
    // The message starts right after the line end.
    if (data[offset - 1] != '\n') abort();
    return 0;
}
