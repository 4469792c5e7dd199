// A bundle's bill of materials as the installer reads it: a binary list is
// looked over first, then parsed, then taken apart into resources.
#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/foundation/settings/bplist_check.h"
#include "tools/vxbackup/installer/install_bom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    if (size >= 8 && std::memcmp(data, "bplist00", 8) == 0 && bplist_check(data, size) != 0)
        return 0;
    plist_t parsed = nullptr;
    plist_from_memory(reinterpret_cast<const char *>(data), uint32_t(size), &parsed);
    if (!parsed) return 0;
    auto bom = VX::InstallBOM::BOMWithDictionary(parsed, "/nonexistent/Tool.app");
    if (bom) {
        for (const auto &r : bom->installResources) (void)r.validate(nullptr);
    }
    plist_free(parsed);
    return 0;
}
