// The MTS packet walk and the DV block walk.
#include "engine/filemodules/builtin/stream_video_cursor.h"
#include "engine/filemodules/builtin/stream_video_parse.h"
#include "engine/foundation/misc/byteorder.h"

#include <initializer_list>

namespace {

// The low 30 bits of the leading stamp must not be all zero, and the transport sync byte 0x47 must
// follow it. The top two bits are ignored.
bool mts_packet_good(const uint8_t *p) {
    return (get_u32_be(p) & 0x3FFFFFFF) != 0 && p[4] == 0x47;
}

}  // namespace

uint32_t mts_signature(const uint8_t *b, int64_t length) {
    if (!b || length < kMtsSignatureBytes) return kMtsRefused;
    // Packets 0, 1 and 3. The last byte looked at is 580, inside the 584 required above.
    for (const int at : {0, 192, 576})
        if (!mts_packet_good(b + at)) return kMtsRefused;
    return kMtsScore;
}

// Only offset 4 is constrained, because the four stamp bytes before it vary. Other positions leave
// the table as it was.
void mts_start_bytes(int position, uint8_t *flags) {
    if (position != 4) return;
    for (int v = 0; v < 256; ++v) flags[v] = v == 0x47;
}

int mts_walk(const FmReader *r, int64_t start, int64_t limit, MtsWalk *w) {
    *w = MtsWalk{start, start, 0};
    if (start >= limit) return kVideoNotFound;
    int64_t pos = start;
    while (pos < limit) {
        const uint8_t *p = nullptr;
        // The medium's end stops the walk like a bad packet.
        if (pos + kMtsPacket > r->size) break;
        // Running out of data ends the walk normally, but any other failure is returned at once,
        // with w->end still at start.
        const int rc = fmr_get(r, pos, kMtsPacket, &p);
        if (rc == kFmrBeyondEnd) break;
        if (rc != 0) return rc;
        if (!mts_packet_good(p)) break;
        w->packets += 1;
        w->last_good = pos;
        pos += kMtsPacket;
    }
    w->end = pos;
    // At least 100 packets (19200 bytes) are needed, and the walk must have stopped below the
    // limit: a stream still good on reaching it gives kVideoNotFound.
    return w->packets >= kMtsMinPackets && pos < limit ? 0 : kVideoNotFound;
}

// ---- DV ----

int dv_signature_total(const uint8_t *b, int64_t length) {
    if (!b || length < kDvSignatureBytes) return -92;
    int total = 0;
    total += b[0] >= 0x10 && b[0] <= 0x1F && b[1] == 0x07 && b[2] == 0x00 ? 20 : -20;
    total += b[76] == 0xFF && b[77] == 0xFF && b[78] == 0xFF && b[79] == 0xFF ? 32 : -32;
    total += (b[80] | 0x0F) == 0x3F && b[81] == 0x07 && b[82] == 0x00 ? 20 : -20;
    total += (b[240] | 0x0F) == 0x5F && b[241] == 0x07 && b[242] == 0x00 ? 20 : -20;
    return total;
}

void dv_start_bytes(int position, uint8_t *flags) {
    if (position != 1 && position != 2) return;
    for (int v = 0; v < 256; ++v) flags[v] = v == (position == 1 ? 0x07 : 0x00);
}

namespace {

// The values are the top three bits of a block's first byte, which dv_walk takes with a shift by
// 5.
enum : int { kHeader = 0, kSubcode = 1, kVaux = 2, kAudio = 3, kVideo = 4 };
constexpr int kTolerance = 1;

struct TimeCode {
    int valid;
    int frames, seconds, minutes, hours;
};

// All bits set under the mask means "no value": the result is 0 and *out is untouched. Otherwise
// 0x29 under 0x3F gives 2 x 10 + 9 = 29.
int bcd(uint8_t b, uint8_t mask, int *out) {
    const uint8_t v = b & mask;
    if (v == mask) return 0;
    *out = (v >> 4) * 10 + (v & 0x0F);
    return 1;
}

TimeCode time_code(const uint8_t *p) {
    TimeCode t = {};
    // A time code counts only when all four fields hold a value.
    t.valid = bcd(p[31], 0x3F, &t.frames) & bcd(p[32], 0x7F, &t.seconds) &
              bcd(p[33], 0x7F, &t.minutes) & bcd(p[34], 0x3F, &t.hours);
    return t;
}

// Checks a block on its own, without its neighbours. The ranges add up to a sequence of 150
// blocks: 1 header, 2 subcode, 3 VAUX, 9 audio and 135 video.
bool gate(int type, int number, const uint8_t *p) {
    switch (type) {
        case kHeader:
            return number == 0 && p[8] == 0xFF;
        case kSubcode:
            return (number == 0 || number == 1) && p[5] == 0xFF;
        case kVaux:
            return number <= 2;
        case kAudio:
            return number <= 8;
        case kVideo:
            return number <= 134;
        default:
            return false;
    }
}

// Checks the order of blocks: header, subcode 0-1, VAUX 0-2, then each audio block followed by 15
// video blocks. Audio 1 comes after video 14 because (14 + 1) / 15 is 1, and video 15 comes after
// audio 1. Video 134 leads to the next header.
bool follows(int type, int number, int prev_type, int prev_number) {
    switch (type) {
        case kHeader:
            return prev_type == kVideo && prev_number == 134;
        case kSubcode:
            return number == 0 ? prev_type == kHeader : prev_type == kSubcode && prev_number == 0;
        case kVaux:
            return number == 0 ? prev_type == kSubcode && prev_number == 1
                               : prev_type == kVaux && prev_number == number - 1;
        case kAudio:
            return number == 0 ? prev_type == kVaux && prev_number == 2
                               : prev_type == kVideo && (prev_number + 1) / 15 == number;
        case kVideo:
            return number % 15 == 0 ? prev_type == kAudio && prev_number == number / 15
                                    : prev_type == kVideo && prev_number == number - 1;
        default:
            return false;
    }
}

}  // namespace

