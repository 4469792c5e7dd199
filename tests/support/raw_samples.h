// Camera raw and TIFF samples for the raw modules' tests. TIFF files come
// from the real tools (ImageMagick, libtiff's tiffcp, exiftool); the raw
// variants are TIFFs the test lays out itself with the tags and magics that
// decide each subtype, and X3F, MRW and CRW files (no Debian tool writes
// them) are built from the structures the modules check.
#pragma once

#include "tests/support/bytes.h"
#include "tests/support/image_samples.h"
#include "tests/support/sample_cache.h"
#include "tests/support/temp_files.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace sktest {

// ---- TIFF layout ----

struct TiffTag {
    uint16_t tag, type;
    uint32_t count;
    Bytes value;  // count values in the file's byte order
};

inline Bytes tiff16(bool be, uint32_t v) {
    return be ? Bytes{uint8_t(v >> 8), uint8_t(v)} : Bytes{uint8_t(v), uint8_t(v >> 8)};
}
inline Bytes tiff32(bool be, uint32_t v) {
    return be ? Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)} : le32(v);
}
inline TiffTag tag_short(bool be, uint16_t tag, uint32_t v) {
    return {tag, 3, 1, tiff16(be, v)};
}
inline TiffTag tag_long(bool be, uint16_t tag, uint32_t v) {
    return {tag, 4, 1, tiff32(be, v)};
}
inline TiffTag tag_ascii(uint16_t tag, const std::string &s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return {tag, 2, uint32_t(b.size()), b};
}
inline TiffTag tag_raw(uint16_t tag, uint16_t type, uint32_t count, const Bytes &value) {
    return {tag, type, count, value};
}

// Pseudo-random bytes (the same for the same seed).
inline Bytes noise(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        b[i] = uint8_t(x >> 24);
    }
    return b;
}

struct TiffSpec {
    bool be = false;
    uint32_t width = 320, height = 256;
    uint32_t rows = 32;         // rows per strip
    bool strips = true;         // false: no strip tags, no image data
    std::vector<TiffTag> tags;  // added, or replacing the defaults of the same tag
    Bytes magic;                // bytes 2-3 in place of 42
    Bytes after_header;         // bytes placed at offset 8
    uint32_t ifd_at = 0;        // 0: right after the header bytes
    uint32_t seed = 1;
};

