// Synthetic compound files for the compound-document tests: a header, one or
// more FAT sectors, a directory chain and stream data, laid out in that order
// with every chain written into the FAT.
#pragma once

#include "tests/support/bytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sktest {

struct OleEntry {
    std::string name;
    uint8_t type = 2;  // 1 storage, 2 stream, 5 root
    uint32_t size = 0;
};

struct OleLayout {
    std::vector<OleEntry> entries;  // the root entry is added first
    int32_t data_sectors = 4;
    uint16_t sector_shift = 9;
    int32_t dir_sectors = 1;
    bool dir_loop = false;  // the last directory sector points to the first
};

inline void ole_put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void ole_put16(Bytes &b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

inline void ole_entry(Bytes &b, size_t at, const OleEntry &e, uint32_t start, uint32_t child) {
    for (size_t i = 0; i < e.name.size() && i < 31; ++i) b[at + 2 * i] = uint8_t(e.name[i]);
    ole_put16(b, at + 64, uint16_t((e.name.size() + 1) * 2));
    b[at + 66] = e.type;
    b[at + 67] = 1;
    ole_put32(b, at + 68, 0xFFFFFFFF);
    ole_put32(b, at + 72, 0xFFFFFFFF);
    ole_put32(b, at + 76, child);
    ole_put32(b, at + 116, start);
    ole_put32(b, at + 120, e.size);
}

// The file: sector 0 the FAT, sectors 1.. the directory, then the data.
// Its length is (highest sector + 2) sectors.
inline Bytes ole_file(const OleLayout &l) {
    const size_t ss = size_t(1) << l.sector_shift;
    const uint32_t total = uint32_t(1 + l.dir_sectors + l.data_sectors);
    Bytes b((total + 1) * ss, 0);
    static const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    for (int i = 0; i < 8; ++i) b[i] = sig[i];
    ole_put16(b, 24, 0x3E);
    ole_put16(b, 26, 3);
    ole_put16(b, 28, 0xFFFE);
    ole_put16(b, 30, l.sector_shift);
    ole_put16(b, 32, 6);
    ole_put32(b, 44, 1);
    ole_put32(b, 48, 1);
    ole_put32(b, 56, 4096);
    ole_put32(b, 60, 0xFFFFFFFE);
    ole_put32(b, 68, 0xFFFFFFFE);
    for (int i = 0; i < 109; ++i) ole_put32(b, 76 + 4 * i, i == 0 ? 0 : 0xFFFFFFFF);
    // The FAT.
    const size_t fat = ss;
    for (size_t i = 0; i < ss / 4; ++i) ole_put32(b, fat + 4 * i, 0xFFFFFFFF);
    ole_put32(b, fat, 0xFFFFFFFD);
    for (int32_t d = 0; d < l.dir_sectors; ++d) {
        const uint32_t next =
            d + 1 < l.dir_sectors ? uint32_t(d + 2) : (l.dir_loop ? 1u : 0xFFFFFFFEu);
        ole_put32(b, fat + 4 * (1 + d), next);
    }
    const uint32_t first_data = uint32_t(1 + l.dir_sectors);
    // Binary stream data, so no text start is found inside the file.
    for (uint32_t s = first_data; s < total; ++s)
        ole_put32(b, fat + 4 * s, s + 1 < total ? s + 1 : 0xFFFFFFFE);
    // The directory: the root, then the entries; the rest stays unused.
    std::vector<OleEntry> all = {{"Root Entry", 5, 0}};
    all.insert(all.end(), l.entries.begin(), l.entries.end());
    for (size_t i = 0; i < all.size() && (i + 1) * 128 <= size_t(l.dir_sectors) * ss; ++i) {
        const uint32_t start = all[i].type == 2 ? first_data : 0xFFFFFFFE;
        ole_entry(b, 2 * ss + i * 128, all[i], start, i == 0 && all.size() > 1 ? 1 : 0xFFFFFFFF);
    }
    // Binary stream data, so no text start is found inside the file.
    for (uint32_t s = first_data; s < total; ++s)
        for (size_t i = 0; i < ss; ++i) b[(s + 1) * ss + i] = uint8_t(0x80 + (s + i) % 100);
    return b;
}

}  // namespace sktest