// Takes the rate from the wrap, not from w->rate, so it does not depend on that field being set.
// Adding half the rate rounds: at 30 a second, 44 frames give 1 and 45 give 2.
int64_t dv_seconds(const DvWalk *w) {
    const int64_t rate = w->wrap == 24 ? 25 : 30;
    return (rate / 2 + w->frames) / rate;
}

// Follows blocks while their layout, order and time codes agree, and puts the end at the first
// block that breaks one of these rules. A read error returns early, before the end and rate are
// updated.
int dv_walk(const FmReader *r, int64_t start, int64_t limit, int64_t min_duration, DvWalk *w) {
    *w = DvWalk{start, 0, -1, 30};
    int64_t pos = start;
    int prev_type = -1, prev_number = 0, last_video = -1, misses = 0;
    TimeCode remembered = {};
    while (pos < limit) {
        const uint8_t *p = nullptr;
        if (pos + kDvBlock > r->size) break;
        const int rc = fmr_get(r, pos, kDvBlock, &p);
        if (rc == kFmrBeyondEnd) break;
        if (rc != 0) return rc;
        // Rejects types above 4 and sequence numbers above 11, and requires the bits that are
        // fixed at one in both bytes.
        if (p[0] > 0x9F || !(p[0] & 0x10) || p[1] > 0xBF || (p[1] & 7) != 7) break;
        const int type = p[0] >> 5, sequence = p[1] >> 4, fsc = (p[1] >> 3) & 1, number = p[2];
        if (!gate(type, number, p)) break;
        const TimeCode tc = type == kSubcode ? time_code(p) : TimeCode{};
        // The first block has no predecessor to be checked against, and it opens frame 1.
        if (prev_type < 0) {
            w->frames = 1;
        } else {
            if (!follows(type, number, prev_type, prev_number)) break;
            // A frame spans several sequences, so only the header of sequence 0 with fsc 0 counts
            // as a new one.
            if (type == kHeader && sequence == 0 && fsc == 0) w->frames += 1;
        }
        if (type == kVideo) last_video = number;
        if (tc.valid && remembered.valid && prev_type >= 0) {
            bool changed = true;
            // The same frame number must come with the same hours, minutes and seconds; a
            // difference means another recording begins.
            if (tc.frames == remembered.frames) {
                if (tc.hours != remembered.hours || tc.minutes != remembered.minutes ||
                    tc.seconds != remembered.seconds)
                    break;
                changed = false;
            } else if (tc.frames == remembered.frames + 1) {
                misses = 0;
            } else if (tc.frames == 0 && (remembered.frames == 29 || remembered.frames == 24)) {
                // The first wrap fixes the frame rate: after a wrap at 24, one at 29 ends the
                // walk.
                if (w->wrap >= 0 && w->wrap != remembered.frames) break;
                w->wrap = remembered.frames;
                w->frames += 1;
                misses = 0;
            } else {
                // One irregular jump is tolerated, such as 5 to 9. A second ends the walk unless a
                // regular step or a wrap has reset the count in between.
                if (misses >= kTolerance) break;
                misses += 1;
            }
            // The time code may change only once the last video block seen is 134, the end of a
            // sequence. Before any video block there is nothing to compare.
            if (changed && last_video >= 0 && last_video != 134) break;
        }
        // Blocks without a valid code leave the remembered one in place, so the comparison reaches
        // across them.
        if (tc.valid) remembered = tc;
        prev_type = type;
        prev_number = number;
        pos += kDvBlock;
    }
    // The last block may start below the limit and reach past it, so the end is clamped.
    w->end = pos > limit ? limit : pos;
    w->rate = w->wrap == 24 ? 25 : 30;
    // The second test refuses an empty walk even when min_duration is 0.
    return dv_seconds(w) >= min_duration && w->end > start ? 0 : kVideoNotFound;
}
