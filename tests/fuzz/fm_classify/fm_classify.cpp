// A user's sample file, classified for the learned types by every content
// module: what its head says and which of its later sectors begin a file.
// Each record names a type (a text ended inside its field, printable, not
// empty, flags only the known one), and classifying the same file again
// gives the same lists: no module keeps anything of the file before.
#include "tests/fuzz/cbr_driver.h"

#include "engine/foundation/membuf/membuf.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void register_all() { fm_register_all(0); }

void check(const MemBuf *list) {
    if (!list || list->element_size != int32_t(sizeof(FmCatRecord)) || list->count < 0) abort();
    for (int32_t i = 0; i < list->count; i++) {
        const FmCatRecord &r = reinterpret_cast<const FmCatRecord *>(list->data)[i];
        const size_t n = strnlen(r.path, sizeof r.path);
        if (n == 0 || n == sizeof r.path || (r.flags & ~uint32_t(FM_CAT_MODULE_DISABLED))) abort();
        for (size_t k = 0; k < n; k++)
            if (static_cast<unsigned char>(r.path[k]) < 0x20) abort();
    }
}

bool same(const MemBuf *a, const MemBuf *b) {
    return a->count == b->count &&
           (a->count == 0 || memcmp(a->data, b->data, size_t(a->count) * sizeof(FmCatRecord)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static skfuzz::CbrDriver driver(register_all);
    static const std::string sample = driver.base() + "/sample";
    if (size > (256u << 10)) return 0;
    skfuzz::CbrDriver::put(sample, data, size);
    MemBuf *head = fm_classify_head(sample.c_str());
    MemBuf *sectors = fm_classify_sectors(sample.c_str(), nullptr);
    check(head);
    check(sectors);
    MemBuf *head2 = fm_classify_head(sample.c_str());
    MemBuf *sectors2 = fm_classify_sectors(sample.c_str(), nullptr);
    if (!same(head, head2) || !same(sectors, sectors2)) abort();
    membuf_free(head);
    membuf_free(sectors);
    membuf_free(head2);
    membuf_free(sectors2);
    return 0;
}
