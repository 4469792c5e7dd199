/*
 * Turns a version text into components and packs them into fixed bit fields, so that two versions
 * can be ordered by comparing integers. The packing goes through values, which splits the text
 * with VXVersionComponents and converts the pieces with component_value. The system number is the
 * marketing number without its low byte, and VXSystemVersionOfVolume feeds it the ProductVersion
 * text of a volume's property list. Nothing is kept between calls.
 */
#include "engine/foundation/appc/versions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/foundation/settings/plist_read.h"

#include <plist/plist.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Lower case only: in "2.0B4" the B is dropped without separating, which leaves 2 and 04.
bool is_mark(char c) { return c == 'a' || c == 'b' || c == 'd'; }

uint32_t component_value(const std::string &c) {
    // Digits only: the value saturates like a C int conversion.
    uint64_t v = 0;
    for (char ch : c) {
        v = v * 10 + uint64_t(ch - '0');
        // v is at most INT_MAX before each step, so the multiplication cannot overflow 64 bits
        // however many digits follow. An empty component never enters the loop and counts as 0.
        if (v > uint64_t(INT_MAX)) return uint32_t(INT_MAX);
    }
    return uint32_t(v);
}

std::vector<uint32_t> values(const char *text) {
    std::vector<uint32_t> out;
    for (const std::string &c : VXVersionComponents(text)) out.push_back(component_value(c));
    return out;
}

}  // namespace

std::vector<std::string> VXVersionComponents(const char *text) {
    std::vector<std::string> parts;
    if (!text) return parts;
    // A run of marks after other text becomes one "."; a leading run is
    // dropped; one at the end still leaves its ".".
    std::string marked;
    const size_t n = strlen(text);
    size_t i = 0;
    while (i < n) {
        const size_t start = i;
        while (i < n && !is_mark(text[i])) i++;
        if (i > start) {
            marked.append(text + start, i - start);
            if (i < n) marked += '.';
        }
        while (i < n && is_mark(text[i])) i++;
    }
    std::string kept;
    // Digits on both sides of a dropped character join: "1.2rc3" becomes "1.23", so the components
    // are 1 and 23.
    for (char c : marked)
        if ((c >= '0' && c <= '9') || c == '.') kept += c;
    size_t from = 0;
    for (;;) {
        const size_t dot = kept.find('.', from);
        // Empty pieces are kept, so later components hold their places. An empty text gives one
        // empty component, where NULL gives none.
        parts.push_back(kept.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
        if (dot == std::string::npos) break;
        from = dot + 1;
    }
    return parts;
}

uint64_t VXBundleVersionNumber(const char *text) {
    const std::vector<uint32_t> v = values(text);
    bool any = false;
    for (uint32_t x : v) any = any || x != 0;
    if (!any) return 0;
    // The masks keep a large component from spilling into its neighbour; only its low bits remain.
    // "2.0b4" gives 2, 0, 4 and packs to 0x020004FF.
    uint64_t n = uint64_t(v[0] & 0xFFFFF) << 24;
    if (v.size() > 1) n |= uint64_t(v[1] & 0xFF) << 16;
    if (v.size() > 2) n |= uint64_t(v[2] & 0xFF) << 8;
    return n | 0xFF;
}

uint32_t VXMarketingVersionNumber(const char *text) {
    const std::vector<uint32_t> v = values(text);
    if (v.empty()) return 0;
    uint32_t n = (v[0] & 0xFF) << 24;
    if (v.size() > 1) n |= (v[1] & 0xFF) << 16;
    if (v.size() > 2) n |= (v[2] & 0xFF) << 8;
    if (v.size() > 3) return n | (v[3] & 0xFF);
    return n ? n | 0xFF : 0;
}

uint32_t VXSystemVersionNumber(const char *text) {
    return VXMarketingVersionNumber(text) & 0xFFFFFF00u;
}

uint32_t VXSystemVersionOfVolume(const char *volume) {
    if (!volume || !*volume) return 0;
    std::string path = std::string(volume) + "/System/Library/CoreServices/SystemVersion.plist";
    // O_NOFOLLOW makes the open fail when the file itself is a symbolic link, and the result is
    // then 0.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    struct stat st;
    std::string bytes;
    // A version file is a few hundred bytes; a small cap also keeps a planted
    // deeply nested XML file from exhausting the parser's stack.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= (16 << 10)) {
        bytes.resize(size_t(st.st_size));
        // A short read leaves part of the buffer as zeros, so it is dropped whole and not parsed.
        if (pread(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) bytes.clear();
    }
    close(fd);
    if (bytes.empty()) return 0;
    plist_t root = nullptr;
    if (plist_read_checked(bytes.data(), bytes.size(), &root) != 0) return 0;
    uint32_t result = 0;
    if (root && plist_get_node_type(root) == PLIST_DICT) {
        plist_t item = plist_dict_get_item(root, "ProductVersion");
        if (item && plist_get_node_type(item) == PLIST_STRING) {
            // The text up to its first NUL: a planted string may hold one.
            uint64_t length = 0;
            const char *s = plist_get_string_ptr(item, &length);
            if (s) result = VXSystemVersionNumber(std::string(s, strnlen(s, size_t(length))).c_str());
        }
    }
    // item and s point into the tree, so it is freed only after the number has been worked out.
    if (root) plist_free(root);
    return result;
}
