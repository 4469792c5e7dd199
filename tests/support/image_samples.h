// Sample images made by real encoders at test time (ImageMagick, the libjpeg
// tools, exiftool, icoutils), once per test program, in a private folder.
// Every sample is asked for by name and made on first use; a tool that fails
// leaves an empty result, which the caller asserts on.
#pragma once

#include "tests/support/bytes.h"
#include "tests/support/program_run.h"
#include "tests/support/sample_cache.h"
#include "tests/support/temp_files.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace sktest {

inline Bytes be16(uint32_t v) {
    return {uint8_t(v >> 8), uint8_t(v)};
}
inline Bytes be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
// A JPEG marker segment: marker, length (counting itself), payload.
inline Bytes jpeg_segment(uint8_t marker, const Bytes &payload) {
    return cat({{0xFF, marker}, be16(uint32_t(payload.size() + 2)), payload});
}

// MPF files have no Debian writer: a with an APP2 MPF segment after its JFIF
// segment listing a and then b (second_size_extra added to b's size).
inline Bytes mpf_pair(const Bytes &a, const Bytes &b, uint32_t second_size_extra = 0) {
    const size_t insert = 2 + 2 + size_t(a[4] << 8 | a[5]);
    const uint32_t app2_len = 2 + 4 + 8 + 2 + 3 * 12 + 4 + 32;
    const uint32_t first_size = uint32_t(a.size() + 2 + app2_len);
    const uint32_t header_pos = uint32_t(insert + 4 + 4);
    const Bytes header = cat({{'M', 'M', 0, '*'}, be32(8)});
    const Bytes ifd = cat({be16(3),
                           be16(0xB000),
                           be16(7),
                           be32(4),
                           {'0', '1', '0', '0'},
                           be16(0xB001),
                           be16(4),
                           be32(1),
                           be32(2),
                           be16(0xB002),
                           be16(7),
                           be32(32),
                           be32(50),
                           be32(0)});
    const Bytes entries =
        cat({be32(0x20030000), be32(first_size), be32(0), be32(0), be32(0),
             be32(uint32_t(b.size()) + second_size_extra), be32(first_size - header_pos), be32(0)});
    const Bytes app2 = jpeg_segment(0xE2, cat({{'M', 'P', 'F', 0}, header, ifd, entries}));
    Bytes out(a.begin(), a.begin() + long(insert));
    out = cat({out, app2, Bytes(a.begin() + long(insert), a.end()), b});
    return out;
}

class ImageSamples {
  public:
    static ImageSamples &get() {
        static ImageSamples samples;
        return samples;
    }

    const std::filesystem::path &dir() const { return cache_.dir(); }

    // A plasma picture of that size as PPM (the source of most samples).
    std::filesystem::path source(int width, int height, int seed = 1) {
        const std::string name = "src" + std::to_string(width) + "x" + std::to_string(height) +
                                 "s" + std::to_string(seed);
        return make(name + ".ppm", {"convert", "-seed", std::to_string(seed), "-size",
                                    std::to_string(width) + "x" + std::to_string(height),
                                    "plasma:fractal", "-depth", "8", "@OUT"});
    }

