// A bundle's bill of materials as the installer reads it: the checked reader,
// then the dictionary taken apart into resources, in full and in the
// information form.
#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "VXCommon/install_bom/vx_install_bom.h"
#include "engine/foundation/settings/plist_read.h"
#include "tests/support/plist_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    // The static's initializer runs on the first input only and drops the log messages from then
    // on.
    static const bool quiet = [] {
        VXInstallBOMSetLogSink([](const std::string &) {});
        return true;
    }();
    (void)quiet;
    plist_t parsed = nullptr;
    if (plist_read_checked(data, size, &parsed) != 0) return 0;
    if (!plist_within_limits(parsed)) abort();
    VXPlist owned(parsed);
    auto bom = VXInstallBOM::BOMWithDictionary(parsed, "/nonexistent/Tool.app");
    if (bom) {
        for (const auto &r : bom->installResources) {
            // A missing "to" is accepted, but one that is present must be absolute. The mask may
            // hold only permission, set-id and sticky bits, so 07777 is the largest.
            if (!r || (r->to && (*r->to)[0] != '/') || r->mask < 0 || r->mask > 07777) abort();
            (void)r->validateAndReturnError(nullptr);
        }
        for (const auto &r : bom->uninstallResources)
            if (!r || r->path.empty() || r->path[0] != '/') abort();
    }
    (void)VXInstallBOM::BOMWithDictionary(parsed, "/", [](plist_t entry) -> plist_t {
        // The callback marks a copy, so the parsed tree stays as it was read. Only a dictionary
        // can take the key; other entries come back as plain copies. The dictionary takes over the
        // new boolean node, so it isn't freed here.
        plist_t copy = plist_copy(entry);
        if (plist_get_node_type(copy) == PLIST_DICT)
            plist_dict_set_item(copy, "__INA__", plist_new_bool(1));
        return copy;
    });
    return 0;
}
