// The settings file sits in the user's home: the checked reader on either
// form, a walk of the tree and writing it back, as loading and saving the
// settings do. What the reader lets through stays within its limits.
#include "engine/foundation/settings/bplist_check.h"
#include "engine/foundation/settings/plist_read.h"
#include "tests/support/plist_limits.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (64u << 20)) return 0;
    plist_t root = nullptr;
    if (plist_read_checked(data, size, &root) != 0) return 0;
    if (!plist_within_limits(root)) abort();
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    // What the writer makes of a checked tree passes the check itself.
    if (bin && bplist_check(reinterpret_cast<const uint8_t *>(bin), length) != 0) abort();
    if (bin) plist_to_bin_free(bin);
    char *xml = nullptr;
    plist_to_xml(root, &xml, &length);
    if (xml && xplist_check(reinterpret_cast<const uint8_t *>(xml), length) != 0) abort();
    std::free(xml);
    plist_t copy = plist_copy(root);
    plist_free(copy);
    plist_free(root);
    return 0;
}
