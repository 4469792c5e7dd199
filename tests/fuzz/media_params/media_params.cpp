// A medium's parameters as a peer sends them: any length, unterminated
// texts and any range. Only a record of the exact size is taken, its texts
// end inside their fields, and an accepted range lies in the medium.
#include "engine/control/scancontrol/dev_records.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    MediaParamsInfo p;
    const int rc = media_params_decode(data, size, &p);
    if ((rc == 0) != (size == sizeof p)) std::abort();
    if (rc != 0) return 0;
    if (memchr(p.name, 0, sizeof p.name) == nullptr || memchr(p.dev, 0, sizeof p.dev) == nullptr)
        std::abort();
    // The medium's size rides in the record's spare bytes and orig_end.
    const int64_t medium = p.orig_end;
    if (media_params_check_range(p, medium) == 0) {
        if (p.effective_start < 0 || p.effective_end < 0) std::abort();
        if (p.effective_end != 0 && p.effective_end <= p.effective_start) std::abort();
        if (medium > 0 && p.effective_end > medium) std::abort();
        if (medium > 0 && p.effective_start >= medium) std::abort();
    }
    return 0;
}
