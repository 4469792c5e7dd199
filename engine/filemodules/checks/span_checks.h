// Content checks of found files: after a format walk has measured a file to
// an end marker, its content from the start up to that end is decoded
// (JPEG scans, GIF LZW images, PNG's IDAT stream) or tested for sequence
// (MP3 frames, PCM statistics of WAV, other files' starts inside text, SQLite's
// b-tree pages) so that a file whose first piece runs
// on into other data is not shown as good. Checks read only through an
// FmReader and never past the end they are given.
#pragma once

#include "engine/filemodules/builtin/fm_reader.h"

#include <cstdint>

enum SpanVerdict : int32_t {
    SPAN_CHECK_GOOD = 0,       // the content up to the end passed
    SPAN_CHECK_DAMAGED = 1,    // failed at `at`
    SPAN_CHECK_UNCHECKED = 2,  // could not be told (cut by the size limit, unread, unknown kind)
};

struct SpanCheck {
    int32_t verdict;
    int64_t at;       // DAMAGED: the medium position where the content broke
    const char *why;  // a short static text for the log
};

inline SpanCheck span_check_good() {
    return SpanCheck{SPAN_CHECK_GOOD, -1, ""};
}
inline SpanCheck span_check_damaged(int64_t at, const char *why) {
    return SpanCheck{SPAN_CHECK_DAMAGED, at, why};
}
inline SpanCheck span_check_unchecked(const char *why) {
    return SpanCheck{SPAN_CHECK_UNCHECKED, -1, why};
}

// A check of the file at [start, end). `limit` (>= start) is where a check
// of a file too large to check whole stops: a problem found before it makes
// the file damaged, reaching it leaves the file unchecked. Every check is
// safe on any bytes and reads at most [start, min(end, limit)).
typedef SpanCheck (*span_check_fn)(const FmReader *r, int64_t start, int64_t end, int64_t limit);

SpanCheck jpeg_check(const FmReader *r, int64_t start, int64_t end, int64_t limit);
SpanCheck png_check(const FmReader *r, int64_t start, int64_t end, int64_t limit);
SpanCheck gif_check(const FmReader *r, int64_t start, int64_t end, int64_t limit);
SpanCheck mp3_check(const FmReader *r, int64_t start, int64_t end, int64_t limit);
SpanCheck wav_check(const FmReader *r, int64_t start, int64_t end, int64_t limit);
SpanCheck text_check(const FmReader *r, int64_t start, int64_t end, int64_t limit);
SpanCheck sqlite_check(const FmReader *r, int64_t start, int64_t end, int64_t limit);

// The check of a module's files, or NULL when its files have none.
span_check_fn span_check_for(uint32_t fm_id);
// Whether the module's check also judges files whose walk found no end
// mark (their size comes from their own header).
bool span_check_without_end(uint32_t fm_id);

// The default of the largest size checked whole.
constexpr int64_t kSpanCheckDefaultLimit = int64_t(64) << 20;
