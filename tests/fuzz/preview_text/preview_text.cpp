// The text previews' conversion: the first byte picks a cut, the rest is the
// file; the encoding choice and the property-list check and writer meet it.
// The text is always UTF-8 (a valid UTF-8 file as it is, without its mark),
// and a property list's XML reads back, and after one reading stays the
// same.
#include "previewer/views/preview_core.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool valid_utf8(const std::string &s) {
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = p[i];
        size_t len;
        uint32_t v;
        if (c < 0x80) { i++; continue; }
        if (c >= 0xC2 && c <= 0xDF) { len = 2; v = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; v = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; v = c & 0x07; }
        else return false;
        if (n - i < len) return false;
        for (size_t k = 1; k < len; k++) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            v = v << 6 | (p[i + k] & 0x3F);
        }
        if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF)) ||
            (v >= 0xD800 && v <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const size_t cut = data[0];
    const std::string bytes(reinterpret_cast<const char *>(data + 1), size - 1);
    const bool is_cut = cut < bytes.size();
    const std::string shown = is_cut ? bytes.substr(0, cut) : bytes;
    std::string encoding;
    const std::string text = skfp::decode_text(shown, is_cut, &encoding);
    if (!valid_utf8(text)) abort();
    if (encoding == "UTF-8") {
        const size_t mark = shown.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        if (!is_cut && text != shown.substr(mark)) abort();
        if (shown.compare(mark, text.size(), text) != 0 || shown.size() - mark - text.size() > 3)
            abort();
    } else if (encoding == "ISO-8859-1") {
        if (valid_utf8(shown) && !is_cut) abort();
        size_t high = 0;
        for (unsigned char c : shown) high += c >= 0x80;
        if (text.size() != shown.size() + high) abort();
    } else if (encoding != "UTF-16LE" && encoding != "UTF-16BE") {
        abort();
    }
    std::string xml;
    if (skfp::plist_to_xml(bytes, &xml)) {
        // A value the writer cannot show (a date out of range) may read back
        // as another; from then on the XML stays as it is.
        std::string again, third;
        if (!skfp::plist_to_xml(xml, &again) || !skfp::plist_to_xml(again, &third) ||
            third != again)
            abort();
    }
    (void)skfp::hex_page(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), int64_t(cut) << 9);
    return 0;
}
