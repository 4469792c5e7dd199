// The attached-image table as read from losetup's raw list. Any input: each
// image read has one device entry under /dev/ and no NUL in its names (a
// name with one would name another file once handed on as text). A list
// made of the input the way losetup writes it (bytes outside the printable
// range, blanks and backslashes as \xHH) reads back as those devices and
// files.
#include "engine/media/diskutil/hdiutil.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string raw_escape(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        if (c <= 0x20 || c >= 0x7F || c == '\\') {
            char b[5];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else {
            out += char(c);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (64u << 10)) return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<HdiImage> images;
    if (hdiutil_parse_list(text.c_str(), &images)) {
        for (const HdiImage &im : images) {
            if (im.entries.size() != 1 || im.entries[0].compare(0, 5, "/dev/") != 0 ||
                im.entries[0].find('\0') != std::string::npos ||
                im.image_path.find('\0') != std::string::npos ||
                (im.has_path && im.image_path.empty()) || (!im.has_path && !im.image_path.empty()))
                abort();
        }
    }

    // Pairs cut from the input at each 0xFF: device name, backing file.
    std::vector<std::pair<std::string, std::string>> want;
    std::string list;
    size_t at = 0;
    while (at < size && want.size() < 64) {
        size_t end = text.find('\xff', at);
        if (end == std::string::npos) end = size;
        std::string part = text.substr(at, end - at);
        at = end + 1;
        std::string file;
        const size_t mid = part.find('\xfe');
        if (mid != std::string::npos) {
            file = part.substr(mid + 1);
            part.resize(mid);
        }
        std::string dev = "/dev/" + part;
        if (dev.find('\0') != std::string::npos || file.find('\0') != std::string::npos) continue;
        list += raw_escape(dev) + (file.empty() ? "" : " " + raw_escape(file)) +
                (want.size() % 2 ? "\r\n" : "\n");
        want.emplace_back(dev, file);
    }
    images.clear();
    if (!hdiutil_parse_list(list.c_str(), &images) || images.size() != want.size()) abort();
    for (size_t i = 0; i < want.size(); i++) {
        if (images[i].entries.size() != 1 || images[i].entries[0] != want[i].first ||
            images[i].has_path == want[i].second.empty() || images[i].image_path != want[i].second)
            abort();
    }
    return 0;
}
