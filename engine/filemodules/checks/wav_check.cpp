// WAV (integer PCM): the data chunk's audio is followed sector by sector.
// A sector, or a sector-aligned 4 KiB run, whose mean absolute difference of
// neighbour samples in any one channel jumps more than tenfold above that
// channel's audio before it (never
// judged against less than a quiet floor, so that music starting after
// silence is not taken for noise), a sector of exact zeros cut in abruptly
// on sounding audio, or a sector that begins with another file's signature,
// marks the file damaged at that sector. Each channel keeps its own
// statistic, so that a loud channel does not hide noise in a quiet one.
// Other encodings keep the walk's measure.
#include "engine/filemodules/checks/span_checks.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int64_t kSector = 512;
constexpr int kRunSectors = 8;          // 4 KiB
constexpr double kJump = 10.0;          // the order of magnitude
constexpr double kQuietFloor = 1024.0;  // in 16-bit steps
constexpr double kSoundingLevel = 64.0;
constexpr int kHistorySectors = 64;  // the audio before a run: 32 KiB
constexpr int kStatChannels = 8;     // channels of their own; more share these

uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}

// Signatures that begin other files and are unlikely in PCM audio.
bool file_signature(const uint8_t *s) {
    static const struct {
        const char *bytes;
        int n;
    } kSigs[] = {
        {"RIFF", 4},          {"ID3\x03", 4},       {"ID3\x04", 4},      {"\xFF\xD8\xFF", 3},
        {"\x89PNG\r\n", 6},   {"GIF89a", 6},        {"GIF87a", 6},       {"SQLite format 3", 15},
        {"PK\x03\x04", 4},    {"%PDF-", 5},         {"OggS\0", 5},       {"fLaC", 4},
        {"\xD0\xCF\x11\xE0", 4}, {"<!DOCTYPE", 9},  {"<html", 5},        {"FORM", 4},
    };
    for (const auto &sig : kSigs)
        if (std::memcmp(s, sig.bytes, size_t(sig.n)) == 0) return true;
    return std::memcmp(s + 4, "ftyp", 4) == 0 && s[0] == 0 && s[1] == 0;
}

struct Format {
    int channels = 0;
    int bytes = 0;  // per sample
    int block = 0;
    bool pcm = false;
};

// The statistics of one sector of audio: per channel the sum of
// |s[i] - s[i-channels]| on the 16-bit scale and how many differences it
// holds; whether every byte is zero.
struct SectorStat {
    int64_t sum[kStatChannels] = {};
    int64_t count[kStatChannels] = {};
    bool zero = true;
    int32_t last_sound = 0;  // |sample| of the last sample that is not 0
};

class Follower {
  public:
    explicit Follower(const Format &f) : f_(f) {}

    // Bytes of the data chunk in order; one sector's statistics at a time.
    void add(const uint8_t *p, int32_t n, SectorStat *s) {
        int32_t i = 0;
        // 16-bit samples on their boundary: the common case, without the
        // frame assembly.
        if (f_.bytes == 2 && fill_ == 0) {
            for (; i + 1 < n; i += 2) {
                const int32_t v = int16_t(uint16_t(p[i] | p[i + 1] << 8));
                take(v, s);
                if (v != 0) s->zero = false;
            }
        }
        for (; i < n; ++i) {
            if (p[i]) s->zero = false;
            frame_[fill_++] = p[i];
            if (fill_ < f_.bytes) continue;
            fill_ = 0;
            take(sample(), s);
        }
    }

  private:
    void take(int32_t v, SectorStat *s) {
        const int ch = channel_;
        if (have_[ch]) {
            const int32_t d = v - prev_[ch];
            s->sum[ch % kStatChannels] += d < 0 ? -d : d;
            s->count[ch % kStatChannels] += 1;
        }
        prev_[ch] = v;
        have_[ch] = true;
        if (v != 0) s->last_sound = v < 0 ? -v : v;
        channel_ = channel_ + 1 == f_.channels ? 0 : channel_ + 1;
    }
    int32_t sample() const {
        switch (f_.bytes) {
        case 1:
            return (int32_t(frame_[0]) - 128) << 8;
        case 2:
            return int16_t(le16(frame_));
        case 3:
            return int16_t(le16(frame_ + 1));
        default:
            return int16_t(le16(frame_ + 2));
        }
    }
    Format f_;
    uint8_t frame_[4]{};
    int fill_ = 0;
    int channel_ = 0;
    int32_t prev_[64]{};
    bool have_[64]{};
};

constexpr int kRing = kHistorySectors + kRunSectors;

// The mean absolute difference of channel ch (-1: all channels) over n
// sectors from sector index first of the ring.
double mad(const SectorStat *ring, int64_t first, int64_t n, int ch) {
    int64_t sum = 0;
    int64_t count = 0;
    for (int64_t i = first; i < first + n; ++i) {
        const SectorStat &s = ring[i % kRing];
        for (int c = ch < 0 ? 0 : ch; c < (ch < 0 ? kStatChannels : ch + 1); ++c) {
            sum += s.sum[c];
            count += s.count[c];
        }
    }
    return count > 0 ? double(sum) / double(count) : 0;
}

}  // namespace

