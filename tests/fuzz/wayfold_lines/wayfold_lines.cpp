/*
 * Feeds the line parser one buffer in two steps, so the cut can fall inside a line, with mode and
 * step count drawn from the input.
 */
#include "engine/control/wayfold/wayfold.h"

#include "engine/foundation/membuf/membuf.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const int mode = data[0] % 3;
    // With size 102 and data[1] 51 this gives 2 + 5100 / 255 = 22; 255 gives split == size.
    const size_t split = 2 + (size_t(data[1]) * (size - 2)) / 255;
    WF3Progress progress{};
    progress.step = 1;
    progress.max_steps = 1 + data[1] % 4;
    WFToolState st{};
    st.mode = mode;
    st.progress = &progress;
    MemBuf *out = membuf_new();
    membuf_append(out, data + 2, int32_t(split - 2));
    wf_parse_lines(&st, out);
    if (size > split) membuf_append(out, data + split, int32_t(size - split));
    wf_parse_lines(&st, out);
    membuf_free(out);
    return 0;
}