// One IFD: the entries, then the values that do not fit, then the strips.
inline Bytes make_tiff(const TiffSpec &s) {
    const bool be = s.be;
    std::vector<TiffTag> tags = {tag_long(be, 256, s.width), tag_long(be, 257, s.height),
                                 tag_short(be, 258, 8),      tag_short(be, 259, 1),
                                 tag_short(be, 262, 1),      tag_short(be, 277, 1)};
    const uint32_t n_strips = s.strips ? (s.height + s.rows - 1) / s.rows : 0;
    if (s.strips) {
        tags.push_back({273, 4, n_strips, {}});
        tags.push_back(tag_long(be, 278, s.rows));
        Bytes counts;
        for (uint32_t i = 0; i < n_strips; ++i)
            counts = cat({counts, tiff32(be, std::min(s.rows, s.height - i * s.rows) * s.width)});
        tags.push_back({279, 4, n_strips, n_strips == 1 ? tiff32(be, s.width * s.height) : counts});
    }
    for (const TiffTag &t : s.tags) {
        auto at = std::find_if(tags.begin(), tags.end(),
                               [&](const TiffTag &x) { return x.tag == t.tag; });
        if (at != tags.end())
            *at = t;
        else
            tags.push_back(t);
    }
    std::stable_sort(tags.begin(), tags.end(),
                     [](const TiffTag &a, const TiffTag &b) { return a.tag < b.tag; });
    static const uint32_t kSize[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    const uint32_t ifd = s.ifd_at ? s.ifd_at : uint32_t(8 + s.after_header.size());
    const uint32_t ifd_len = 2 + 12 * uint32_t(tags.size()) + 4;
    uint32_t values_at = ifd + ifd_len;
    uint32_t values_len = 0;
    for (const TiffTag &t : tags) {
        const uint32_t len = t.tag == 273 ? 4 * t.count : uint32_t(t.value.size());
        if (t.count * kSize[t.type < 13 ? t.type : 0] > 4) values_len += (len + 1) & ~1u;
    }
    uint32_t data_at = values_at + values_len;
    Bytes out = cat({s.be ? Bytes{'M', 'M'} : Bytes{'I', 'I'},
                     s.magic.empty() ? tiff16(be, 42) : s.magic, tiff32(be, ifd), s.after_header});
    out.resize(ifd, 0);
    Bytes entries = tiff16(be, uint32_t(tags.size()));
    Bytes values;
    for (TiffTag t : tags) {
        if (t.tag == 273) {
            t.value.clear();
            for (uint32_t i = 0; i < n_strips; ++i)
                t.value = cat({t.value, tiff32(be, data_at + i * s.rows * s.width)});
        }
        entries = cat({entries, tiff16(be, t.tag), tiff16(be, t.type), tiff32(be, t.count)});
        if (t.count * kSize[t.type < 13 ? t.type : 0] > 4) {
            entries = cat({entries, tiff32(be, values_at + uint32_t(values.size()))});
            values = cat({values, t.value});
            if (values.size() & 1) values.push_back(0);
        } else {
            Bytes v = t.value;
            v.resize(4, 0);
            entries = cat({entries, v});
        }
    }
    entries = cat({entries, tiff32(be, 0)});
    out = cat({out, entries, values});
    if (s.strips) out = cat({out, noise(size_t(s.width) * s.height, s.seed)});
    return out;
}

// ---- X3F, MRW, CRW ----

inline Bytes x3f_section(const char *tag, const Bytes &body) {
    return cat({Bytes(tag, tag + 4), body});
}

// An X3F file: header of the version's length, a SECp, a SECi with its data
// size and a SECd directory of entries entries.
inline Bytes make_x3f(uint8_t major, uint8_t minor, uint32_t data, uint32_t entries,
                      uint32_t seed = 3) {
    uint32_t hl = major == 2 ? (minor == 1 || minor == 2 ? 232
                                : minor == 3             ? 264
                                : minor == 0             ? 40
                                                         : 0)
                             : (major == 1 && minor <= 2 ? 40 : 0);
    Bytes header = {'F', 'O', 'V', 'b', minor, 0, major, 0};
    header.resize(std::max<uint32_t>(hl, 8), 0);
    // SECp: version 0 at 4, 2.0 at 6, entries at 8, 0 at 12, characters at 20.
    // 24 + 8 * 2 entries + 2 * 8 characters = 56 bytes.
    Bytes secp = cat({{'S', 'E', 'C', 'p'}, {0, 0, 32, 0}, le32(2), le32(0), le32(0), le32(8)});
    secp = cat({secp, noise(32, seed)});
    Bytes seci = cat({{'S', 'E', 'C', 'i'},
                      {0, 0, 32, 0},
                      le32(1),
                      le32(0),
                      le32(64),
                      le32(32),
                      le32(data),
                      noise(data, seed + 1)});
    while ((seci.size() - 28) % 4) seci.push_back(0);
    Bytes secd = cat({{'S', 'E', 'C', 'd'}, {0, 0, 32, 0}, le32(entries), le32(0)});
    secd = cat({secd, noise(12 * size_t(entries), seed + 2)});
    return cat({header, secp, seci, secd});
}

inline Bytes be32b(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// An MRW file: the NUL M R M block of the given sub-blocks (tag, length),
// then image data.
inline Bytes make_mrw(const std::vector<std::pair<uint32_t, uint32_t>> &blocks, size_t image,
                      uint32_t seed = 4) {
    Bytes body;
    for (auto [tag, len] : blocks) body = cat({body, be32b(tag), be32b(len), noise(len, seed++)});
    return cat({be32b(0x004D524D), be32b(uint32_t(body.size())), body, noise(image, seed)});
}

// A little-endian CRW: header, size bytes of data, then the root heap's
// directory (a sub-heap holding the sensor information record, and a data
// record) and its offset; extra bytes after the heap.
inline Bytes make_crw(size_t size, uint16_t width, uint16_t height, bool self_loop = false,
                      size_t second_gap = 0) {
    Bytes out = {'I', 'I', 0x1A, 0, 0, 0, 'H', 'E', 'A', 'P', 'C', 'C', 'D', 'R', 1, 0, 2, 0};
    out.resize(26, 0);
    const uint32_t heap = 26;
    Bytes data = noise(size, 9);
    // A sub-heap: sensor record (6 bytes), its directory of one entry, offset.
    Bytes sub = {0, 0};
    sub = cat({sub, {uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8)}});
    const uint32_t sub_dir = uint32_t(sub.size());
    sub = cat({sub, {1, 0}, {0x31, 0x10}, le32(6), le32(0), le32(sub_dir)});
    const uint32_t sub_at = uint32_t(data.size());
    const uint32_t dir = uint32_t(data.size() + sub.size());
    Bytes root = cat({data, sub});
    // Root directory: two entries (a data record and the sub-heap).
    root = cat({root,
                {2, 0},
                {0x05, 0x20},
                le32(uint32_t(size)),
                le32(0),
                {0x0A, 0x30},
                le32(self_loop ? dir + 2 + 20 + 4 : uint32_t(sub.size())),
                le32(self_loop ? 0 : sub_at),
                le32(dir)});
    if (second_gap) {
        // A second root directory later on, over the same records.
        const Bytes entries(root.end() - 24, root.end() - 4);
        root = cat({root, noise(second_gap, 11)});
        const uint32_t dir2 = uint32_t(root.size());
        root = cat({root, {2, 0}, entries, le32(dir2)});
    }
    (void)heap;
    return cat({out, root});
}

// ---- Samples by the tools ----

class RawSamples {
  public:
    static RawSamples &get() {
        static RawSamples samples;
        return samples;
    }
    const std::filesystem::path &dir() const { return cache_.dir(); }

    std::filesystem::path tiff() {
        return ImageSamples::get().convert("base.tif", ImageSamples::get().source(320, 256),
                                           {"-compress", "None"});
    }
    // tiffcp of the base TIFF with these options.
    std::filesystem::path tiffcp(const std::string &name, const std::vector<std::string> &options) {
        std::vector<std::string> argv = {"tiffcp"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(tiff().string());
        argv.push_back("@OUT");
        return make(name, argv);
    }
    // exiftool Make, Model and DateTime on the base TIFF.
    std::filesystem::path tiff_exif() {
        return make("exif.tif",
                    {"exiftool", "-q", "-Make=Skarvel", "-Model=Test",
                     "-IFD0:ModifyDate=2010:05:17 08:30:00", "-o", "@OUT", tiff().string()});
    }
    // python3-tifffile writes a TIFF carrying the raw tag: "dng" (DNGVersion,
    // little-endian, 32-row strips) or "mos" (tag 34310, big-endian).
    std::filesystem::path tifffile(const std::string &kind) {
        const std::string tag = kind == "dng" ? "(50706, 'B', 4, b'\\x01\\x04\\x00\\x00', True)"
                                              : "(34310, 'B', 8, b'Leafdata', True)";
        const std::string order = kind == "dng" ? "'<'" : "'>'";
        const std::string script =
            "import sys, tifffile, numpy as np\n"
            "img = (np.arange(256 * 320 * 3) % 251).astype('uint8').reshape(256, 320, 3)\n"
            "tifffile.imwrite(sys.argv[1], img, photometric='rgb', rowsperstrip=32, byteorder=" +
            order + ", extratags=[" + tag + "])\n";
        // The Debian interpreter: the package's module is installed for it.
        return make("tifffile." + kind, {"/usr/bin/python3", "-c", script, "@OUT"});
    }
    std::filesystem::path write(const std::string &name, const Bytes &b) {
        return cache_.write(name, b);
    }

  private:
    RawSamples() : cache_("sk-raw") {}
    std::filesystem::path make(const std::string &name, const std::vector<std::string> &argv) {
        return cache_.make(name, argv);
    }
    SampleCache cache_;
};

}  // namespace sktest
