// The format walks of the WAV, Ogg and MP3 modules: head tests of a block's
// first bytes and walks that find a recording's real end from its start.
// Reads only through an FmReader; every length read from the medium is
// checked in 64 bits against the walk's limit before it is used, and every
// step moves forward.
#pragma once

#include "engine/filemodules/builtin/fm_reader.h"

#include <cstdint>

constexpr uint32_t kWavScore = 0x400040;
constexpr uint32_t kWavRefused = 0x600000;
constexpr uint32_t kOggScore = 0x400040;
constexpr uint32_t kMp3FrameScore = 0xD000D;
constexpr uint32_t kMp3Id3Score = 0x1C001C;

// A walk's result besides 0 (found the end) and read errors (negative).
constexpr int kAudioNotFound = 2;

constexpr int32_t kAudioNameSize = 256;

// ---- WAV (RIFF, little-endian) ----

enum : uint16_t { WAV_PLAIN = 0, WAV_PRO_TOOLS = 1 };

struct WavWalk {
    int64_t end;       // just past the last chunk when the walk succeeded
    uint16_t subtype;  // WAV_PRO_TOOLS: a "bext" chunk from Pro Tools
    int32_t has_name;  // a "regn" chunk gave name
    char name[kAudioNameSize];
};

// "RIFF" .. "WAVE" in at least 12 bytes: kWavScore, or kWavRefused (also for
// a file larger than max_file_size when that is not 0).
uint32_t wav_head_score(const uint8_t *head, int64_t length, int64_t max_file_size);
void wav_start_bytes(int position, uint8_t *flags);
// The chunk chain from start to the header's size: 0 when it ends exactly
// there, kAudioNotFound, or a read error.
int wav_walk(const FmReader *r, int64_t start, int64_t max_file_size, WavWalk *w);

// ---- Ogg (pages) with the Vorbis comment header ----

struct OggWalk {
    int64_t end;    // just past the end-of-stream page when the walk succeeded
    int64_t fence;  // how far the walk vouches for the bytes
    int32_t has_title;
    char title[kAudioNameSize];  // "<TITLE>.ogg"
};

uint32_t ogg_head_score(const uint8_t *head, int64_t length);
void ogg_start_bytes(int position, uint8_t *flags);
// Pages from start until the end-of-stream page of the one logical stream,
// which must end at or below bound; no page is read at or past limit. 0,
// kAudioNotFound or a read error.
int ogg_walk(const FmReader *r, int64_t start, int64_t bound, int64_t limit, OggWalk *w);
// The title of a Vorbis comment header body (type 3 packet); 1 when found.
int ogg_comment_title(const uint8_t *body, int32_t length, char *title, int32_t size);

// ---- MP3 (MPEG audio frames, ID3 tags) ----

struct Mp3Frame {
    int32_t length;   // bytes; 0 when the bitrate is free
    int32_t rate;     // samples per second
    int32_t samples;  // per frame
    int32_t bitrate;  // kbit/s
};

// Bytes b0-b3 (b3 unused) as a valid frame header.
bool mp3_frame_valid(const uint8_t *b);
// b1 and b2 of a header (after 0xFF) pass the version, layer, bitrate and
// rate checks.
bool mp3_frame_tail_valid(uint8_t b1, uint8_t b2);
// The frame of a header; all 0 for an invalid one.
Mp3Frame mp3_frame(const uint8_t *b);
// An ID3v2 header in at least 10 bytes.
bool mp3_id3v2_header(const uint8_t *b, int64_t length);
// The start test's score of a block: a frame header whose next header (when
// it lies in the block) is valid, or an ID3v2 header; 0 when refused.
uint32_t mp3_head_score(const uint8_t *head, int64_t length);
void mp3_start_bytes(int position, uint8_t *flags);

enum : uint32_t { MP3_END_TAG = 1 };  // an ID3v1 tag ended the file

struct Mp3Walk {
    int64_t end;    // the file's end (a tag's end, or the last whole frame's)
    int64_t fence;  // end of the last whole frame
    int64_t frames;
    int32_t rate, samples;  // of the last frame
    uint32_t flags;         // MP3_END_TAG
    int32_t id3v2;          // an ID3v2 tag began the file
    int32_t has_title;
    int32_t tag_length;          // 128, or 355 with a TAG+ block
    char title[kAudioNameSize];  // "<title>.mp3"
};

// The tag at start and the frame chain, to an ID3v1 tag (0) or to where the
// chain breaks (kAudioNotFound or a read error, w->end at the end of the
// last whole frame). No read reaches past start + max_file_size (0 refuses).
// With debug its steps go to the engine log.
int mp3_walk(const FmReader *r, int64_t start, int64_t max_file_size, Mp3Walk *w, int debug = 0);
// The ID3v1 check of count bytes beginning with "TAG" (or "TAG+"): 1 with
// *tag_length and the title ("<title>.mp3", unless title already holds
// one), else 0.
int mp3_id3v1(const uint8_t *tag, int64_t count, int32_t *tag_length, char *title, int32_t size);
// A debug line "MP3: <step> @ <pos in hex>" in the engine log.
void mp3_debug_line(const char *step, int64_t pos);
// Whole seconds of the walk's frames.
int64_t mp3_duration(const Mp3Walk *w);
