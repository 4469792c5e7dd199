#include "engine/filemodules/builtin/stream_video_cursor.h"
#include "engine/filemodules/builtin/stream_video_parse.h"
#include "engine/foundation/misc/byteorder.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr uint32_t kPack = 0x1BA, kSystemHeader = 0x1BB, kEndCode = 0x1B9;
constexpr uint32_t kSequence = 0x1B3, kExtension = 0x1B5, kUserData = 0x1B2;
constexpr uint32_t kGroup = 0x1B8, kPicture = 0x100, kSequenceEnd = 0x1B7;
constexpr int64_t kPs2Least = 102401;

// Width, height and frame rate of the sequence header's bytes 4..7; 1 when
// the frame-rate code is one of 1..8.
int take_sequence(const uint8_t *p, MpegState *s) {
    s->width = uint32_t(p[4]) << 4 | p[5] >> 4;
    s->height = uint32_t(p[5] & 0x0F) << 8 | p[6];
    s->frame_rate_code = p[7] & 0x0F;
    if (s->frame_rate_code >= 1 && s->frame_rate_code <= 8) {
        s->seq_seen = 1;
        return 1;
    }
    return 0;
}

bool is_slice(uint32_t code) {
    return code >= 0x101 && code <= 0x1AF;
}

int read_code(VideoCursor *c, uint32_t *code) {
    const uint8_t *p = nullptr;
    const int rc = vc_get(c, 4, &p);
    if (rc == 0) *code = get_u32_be(p);
    return rc;
}

int read_u16(VideoCursor *c, int32_t *value) {
    const uint8_t *p = nullptr;
    const int rc = vc_get(c, 2, &p);
    if (rc == 0) *value = int32_t(p[0]) << 8 | p[1];
    return rc;
}

int program_stream1(VideoCursor *c, MpegState *s, MpegWalk *w) {
    uint32_t code = 0;
    const uint8_t *p = nullptr;
    int rc = read_code(c, &code);
    for (;;) {
        if (rc != 0) return rc;
        if (code != kPack) return kVideoNotFound;
        if ((rc = vc_get(c, 8, &p)) != 0) return rc;
        if ((p[0] >> 4) != 2) return kVideoNotFound;
        if ((rc = read_code(c, &code)) != 0) return rc;
        if (code == kSystemHeader) {
            int32_t length = 0;
            if ((rc = read_u16(c, &length)) != 0) return rc;
            // The marker bits and the fields read lie in the first 5 bytes.
            if (length < 5) return kVideoNotFound;
            if ((rc = vc_get(c, length, &p)) != 0) return rc;
            const uint32_t rate = get_bits_be(p, 1, 22), fixed = get_bits_be(p, 30, 1);
            if (!s->have_rate_bound) {
                s->have_rate_bound = 1;
                s->rate_bound = rate;
                s->fixed_flag = fixed;
            } else if (s->rate_bound != rate || s->fixed_flag != fixed) {
                return kVideoNotFound;
            }
            if (!(p[0] & 0x80) || !(p[2] & 0x01) || !(p[4] & 0x20)) return kVideoNotFound;
            if ((rc = read_code(c, &code)) != 0) return rc;
        }
        while (code >= 0x1BC && code <= 0x1FF) {
            s->last_packet = c->pos - 4;
            s->stream_id = code & 0xFF;
            int32_t length = 0;
            if ((rc = read_u16(c, &length)) != 0) return rc;
            if (length == 0) return kVideoNotFound;
            if ((rc = vc_get(c, length, &p)) != 0) return rc;
            for (int32_t i = 0; !s->seq_seen && length > 7 && i < length - 7; ++i) {
                if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB3 &&
                    take_sequence(p + i, s))
                    break;
            }
            if ((rc = read_code(c, &code)) != 0) return rc;
        }
        if (code == kPack) continue;
        if (code == kEndCode) {
            w->end_found = 1;
            return 0;
        }
        return kVideoNotFound;
    }
}

// The next start code: bytes one at a time until the three before the
// current one are 00 00 01.
int next_code(VideoCursor *c, uint32_t *code) {
    uint32_t window = 0xFFFFFF;
    for (;;) {
        uint8_t b = 0;
        const int rc = vc_byte(c, &b);
        if (rc != 0) return rc;
        if (window == 0x000001) {
            *code = 0x100 | b;
            return 0;
        }
        window = (window << 8 | b) & 0xFFFFFF;
    }
}

// The next code with one extension and then one user data passed.
int next_code_skipping(VideoCursor *c, uint32_t *code) {
    int rc = next_code(c, code);
    if (rc == 0 && *code == kExtension) rc = next_code(c, code);
    if (rc == 0 && *code == kUserData) rc = next_code(c, code);
    return rc;
}

int elementary_stream(VideoCursor *c, MpegState *s, MpegWalk *w) {
    uint32_t code = 0;
    int rc = next_code(c, &code);
    if (rc != 0) return rc;
    if (code != kSequence) return kVideoNotFound;
    const uint8_t *p = nullptr;
    while (code == kSequence) {
        if ((rc = vc_get(c, 8, &p)) != 0) return rc;
        int non_intra = p[7] & 1;
        if (p[7] & 2) {
            if ((rc = vc_get(c, 64, &p)) != 0) return rc;
            non_intra = p[63] & 1;
        }
        if (non_intra && (rc = vc_skip(c, 64)) != 0) return rc;
        if ((rc = next_code_skipping(c, &code)) != 0) return rc;
        while (code == kGroup) {
            if ((rc = vc_skip(c, 4)) != 0) return rc;
            if ((rc = next_code_skipping(c, &code)) != 0) return rc;
            if (code != kPicture) return kVideoNotFound;
            while (code == kPicture) {
                if ((rc = next_code_skipping(c, &code)) != 0) return rc;
                if (!is_slice(code)) return kVideoNotFound;
                while (is_slice(code))
                    if ((rc = next_code(c, &code)) != 0) return rc;
            }
        }
    }
    if (code != kSequenceEnd) return kVideoNotFound;
    s->last_packet = c->pos;
    w->end_found = 1;
    return 0;
}

