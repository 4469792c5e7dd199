// Sample video streams made by ffmpeg at test time, once per test program,
// in a private folder: MPEG-1 and MPEG-2 program streams, MPEG-1 video
// elementary streams, transport streams of 188-byte packets (204 and 208 by
// padding each packet here), MTS and PAL/NTSC DV. ffmpeg writes neither the
// program end code nor the sequence end code; the helpers below add them
// where a test needs a stream that ends with one. A tool that fails leaves
// an empty path, which the caller asserts on.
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

// Each 188-byte packet padded to size bytes (parity stand-in bytes 0xA5).
inline Bytes pad_ts_packets(const Bytes &ts, size_t size) {
    Bytes out;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        out.insert(out.end(), ts.begin() + long(at), ts.begin() + long(at + 188));
        out.resize(out.size() + (size - 188), 0xA5);
    }
    return out;
}

inline Bytes with_code(const Bytes &b, uint8_t code) {
    return cat({b, Bytes{0x00, 0x00, 0x01, code}});
}

class StreamVideoSamples {
  public:
    static StreamVideoSamples &get() {
        static StreamVideoSamples samples;
        return samples;
    }

    const std::filesystem::path &dir() const { return cache_.dir(); }

    // MPEG-1 program stream (mpeg1video), as ffmpeg writes it: no end code.
    std::filesystem::path ps1_raw(const std::string &name, double seconds, int w = 320,
                                  int h = 240) {
        return make(name, video(seconds, w, h, {"-c:v", "mpeg1video", "-f", "mpeg"}));
    }
    // The same with the end code 00 00 01 B9.
    std::filesystem::path ps1(const std::string &name, double seconds, int w = 320, int h = 240) {
        const auto raw = ps1_raw(name + ".raw", seconds, w, h);
        return raw.empty() ? raw : write(name, with_code(read_bytes(raw), 0xB9));
    }
    // MPEG-2 program stream whose first pack's clock reference is 0.
    std::filesystem::path ps2(const std::string &name, double seconds) {
        return make(name,
                    video(seconds, 320, 240,
                          {"-c:v", "mpeg2video", "-f", "vob", "-muxdelay", "0", "-preload", "0"}));
    }
    // One whose clock starts a second later.
    std::filesystem::path ps2_late(const std::string &name, double seconds) {
        return make(name, video(seconds, 320, 240,
                                {"-c:v", "mpeg2video", "-f", "vob", "-output_ts_offset", "1"}));
    }
    // MPEG-1 video elementary stream, without and with the sequence end.
    std::filesystem::path es_raw(const std::string &name, double seconds, int w = 320,
                                 int h = 240) {
        return make(name, video(seconds, w, h, {"-c:v", "mpeg1video", "-f", "mpeg1video"}));
    }
    std::filesystem::path es(const std::string &name, double seconds, int w = 320, int h = 240) {
        const auto raw = es_raw(name + ".raw", seconds, w, h);
        return raw.empty() ? raw : write(name, with_code(read_bytes(raw), 0xB7));
    }
    // Transport stream of 188-byte packets, or padded to 204 / 208.
    std::filesystem::path ts(const std::string &name, double seconds, size_t packet = 188) {
        const auto raw =
            make(name + ".188", video(seconds, 320, 240, {"-c:v", "mpeg2video", "-f", "mpegts"}));
        if (raw.empty() || packet == 188) return raw;
        return write(name, pad_ts_packets(read_bytes(raw), packet));
    }
    // MTS: 192-byte packets with arrival time stamps.
    std::filesystem::path mts(const std::string &name, double seconds) {
        return make(name, video(seconds, 320, 240,
                                {"-c:v", "mpeg2video", "-f", "mpegts", "-mpegts_m2ts_mode", "1"}));
    }
    // DV with sound: target "pal-dv" or "ntsc-dv".
    std::filesystem::path dv(const std::string &name, double seconds, const std::string &target) {
        const std::string rate = target == "pal-dv" ? "25" : "30000/1001";
        return make(name, {"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                           "testsrc=rate=" + rate, "-f", "lavfi", "-i", "sine", "-t",
                           std::to_string(seconds), "-target", target, "-f", "dv", "@OUT"});
    }

    std::filesystem::path write(const std::string &name, const Bytes &bytes) {
        return cache_.write(std::to_string(++serial_) + "-" + name, bytes);
    }

    static Bytes bytes(const std::filesystem::path &p) { return read_bytes(p); }

  private:
    StreamVideoSamples() : cache_("sk-video") {}

    static std::vector<std::string> video(double seconds, int w, int h,
                                          std::vector<std::string> tail) {
        std::vector<std::string> argv = {
            "ffmpeg", "-loglevel",
            "error",  "-y",
            "-f",     "lavfi",
            "-i",     "testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=25",
            "-t",     std::to_string(seconds)};
        argv.insert(argv.end(), tail.begin(), tail.end());
        argv.push_back("@OUT");
        return argv;
    }

    // Runs argv with "@OUT" replaced by the sample's path, once.
    // The same name with other arguments makes another file.
    std::filesystem::path make(const std::string &name, const std::vector<std::string> &argv) {
        std::string key = name;
        for (const std::string &a : argv) key += "|" + a;
        return cache_.once(key, [&] {
            return SampleCache::run_tool(dir() / (std::to_string(++serial_) + "-" + name), argv,
                                         300);
        });
    }

    SampleCache cache_;
    int serial_ = 0;
};

}  // namespace sktest
