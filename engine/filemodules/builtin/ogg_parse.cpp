#include "engine/filemodules/builtin/audio_parse.h"

#include "engine/foundation/textconv/charset.h"

#include <strings.h>
#include <cstring>

namespace {

uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr int32_t kHeader = 27;
constexpr uint8_t kBeginning = 2, kEnd = 4;
constexpr int64_t kFenceStep = 4;

bool page_header(const uint8_t *p) {
    return std::memcmp(p, "OggS", 4) == 0 && p[4] == 0 && p[5] <= 7;
}

}  // namespace

uint32_t ogg_head_score(const uint8_t *head, int64_t length) {
    if (!head || length < kHeader || !page_header(head) || !(head[5] & kBeginning)) return 0;
    return kOggScore;
}

void ogg_start_bytes(int position, uint8_t *flags) {
    if (position < 0 || position > 3) return;
    for (int v = 0; v < 256; ++v) flags[v] = v == "OggS"[position];
}

int ogg_comment_title(const uint8_t *body, int32_t length, char *title, int32_t size) {
    if (size < 6 || length <= 11 || body[0] != 3 || std::memcmp(body + 1, "vorbis", 6) != 0)
        return 0;
    const int64_t vendor = le32(body + 7);
    if (vendor == 0 || vendor + 15 >= length) return 0;
    const int64_t count = le32(body + vendor + 11);
    int found = 0;
    int64_t at = vendor + 15;
    for (int64_t i = 0; i < count && at + 4 <= length; ++i) {
        const int64_t n = le32(body + at);
        if (n == 0) {
            at += 4;
            continue;
        }
        if (at + 4 + n >= length) break;
        const uint8_t *text = body + at + 4;
        at += 4 + n;
        const void *eq = std::memchr(text, '=', size_t(n));
        if (!eq) continue;
        const int64_t key = static_cast<const uint8_t *>(eq) - text;
        if (key != 5 || strncasecmp(reinterpret_cast<const char *>(text), "title", 5) != 0)
            continue;
        const uint8_t *value = text + key + 1;
        const uint8_t *stop =
            static_cast<const uint8_t *>(std::memchr(value, '=', size_t(n - key - 1)));
        const int64_t v = stop ? stop - value : n - key - 1;
        if (v <= 0) continue;
        // Room for ".ogg" after at most size - 5 bytes of title.
        char text8[kAudioNameSize * 3];
        const int64_t take = v < kAudioNameSize ? v : kAudioNameSize - 1;
        if (latin1_to_utf8(value, size_t(take), text8, sizeof text8) != 0) {
            std::memcpy(text8, value, size_t(take));
            text8[take] = '\0';
        }
        text8[size - 5 > 0 ? size - 5 : 0] = '\0';
        // A cut in the middle of a UTF-8 sequence is mended by the name cleaning.
        std::strcpy(title, text8);
        std::strcat(title, ".ogg");
        found = 1;
    }
    return found;
}

int ogg_walk(const FmReader *r, int64_t start, int64_t bound, int64_t limit, OggWalk *w) {
    *w = OggWalk{};
    w->end = start;
    w->fence = start;
    if (limit > r->size) limit = r->size;
    int64_t pos = start;
    int64_t index = 0;
    while (pos < limit) {
        const uint8_t *p = nullptr;
        const int32_t got = fmr_get_some(r, pos, kHeader + 255, &p);
        if (got < kHeader || !page_header(p) || got < kHeader + p[26]) break;
        const uint8_t kind = p[5];
        const int32_t segments = p[26];
        int64_t body = 0;
        for (int32_t i = 0; i < segments; ++i) body += p[kHeader + i];
        pos += kHeader + segments + body;
        if ((kind & kBeginning) && index > 0) break;  // a second logical stream
        if (!(kind & kBeginning) && (kind & kEnd)) {
            // An end of stream up to the next recorded start: files stored
            // back to back are both kept. One past it is refused and the
            // fence stays short of that start, which keeps its file.
            if (pos > bound || pos > limit) break;
            w->fence = pos;
            w->end = pos;
            return 0;
        }
        if (!(kind & (kBeginning | kEnd)) && index == 1 && body > 0) {
            const uint8_t *b = nullptr;
            const int32_t n = fmr_get_some(r, pos - body, int32_t(body), &b);
            if (n > 0) w->has_title |= ogg_comment_title(b, n, w->title, sizeof w->title);
        }
        w->fence += kFenceStep;
        index += 1;
    }
    w->title[0] = '\0';
    w->has_title = 0;
    if (w->fence > bound) w->fence = bound;
    return kAudioNotFound;
}
