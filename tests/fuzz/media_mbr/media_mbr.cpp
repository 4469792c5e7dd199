// DOS partition tables from any medium: whatever the sectors hold, every
// entry read lies inside the medium when bounds are checked, and no chain
// is followed forever. The first input byte picks the block size.
#include "engine/media/mbr/mbr.h"
#include "tests/support/fuzz_input.h"

#include <cstdlib>
#include <exception>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint32_t block = (data[0] & 1) ? 4096 : 512;
    auto stream = std::make_shared<skfuzz::InputStream>(data + 1, size - 1, block);
    if (!stream->open(VX::ByteStream::kRead)) return 0;
    for (bool bounded : {true, false}) {
        VX::MBR mbr(stream, bounded);
        const uint64_t blocks = (size - 1) / block;
        for (const VX::MBR::Entry &e : mbr.entries()) {
            if (e.count == 0) std::abort();
            if (bounded && uint64_t(e.start) + e.count > blocks) std::abort();
            if (bounded && e.clipped && uint64_t(e.start) + e.count != blocks) std::abort();
        }
        if (!mbr.isValid() && !mbr.entries().empty()) std::abort();
    }
    return 0;
}
