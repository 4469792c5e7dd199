// Parses the input as the probe helper's answer and writes what it kept back.
#include "gui/drives/disks/probe_answer.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::optional<ProbeAnswer> a = probe_parse_answer(data, size);
    if (!a) return 0;
    if (a->name && a->name->size() > kProbeTextMax) abort();
    if (a->uuid && a->uuid->size() > kProbeTextMax) abort();
    const std::string again = probe_write_answer(*a);
    if (!probe_parse_answer(reinterpret_cast<const uint8_t *>(again.data()), again.size())) abort();
    return 0;
}
