// The string values of chosen keys of a workspace property list, read by a
// plain scan. Any input: one slot per key, each null or a text inside the
// result's own bytes that holds no "<" and stands in the file right after
// "<string>" or "<integer>". A list written from the input's pieces (a key
// and a string value each, no "<" in them) reads back as those values.
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/membuf/membuf_io.h"
#include "tests/fuzz/support/scratch_dir.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

void put(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// The slots after a read of keys from text.
std::vector<const char *> read(MemBuf *mb, const std::string &path, const std::string &text,
                               const std::vector<const char *> &keys) {
    put(path, text);
    if (membuf_read_plist_strings(mb, path.c_str(), keys.data(), int32_t(keys.size())) != 0)
        abort();
    if (mb->count != int32_t(keys.size()) || mb->element_size != 8) abort();
    std::vector<const char *> slots(keys.size());
    if (!keys.empty()) memcpy(slots.data(), mb->data, keys.size() * sizeof(char *));
    return slots;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = fuzz_scratch_dir("plist_strings") + "/Info.plist";
    if (size > (256u << 10)) return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    static const std::vector<const char *> fixed = {"CFBundleName", "Version", "", "a", nullptr};
    MemBuf *mb = membuf_new();
    const std::vector<const char *> slots = read(mb, path, text, fixed);
    for (const char *v : slots) {
        if (!v) continue;
        if (v < mb->data || v >= mb->data + mb->capacity) abort();
        const size_t n = strnlen(v, size_t(mb->data + mb->capacity - v));
        if (v + n >= mb->data + mb->capacity || memchr(v, '<', n)) abort();
        const std::string value(v, n);
        if (text.find("<string>" + value) == std::string::npos &&
            text.find("<integer>" + value) == std::string::npos)
            abort();
    }

    // Keys and values cut from the input at each "<"; the last value of a
    // key wins. Values hold no NUL: the result's texts end at one.
    std::vector<std::string> parts;
    for (size_t at = 0; at <= size && parts.size() < 64;) {
        size_t end = text.find('<', at);
        if (end == std::string::npos) end = size;
        parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::map<std::string, std::string> want;
    std::string list = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        const std::string &key = parts[i];
        std::string value = parts[i + 1];
        value.resize(strnlen(value.c_str(), value.size()));
        if (key.find('\0') != std::string::npos) continue;
        list += "\t<key>" + key + "</key>\n\t<string>" + value + "</string>\n";
        want[key] = value;
    }
    list += "</dict>\n</plist>\n";
    std::vector<const char *> keys;
    std::vector<std::string> values;
    for (const auto &[k, v] : want) {
        keys.push_back(k.c_str());
        values.push_back(v);
    }
    const std::vector<const char *> got = read(mb, path, list, keys);
    for (size_t i = 0; i < keys.size(); i++)
        if (!got[i] || values[i] != got[i]) abort();
    membuf_free(mb);
    return 0;
}
