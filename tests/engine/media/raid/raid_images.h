// Member images of RAID sets for the tests: sparse files holding a known
// reference image laid out as a stripe, mirror or concatenation, with the
// members' headers (the text header near the end, the old binary header
// near the start, or a GUID partition map made by sgdisk listing a RAID
// partition). Members are returned in set order (index 0 first).
#pragma once

#include "tests/support/loop_device.h"
#include "tests/support/temp_files.h"

#include <fcntl.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace rstest {

using Bytes = std::vector<uint8_t>;

constexpr char kRaidPartitionGuid[] = "52414944-0000-11AA-AA11-00306543ECAC";

struct TextHeader {
    std::string id;
    std::string level = "Stripe";
    int64_t sequence = 7;
    int64_t chunk_size = 0x10000;
    int64_t chunk_count = 0;
    std::vector<std::string> members;
    bool hex = true;  // integers written as 0x...
};

inline std::string integer_text(int64_t v, bool hex) {
    char b[32];
    snprintf(b, sizeof b, hex ? "0x%llx" : "%lld", (long long)v);
    return b;
}

// Signature, the identifier at 80, then the property list as the header
// writes it: compact, with attributes on some tags.
inline Bytes text_header_bytes(const TextHeader &h) {
    Bytes b(256, 0);
    memcpy(b.data(), "AppleRAIDHeader", 15);
    memcpy(b.data() + 80, h.id.data(), std::min<size_t>(h.id.size(), 64));
    std::string x =
        "<dict ID=\"0\"><key>AppleRAID-HeaderVersion</key><integer size=\"32\">0x20000</integer>";
    x += "<key>AppleRAID-LevelName</key><string ID=\"1\">" + h.level + "</string>";
    x += "<key>AppleRAID-SequenceNumber</key><integer size=\"32\">" +
         integer_text(h.sequence, h.hex) + "</integer>";
    x += "<key>AppleRAID-ChunkSize</key><integer size=\"64\">" + integer_text(h.chunk_size, h.hex) +
         "</integer>";
    x += "<key>AppleRAID-ChunkCount</key><integer size=\"64\">" +
         integer_text(h.chunk_count, h.hex) + "</integer>";
    x += "<key>AppleRAID-Members</key><array ID=\"2\">";
    for (const std::string &m : h.members) x += "<string>" + m + "</string>";
    x += "</array></dict>";
    b.insert(b.end(), x.begin(), x.end());
    return b;
}

struct OldHeader {
    std::string id;
    uint32_t level = 0;  // 0 stripe, 1 mirror, 256 concatenation
    uint32_t header_length = 0x1000;
    uint32_t member_count = 0;
    uint32_t index = 0;
    uint32_t chunk_size = 0x10000;
    uint32_t chunk_count = 0;
    uint32_t version = 0x10000;
};

inline void put_u32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

inline Bytes old_header_bytes(const OldHeader &h) {
    Bytes b(512, 0);
    memcpy(b.data(), "AppleRAIDHeader", 15);
    put_u32(b, 16, h.header_length);
    put_u32(b, 20, h.version);
    put_u32(b, 28, h.level);
    memcpy(b.data() + 32, h.id.data(), std::min<size_t>(h.id.size(), 47));
    put_u32(b, 80, h.member_count);
    put_u32(b, 84, h.index);
    put_u32(b, 88, h.chunk_size);
    put_u32(b, 92, h.chunk_count);
    return b;
}

using Parts = std::vector<std::pair<int64_t, const Bytes *>>;

// Writes the stretches into an existing file; with size >= 0 the file is
// made anew, sparse, of that size first.
inline bool write_parts(const std::string &path, const Parts &parts, int64_t size = -1) {
    int fd = open(path.c_str(), size >= 0 ? O_WRONLY | O_CREAT | O_TRUNC : O_WRONLY, 0644);
    if (fd < 0) return false;
    bool ok = size < 0 || ftruncate(fd, size) == 0;
    for (const auto &[at, bytes] : parts)
        ok = ok && pwrite(fd, bytes->data(), bytes->size(), at) == ssize_t(bytes->size());
    return close(fd) == 0 && ok;
}

inline bool write_sparse(const std::string &path, int64_t size, const Parts &parts) {
    return write_parts(path, parts, size);
}

inline Bytes slice(const Bytes &b, size_t at, size_t n) {
    return Bytes(b.begin() + at, b.begin() + at + n);
}

// Stands in for the file-system layer's HFS+ volume header score: points
// for the signature only.
inline uint32_t fake_vh_score(const uint8_t *b) {
    return 56u << 16 | (b[0] == 'H' && b[1] == '+' ? 20u : 0u);
}

enum class Style { Text, Old, Gpt };

struct RaidImages {
    Bytes reference;                   // what the whole set reads as
    std::vector<std::string> members;  // in set order
    std::vector<int64_t> sizes;
};

inline std::string member_path(const sktest::TempDir &dir, int i) {
    return (dir.path() / ("member" + std::to_string(i) + ".img")).string();
}

inline std::string member_id(int i) {
    return "5E7B1C0A-0000-4000-8000-00000000000" + std::to_string(i);
}

