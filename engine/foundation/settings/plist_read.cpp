#include "engine/foundation/settings/plist_read.h"

#include "engine/foundation/settings/bplist_check.h"
#include "engine/foundation/u8string/u8string.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr size_t npos = std::string_view::npos;

bool name_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':' || c >= 0x80;
}

bool blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Every stretch the count skips other than comments and CDATA sections (tag
// interiors, declarations, processing instructions) may hold no '<' that
// starts an element: where a parser ends such a stretch differently, no
// element can hide in the difference. XML allows none there either. Nor may
// a '>' stand in single quotes: the library's parser does not take them as
// quotes, so the tag would end there for it.

// The end of the tag whose name ends at `from`: its '>' outside quotes; npos
// when there is none or a '<' comes first.
size_t tag_end(std::string_view s, size_t from) {
    char quote = 0;
    for (size_t i = from; i < s.size(); i++) {
        const char c = s[i];
        if (c == '<') return npos;
        if (quote) {
            if (c == quote) quote = 0;
            if (c == '>' && quote == '\'') return npos;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return npos;
}

// The end of a declaration such as <!DOCTYPE ...>: its '>' outside quotes and
// outside an internal subset, whose own declarations ("<!", "<?") are passed
// over; npos when there is none or a '<' starts anything else.
size_t declaration_end(std::string_view s, size_t from) {
    char quote = 0;
    int subset = 0;
    for (size_t i = from; i < s.size(); i++) {
        const char c = s[i];
        if (c == '<' && (subset == 0 || i + 1 >= s.size() || (s[i + 1] != '!' && s[i + 1] != '?')))
            return npos;
        if (quote) {
            if (c == quote) quote = 0;
            if (c == '>' && quote == '\'') return npos;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            subset++;
        } else if (c == ']') {
            if (subset > 0) subset--;
        } else if (c == '>' && subset == 0) {
            return i;
        }
    }
    return npos;
}

// The end of a processing instruction: its "?>"; npos as above.
size_t instruction_end(std::string_view s, size_t from) {
    const size_t end = s.find("?>", from);
    return end != npos && s.find('<', from) > end ? end : npos;
}

bool container(std::string_view name) {
    return name == "array" || name == "dict";
}

// Whether every dictionary key of the tree is UTF-8: the library takes keys
// as UTF-8 and writes a key with other bytes back holding NUL characters,
// a file its own reader refuses. The checks above bound the depth.
bool keys_utf8(plist_t node) {
    if (PLIST_IS_ARRAY(node)) {
        const uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; i++)
            if (!keys_utf8(plist_array_get_item(node, i))) return false;
        return true;
    }
    if (!PLIST_IS_DICT(node)) return true;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    bool ok = it != nullptr;
    while (ok) {
        char *key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        if (!key) break;
        ok = quorbit::u8string::is_valid_utf8(key) && keys_utf8(value);
        std::free(key);
    }
    std::free(it);
    return ok;
}

}  // namespace

int xplist_check(const uint8_t *data, size_t size) {
    if (!data) return -1;
    const std::string_view s(reinterpret_cast<const char *>(data), size);
    uint64_t depth = 0, elements = 0;
    size_t i = 0;
    while ((i = s.find('<', i)) != npos) {
        const std::string_view rest = s.substr(i);
        size_t end;
        if (rest.starts_with("<!--")) {
            end = s.find("-->", i + 4);
            if (end == npos) return -1;
            i = end + 3;
        } else if (rest.starts_with("<![CDATA[")) {
            end = s.find("]]>", i + 9);
            if (end == npos) return -1;
            i = end + 3;
        } else if (rest.starts_with("<?")) {
            // Declarations and instructions belong before the root: inside it
            // one parser may skip what another reads as elements.
            end = instruction_end(s, i + 2);
            if (end == npos || depth > 0) return -1;
            i = end + 2;
        } else if (rest.starts_with("<!")) {
            end = declaration_end(s, i + 2);
            if (end == npos || depth > 0) return -1;
            i = end + 1;
        } else if (rest.starts_with("</")) {
            size_t j = i + 2;
            while (j < s.size() && name_char(uint8_t(s[j]))) j++;
            end = tag_end(s, j);
            if (end == npos) return -1;
            // Only a plain close is counted: one the parser might not take as
            // a close must not lower the count.
            if (container(s.substr(i + 2, j - i - 2)) && (s[j] == '>' || blank(uint8_t(s[j])))) {
                if (depth == 0) return -1;
                depth--;
            }
            i = end + 1;
        } else {
            size_t j = i + 1;
            while (j < s.size() && name_char(uint8_t(s[j]))) j++;
            if (j == i + 1) {  // a '<' that opens nothing: the parser refuses it
                i++;
                continue;
            }
            const std::string_view name = s.substr(i + 1, j - i - 1);
            end = tag_end(s, j);
            if (end == npos) return -1;
            if (++elements > kBplistMaxNodes + 1) return -1;  // one more for <plist>
            if (container(name)) {
                // An empty container counts as a level too, as in binary lists.
                if (depth + 1 > kBplistMaxDepth) return -1;
                if (s[end - 1] != '/') depth++;
            }
            i = end + 1;
        }
    }
    return 0;
}

int plist_read_checked(const void *data, size_t size, plist_t *out) {
    if (!out) return kPlistRefusedShape;
    *out = nullptr;
    if (!data || size == 0 || size > UINT32_MAX) return kPlistRefusedShape;
    const auto *bytes = static_cast<const uint8_t *>(data);
    const char *text = static_cast<const char *>(data);
    if (size >= 8 && std::memcmp(bytes, "bplist00", 8) == 0) {
        if (bplist_check(bytes, size) != 0) return kPlistRefusedShape;
        plist_from_bin(text, uint32_t(size), out);
    } else {
        if (xplist_check(bytes, size) != 0) return kPlistRefusedShape;
        plist_from_xml(text, uint32_t(size), out);
    }
    if (!*out) return kPlistUnreadable;
    if (!keys_utf8(*out)) {
        plist_free(*out);
        *out = nullptr;
        return kPlistRefusedShape;
    }
    return 0;
}

const char *plist_refusal_text(int code) {
    switch (code) {
        case 0:
            return "read";
        case kPlistRefusedShape:
            return "malformed, nested too deeply or holding too many objects";
        default:
            return "not a property list";
    }
}
