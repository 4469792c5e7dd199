// Sample images made by real encoders at test time (ImageMagick, the libjpeg
// tools, exiftool, icoutils), once per test program, in a private folder.
// Every sample is asked for by name and made on first use; a tool that fails
// leaves an empty result, which the caller asserts on.
#pragma once

#include "tests/support/bytes.h"
#include "tests/support/program_run.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_files.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace sktest {

class ImageSamples {
  public:
    static ImageSamples &get() {
        static ImageSamples samples;
        return samples;
    }

    const std::filesystem::path &dir() const { return dir_.path(); }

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
    // The same without its JFIF segment: the head is Exif.
    std::filesystem::path jpeg_exif_first() {
        return make("exiffirst.jpg",
                    {"exiftool", "-q", "-JFIF:all=", "-o", "@OUT", jpeg_exif_date().string()});
    }
    std::filesystem::path gif89() { return convert("base.gif", source(300, 260), {}); }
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
    ImageSamples() : dir_("sk-images") {}

    // Runs argv with "@OUT" replaced by the sample's path, once.
    std::filesystem::path make(const std::string &name, std::vector<std::string> argv) {
        const std::filesystem::path out = dir() / name;
        if (made_.count(name)) return made_[name];
        for (std::string &a : argv)
            if (auto at = a.find("@OUT"); at != std::string::npos) a.replace(at, 4, out.string());
        const bool ok = run(argv) == 0 && std::filesystem::exists(out);
        return made_[name] = ok ? out : std::filesystem::path();
    }
    // A tool that writes the sample on its standard output.
    std::filesystem::path make_piped(const std::string &name,
                                     const std::vector<std::string> &argv) {
        const std::filesystem::path out = dir() / name;
        if (made_.count(name)) return made_[name];
        const ProgramRun r = run_program(argv, 120);
        bool ok = r.status == 0 && !r.out.empty();
        if (ok) write_bytes(out, Bytes(r.out.begin(), r.out.end()));
        return made_[name] = ok ? out : std::filesystem::path();
    }

    TempDir dir_;
    std::map<std::string, std::filesystem::path> made_;
};

}  // namespace sktest