SpanCheck wav_check(const FmReader *r, int64_t start, int64_t end, int64_t limit) {
    if (!r || start < 0 || end <= start) return span_check_unchecked("no data");
    const uint8_t *p = nullptr;
    if (fmr_get(r, start, 12, &p) != 0) return span_check_unchecked("unreadable");
    if (std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0)
        return span_check_damaged(start, "no RIFF WAVE header");
    Format f;
    int64_t data = -1, data_end = -1;
    for (int64_t pos = start + 12; pos + 8 <= end;) {
        if (fmr_get(r, pos, 8, &p) != 0) return span_check_unchecked("unreadable");
        const int64_t size = le32(p + 4);
        if (std::memcmp(p, "fmt ", 4) == 0 && size >= 16) {
            if (fmr_get(r, pos + 8, 16, &p) != 0) return span_check_unchecked("unreadable");
            uint16_t tag = le16(p);
            f.channels = le16(p + 2);
            f.block = le16(p + 12);
            const int bits = le16(p + 14);
            if (tag == 0xFFFE && size >= 40) {
                const uint8_t *x = nullptr;
                if (fmr_get(r, pos + 8 + 24, 2, &x) != 0) return span_check_unchecked("unreadable");
                tag = le16(x);
            }
            f.bytes = (bits + 7) / 8;
            f.pcm = tag == 1 && f.channels > 0 && f.channels <= 64 && f.bytes >= 1 &&
                    f.bytes <= 4 && f.block == f.channels * f.bytes;
        } else if (std::memcmp(p, "data", 4) == 0) {
            data = pos + 8;
            data_end = data + size < end ? data + size : end;
            break;
        }
        pos += 8 + size + (size & 1);
    }
    // Only integer PCM has statistics to follow.
    if (!f.pcm || data < 0) return span_check_good();
    const int64_t stop = limit < data_end ? limit : data_end;
    Follower follow(f);
    // Statistics of the sectors of the medium from data's sector on: a ring
    // of the history and the run being judged.
    SectorStat ring[kRing];
    int64_t sector = data / kSector * kSector;
    int64_t n_sectors = 0;
    for (int64_t pos = data; pos < stop;) {
        const int64_t sector_end = sector + kSector < stop ? sector + kSector : stop;
        SectorStat &s = ring[n_sectors % kRing];
        s = SectorStat{};
        const bool whole_sector = pos == sector && sector_end == sector + kSector;
        if (whole_sector && n_sectors > 0) {
            if (fmr_get(r, pos, 16, &p) != 0) return span_check_unchecked("unreadable");
            if (file_signature(p)) return span_check_damaged(pos, "another file's start");
        }
        while (pos < sector_end) {
            const int32_t n = fmr_get_some(r, pos, int32_t(sector_end - pos), &p);
            if (n <= 0) return span_check_unchecked("unreadable");
            follow.add(p, n, &s);
            pos += n;
        }
        if (!whole_sector) s.zero = false;
        n_sectors += 1;
        sector += kSector;
        // The newest sector, then the run of the last kRunSectors sectors,
        // against the history before them (up to kHistorySectors, at least
        // a run's worth): a gap can be a single sector.
        const int64_t base = data / kSector * kSector;
        const int64_t newest = n_sectors - 1;
        const int64_t history = newest - kRunSectors < kHistorySectors
                                    ? newest - kRunSectors
                                    : int64_t(kHistorySectors);
        if (history < kRunSectors) continue;
        const int channels = f.channels < kStatChannels ? f.channels : kStatChannels;
        for (int ch = 0; ch < channels; ++ch) {
            const double recent = mad(ring, newest - history, history, ch);
            const double one_bar = kJump * (recent > kQuietFloor ? recent : kQuietFloor);
            if (mad(ring, newest, 1, ch) > one_bar)
                return span_check_damaged(base + newest * kSector,
                                          "audio statistics break (noise)");
        }
        const int64_t first_run = n_sectors - kRunSectors;
        int64_t broken = -1;  // the run's first sector found broken in a channel
        for (int ch = 0; ch < channels; ++ch) {
            const double level = mad(ring, first_run - history, history, ch);
            const double bar = kJump * (level > kQuietFloor ? level : kQuietFloor);
            if (mad(ring, first_run, kRunSectors, ch) <= bar) continue;
            int64_t k = first_run;
            while (k + 1 < n_sectors && mad(ring, k, 1, ch) <= bar) ++k;
            if (broken < 0 || k < broken) broken = k;
        }
        if (broken >= 0)
            return span_check_damaged(base + broken * kSector, "audio statistics break (noise)");
        // A whole sector of zeros right after sounding audio that stops
        // dead (its last sample far from 0), not a fade to silence.
        const SectorStat &now = ring[newest % kRing];
        const SectorStat &last = ring[(newest - 1) % kRing];
        if (now.zero && !last.zero && last.last_sound > 8 * kSoundingLevel &&
            mad(ring, newest - kRunSectors, kRunSectors, -1) > kSoundingLevel)
            return span_check_damaged(base + newest * kSector, "audio statistics break (zeros)");
    }
    if (stop < data_end) return span_check_unchecked("checked up to the size limit");
    return span_check_good();
}
