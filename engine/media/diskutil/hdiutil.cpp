#include "engine/media/diskutil/hdiutil.h"

#include "engine/foundation/command/cmd.h"
#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/fsutil/ptr_list.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/media/diskutil/tools.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            int hi = hex_value(s[i + 2]), lo = hex_value(s[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi << 4 | lo);
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

}  // namespace

bool hdiutil_parse_list(const char *text, std::vector<HdiImage> *out) {
    out->clear();
    std::istringstream lines(text ? text : "");
    std::string line;
    while (std::getline(lines, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        size_t blank = line.find(' ');
        std::string dev = line.substr(0, blank);
        if (dev.compare(0, 5, "/dev/") != 0) return false;
        HdiImage image;
        image.has_path = blank != std::string::npos && blank + 1 < line.size();
        if (image.has_path) image.image_path = unescape(line.substr(blank + 1));
        image.entries.push_back(unescape(dev));
        // No name holds a NUL: one written as \x00 would name another file
        // once handed on as text.
        if (image.entries[0].find('\0') != std::string::npos ||
            image.image_path.find('\0') != std::string::npos)
            return false;
        out->push_back(image);
    }
    return true;
}

hdiutil_t *hdiutil_new() {
    if (cmd_tool_path("losetup").empty()) return nullptr;
    return static_cast<hdiutil_t *>(calloc(1, sizeof(hdiutil_t)));
}

void hdiutil_free(hdiutil_t *record) {
    if (!record) return;
    delete record->images;
    free(record);
}

int hdiutil_refresh(hdiutil_t *record) {
    if (!record) return -1;
    MemBuf *output = membuf_new();
    // No loop device attached is an empty list, not a failure.
    int r = diskutil_run_tool(
        {"losetup", "--list", "--noheadings", "--raw", "--output", "NAME,BACK-FILE"}, output);
    std::vector<HdiImage> images;
    bool ok = r == 0 && hdiutil_parse_list(output->count ? output->data : "", &images);
    membuf_free(output);
    if (!ok) return -1;
    // Partitions of an attached image are entries of the same image.
    for (HdiImage &image : images) {
        MemBuf *parts = strptr_list_new();
        if (dev_list_partitions(image.entries[0].c_str(), parts) > 0)
            for (int32_t i = 0; i < parts->count; i++)
                image.entries.push_back(strptr_list_get(parts, i));
        membuf_free(parts);
    }
    if (!record->images) record->images = new std::vector<HdiImage>();
    record->images->swap(images);
    return 0;
}

char *hdiutil_image_for_device(hdiutil_t *record, const char *path) {
    if (!record || !path) return nullptr;
    if (!record->images && hdiutil_refresh(record) != 0) return nullptr;
    for (const HdiImage &image : *record->images) {
        for (const std::string &entry : image.entries) {
            if (entry != path) continue;
            if (image.has_path) return strdup(image.image_path.c_str());
            break;  // go on with the next image
        }
    }
    return nullptr;
}
