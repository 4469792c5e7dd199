// A "._" companion of any bytes beside a file, as found on a target volume:
// its Finder information read, then the type and creator codes set. What is
// read is the first information entry's bytes (zeros past them); a setting
// that succeeds reads back with the codes in front and the rest of the
// information as it was, and every other entry keeps its bytes.
#include "engine/foundation/misc/finder_info.h"
#include "tests/fuzz/support/scratch_dir.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct Parsed {
    bool ok = false;
    bool has_info = false;
    std::vector<uint8_t> info;                      // the information entry's bytes
    std::multimap<uint32_t, std::string> others;  // every other entry's bytes
};

// The companion as the format describes it: every entry inside the file,
// after the table, no two sharing a byte.
Parsed parse(const std::string &f) {
    Parsed p;
    const auto *d = reinterpret_cast<const uint8_t *>(f.data());
    if (f.size() < 26 || be32(d) != 0x00051607 || be32(d + 4) != 0x00020000) return p;
    const size_t n = size_t(d[24]) << 8 | d[25];
    if (n > 1024 || 26 + 12 * n > f.size()) return p;
    std::vector<bool> used(f.size(), false);
    std::fill(used.begin(), used.begin() + long(26 + 12 * n), true);
    for (size_t i = 0; i < n; i++) {
        const uint8_t *e = d + 26 + 12 * i;
        const uint64_t id = be32(e), off = be32(e + 4), len = be32(e + 8);
        if (off + len > f.size()) return p;
        for (uint64_t k = off; k < off + len; k++) {
            if (used[k]) return p;
            used[k] = true;
        }
        if (id == 9 && !p.has_info) {
            p.has_info = true;
            p.info.assign(d + off, d + off + len);
        } else {
            p.others.emplace(uint32_t(id), f.substr(size_t(off), size_t(len)));
        }
    }
    p.ok = true;
    return p;
}

std::string slurp(const std::string &path) {
    std::string out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return out;
}

void put(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string dir = fuzz_scratch_dir("finder_info");
    static const std::string file = dir + "/f", companion = dir + "/._f";
    static const bool made = (put(file, nullptr, 0), true);
    (void)made;
    if (size > (1u << 20)) return 0;
    put(companion, data, size);
    const Parsed before = parse(std::string(reinterpret_cast<const char *>(data), size));

    uint8_t info[FINDER_INFO_SIZE];
    const int got = path_get_finder_info(file.c_str(), info);
    if ((got == 0) != before.ok) abort();
    if (got == 0) {
        uint8_t want[FINDER_INFO_SIZE] = {};
        if (before.has_info && !before.info.empty())
            memcpy(want, before.info.data(), std::min<size_t>(before.info.size(), sizeof want));
        if (memcmp(info, want, sizeof want) != 0) abort();
    }

    const uint32_t type = 0x54455854, creator = 0x534b5256;  // "TEXT", "SKRV"
    if (path_set_finder_info(file.c_str(), type, creator) != 0) return 0;
    if (!before.ok) abort();
    const Parsed after = parse(slurp(companion));
    uint8_t again[FINDER_INFO_SIZE];
    if (!after.ok || !after.has_info || path_get_finder_info(file.c_str(), again) != 0) abort();
    const uint8_t codes[8] = {'T', 'E', 'X', 'T', 'S', 'K', 'R', 'V'};
    if (memcmp(again, codes, 8) != 0) abort();
    if (before.has_info) {
        if (memcmp(again + 8, info + 8, sizeof again - 8) != 0 ||
            after.info.size() != before.info.size())
            abort();
    } else if (after.info.size() != FINDER_INFO_SIZE) {
        abort();
    }
    if (after.others != before.others) abort();
    return 0;
}
