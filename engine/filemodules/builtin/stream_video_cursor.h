// A forward cursor over an FmReader for the stream walks: fixed-size reads,
// and single bytes from a buffered piece (no read per byte), never a byte at
// or past the limit.
#pragma once

#include "engine/filemodules/builtin/fm_reader.h"
#include "engine/filemodules/builtin/stream_video_parse.h"

#include <cstdint>

struct VideoCursor {
    const FmReader *r;
    int64_t pos;
    int64_t limit;
    const uint8_t *piece = nullptr;  // bytes from piece_at, valid until the next read
    int64_t piece_at = 0;
    int32_t piece_len = 0;
};

// Exactly n bytes (n <= kFmrMaxRequest) at the cursor, which moves past them:
// 0, kVideoNotFound at the limit or the medium's end, or a read error.
inline int vc_get(VideoCursor *c, int32_t n, const uint8_t **out) {
    if (n <= 0 || n > kFmrMaxRequest || c->pos + n > c->limit) return kVideoNotFound;
    c->piece_len = 0;
    const int rc = fmr_get(c->r, c->pos, n, out);
    if (rc == kFmrBeyondEnd) return kVideoNotFound;
    if (rc != 0) return rc;
    c->pos += n;
    return 0;
}

inline int vc_skip(VideoCursor *c, int32_t n) {
    const uint8_t *p = nullptr;
    return vc_get(c, n, &p);
}

// One byte into *b: 0, kVideoNotFound or a read error.
inline int vc_byte(VideoCursor *c, uint8_t *b) {
    if (c->pos >= c->limit) return kVideoNotFound;
    if (c->piece_len == 0 || c->pos < c->piece_at || c->pos >= c->piece_at + c->piece_len) {
        int64_t want = fmr_long_piece(c->r, c->pos);
        if (want > c->limit - c->pos) want = c->limit - c->pos;
        const int32_t got = fmr_get_some(c->r, c->pos, int32_t(want), &c->piece);
        if (got < 0) {
            c->piece_len = 0;
            return got == kFmrBeyondEnd ? kVideoNotFound : got;
        }
        if (got == 0) {
            c->piece_len = 0;
            return kVideoNotFound;
        }
        c->piece_at = c->pos;
        c->piece_len = got;
    }
    *b = c->piece[c->pos - c->piece_at];
    c->pos += 1;
    return 0;
}
