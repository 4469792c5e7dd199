// A bundle's bill of materials as the installer reads it: the checked reader,
// then the dictionary taken apart into resources.
#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/foundation/settings/plist_read.h"
#include "tests/support/plist_limits.h"
#include "tools/vxbackup/installer/install_bom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    plist_t parsed = nullptr;
    if (plist_read_checked(data, size, &parsed) != 0) return 0;
    if (!plist_within_limits(parsed)) abort();
    auto bom = VX::InstallBOM::BOMWithDictionary(parsed, "/nonexistent/Tool.app");
    if (bom) {
        for (const auto &r : bom->installResources) (void)r.validate(nullptr);
    }
    plist_free(parsed);
    return 0;
}
