// A raw medium for the tests over the real SKBackend: sample files (JPEGs
// cjpeg encodes, or any file of the test's own) at known offsets in a filled
// image, built by the fixture builder with a manifest of what it put where.
#pragma once

#include "tests/support/run_program.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sktest {

// A picture cjpeg encodes: flat gradients with noisy squares.
inline bool make_jpeg(const std::string &path, int w, int h, unsigned seed) {
    const std::string ppm = path + ".ppm";
    {
        std::ofstream f(ppm, std::ios::binary);
        f << "P6 " << w << " " << h << " 255\n";
        unsigned x32 = seed * 2654435761u + 1;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                x32 ^= x32 << 13, x32 ^= x32 >> 17, x32 ^= x32 << 5;
                uint8_t v = ((x / 24 + y / 24) % 3 == 0) ? uint8_t(x32) : uint8_t(x * 3 + y * 5);
                f.put(char(v)).put(char(v * 5)).put(char(255 - v));
            }
    }
    const int rc = sktest::run({"/usr/bin/cjpeg", "-quality", "90", "-outfile", path, ppm});
    std::filesystem::remove(ppm);
    return rc == 0;
}

struct MediumSample {
    std::string file;  // below the medium's folder
    int64_t offset;
};

struct Medium {
    std::string size = "16M";
    std::string fill = "random";  // or "zeros"
    int seed = 5;
    std::vector<MediumSample> samples;
};

// Builds root/<name>.img from the samples in root; its manifest is
// root/<name>.built.json ("medium": desc.json, medium.img, built.json).
inline bool build_medium(const std::string &root, const Medium &m,
                         const std::string &name = "medium") {
    const bool plain = name == "medium";
    const std::string desc = root + "/" + (plain ? "desc" : name) + ".json";
    {
        std::ofstream f(desc);
        f << R"({"image": {"size": ")" << m.size << R"(", "fill": ")" << m.fill << R"(", "seed": )"
          << m.seed << R"(}, "samples": [)";
        for (size_t i = 0; i < m.samples.size(); i++)
            f << (i ? ", " : "") << R"({"name": ")" << m.samples[i].file << R"(", "file": ")"
              << m.samples[i].file << R"(", "offset": )" << m.samples[i].offset << "}";
        f << "]}";
    }
    return sktest::run(
               {"/usr/bin/python3", SKARVEL_SOURCE_DIR "/tests/fixtures/medium/build_medium.py",
                desc, root + "/" + name + ".img", "--manifest",
                root + "/" + (plain ? "built" : name + ".built") + ".json", "--base", root}) == 0;
}

struct JpegSample {
    int w, h;
    unsigned seed;
    int64_t offset;
};

// JPEGs made in root (a.jpg, b.jpg ...) placed on root/medium.img.
inline bool build_jpeg_medium(const std::string &root, const std::vector<JpegSample> &jpegs,
                              int seed = 5) {
    Medium m;
    m.seed = seed;
    for (size_t i = 0; i < jpegs.size(); i++) {
        const std::string file = std::string(1, char('a' + i)) + ".jpg";
        if (!make_jpeg(root + "/" + file, jpegs[i].w, jpegs[i].h, jpegs[i].seed)) return false;
        m.samples.push_back({file, jpegs[i].offset});
    }
    return build_medium(root, m);
}

// The three JPEGs most tests scan: 640x480, 320x240 and 200x300 at 1, 6
// and 11 MB of a 16 MB medium.
inline const std::vector<JpegSample> kThreeJpegs = {
    {640, 480, 1, 1048576}, {320, 240, 2, 6291456}, {200, 300, 3, 11534336}};

// Two JPEGs 8 MB apart, the second near the end of a 16 MB medium (seed 3).
inline const std::vector<JpegSample> kTwoJpegsApart = {{640, 480, 1, 1048576},
                                                       {320, 240, 2, 9441280}};

}  // namespace sktest
