/*
 * Recognises RIFF WAVE heads and measures a file by following its chunks. wav_start_bytes marks
 * the values the first four bytes may have, and wav_head_score judges a head already in memory.
 * wav_walk repeats the head tests through a reader, then steps from chunk to chunk and accepts the
 * file only if the last one ends exactly where the header says. On the way it picks up the Pro
 * Tools subtype and the region name. No state is kept between calls; results go to the caller's
 * WavWalk.
 */
#include "engine/filemodules/builtin/audio_parse.h"

#include <cstdio>
#include <cstring>

namespace {

uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr int64_t kRegnTextAt = 60;  // in the chunk's data: a length byte, then the name
constexpr int64_t kBextOriginatorAt = 256;

bool is_wave(const uint8_t *head, int64_t length) {
    return length >= 12 && std::memcmp(head, "RIFF", 4) == 0 &&
           std::memcmp(head + 8, "WAVE", 4) == 0;
}

// The region name of a "regn" chunk's data: '/' becomes ':', any byte
// outside printable ASCII gives no name.
bool region_name(const uint8_t *text, int32_t length, char *out, int32_t size) {
    // The 5 extra bytes are ".wav" and its NUL.
    if (length <= 0 || length + 5 > size) return false;
    for (int32_t i = 0; i < length; ++i) {
        const uint8_t c = text[i];
        if (c < 0x20 || c >= 0x7F) return false;
        out[i] = c == '/' ? ':' : char(c);
    }
    std::memcpy(out + length, ".wav", 5);
    return true;
}

}  // namespace

uint32_t wav_head_score(const uint8_t *head, int64_t length, int64_t max_file_size) {
    if (!head || !is_wave(head, length)) return kWavRefused;
    // The size field leaves out the 8 bytes before its count begins: 36 means a 44-byte file. The
    // 64-bit sum cannot wrap, even for 0xFFFFFFFF.
    const int64_t total = int64_t(le32(head + 4)) + 8;
    if (max_file_size != 0 && max_file_size < total) return kWavRefused;
    return kWavScore;
}

void wav_start_bytes(int position, uint8_t *flags) {
    if (position < 0 || position > 3) return;
    for (int v = 0; v < 256; ++v) flags[v] = v == "RIFF"[position];
}

int wav_walk(const FmReader *r, int64_t start, int64_t max_file_size, WavWalk *w) {
    *w = WavWalk{};
    w->end = start;
    const uint8_t *p = nullptr;
    int e = fmr_get(r, start, 12, &p);
    if (e != 0) return e;
    if (!is_wave(p, 12)) return kAudioNotFound;
    const int64_t total = int64_t(le32(p + 4)) + 8;
    if (max_file_size != 0 && max_file_size < total) return kAudioNotFound;
    const int64_t end = start + total;
    if (end > r->size) return kAudioNotFound;
    int64_t pos = start + 12;
    // A header size of 4 puts end at pos and passes with no chunks; a smaller one puts end before
    // pos, skips the loop and fails the final test.
    while (pos < end) {
        if ((e = fmr_get(r, pos, 8, &p)) != 0) return e;
        const int64_t size = le32(p + 4);
        char id[4];
        std::memcpy(id, p, 4);
        if (std::memcmp(id, "bext", 4) == 0 && size >= kBextOriginatorAt + 32) {
            if ((e = fmr_get(r, pos + 8 + kBextOriginatorAt, 32, &p)) != 0) return e;
            if (std::memcmp(p, "Pro Tools", 9) == 0) w->subtype = WAV_PRO_TOOLS;
        } else if (std::memcmp(id, "regn", 4) == 0 && size > kRegnTextAt) {
            // The name must lie inside the chunk.
            const int32_t room = int32_t(size - kRegnTextAt > 256 ? 256 : size - kRegnTextAt);
            if ((e = fmr_get(r, pos + 8 + kRegnTextAt, room, &p)) != 0) return e;
            const int32_t n = p[0];
            // A local buffer, because region_name may have written part of a name when it meets a
            // bad byte; w->name then stays empty.
            char name[kAudioNameSize];
            if (n + 1 <= room && region_name(p + 1, n, name, sizeof name)) {
                std::memcpy(w->name, name, sizeof name);
                w->has_name = 1;
            }
        }
        // Chunks are padded to even offsets.
        const int64_t next = pos + 8 + size + (size & 1);
        if (next > end) return kAudioNotFound;
        pos = next;
    }
    if (pos != end) return kAudioNotFound;
    w->end = end;
    return 0;
}