int transport_stream(VideoCursor *c, int64_t start, int64_t min_file_size, MpegState *s,
                     MpegWalk *w) {
    const uint8_t *p = nullptr;
    const int32_t head = int32_t(c->limit - start < 512 ? c->limit - start : 512);
    int rc = vc_get(c, head, &p);
    if (rc != 0) return rc;
    MpegState again = {};
    mpeg_signature(p, head, &again);
    if (again.subtype != MPEG_TS || again.packet_size < 188) return kVideoNotFound;
    s->packet_size = again.packet_size;
    c->pos = start;
    while (c->pos < c->limit) {
        const int64_t at = c->pos;
        if (vc_get(c, s->packet_size, &p) != 0 || p[0] != 0x47) {
            c->pos = at;
            break;
        }
        s->last_packet = at;
    }
    if (c->pos > c->limit) c->pos = c->limit;
    (void)w;
    return c->pos - start < min_file_size ? kVideoNotFound : 0;
}

}  // namespace

int mpeg_ts_sync_score(const uint8_t *b, int64_t length, int32_t size) {
    if (size <= 0 || length < 2 * int64_t(size) + 4) return 0;
    const uint8_t *q[3] = {b, b + size, b + 2 * size};
    for (const uint8_t *x : q)
        if (x[0] != 0x47) return 0;
    uint32_t pid[3], cc[3];
    for (int i = 0; i < 3; ++i) {
        pid[i] = uint32_t(q[i][1] & 0x1F) << 8 | q[i][2];
        cc[i] = q[i][3] & 0x0F;
    }
    const bool a = (cc[0] + 1) % 16 == cc[1], bb = (cc[1] + 1) % 16 == cc[2];
    const bool e01 = pid[0] == pid[1], e12 = pid[1] == pid[2], e02 = pid[0] == pid[2];
    if (e01 && e12) return a && bb ? 48 : (a || bb) ? 40 : 32;
    if (e01) return a ? 36 : 28;
    if (e02) return (cc[0] + 1) % 16 == cc[2] ? 36 : 28;
    if (e12) return bb ? 36 : 28;
    return 16;
}

void mpeg_start_bytes(int position, uint8_t *flags) {
    if (position != 0) return;
    for (int v = 0; v < 256; ++v) flags[v] = v == 0 || v == 0x47;
}

uint32_t mpeg_signature(const uint8_t *b, int64_t length, MpegState *s) {
    if (!b || length < 16) return kMpegRefused;
    const uint32_t code = get_u32_be(b);
    if (code == kSequence) {
        s->subtype = MPEG_ES;
        return take_sequence(b, s) ? kMpegScore : kMpegRefused;
    }
    if (code == kPack) {
        if ((b[4] >> 6) == 1) {
            // The whole clock reference and its extension must be 0: the
            // packs of the stream's first third of a second share the top
            // bits, and each would otherwise cut the stream short.
            static const uint8_t zero_clock[10] = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1};
            if (std::memcmp(b, zero_clock, 10) != 0) return kMpegRefused;
            s->subtype = MPEG_PS2;
            return kMpegScore;
        }
        if ((b[4] & 0xF1) != 0x21 || !(b[6] & 1) || !(b[8] & 1) || !(b[9] & 0x80) || !(b[11] & 1) ||
            get_u32_be(b + 12) != kSystemHeader)
            return kMpegRefused;
        s->subtype = MPEG_PS1;
        return kMpegScore;
    }
    if (b[0] == 0x47) {
        bool binary = false;
        for (int i = 1; i <= 8; ++i) binary = binary || (b[i] & 0x80);
        if (!binary) return kMpegRefused;
        s->subtype = MPEG_TS;
        for (const int32_t size : {188, 204, 208}) {
            const int score = mpeg_ts_sync_score(b, length, size);
            if (score > 0) {
                s->packet_size = size;
                return uint32_t(score) << 16 | uint32_t(score);
            }
        }
        return kMpegTsRefused;
    }
    return kMpegRefused;
}

int mpeg_walk(const FmReader *r, int64_t start, int64_t limit, int64_t next_start,
              int64_t min_file_size, MpegState *s, MpegWalk *w) {
    *w = MpegWalk{start, 0};
    if (limit > r->size) limit = r->size;
    VideoCursor c{r, start, limit};
    int rc = kVideoNotFound;
    switch (s->subtype) {
        case MPEG_PS1:
            rc = program_stream1(&c, s, w);
            break;
        case MPEG_ES:
            rc = elementary_stream(&c, s, w);
            break;
        case MPEG_PS2: {
            const int64_t end = next_start > start && next_start < limit ? next_start : limit;
            if (end - start < kPs2Least) break;
            w->pos = end;
            w->end_found = 1;
            return 0;
        }
        case MPEG_TS:
            rc = transport_stream(&c, start, min_file_size, s, w);
            break;
        default:
            break;
    }
    w->pos = c.pos;
    return rc;
}
