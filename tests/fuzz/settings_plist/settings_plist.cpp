// The settings file sits in the user's home: the binary property list check,
// then the library's parser on what the check lets through, a walk of the
// tree and writing it back, as loading and saving the settings do.
#include "engine/foundation/settings/bplist_check.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (64u << 20)) return 0;
    if (bplist_check(data, size) != 0) return 0;
    plist_t root = nullptr;
    plist_from_bin(reinterpret_cast<const char *>(data), uint32_t(size), &root);
    if (!root) return 0;
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    // What the writer makes of a checked tree passes the check itself.
    if (bin && bplist_check(reinterpret_cast<const uint8_t *>(bin), length) != 0) abort();
    if (bin) plist_to_bin_free(bin);
    plist_t copy = plist_copy(root);
    plist_free(copy);
    plist_free(root);
    return 0;
}
