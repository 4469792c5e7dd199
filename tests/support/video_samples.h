// Sample movies and chunked files made by real tools at test time (ffmpeg,
// ImageMagick's JPEG 2000 writer, cwebp), once per test program, in a
// private folder; a tool that fails leaves an empty path. The files no
// Debian tool writes (RIFX, After Effects heads, R3D clips, OpenDML
// extensions, "drms" entries) are made from them by the helpers below.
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

inline uint32_t get_be32(const Bytes &b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
inline void set_be32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
inline void set_le32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
inline Bytes text_bytes(const std::string &s) {
    return Bytes(s.begin(), s.end());
}
// An atom: size, type, body.
inline Bytes atom(const char type[4], const Bytes &body) {
    Bytes a(8, 0);
    set_be32(a, 0, uint32_t(body.size() + 8));
    std::memcpy(a.data() + 4, type, 4);
    a.insert(a.end(), body.begin(), body.end());
    return a;
}
// A RIFF/RIFX chunk (padded to even).
inline Bytes chunk(const char id[4], const Bytes &body, bool big_endian = false) {
    Bytes c(8, 0);
    std::memcpy(c.data(), id, 4);
    if (big_endian)
        set_be32(c, 4, uint32_t(body.size()));
    else
        set_le32(c, 4, uint32_t(body.size()));
    c.insert(c.end(), body.begin(), body.end());
    if (body.size() & 1) c.push_back(0);
    return c;
}
inline Bytes riff_file(const char magic[4], const char form[4], const std::vector<Bytes> &chunks,
                       bool big_endian = false) {
    Bytes out(12, 0);
    std::memcpy(out.data(), magic, 4);
    std::memcpy(out.data() + 8, form, 4);
    for (const Bytes &c : chunks) out.insert(out.end(), c.begin(), c.end());
    if (big_endian)
        set_be32(out, 4, uint32_t(out.size() - 8));
    else
        set_le32(out, 4, uint32_t(out.size() - 8));
    return out;
}
// An R3D clip: a 512-byte "RED1" header atom carrying the clip name at 67,
// atoms of the sizes given, and the "REOB" atom.
inline Bytes r3d_clip(const std::string &name, const std::vector<uint32_t> &sizes) {
    Bytes out(512, 0x11);
    set_be32(out, 0, 512);
    std::memcpy(out.data() + 4, "RED1", 4);
    std::memset(out.data() + 67, 0, 257);
    std::memcpy(out.data() + 67, name.data(), name.size());
    for (uint32_t s : sizes) {
        Bytes a(s, 0x22);
        set_be32(a, 0, s);
        std::memcpy(a.data() + 4, "REDV", 4);
        out.insert(out.end(), a.begin(), a.end());
        if (s & 1) out.push_back(0);
    }
    Bytes end(16, 0);
    set_be32(end, 0, 16);
    std::memcpy(end.data() + 4, "REOB", 4);
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

class VideoSamples {
  public:
    static VideoSamples &get() {
        static VideoSamples samples;
        return samples;
    }

    const std::filesystem::path &dir() const { return cache_.dir(); }

    // A one-second movie (MPEG-4 video, AAC audio) by ffmpeg in that format,
    // with the extra options (-brand, -movflags, -metadata ...).
    std::filesystem::path movie(const std::string &name, const std::string &format,
                                const std::vector<std::string> &options = {}) {
        std::vector<std::string> argv = {
            "ffmpeg", "-loglevel", "error", "-y",
            "-f",     "lavfi",     "-i",    "testsrc=duration=1:size=64x48:rate=5",
            "-f",     "lavfi",     "-i",    "sine=duration=1",
            "-c:v",   "mpeg4",     "-c:a",  "aac"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-f", format, "@OUT"});
        return make(name, argv);
    }
    // AAC audio only, in an iPod MP4 (M4A unless -brand says otherwise).
    std::filesystem::path aac(const std::string &name, const std::vector<std::string> &options) {
        std::vector<std::string> argv = {"ffmpeg", "-loglevel", "error",           "-y",   "-f",
                                         "lavfi",  "-i",        "sine=duration=1", "-c:a", "aac"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-f", "ipod", "@OUT"});
        return make(name, argv);
    }
    std::filesystem::path avi(const std::string &name) {
        return make(name,
                    {"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc=duration=1:size=64x48:rate=5", "-f", "lavfi", "-i", "sine=duration=1",
                     "-c:v", "mpeg4", "-c:a", "pcm_s16le", "-f", "avi", "@OUT"});
    }
    std::filesystem::path mxf(const std::string &name) {
        return make(name, {"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                           "testsrc=duration=1:size=64x48:rate=25", "-c:v", "mpeg2video", "-f",
                           "mxf", "@OUT"});
    }
    std::filesystem::path jp2(const std::string &name) {
        return make(name, {"convert", "-size", "64x48", "plasma:", "@OUT"});
    }
    std::filesystem::path webp(const std::string &name) {
        const std::filesystem::path png =
            make("webp-src.png", {"convert", "-size", "64x48", "gradient:", "@OUT"});
        if (png.empty()) return {};
        return make(name, {"cwebp", "-quiet", png.string(), "-o", "@OUT"});
    }

    std::filesystem::path write(const std::string &name, const Bytes &bytes) {
        return cache_.write(name, bytes);
    }
    static Bytes bytes(const std::filesystem::path &p) { return read_bytes(p); }

  private:
    VideoSamples() : cache_("sk-video") {}

    std::filesystem::path make(const std::string &name, const std::vector<std::string> &argv) {
        return cache_.make(name, argv);
    }

    SampleCache cache_;
};

// The first atom of that type along path (e.g. {"moov", "trak", "mdia",
// "minf", "stbl", "stsd"}), looking inside each level's body (past the
// entry count of "stsd"): its offset, or SIZE_MAX.
inline size_t find_atom_path(const Bytes &b, const std::vector<std::string> &path) {
    size_t from = 0, to = b.size(), found = SIZE_MAX;
    for (const std::string &type : path) {
        found = SIZE_MAX;
        for (size_t p = from; p + 8 <= to;) {
            const uint32_t s = get_be32(b, p);
            if (s < 8 || p + s > to) break;
            if (std::memcmp(b.data() + p + 4, type.data(), 4) == 0) {
                found = p;
                break;
            }
            p += s;
        }
        if (found == SIZE_MAX) return SIZE_MAX;
        from = found + 8 + (type == "stsd" ? 8 : 0);
        to = found + get_be32(b, found);
    }
    return found;
}

// An M4A whose first audio sample entry is a protected "drms" one.
inline Bytes with_drms_entry(Bytes m4a) {
    const size_t stsd = find_atom_path(m4a, {"moov", "trak", "mdia", "minf", "stbl", "stsd"});
    if (stsd == SIZE_MAX) return {};
    std::memcpy(m4a.data() + stsd + 16 + 4, "drms", 4);
    return m4a;
}

}  // namespace sktest
