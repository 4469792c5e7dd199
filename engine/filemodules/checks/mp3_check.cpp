// MP3: from the leading ID3v2 tag (if any), frame headers in sequence up to
// the end, where only an ID3v1 tag may follow the last frame. A stray byte,
// a frame of another stream's kind (version, layer or rate changes), or a
// second stream's first frame (its Xing, Info or VBRI header) inside the
// found length makes the file damaged there.
#include "engine/filemodules/checks/span_checks.h"

#include "engine/filemodules/builtin/audio_parse.h"

#include <cstring>
#include <initializer_list>

namespace {

// A VBR or encoder header of a stream's first frame.
bool stream_header_frame(const uint8_t *f, int32_t n) {
    for (int32_t at : {13, 21, 36}) {
        if (at + 4 > n) break;
        const uint8_t *t = f + at;
        if (std::memcmp(t, "Xing", 4) == 0 || std::memcmp(t, "Info", 4) == 0 ||
            std::memcmp(t, "VBRI", 4) == 0)
            return true;
    }
    return false;
}

// The tag bytes at the end of a file (ID3v1, with a TAG+ block before it):
// its length, or 0.
int64_t end_tag_length(const FmReader *r, int64_t pos, int64_t end) {
    const uint8_t *p = nullptr;
    if (end - pos == 128 && fmr_get(r, pos, 3, &p) == 0 && std::memcmp(p, "TAG", 3) == 0)
        return 128;
    if (end - pos == 355 && fmr_get(r, pos, 4, &p) == 0 && std::memcmp(p, "TAG+", 4) == 0 &&
        fmr_get(r, pos + 227, 3, &p) == 0 && std::memcmp(p, "TAG", 3) == 0)
        return 355;
    return 0;
}

}  // namespace

SpanCheck mp3_check(const FmReader *r, int64_t start, int64_t end, int64_t limit) {
    if (!r || start < 0 || end <= start) return span_check_unchecked("no data");
    const int64_t stop = limit < end ? limit : end;
    const uint8_t *p = nullptr;
    int64_t pos = start;
    if (fmr_get(r, pos, 10, &p) != 0) return span_check_unchecked("unreadable");
    if (mp3_id3v2_header(p, 10)) {
        const int64_t size =
            int64_t(p[6] & 0x7F) << 21 | int64_t(p[7] & 0x7F) << 14 | int64_t(p[8] & 0x7F) << 7 |
            int64_t(p[9] & 0x7F);
        pos += 10 + size + ((p[5] & 0x10) ? 10 : 0);
    }
    int64_t frames = 0;
    int32_t rate = 0, samples = 0;
    uint8_t kind = 0;  // version and layer bits of the first frame
    while (pos < end) {
        if (pos >= stop) return span_check_unchecked("checked up to the size limit");
        if (const int64_t tag = end_tag_length(r, pos, end); tag > 0 && frames > 0)
            return stop < end ? span_check_unchecked("checked up to the size limit")
                              : span_check_good();
        const int32_t n = fmr_get_some(r, pos, 48, &p);
        if (n < 0) return span_check_unchecked("unreadable");
        if (n < 4 || !mp3_frame_valid(p)) return span_check_damaged(pos, "not an MPEG audio frame");
        const Mp3Frame f = mp3_frame(p);
        if (f.length <= 4) return span_check_damaged(pos, "free-format or empty frame");
        if (frames == 0) {
            rate = f.rate;
            samples = f.samples;
            kind = p[1] & 0x1E;
        } else if (f.rate != rate || f.samples != samples || (p[1] & 0x1E) != kind) {
            return span_check_damaged(pos, "a frame of another stream");
        } else if (stream_header_frame(p, n)) {
            return span_check_damaged(pos, "another stream's first frame");
        }
        if (f.length > end - pos) return span_check_damaged(pos, "last frame cut");
        pos += f.length;
        frames += 1;
    }
    if (frames == 0) return span_check_damaged(start, "no frames");
    if (stop < end) return span_check_unchecked("checked up to the size limit");
    return span_check_good();
}
