// Sample recordings made by real encoders at test time (sox, ffmpeg,
// oggenc, lame, id3v2), once per test program, in a private folder. A tool
// that fails leaves an empty path, which the caller asserts on. The chunks
// and tags no Debian tool writes ("regn" chunks, TAG+ blocks) are added to
// real files by the helpers below.
#pragma once

#include "tests/support/bytes.h"
#include "tests/support/program_run.h"
#include "tests/support/sample_cache.h"
#include "tests/support/temp_files.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace sktest {

inline void put_le32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A WAV with one more chunk at its end (padded to even), the RIFF size fixed.
inline Bytes wav_with_chunk(const Bytes &wav, const char id[4], const Bytes &data) {
    Bytes out = wav;
    const size_t at = out.size();
    out.resize(at + 8);
    std::memcpy(out.data() + at, id, 4);
    put_le32(out, at + 4, uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1) out.push_back(0);
    put_le32(out, 4, uint32_t(out.size() - 8));
    return out;
}

// A "regn" chunk's data: the name as a length-prefixed string at offset 60.
inline Bytes regn_data(const std::string &name) {
    Bytes d(60, 0);
    d.push_back(uint8_t(name.size()));
    d.insert(d.end(), name.begin(), name.end());
    d.resize(d.size() + 16, 0);
    return d;
}

// An ID3v1 tag with that title (at most 30 bytes, NUL-padded).
inline Bytes id3v1_tag(const std::string &title) {
    Bytes t(128, 0);
    std::memcpy(t.data(), "TAG", 3);
    std::memcpy(t.data() + 3, title.data(), title.size() < 30 ? title.size() : 30);
    t[127] = 12;  // genre
    return t;
}

// A TAG+ block and the ID3v1 tag after it: the first 30 title characters in
// the tag, the next 60 in the block.
inline Bytes tag_plus(const std::string &title) {
    Bytes plus(227, 0);
    std::memcpy(plus.data(), "TAG+", 4);
    if (title.size() > 30) std::memcpy(plus.data() + 4, title.data() + 30, title.size() - 30);
    return cat({plus, id3v1_tag(title.substr(0, 30))});
}

// count MPEG-1 Layer III frames of 128 kbit/s at 44100 Hz (417 bytes each,
// 1152 samples), their bodies filled with fill.
inline Bytes mp3_frames(int count, uint8_t fill = 0x55) {
    Bytes out;
    for (int i = 0; i < count; ++i) {
        Bytes f(417, fill);
        f[0] = 0xFF;
        f[1] = 0xFB;
        f[2] = 0x90;
        f[3] = 0x64;
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

class AudioSamples {
  public:
    static AudioSamples &get() {
        static AudioSamples samples;
        return samples;
    }

    const std::filesystem::path &dir() const { return cache_.dir(); }

    // A sine tone of that length: sox, 16-bit mono.
    std::filesystem::path tone(double seconds, int rate = 22050, int bits = 16) {
        const std::string name = "tone" + std::to_string(int(seconds * 1000)) + "r" +
                                 std::to_string(rate) + "b" + std::to_string(bits) + ".wav";
        return make(name,
                    {"sox", "-n", "-r", std::to_string(rate), "-c", "1", "-b", std::to_string(bits),
                     "@OUT", "synth", std::to_string(seconds), "sine", "440"});
    }
    // Stereo, 16-bit: loud white noise on the left, a quiet tone on the
    // right.
    std::filesystem::path stereo_one_loud(double seconds) {
        return make("loudleft" + std::to_string(int(seconds * 1000)) + ".wav",
                    {"sox", "-n", "-r", "22050", "-c", "2", "-b", "16", "@OUT", "synth",
                     std::to_string(seconds), "whitenoise", "sine", "440", "remix", "1v0.7",
                     "2v0.1"});
    }
    // A Broadcast WAVE whose originator is Pro Tools (ffmpeg).
    std::filesystem::path pro_tools() {
        return make("pt.wav", {"ffmpeg", "-loglevel", "error", "-y", "-i", tone(2).string(),
                               "-write_bext", "1", "-metadata", "originator=Pro Tools", "@OUT"});
    }
    // Ogg Vorbis by oggenc, with a title when title is not empty.
    std::filesystem::path ogg(const std::string &name, double seconds, const std::string &title) {
        std::vector<std::string> argv = {"oggenc", "-Q"};
        if (!title.empty()) argv.insert(argv.end(), {"-t", title});
        argv.insert(argv.end(), {"-o", "@OUT", tone(seconds).string()});
        return make(name, argv);
    }
    // Two Vorbis streams multiplexed into one Ogg (ffmpeg).
    std::filesystem::path ogg_two_streams() {
        return make("two.ogg",
                    {"ffmpeg", "-loglevel", "error", "-y", "-i", tone(2).string(), "-i",
                     tone(3).string(), "-map", "0", "-map", "1", "-c:a", "libvorbis", "@OUT"});
    }
    // lame at 32 kbit/s from a 12-second tone, with the options given.
    std::filesystem::path lame(const std::string &name, const std::vector<std::string> &options) {
        std::vector<std::string> argv = {"lame", "--quiet", "-b", "32"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {tone(12).string(), "@OUT"});
        return make(name, argv);
    }
    // ffmpeg MP3 with an ID3v2 tag of that version and title.
    std::filesystem::path ffmpeg_mp3(const std::string &name, int version,
                                     const std::string &title) {
        return make(name, {"ffmpeg", "-loglevel", "error", "-y", "-i", tone(12).string(), "-b:a",
                           "32k", "-id3v2_version", std::to_string(version), "-metadata",
                           "title=" + title, "@OUT"});
    }
    // A copy of src tagged by the id3v2 tool (ID3v2.3 with a UTF-16 title
    // when the title is not ASCII).
    std::filesystem::path id3v2_tagged(const std::string &name, const std::filesystem::path &src,
                                       const std::string &title) {
        return cache_.once(name, [&] {
            const std::filesystem::path out = dir() / name;
            std::error_code ec;
            std::filesystem::copy_file(src, out, std::filesystem::copy_options::overwrite_existing,
                                       ec);
            const bool ok =
                !ec && run_program({"id3v2", "-2", "-t", title, out.string()}, 120).status == 0;
            return ok ? out : std::filesystem::path();
        });
    }

    std::filesystem::path write(const std::string &name, const Bytes &bytes) {
        return cache_.write(name, bytes);
    }

    static Bytes bytes(const std::filesystem::path &p) { return read_bytes(p); }

  private:
    AudioSamples() : cache_("sk-audio") {}

    std::filesystem::path make(const std::string &name, const std::vector<std::string> &argv) {
        return cache_.make(name, argv);
    }

    SampleCache cache_;
};

}  // namespace sktest
