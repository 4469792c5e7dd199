// Icon files are outside bytes: the entry walk for both wanted types, with
// every entry it hands out lying inside the input.
#include "VXCommon/controls/icns/vx_icns_parse.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (uint32_t type : {VXICNSType("ic09"), VXICNSType("ic08")}) {
        size_t total = 0;
        int calls = 0;
        const VXICNSResult r =
            VXICNSFindEntryInBytes(data, size, type, [&](std::vector<uint8_t> &entry) {
                total += entry.size() + 8;
                if (total > size) abort();
                return ++calls == 2;
            });
        if (r == VXICNSResult::Found && calls != 2) abort();
        if (VXICNSResultMessage(r) == nullptr && r != VXICNSResult::Found) abort();
    }
    return 0;
}
