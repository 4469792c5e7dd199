// Bit-parallel (shift-or) byte-pattern matchers over data that arrives in
// successive buffers. A state bit of 0 means the pattern prefix ending at
// the current byte matches; the state, the resume index and the byte total
// carry over from call to call, so a match straddling two buffers is found
// without copying.
//
// Search protocol: call the search with a buffer until it returns 0, then
// go on with the next buffer of the stream. A positive answer is the index
// just past the end of a match in this buffer (the match starts at the
// buffer's stream offset + index - pattern length). -1: wrong matcher kind.
//
// A care array (or NULL for exact) goes with each pattern: care 0 lets the
// byte match any value. In the verified tail of a Bmatch8 pattern (bytes 8
// and up) a care byte is a bit mask of the bits that must agree.
#pragma once

#include <cstdint>

// One pending tail check of a Bmatch8 whose head matched near a buffer's end.
struct Bmatch8Pending {
    Bmatch8Pending *next;
    int32_t done;    // tail bytes verified so far
    uint64_t start;  // stream offset where the head began
};

struct Bmatch8 {
    uint8_t kind;       // 1
    uint8_t head_len;   // at most 8
    uint8_t match_bit;  // 1 << (head_len - 1)
    uint8_t state;
    int32_t resume;
    uint64_t total;
    uint8_t mask[256];
    uint8_t *tail;       // pattern bytes 8 and up, or NULL
    uint8_t *tail_care;  // their care masks, or NULL for exact
    int32_t tail_len;
    Bmatch8Pending *pending;
    uint64_t match_start;  // stream offset where the last match began
};

struct Bmatch16 {
    uint8_t kind;  // 1
    uint8_t length;
    uint16_t match_bit;
    uint16_t state;
    int32_t resume;
    uint64_t total;
    uint16_t mask[256];
};

// Byte i of pattern j is tracked by bit j + n * i.
struct Bmatch32 {
    uint8_t kind;  // 4
    uint8_t lengths[32];
    int16_t n;     // patterns the set was made for
    int16_t lane;  // 32 / n: the longest pattern allowed
    int16_t added;
    uint32_t final_mask;
    uint32_t state;
    int32_t resume;
    uint64_t total;
    uint32_t mask[256];
};

struct Bmatch64 {
    uint8_t kind;  // 8
    uint8_t lengths[64];
    int16_t n;
    int16_t lane;
    int16_t added;
    uint64_t final_mask;
    uint64_t state;
    int32_t resume;
    uint64_t total;
    uint64_t mask[256];
};

Bmatch8 *bmatch8_new();
// The first min(length, 8) bytes are the head; bytes 8 and up (with their
// care masks) the verified tail. 0, or -1 for an empty pattern or no memory.
int bmatch8_set_pattern(Bmatch8 *m, const uint8_t *pattern, const uint8_t *care, int32_t length);
int32_t bmatch8_search(Bmatch8 *m, const uint8_t *buf, int32_t length);
// Between unrelated streams: total, resume index and state start over and
// tail checks pending from the previous stream are dropped.
void bmatch8_reset(Bmatch8 *m);
// Stream offset at which the last match began, -1 for a wrong kind.
int64_t bmatch8_match_offset(const Bmatch8 *m);
void bmatch8_free(Bmatch8 **m);

Bmatch16 *bmatch16_new();
// -1 for an empty pattern or one longer than 16 bytes.
int bmatch16_set_pattern(Bmatch16 *m, const uint8_t *pattern, const uint8_t *care, int32_t length);
int32_t bmatch16_search(Bmatch16 *m, const uint8_t *buf, int32_t length);
void bmatch16_reset(Bmatch16 *m);
int64_t bmatch16_match_offset(const Bmatch16 *m);
void bmatch16_free(Bmatch16 **m);

// Sets of n short patterns: NULL unless 1 <= n <= 32 (64).
Bmatch32 *bmatch32_new(int n);
// The next pattern index, or -1 when the set is full, the pattern is empty
// or longer than the lane width.
int bmatch32_add_pattern(Bmatch32 *s, const uint8_t *pattern, const uint8_t *care, int32_t length);
int32_t bmatch32_search(Bmatch32 *s, const uint8_t *buf, int32_t length);
// Every pattern ending at the last match position, in bit order: its index
// and its start offset in the stream. The arrays hold n entries each.
int bmatch32_get_matches(const Bmatch32 *s, int *indices, int64_t *offsets);
void bmatch32_reset(Bmatch32 *s);
void bmatch32_free(Bmatch32 **s);

Bmatch64 *bmatch64_new(int n);
int bmatch64_add_pattern(Bmatch64 *s, const uint8_t *pattern, const uint8_t *care, int32_t length);
int32_t bmatch64_search(Bmatch64 *s, const uint8_t *buf, int32_t length);
int bmatch64_get_matches(const Bmatch64 *s, int *indices, int64_t *offsets);
void bmatch64_reset(Bmatch64 *s);
void bmatch64_free(Bmatch64 **s);
