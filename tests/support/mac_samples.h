// Synthetic samples of the Mac formats no Debian tool writes: keychains,
// address-book data, .DS_Store files, hot-file B-trees, resource forks, PEF
// containers, Norton FS items and disk-image headers and trailers. Laid out
// from the published formats, with the fields the modules check.
#pragma once

#include "tests/support/bytes.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace sktest::mac {

inline void put_be16(Bytes &b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
inline void put_be32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
inline void put_be64(Bytes &b, size_t at, uint64_t v) {
    put_be32(b, at, uint32_t(v >> 32));
    put_be32(b, at + 4, uint32_t(v));
}
inline void put_text(Bytes &b, size_t at, const std::string &s) {
    std::memcpy(b.data() + at, s.data(), s.size());
}
// Bytes that no module takes for a header: a counter pattern above 0x80.
inline Bytes filler(size_t n, uint8_t seed = 1) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = uint8_t(0x80 | (x >> 16));
    }
    return b;
}

// A keychain whose header says size - 24 (the file is size bytes).
inline Bytes keychain(uint32_t size) {
    Bytes b = filler(size, 2);
    put_text(b, 0, "kych");
    put_be32(b, 4, 0x00010000);
    put_be32(b, 8, 0);
    put_be32(b, 20, size - 24);
    return b;
}

