// Conversions between MemBufs and plain values.
#include "engine/foundation/membuf/membuf_bridge.h"

#include "engine/foundation/membuf/membuf_internal.h"
#include "engine/foundation/membuf/membuf_text.h"
#include "engine/foundation/misc/fourcc.h"
#include "engine/include/tagged_stream.h"

#include <climits>
#include <cstdio>
#include <cstring>

int membuf_set_bytes(MemBuf *mb, std::span<const uint8_t> bytes, int32_t element_size) {
    if (!mb) return 0;
    mb->count = 0;
    mb->element_size = 1;
    if (bytes.size() > size_t(INT32_MAX)) {
        membuf_record_error(538);
        return -1;
    }
    if (!bytes.empty() && !membuf_append(mb, bytes.data(), int32_t(bytes.size()))) return -1;
    // A count limit may have cut the bytes short.
    if (size_t(mb->count) != bytes.size()) {
        mb->count = 0;
        return -1;
    }
    mb->element_size = element_size;
    if (element_size > 0) mb->count = int32_t(bytes.size() / size_t(element_size));
    return 0;
}

namespace {

MemBuf *filled_or_freed(MemBuf *mb, std::span<const uint8_t> bytes, int32_t element_size) {
    if (!mb) return nullptr;
    if (membuf_set_bytes(mb, bytes, element_size) != 0) {
        membuf_free(mb);
        return nullptr;
    }
    return mb;
}

MemBuf *list_of_copies(const std::vector<std::string> &list) {
    MemBuf *mb = membuf_new();
    mb->element_size = 8;
    mb->release = membuf_free_ptrs;
    for (const std::string &s : list) membuf_add_strdup(mb, s.c_str());
    return mb;
}

// The strings of a block, or none when the block is not a whole number of
// NUL-terminated strings.
template <class Visit>
void each_string(const char *block, size_t length, Visit visit) {
    if (!block || length < 1 || block[length - 1] != 0) return;
    size_t index = 0;
    for (const char *p = block, *end = block + length; p < end; index++) {
        size_t n = strlen(p);
        const bool valid = tagged_detail::valid_utf8(reinterpret_cast<const uint8_t *>(p), n);
        visit(index, valid ? std::string(p, n) : std::string());
        p += n + 1;
    }
}

}  // namespace

MemBuf *membuf_from_bytes(std::span<const uint8_t> bytes, int32_t element_size) {
    return filled_or_freed(membuf_new(), bytes, element_size);
}

MemBuf *membuf_alloc_from_bytes(std::span<const uint8_t> bytes, int32_t element_size) {
    return filled_or_freed(membuf_alloc(0, 0), bytes, element_size);
}

MemBuf *membuf_from_string(const std::string &text) {
    MemBuf *mb = membuf_new();
    membuf_append_str(mb, text.c_str());
    return mb;
}

MemBuf *membuf_from_string_path(const std::string &path) {
    return membuf_from_string(path);
}

MemBuf *membuf_from_list(const std::vector<std::string> &list) {
    return list_of_copies(list);
}

MemBuf *membuf_from_list_paths(const std::vector<std::string> &paths) {
    return list_of_copies(paths);
}

std::vector<uint8_t> bytes_from_membuf(const MemBuf *mb) {
    if (!mb || mb->count <= 0 || !mb->data) return {};
    const uint8_t *p = reinterpret_cast<const uint8_t *>(mb->data);
    return std::vector<uint8_t>(p, p + membuf_used_bytes(mb));
}

std::vector<uint8_t> bytes_from_membuf_free(MemBuf *mb) {
    std::vector<uint8_t> bytes = bytes_from_membuf(mb);
    membuf_free(mb);
    return bytes;
}

std::vector<uint8_t> bytes_from_membuf_destroy(MemBuf **mbp) {
    std::vector<uint8_t> bytes = bytes_from_membuf(mbp ? *mbp : nullptr);
    membuf_destroy(mbp);
    return bytes;
}

std::string string_from_membuf(const MemBuf *mb) {
    if (!mb || mb->count <= 0 || !mb->data) return {};
    return std::string(mb->data, strnlen(mb->data, size_t(membuf_used_bytes(mb))));
}

std::string string_from_membuf_free(MemBuf *mb) {
    std::string text = string_from_membuf(mb);
    membuf_free(mb);
    return text;
}

std::string string_from_membuf_destroy(MemBuf **mbp) {
    std::string text = string_from_membuf(mbp ? *mbp : nullptr);
    membuf_destroy(mbp);
    return text;
}

std::string string_from_fourcc(uint32_t code) {
    char c[5];
    fourcc_to_text(code, c);
    bool printable = true;
    for (int i = 0; i < 4; i++) printable = printable && c[i] >= 32 && c[i] <= 126;
    if (printable) return std::string(c, 4);
    char hex[11];
    snprintf(hex, sizeof hex, "0x%02x%02x%02x%02x", c[0], c[1], c[2], c[3]);
    return hex;
}

std::vector<std::string> list_from_strings(const char *block, size_t length) {
    std::vector<std::string> list;
    each_string(block, length, [&](size_t, std::string s) { list.push_back(std::move(s)); });
    return list;
}

StringMap map_from_strings(const char *block, size_t length) {
    StringMap map;
    std::string key;
    each_string(block, length, [&](size_t i, std::string s) {
        if (i % 2 == 0)
            key = std::move(s);
        else
            map[key] = std::move(s);
    });
    return map;
}

std::vector<StringMap> list_of_maps_from_strings(const char *block, size_t length,
                                                 const std::vector<std::string> &keys) {
    std::vector<StringMap> list;
    if (keys.empty()) return list;
    each_string(block, length, [&](size_t i, std::string s) {
        if (i % keys.size() == 0) list.emplace_back();
        list.back()[keys[i % keys.size()]] = std::move(s);
    });
    return list;
}
