#include "engine/filemodules/builtin/audio_parse.h"

#include "engine/foundation/log/log.h"
#include "engine/foundation/misc/strutil.h"
#include "engine/foundation/textconv/charset.h"
#include "engine/foundation/textconv/utf16.h"

#include <algorithm>
#include <cstring>

namespace {

// kbit/s by [MPEG-1 ? 0 : 1][layer index 0 = I .. 2 = III][bitrate index].
constexpr int16_t kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
// By version bits (0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1) and sampling index.
constexpr int32_t kRates[4][3] = {
    {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

constexpr int32_t kDeepest = 2048;  // bytes searched for a tag after the last frame
constexpr int32_t kTitleText = 251;

uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint32_t synchsafe(const uint8_t *p) {
    return uint32_t(p[0] & 0x7F) << 21 | uint32_t(p[1] & 0x7F) << 14 | uint32_t(p[2] & 0x7F) << 7 |
           (p[3] & 0x7F);
}

void with_extension(char *title, int32_t size, const char *text) {
    // ".mp3" always fits: the text is cut first.
    const int32_t room = size - 5;
    if (room <= 0) return;
    str_ncopy(title, text, room + 1);
    std::strcat(title, ".mp3");
}

// The text of a title frame (after its encoding byte): 1 with title set.
int title_text(uint8_t encoding, const uint8_t *text, int32_t n, int32_t version, char *title,
               int32_t size) {
    char out[kAudioNameSize];
    out[0] = '\0';
    if (encoding == 0 || (encoding == 3 && version == 4)) {
        const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(text, 0, size_t(n)));
        const int32_t len = nul ? int32_t(nul - text) : n;
        if (encoding == 3) {
            // UTF-8 already; the name cleaning mends what is not.
            std::memcpy(out, text, size_t(len));
            out[len] = '\0';
        } else if (latin1_to_utf8(text, size_t(len), out, sizeof out) != 0) {
            return 0;
        }
    } else if ((encoding == 1 && n > 3) || (encoding == 2 && version == 4 && n > 1)) {
        int big = encoding == 2;
        if (encoding == 1 && text[0] == 0xFE && text[1] == 0xFF) {
            big = 1;
            text += 2;
            n -= 2;
        } else if (encoding == 1 && text[0] == 0xFF && text[1] == 0xFE) {
            text += 2;
            n -= 2;
        }
        int32_t units = n / 2;
        for (int32_t i = 0; i < units; ++i)
            if (text[2 * i] == 0 && text[2 * i + 1] == 0) units = i;
        if (utf16_to_utf8(text, units, out, 255, big) != 0) return 0;
    } else {
        return 0;
    }
    if (!out[0]) return 0;
    with_extension(title, size, out);
    return 1;
}

// The ID3v2 tag at start: 0 with *end just past it (and the title when a
// title frame has one), kAudioNotFound, or a read error.
int read_id3v2(const FmReader *r, int64_t start, int64_t limit, Mp3Walk *w, int64_t *end) {
    const uint8_t *p = nullptr;
    int e = fmr_get(r, start, 10, &p);
    if (e != 0) return e;
    if (!mp3_id3v2_header(p, 10)) return kAudioNotFound;
    const int32_t version = p[3];
    const uint8_t flags = p[5];
    int64_t tag_end = start + 10 + synchsafe(p + 6);
    if (version == 4 && (flags & 0x10)) tag_end += 10;  // a footer follows
    if (tag_end > limit) return kAudioNotFound;
    if (version < 2 || version > 4) return kAudioNotFound;
    const int32_t header = version == 2 ? 6 : 10;
    int64_t pos = start + 10;
    if (version >= 3 && (flags & 0x40)) {
        // An extended header: its size counts itself in version 4, not in 3.
        if ((e = fmr_get(r, pos, 4, &p)) != 0) return e;
        pos += version == 4 ? synchsafe(p) : int64_t(be32(p)) + 4;
    }
    while (pos + header <= tag_end) {
        if ((e = fmr_get(r, pos, header, &p)) != 0) return e;
        if (p[0] == 0) break;  // padding
        const int64_t size = version == 2   ? int64_t(p[3]) << 16 | p[4] << 8 | p[5]
                             : version == 3 ? int64_t(be32(p + 4))
                                            : int64_t(synchsafe(p + 4));
        if (size < 1 || pos + header + size > tag_end) return kAudioNotFound;
        const bool is_title =
            version == 2 ? std::memcmp(p, "TT2", 3) == 0 : std::memcmp(p, "TIT2", 4) == 0;
        if (is_title) {
            const int32_t n = int32_t(std::min<int64_t>(size - 1, kTitleText));
            const uint8_t *t = nullptr;
            if ((e = fmr_get(r, pos + header, n + 1, &t)) != 0) return e;
            w->has_title = title_text(t[0], t + 1, n, version, w->title, sizeof w->title);
            break;
        }
        pos += header + size;
    }
    *end = tag_end;
    return 0;
}

// "TAG" at pos: the ID3v1 check, with w->end past the tag on success.
bool end_tag(const FmReader *r, int64_t pos, int64_t limit, Mp3Walk *w) {
    const uint8_t *p = nullptr;
    const int32_t n = fmr_get_some(r, pos, kDeepest, &p);
    if (n < 128) return false;
    int32_t length = 0;
    if (!mp3_id3v1(p, n, &length, w->title, sizeof w->title) || pos + length > limit) return false;
    if (!w->has_title && w->title[0]) w->has_title = 1;
    w->tag_length = length;
    w->end = pos + length;
    return true;
}

}  // namespace

bool mp3_frame_tail_valid(uint8_t b1, uint8_t b2) {
    return (b1 & 0xE0) == 0xE0 && ((b1 >> 1) & 3) != 0 && ((b1 >> 3) & 3) != 1 && (b2 >> 4) != 15 &&
           ((b2 >> 2) & 3) != 3;
}

bool mp3_frame_valid(const uint8_t *b) {
    return b[0] == 0xFF && mp3_frame_tail_valid(b[1], b[2]);
}

Mp3Frame mp3_frame(const uint8_t *b) {
    if (!mp3_frame_valid(b)) return Mp3Frame{};
    const int version = (b[1] >> 3) & 3;
    const int layer = 3 - ((b[1] >> 1) & 3);  // 0 = Layer I
    const int padding = (b[2] >> 1) & 1;
    Mp3Frame f{};
    f.rate = kRates[version][(b[2] >> 2) & 3];
    f.bitrate = kBitrates[version == 3 ? 0 : 1][layer][b[2] >> 4];
    f.samples = layer == 0 ? 384 : (layer == 1 || version == 3) ? 1152 : 576;
    if (f.rate == 0) return Mp3Frame{};
    const int64_t bits = int64_t(f.bitrate) * 1000;
    f.length = layer == 0 ? int32_t((12 * bits / f.rate + padding) * 4)
                          : int32_t(f.samples / 8 * bits / f.rate + padding);
    if (f.bitrate == 0) f.length = 0;
    return f;
}

bool mp3_id3v2_header(const uint8_t *b, int64_t length) {
    return length >= 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3' && b[3] != 0xFF &&
           b[4] != 0xFF && b[6] < 0x80 && b[7] < 0x80 && b[8] < 0x80 && b[9] < 0x80;
}

uint32_t mp3_head_score(const uint8_t *head, int64_t length) {
    if (!head || length < 4) return 0;
    if (mp3_frame_valid(head)) {
        const int64_t n = mp3_frame(head).length;
        if (n == 0) return 0;
        if (n + 3 < length && !mp3_frame_valid(head + n)) return 0;
        return kMp3FrameScore;
    }
    return mp3_id3v2_header(head, length) ? kMp3Id3Score : 0;
}

void mp3_start_bytes(int position, uint8_t *flags) {
    for (int v = 0; v < 256; ++v) {
        if (position == 0) flags[v] = v == 'I' || v == 0xFF;
        if (position == 1) flags[v] = v == 'D' || (v & 0xE0) == 0xE0;
        if (position == 2) flags[v] = v == '3' || ((v >> 4) != 15 && ((v >> 2) & 3) != 3);
    }
}

int mp3_id3v1(const uint8_t *tag, int64_t count, int32_t *tag_length, char *title, int32_t size) {
    char text[91];
    int32_t n = 0;
    if (count < 128 || std::memcmp(tag, "TAG", 3) != 0) return 0;
    if (tag[3] == '+') {
        if (count < 355 || std::memcmp(tag + 227, "TAG", 3) != 0) return 0;
        *tag_length = 355;
        std::memcpy(text, tag + 230, 30);
        std::memcpy(text + 30, tag + 4, 60);
        n = 90;
    } else {
        *tag_length = 128;
        std::memcpy(text, tag + 3, 30);
        n = 30;
    }
    text[n] = '\0';
    const int32_t len = int32_t(std::strlen(text));
    for (int32_t i = 0; i < len; ++i)
        if (uint8_t(text[i]) < 0x20 || uint8_t(text[i]) > 0x7E) return 0;
    int32_t end = len;
    while (end > 0 && text[end - 1] == ' ') --end;
    if (end == 0) return 0;
    text[end] = '\0';
    if (!title[0]) with_extension(title, size, text);
    return 1;
}

void mp3_debug_line(const char *step, int64_t pos) {
    log_printf("MP3: %s @ %llx", step, static_cast<unsigned long long>(pos));
}

int64_t mp3_duration(const Mp3Walk *w) {
    if (w->frames <= 0 || w->rate <= 0) return 0;
    return int64_t(w->samples) * w->frames / w->rate;
}

int mp3_walk(const FmReader *r, int64_t start, int64_t max_file_size, Mp3Walk *w, int debug) {
    *w = Mp3Walk{};
    if (debug) mp3_debug_line("mp3_parse0", start);
    w->end = w->fence = start;
    if (max_file_size <= 0) return kAudioNotFound;
    const int64_t limit = std::min(r->size, start + max_file_size);
    int64_t pos = start;
    const uint8_t *p = nullptr;
    if (fmr_get(r, start, 10, &p) == 0 && mp3_id3v2_header(p, 10)) {
        w->id3v2 = 1;
        int64_t tag_end = start;
        const int e = read_id3v2(r, start, limit, w, &tag_end);
        if (e != 0) return e;
        pos = w->end = w->fence = tag_end;
    }
    int64_t last = -1;  // start of the last whole frame
    for (;;) {
        const int e = fmr_get(r, pos, 5, &p);
        if (e != 0) return e;
        int64_t frame = -1;
        if (mp3_frame_valid(p)) {
            frame = pos;
        } else if (std::memcmp(p, "TAG", 3) == 0) {
            if (debug) mp3_debug_line("end_tag_p", pos);
            if (!end_tag(r, pos, limit, w)) return kAudioNotFound;
            if (w->frames == 0) {
                w->end = w->fence;
                return kAudioNotFound;
            }
            w->flags |= MP3_END_TAG;
            return 0;
        } else if (mp3_frame_valid(p + 1)) {
            frame = pos + 1;  // one stray byte before the frame
        } else {
            break;
        }
        const uint8_t *h = frame == pos ? p : p + 1;
        const Mp3Frame f = mp3_frame(h);
        if (f.length <= 5) return kAudioNotFound;
        const int64_t next = frame + f.length;
        if (next > r->size) return kFmrBeyondEnd;
        if (next > limit) return kAudioNotFound;
        w->rate = f.rate;
        w->samples = f.samples;
        w->frames += 1;
        w->end = w->fence = next;
        last = frame;
        pos = next;
    }
    if (w->frames < 50 || w->id3v2 || last < 0) return kAudioNotFound;
    // Something other than a frame follows: a tag a little further on still
    // proves the end. Only bytes after the last frame are searched.
    const uint8_t *q = nullptr;
    const int32_t n = fmr_get_some(r, w->fence, kDeepest, &q);
    if (n <= 0) return n < 0 ? n : kAudioNotFound;
    for (int32_t i = 0; i + 3 <= n; ++i) {
        if (q[i] != 'T' || q[i + 1] != 'A' || q[i + 2] != 'G') continue;
        int32_t length = 0;
        char title[kAudioNameSize];
        std::memcpy(title, w->title, sizeof title);
        if (mp3_id3v1(q + i, n - i, &length, title, sizeof title) &&
            w->fence + i + length <= limit) {
            std::memcpy(w->title, title, sizeof title);
            if (!w->has_title && w->title[0]) w->has_title = 1;
            w->tag_length = length;
            w->end = w->fence + i + length;
            w->flags |= MP3_END_TAG;
            return 0;
        }
        break;
    }
    return kAudioNotFound;
}