// Address-book data: a first record (checked by its 16-byte trailer) and
// `more` records after it, each of length bytes.
inline Bytes addrbook(uint32_t length, int more) {
    Bytes out;
    for (int i = 0; i <= more; ++i) {
        Bytes r = filler(length, uint8_t(3 + i));
        r[0] = 'J';
        r[1] = 'L';
        r[2] = i == 0 ? 0x1A : 0x0A;
        r[3] = 0;
        put_be32(r, 4, length);
        if (i == 0) {
            put_be32(r, length - 12, length - 16);
            put_be32(r, length - 4, 64);
            r[64] = 0x80;
        }
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// A .DS_Store: buddy allocator at 0x800 with blocks ending at 0x1000 and
// 0x2000, the "DSDB" directory entry after the address table.
inline Bytes dsstore(bool equal_offsets = true) {
    Bytes b(0x2004, 0);
    put_be32(b, 0, 1);
    put_text(b, 4, "Bud1");
    put_be32(b, 8, 0x800);
    put_be32(b, 12, 0x800);
    put_be32(b, 16, equal_offsets ? 0x800 : 0x900);
    const size_t a = 4 + 0x800;
    put_be32(b, a, 2);
    put_be32(b, a + 8, 0x0000080B);
    put_be32(b, a + 12, 0x0000100C);
    const size_t dir = a + 8 + 1024;
    put_be32(b, dir, 1);
    b[dir + 4] = 4;
    put_text(b, dir + 5, "DSDB");
    put_be32(b, dir + 9, 1);
    return b;
}

// A hot-file B-tree of nodes nodes of node_size bytes; broken_node (> 0)
// gets an impossible kind byte.
inline Bytes hotfile_tree(uint32_t node_size, uint32_t nodes, uint32_t broken_node = 0) {
    Bytes b(size_t(node_size) * nodes, 0);
    b[8] = 1;  // header node
    put_be16(b, 10, 3);
    put_be16(b, 14 + 18, node_size);
    put_be32(b, 14 + 22, nodes);
    b[50] = 0x80;  // user B-tree type
    put_be32(b, 120, 0xFF28FF26);
    put_be32(b, 124, 1);
    put_text(b, 152, "CLUSTERED HOT FILES B-TREE     ");
    for (uint32_t n = 1; n < nodes; ++n) {
        const size_t at = size_t(n) * node_size;
        put_be32(b, at, n + 1 < nodes ? n + 1 : 0);
        put_be32(b, at + 4, n - 1);
        b[at + 8] = n == broken_node ? 7 : 0xFF;  // leaf
        b[at + 9] = 1;
        put_be16(b, at + 10, 2);
    }
    return b;
}

// A resource fork: data at 256, the map after it beginning with a copy of
// the header (or zeros, or something else).
enum class MapHead { copy, zeros, other };
inline Bytes resource_fork(uint32_t data_length, uint32_t map_length, MapHead head,
                           uint32_t data_offset = 256) {
    const uint32_t map = data_offset + data_length;
    Bytes b = filler(map + map_length, 5);
    put_be32(b, 0, data_offset);
    put_be32(b, 4, map);
    put_be32(b, 8, data_length);
    put_be32(b, 12, map_length);
    if (head == MapHead::copy) std::memcpy(b.data() + map, b.data(), 16);
    if (head == MapHead::zeros) std::memset(b.data() + map, 0, 16);
    return b;
}

struct PefSection {
    uint32_t offset, length;
    uint32_t name = 0xFFFFFFFF;
    uint8_t kind = 0;
};
// One PEF container with its sections; the bytes up to the highest end.
inline Bytes pef_container(const std::vector<PefSection> &sections, const char *arch = "pwpc") {
    uint32_t end = 40 + 28 * uint32_t(sections.size());
    for (const PefSection &s : sections) end = std::max(end, s.offset + s.length);
    Bytes b = filler(end, 6);
    std::memset(b.data(), 0, 40 + 28 * sections.size());
    put_text(b, 0, "Joy!peff");
    put_text(b, 8, arch);
    put_be32(b, 12, 1);
    put_be16(b, 32, uint32_t(sections.size()));
    for (size_t i = 0; i < sections.size(); ++i) {
        const size_t h = 40 + 28 * i;
        put_be32(b, h, sections[i].name);
        put_be32(b, h + 16, sections[i].length);
        put_be32(b, h + 20, sections[i].offset);
        b[h + 24] = sections[i].kind;
    }
    return b;
}

// A Norton FS item of that kind ("VS", "UN", "IX"); a Volume lists its
// extent pairs at 72.
inline Bytes norton_item(const char *kind, std::vector<std::pair<uint32_t, uint32_t>> pairs = {},
                         size_t size = 512) {
    Bytes b = filler(size, 7);
    std::memset(b.data(), 0, 256);
    put_text(b, 0, "FS05");
    b[8] = uint8_t(kind[0]);
    b[9] = uint8_t(kind[1]);
    b[10] = 't';
    b[11] = 'p';
    for (size_t i = 0; i < pairs.size() && i < 23; ++i) {
        put_be32(b, 72 + 8 * i, pairs[i].first);
        put_be32(b, 76 + 8 * i, pairs[i].second);
    }
    return b;
}

// A sparse image: one header listing bands (1 MiB each), then the bands.
inline Bytes sparse_image(const std::vector<uint32_t> &bands) {
    Bytes b = filler(4096 + bands.size() * 1048576, 8);
    std::memset(b.data(), 0, 4096);
    put_text(b, 0, "sprs");
    put_be32(b, 4, 3);
    put_be32(b, 8, 2048);
    put_be64(b, 20, 0);
    for (size_t i = 0; i < bands.size(); ++i) put_be32(b, 64 + 4 * i, bands[i]);
    return b;
}

// A zlib chunk of a partition map with a UDIF trailer at trailer_at.
inline Bytes udif_chunk(size_t trailer_at) {
    Bytes b = filler(trailer_at + 512, 9);
    const uint8_t head[5] = {0x78, 0x01, 0x73, 0x0D, 0x62};
    std::memcpy(b.data(), head, 5);
    std::memset(b.data() + trailer_at, 0, 512);
    put_text(b, trailer_at, "koly");
    put_be32(b, trailer_at + 4, 4);
    put_be32(b, trailer_at + 8, 512);
    return b;
}

// A version-2 encrypted image header with its two 64-bit lengths.
inline Bytes encrypted2(uint64_t a, uint64_t b_length, size_t size) {
    Bytes b = filler(size, 10);
    std::memset(b.data(), 0, 512);
    put_text(b, 0, "encrcdsa");
    put_be32(b, 8, 2);
    put_be64(b, 56, a);
    put_be64(b, 64, b_length);
    return b;
}

// The last 512-byte block of a version-1 encrypted image: the trailer with
// its stored value.
inline Bytes encrypted1_trailer(uint32_t value) {
    Bytes b(512, 0);
    put_be32(b, 236, value);
    put_be32(b, 240, 1);
    put_text(b, 244, "cdsaencr");
    return b;
}

}  // namespace sktest::mac
