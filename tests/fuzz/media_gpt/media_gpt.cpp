// GUID partition tables from any medium: headers, entry counts and sizes,
// array positions and checksums are untrusted; nothing is read or allocated
// past the medium and the shared limit. The first input byte picks the
// block size.
#include "engine/media/gpt/gpt.h"
#include "tests/support/fuzz_input.h"

#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint32_t block = (data[0] & 1) ? 4096 : 512;
    auto stream = std::make_shared<skfuzz::InputStream>(data + 1, size - 1, block);
    if (!stream->open(VX::ByteStream::kRead)) return 0;
    VX::GPT gpt(stream);
    for (const VX::GPT::Entry &e : gpt.entries()) {
        if (e.first > e.last || e.first < 1) std::abort();
        auto range = gpt.makeEntryStream(stream, e);
        (void)range;
    }
    if (gpt.hasTable() != (gpt.isValid() || gpt.isAlternateValid())) std::abort();
    return 0;
}
