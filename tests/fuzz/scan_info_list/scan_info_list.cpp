// The ScanInfoList of a scan file comes from anyone: whatever its length,
// the conversion gives whole 672-byte records with terminated texts, or the
// bytes unchanged.
#include "engine/control/scanlist/scan_list.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/include/scan_info.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    MemBuf *mb = membuf_alloc(0, 0);
    mb->element_size = 1;
    if (size) membuf_append(mb, data, int32_t(size));
    MemBuf *out = scx_scan_info_list_convert(mb);
    const bool whole = size % sizeof(ScanInfo) == 0, old = size % sizeof(ScanInfo660) == 0;
    if (whole) {
        if (out != mb || size_t(out->count) != size) std::abort();
    } else if (old) {
        if (size_t(out->count) != size / sizeof(ScanInfo660) * sizeof(ScanInfo)) std::abort();
        for (int32_t i = 0; i < out->count / int32_t(sizeof(ScanInfo)); ++i) {
            ScanInfo r;
            memcpy(&r, out->data + size_t(i) * sizeof r, sizeof r);
            if (!memchr(r.name, 0, sizeof r.name) || !memchr(r.media_name, 0, sizeof r.media_name))
                std::abort();
        }
    } else if (size_t(out->count) != size) {
        std::abort();
    }
    membuf_free(out);
    return 0;
}
