// The format walks of the stream video modules (MPEG, MTS, DV): signature
// tests of a block's first bytes and walks that follow a stream packet by
// packet or block by block to where its structure breaks. Reads only through
// an FmReader; no read reaches past the walk's limit, and every length read
// from the medium is checked before it is used.
#pragma once

#include "engine/filemodules/builtin/fm_reader.h"

#include <cstdint>

// A walk's result besides 0 (found the end) and read errors (negative).
constexpr int kVideoNotFound = 2;

// ---- MPEG (program streams, video elementary streams, transport streams) ----

enum : int32_t {
    MPEG_PS1 = 1,  // MPEG-1 program stream
    MPEG_ES = 2,   // video elementary stream
    MPEG_PS2 = 3,  // MPEG-2 program stream whose first clock reference is 0
    MPEG_TS = 4,   // transport stream
};

constexpr uint32_t kMpegScore = 0x200020;
constexpr uint32_t kMpegRefused = 0x200000;
constexpr uint32_t kMpegTsRefused = 0x180000;
// Bytes the signature test may look at.
constexpr int32_t kMpegSignatureBytes = 2 * 208 + 4;

struct MpegState {
    int32_t subtype;
    int32_t packet_size;  // transport streams
    int32_t seq_seen;     // a sequence header with a valid frame-rate code
    uint32_t width, height;
    int32_t frame_rate_code;
    int32_t have_rate_bound;
    uint32_t rate_bound;  // of the first system header
    uint32_t fixed_flag;
    uint32_t code;
    uint32_t stream_id;
    int64_t last_packet;
};

// The signature test of a block of length bytes: the score; state gets the
// subtype and, for elementary streams, the picture size and frame rate.
uint32_t mpeg_signature(const uint8_t *block, int64_t length, MpegState *state);
// The first byte of a start code (0) or of a transport packet (0x47).
void mpeg_start_bytes(int position, uint8_t *flags);
// The transport-stream sync score of packets of that size (0: none).
int mpeg_ts_sync_score(const uint8_t *buffer, int64_t length, int32_t packet_size);

struct MpegWalk {
    int64_t pos;  // where the walk stands: the span's end
    int32_t end_found;
};

// The walk of state->subtype (set by the signature test on the start's
// block) from start, no byte read at or past limit. next_start is the
// first recorded start that cuts an MPEG-2 program stream (or limit).
// 0, kVideoNotFound or a read error.
int mpeg_walk(const FmReader *r, int64_t start, int64_t limit, int64_t next_start,
              int64_t min_file_size, MpegState *state, MpegWalk *w);

// ---- MTS (192-byte packets: a 4-byte arrival time stamp, then a TS packet) ----

constexpr uint32_t kMtsScore = 0x400040;
constexpr uint32_t kMtsRefused = 0x400000;
constexpr int32_t kMtsSignatureBytes = 584;
constexpr int32_t kMtsPacket = 192;
constexpr int64_t kMtsMinPackets = 100;

uint32_t mts_signature(const uint8_t *block, int64_t length);
void mts_start_bytes(int position, uint8_t *flags);

struct MtsWalk {
    int64_t end;        // the stop position
    int64_t last_good;  // position of the last good packet
    int64_t packets;
};

// Packets from start below limit (start + max_file_size, not capped at the
// medium's end; the medium's end stops the walk like a bad packet). 0 when
// accepted, kVideoNotFound, or a read error.
int mts_walk(const FmReader *r, int64_t start, int64_t limit, MtsWalk *w);

// ---- DV (80-byte DIF blocks) ----

constexpr uint32_t kDvScore = 0x5C005C;
constexpr int32_t kDvSignatureBytes = 243;
constexpr int32_t kDvBlock = 80;

// The weighted total of the four checks (92: all passed).
int dv_signature_total(const uint8_t *block, int64_t length);
void dv_start_bytes(int position, uint8_t *flags);

struct DvWalk {
    int64_t end;
    int64_t frames;
    int32_t wrap;  // frame number the time code wraps after (29 or 24), -1 unset
    int32_t rate;  // 25 or 30
};

// DIF blocks from start below limit; the medium's end ends the walk. 0 when
// the stream lasts at least min_duration seconds, kVideoNotFound, or a read
// error.
int dv_walk(const FmReader *r, int64_t start, int64_t limit, int64_t min_duration, DvWalk *w);
// Whole seconds of a walk (rounded).
int64_t dv_seconds(const DvWalk *w);