    // convert source -> out with options placed before the output.
    std::filesystem::path convert(const std::string &name, const std::filesystem::path &src,
                                  const std::vector<std::string> &options,
                                  const std::string &out_prefix = "") {
        std::vector<std::string> argv = {"convert", src.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(out_prefix + "@OUT");
        return make(name, argv);
    }

    // The samples the modules' tests share.
    std::filesystem::path jpeg() {
        return convert("base.jpg", source(320, 256), {"-quality", "85"});
    }
    std::filesystem::path jpeg_progressive() {
        return convert("progressive.jpg", source(320, 256), {"-interlace", "JPEG"});
    }
    std::filesystem::path jpeg_restart() {
        return make_piped("restart.jpg", {"cjpeg", "-restart", "2", source(320, 256).string()});
    }
    std::filesystem::path jpeg_jpegtran_progressive() {
        return make_piped("jpegtran.jpg", {"jpegtran", "-progressive", jpeg_restart().string()});
    }
    // Exif DateTime (IFD0 ModifyDate) "2010:05:17 08:30:00", JFIF head kept.
    std::filesystem::path jpeg_exif_date() {
        return make("exif.jpg", {"exiftool", "-q", "-IFD0:ModifyDate=2010:05:17 08:30:00", "-o",
                                 "@OUT", jpeg().string()});
    }
    // Without its JFIF segment (the head is Exif), dated 2011:02:03 04:05:06.
    std::filesystem::path jpeg_exif_first() {
        return make("exiffirst.jpg",
                    {"exiftool", "-q", "-JFIF:all=", "-IFD0:ModifyDate=2011:02:03 04:05:06", "-o",
                     "@OUT", jpeg_exif_date().string()});
    }
    // An Exif segment of some 1500 bytes before the frame header.
    std::filesystem::path jpeg_long_exif() {
        return make("longexif.jpg",
                    {"exiftool", "-q", "-IFD0:ImageDescription=" + std::string(1500, 'x'), "-o",
                     "@OUT", jpeg().string()});
    }
    // An Exif segment that holds a JPEG thumbnail of its own.
    std::filesystem::path jpeg_exif_thumbnail() {
        const auto thumb = convert("thumb.jpg", source(160, 120), {"-quality", "75"});
        return make("exifthumb.jpg", {"exiftool", "-q", "-ThumbnailImage<=" + thumb.string(), "-o",
                                      "@OUT", jpeg().string()});
    }
    std::filesystem::path gif89() { return convert("base.gif", source(300, 260), {}); }
    // Three frames of their own palettes (local colour tables), looping.
    std::filesystem::path gif_animated() {
        return make("animated.gif", {"convert", source(64, 48, 1).string(), source(64, 48, 2).string(),
                                     source(64, 48, 3).string(), "-loop", "0", "@OUT"});
    }
    std::filesystem::path gif87() { return convert("base87.gif", source(300, 260), {}, "GIF87:"); }
    std::filesystem::path png() { return convert("base.png", source(300, 260), {}); }
    std::filesystem::path pict() { return convert("base.pct", source(300, 260), {}, "PICT:"); }
    std::filesystem::path psd_raw() {
        return convert("raw.psd", source(300, 260), {"-compress", "None"});
    }
    std::filesystem::path psd_rle() {
        return convert("rle.psd", source(300, 260), {"-compress", "RLE"});
    }
    std::filesystem::path psd_zip() {
        return convert("zip.psd", source(300, 260), {"-compress", "Zip"});
    }
    std::filesystem::path psb() {
        return convert("base.psb", source(300, 260), {"-compress", "RLE"}, "PSB:");
    }
    // An icon of several sizes from ImageMagick, and one from icotool.
    std::filesystem::path ico_convert() {
        return convert("convert.ico", source(256, 256), {"-define", "icon:auto-resize=64,48,32,16"},
                       "ICO:");
    }
    std::filesystem::path ico_icotool() {
        const auto a = convert("i48.png", source(256, 256), {"-resize", "48x48!"});
        const auto b = convert("i32.png", source(256, 256), {"-resize", "32x32!"});
        return make("icotool.ico", {"icotool", "-c", "-o", "@OUT", a.string(), b.string()});
    }

    static Bytes bytes(const std::filesystem::path &p) { return read_bytes(p); }

  private:
    ImageSamples() : cache_("sk-images") {}

    std::filesystem::path make(const std::string &name, const std::vector<std::string> &argv) {
        return cache_.make(name, argv);
    }
    // A tool that writes the sample on its standard output.
    std::filesystem::path make_piped(const std::string &name,
                                     const std::vector<std::string> &argv) {
        return cache_.once(name, [&] {
            const ProgramRun r = run_program(argv, 120);
            if (r.status != 0 || r.out.empty()) return std::filesystem::path();
            return cache_.write(name, Bytes(r.out.begin(), r.out.end()));
        });
    }

    SampleCache cache_;
};

}  // namespace sktest