// m members of rows chunks each. Text headers lie right after the data
// (the tail stays under one chunk, so it is not part of the set); old
// headers at 1 KB with the data after them; GPT members (chunk 32 KB) hold
// the data in a RAID partition at 1 MB and the reference carries an HFS+
// signature 1 KB into the set, on the first member.
inline RaidImages stripe_images(const sktest::TempDir &dir, int m, int64_t chunk, int rows,
                                Style style, uint32_t seed = 3) {
    RaidImages r;
    const int64_t share = chunk * rows;
    r.reference = sktest::pattern_bytes(size_t(share * m), seed);
    if (style == Style::Gpt) {
        r.reference[1024] = 'H';
        r.reference[1025] = '+';
    }
    std::vector<std::string> ids;
    for (int i = 0; i < m; ++i) ids.push_back(member_id(i));
    for (int i = 0; i < m; ++i) {
        Bytes data(static_cast<size_t>(share));
        for (int row = 0; row < rows; ++row)
            memcpy(data.data() + row * chunk, r.reference.data() + (int64_t(row) * m + i) * chunk,
                   size_t(chunk));
        const std::string path = member_path(dir, i);
        bool ok = false;
        int64_t size = 0;
        if (style == Style::Text) {
            TextHeader h{ids[i], "Stripe", 7, chunk, rows, ids};
            Bytes hb = text_header_bytes(h);
            size = share + chunk / 2;
            ok = write_sparse(path, size, {{0, &data}, {share, &hb}});
        } else if (style == Style::Old) {
            OldHeader h{"old-" + ids[i], 0, 0x1000, uint32_t(m), uint32_t(i), uint32_t(chunk),
                        uint32_t(rows)};
            Bytes hb = old_header_bytes(h);
            size = 0x1400 + share + 512;
            ok = write_sparse(path, size, {{1024, &hb}, {0x1400, &data}});
        } else {
            // The partition runs from block 2048 to the last usable block;
            // one map made by sgdisk serves every member.
            size = (2048 + share / 512 + 33) * 512;
            const std::string map = (dir.path() / "gpt-map.img").string();
            if (i == 0)
                ok =
                    write_sparse(map, size, {}) &&
                    sktest::run_quiet("sgdisk -n 1:2048:0 -t 1:" + std::string(kRaidPartitionGuid) +
                                      " '" + map + "'") == 0;
            std::error_code ec;
            ok = (i > 0 || ok) && std::filesystem::copy_file(map, path, ec) &&
                 write_parts(path, {{2048 * 512, &data}});
        }
        if (!ok) return {};
        r.members.push_back(path);
        r.sizes.push_back(size);
    }
    return r;
}

// Segments of the given lengths (whole chunks), one per member, each member
// declaring its length as chunk size x chunk count.
inline RaidImages concat_images(const sktest::TempDir &dir, const std::vector<int64_t> &lengths,
                                int64_t chunk, Style style, uint32_t seed = 5) {
    RaidImages r;
    int64_t total = 0;
    for (int64_t l : lengths) total += l;
    r.reference = sktest::pattern_bytes(size_t(total), seed);
    const int m = int(lengths.size());
    std::vector<std::string> ids;
    for (int i = 0; i < m; ++i) ids.push_back(member_id(i));
    int64_t at = 0;
    for (int i = 0; i < m; ++i) {
        Bytes data = slice(r.reference, size_t(at), size_t(lengths[i]));
        at += lengths[i];
        const std::string path = member_path(dir, i);
        int64_t size;
        bool ok;
        if (style == Style::Old) {
            OldHeader h{"old-" + ids[i],
                        256,
                        0x1000,
                        uint32_t(m),
                        uint32_t(i),
                        uint32_t(chunk),
                        uint32_t(lengths[i] / chunk)};
            Bytes hb = old_header_bytes(h);
            size = 0x1400 + lengths[i] + 512;
            ok = write_sparse(path, size, {{1024, &hb}, {0x1400, &data}});
        } else {
            TextHeader h{ids[i], "Concat", 7, chunk, lengths[i] / chunk, ids};
            Bytes hb = text_header_bytes(h);
            size = lengths[i] + 0x8000;
            ok = write_sparse(path, size, {{0, &data}, {lengths[i], &hb}});
        }
        if (!ok) return {};
        r.members.push_back(path);
        r.sizes.push_back(size);
    }
    return r;
}

// m copies of the data with a text header after it; the reference is the
// first member's whole image, header tail included (a mirror maps it all).
inline RaidImages mirror_images(const sktest::TempDir &dir, int m, int64_t length,
                                uint32_t seed = 9) {
    RaidImages r;
    const Bytes data = sktest::pattern_bytes(size_t(length), seed);
    std::vector<std::string> ids;
    for (int i = 0; i < m; ++i) ids.push_back(member_id(i));
    const int64_t size = length + 0x8000;
    for (int i = 0; i < m; ++i) {
        TextHeader h{ids[i], "Mirror", 7, 0x8000, length / 0x8000, ids};
        Bytes hb = text_header_bytes(h);
        const std::string path = member_path(dir, i);
        if (!write_sparse(path, size, {{0, &data}, {length, &hb}})) return {};
        r.members.push_back(path);
        r.sizes.push_back(size);
        if (i == 0) {
            r.reference = data;
            r.reference.resize(size_t(size), 0);
            memcpy(r.reference.data() + length, hb.data(), hb.size());
        }
    }
    return r;
}

}  // namespace rstest
