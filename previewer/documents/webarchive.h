// A saved web page ("webarchive") is a binary property list whose main
// resource holds the page's HTML. Only that resource is read; nothing it
// refers to is ever loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace skfp {

// Larger files are not read into memory for a preview.
constexpr uint64_t kWebArchiveMaxSize = uint64_t(64) << 20;

struct WebArchivePage {
    std::string html;      // WebMainResource's WebResourceData
    std::string encoding;  // its WebResourceTextEncodingName, "" when absent
};

// 0 with the page, or -1 with why in *why: the data is not a binary property
// list within the checker's limits, or holds no main resource with data.
int webarchive_read(const uint8_t *data, size_t size, WebArchivePage *page, std::string *why);

}  // namespace skfp
