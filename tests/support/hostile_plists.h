// Property lists made to crash or exhaust a reader, for the tests and the fuzz
// seeds of every program that reads one: binary lists laid out byte by byte
// the way a writer would, and XML text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sktest {

inline void put_be(std::string &out, uint64_t v, size_t n) {
    for (size_t i = n; i-- > 0;) out += char((v >> (8 * i)) & 0xFF);
}

// A binary property list of the given objects (marker and body bytes each),
// with the offset table and trailer a writer would add.
inline std::string bplist(const std::vector<std::string> &objects, size_t ref_size,
                          uint64_t top = 0) {
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const std::string &o : objects) {
        offsets.push_back(out.size());
        out += o;
    }
    const uint64_t table = out.size();
    const size_t offset_size = table < 0x100 ? 1 : table < 0x10000 ? 2 : 4;
    for (uint64_t off : offsets) put_be(out, off, offset_size);
    out += std::string(6, '\0');
    out += char(offset_size);
    out += char(ref_size);
    put_be(out, objects.size(), 8);
    put_be(out, top, 8);
    put_be(out, table, 8);
    return out;
}

inline std::string ref(uint64_t r, size_t size) {
    std::string s;
    put_be(s, r, size);
    return s;
}

// Arrays nested depth deep, each holding the next.
inline std::string deep_arrays(size_t depth) {
    std::vector<std::string> objects;
    for (size_t i = 0; i + 1 < depth; i++) objects.push_back("\xa1" + ref(i + 1, 4));
    objects.push_back("\xa0");
    return bplist(objects, 4);
}

// Each level an array of two references to the next: 2^levels nodes from a
// few hundred bytes.
inline std::string shared_refs(size_t levels) {
    std::vector<std::string> objects;
    for (size_t i = 0; i < levels; i++) objects.push_back("\xa2" + ref(i + 1, 1) + ref(i + 1, 1));
    objects.push_back("\xa0");
    return bplist(objects, 1);
}

// One dictionary of `keys` distinct keys, every value the same true.
inline std::string wide_dict(uint32_t keys) {
    std::string dict = "\xdf";
    dict += '\x12';
    put_be(dict, keys, 4);
    for (uint32_t i = 0; i < keys; i++) dict += ref(i + 2, 4);
    for (uint32_t i = 0; i < keys; i++) dict += ref(1, 4);
    std::vector<std::string> objects{dict, "\x09"};
    for (uint32_t i = 0; i < keys; i++) {
        char key[16];
        std::snprintf(key, sizeof key, "k%07u", i);
        objects.push_back("\x58" + std::string(key));
    }
    return bplist(objects, 4);
}

inline std::string xml_document(const std::string &body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" +
           body + "</plist>\n";
}

inline std::string xml_deep_arrays(size_t depth) {
    std::string body;
    body.reserve(depth * 15);
    for (size_t i = 0; i < depth; i++) body += "<array>";
    for (size_t i = 0; i < depth; i++) body += "</array>";
    return xml_document(body);
}

inline std::string xml_wide_dict(uint32_t keys) {
    std::string body = "<dict>";
    body.reserve(size_t(keys) * 26);
    char key[40];
    for (uint32_t i = 0; i < keys; i++) {
        std::snprintf(key, sizeof key, "<key>k%07u</key><true/>", i);
        body += key;
    }
    return xml_document(body + "</dict>");
}

// { "Global": { "n": 5 } } in both forms: what every reader must still read.
inline std::string small_settings() {
    return bplist(
        {"\xd1" + ref(1, 1) + ref(2, 1), std::string("\x56") + "Global",
         "\xd1" + ref(3, 1) + ref(4, 1), std::string("\x51") + "n", std::string("\x10\x05", 2)},
        1);
}
inline std::string small_settings_xml() {
    return xml_document(
        "<dict><key>Global</key><dict><key>n</key><integer>5</integer></dict>"
        "</dict>");
}

struct HostilePlist {
    const char *name;
    std::string bytes;
    bool readable;  // a sound list, read by every reader
};

// The table every reader is tried with.
inline std::vector<HostilePlist> hostile_plists() {
    return {
        {"binary DAG of 19 levels", shared_refs(19), false},
        {"binary DAG of 22 levels", shared_refs(22), false},
        {"binary DAG of 30 levels", shared_refs(30), false},
        {"200000 nested arrays, binary", deep_arrays(200000), false},
        {"200000 nested arrays, XML", xml_deep_arrays(200000), false},
        {"1000000 nested arrays, XML", xml_deep_arrays(1000000), false},
        {"dictionary of 10^6 keys, binary", wide_dict(1000000), false},
        {"dictionary of 10^6 keys, XML", xml_wide_dict(1000000), false},
        {"reference cycle", bplist({"\xa1" + ref(0, 1)}, 1), false},
        {"settings, binary", small_settings(), true},
        {"settings, XML", small_settings_xml(), true},
    };
}

}  // namespace sktest
