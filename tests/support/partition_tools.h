// Partition maps made and read back by the system's partitioning tools
// (sfdisk for DOS tables, sgdisk for GUID tables): the real layouts the
// readers must understand, and the tools' own view of them to compare with.
#pragma once

#include "tests/support/tool_pipe.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sktest {

inline const char kSfdisk[] = "/usr/sbin/sfdisk";
inline const char kSgdisk[] = "/usr/sbin/sgdisk";

// A sparse image file of bytes zero bytes.
inline bool make_sparse_image(const std::string &path, uint64_t bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    if (bytes) {
        f.seekp(std::streamoff(bytes - 1));
        f.put('\0');
    }
    return bool(f);
}

inline bool sfdisk_write(const std::string &device, const std::string &script) {
    return run_piped({kSfdisk, "--quiet", "--no-reread", "--no-tell-kernel", device}, script) == 0;
}

struct DosPartition {
    int number = 0;
    uint64_t start = 0, size = 0;
    unsigned type = 0;
};

// The partitions as sfdisk dumps them, by partition number.
inline std::vector<DosPartition> sfdisk_dump(const std::string &device) {
    std::string out;
    std::vector<DosPartition> parts;
    if (run_piped({kSfdisk, "--dump", device}, "", &out) != 0) return parts;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(" : ");
        if (colon == std::string::npos) continue;
        size_t digits = colon;
        while (digits > 0 && isdigit(static_cast<unsigned char>(line[digits - 1]))) --digits;
        DosPartition p;
        unsigned long long start = 0, size = 0;
        if (sscanf(line.c_str() + colon, " : start= %llu, size= %llu, type=%x", &start, &size,
                   &p.type) != 3)
            continue;
        p.number = atoi(line.c_str() + digits);
        p.start = start;
        p.size = size;
        parts.push_back(p);
    }
    return parts;
}

// sgdisk with the given options on device; its output in *out.
inline int sgdisk(const std::vector<std::string> &options, const std::string &device,
                  std::string *out = nullptr) {
    std::vector<std::string> argv = {kSgdisk};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(device);
    return run_piped(argv, "", out);
}

struct GuidPartition {
    std::string type, unique, name;  // GUIDs in upper-case text form
    uint64_t first = 0, last = 0;
};

// What sgdisk --info says of partition number on device; an empty type when
// it says nothing.
inline GuidPartition sgdisk_info(const std::string &device, int number) {
    std::string out;
    GuidPartition p;
    if (sgdisk({"--info=" + std::to_string(number)}, device, &out) != 0) return p;
    std::istringstream lines(out);
    std::string line;
    auto after = [&line](const char *label) -> const char * {
        return line.rfind(label, 0) == 0 ? line.c_str() + strlen(label) : nullptr;
    };
    while (std::getline(lines, line)) {
        if (const char *v = after("Partition GUID code: ")) p.type = std::string(v).substr(0, 36);
        if (const char *v = after("Partition unique GUID: "))
            p.unique = std::string(v).substr(0, 36);
        if (const char *v = after("First sector: ")) p.first = strtoull(v, nullptr, 10);
        if (const char *v = after("Last sector: ")) p.last = strtoull(v, nullptr, 10);
        if (const char *v = after("Partition name: '")) {
            p.name = v;
            if (!p.name.empty() && p.name.back() == '\'') p.name.pop_back();
        }
    }
    return p;
}

inline bool have_tool(const char *path) {
    return access(path, X_OK) == 0;
}

}  // namespace sktest
