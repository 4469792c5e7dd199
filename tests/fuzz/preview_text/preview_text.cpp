// The text previews' conversion: the first byte picks a cut, the rest is the
// file; the encoding choice and the property-list check and writer meet it.
#include "previewer/views/preview_core.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const size_t cut = data[0];
    const std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
    const bool is_cut = cut < bytes.size();
    const std::string text = skfp::decode_text(is_cut ? bytes.substr(0, cut) : bytes, is_cut);
    (void)text;
    std::string xml;
    if (skfp::plist_to_xml(bytes, &xml)) {
        std::string again;
        skfp::plist_to_xml(xml, &again);
    }
    (void)skfp::hex_page(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), int64_t(cut) << 9);
    return 0;
}
