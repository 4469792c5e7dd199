// Text files: the typed tests (XML, property list, PostScript, RTF, HTML),
// the character score of plain text, and the scans that find where each
// kind ends (closing marker, brace depth, or the first run of bad bytes).
#pragma once

#include "engine/filemodules/builtin/fm_reader.h"

#include <cstdint>

enum TextKind : int32_t {
    kTextPlain = 0,
    kTextXml = 1,
    kTextPlist = 2,
    kTextPostScript = 3,
    kTextRtf = 4,
    kTextHtml = 5,
};
constexpr int32_t kTextKinds = 6;
constexpr int32_t kTextPiece = 64;

struct TextConfig {
    uint8_t enabled[kTextKinds];
    int32_t plain_min_size;  // bytes the character score looks at
    int32_t max_bad_chars;   // the module's bad-run length
};

// A byte's class: -1 bad, 0 neutral, +1 good (128 and above are bad).
int32_t text_char_class(uint8_t c);

// The text test without the run state: strength << 16 | achieved (achieved
// 0 when no kind accepts), *kind the accepting kind. classify ignores the
// enabled flags; sector leaves out the character score.
uint32_t text_test(const uint8_t *block, int32_t length, const TextConfig *c, bool classify,
                   bool sector, int32_t *kind);

struct TextScan {
    int64_t end;
    uint32_t flags;  // SPAN_DAMAGED and SPAN_END_FOUND as the scan leaves them
};

// Scans the text of kind from start to where it ends, no further than limit
// (and the medium's end): 0 or a read error; s->end is where it stopped
// either way.
int text_scan(const FmReader *r, int64_t start, int32_t kind, int64_t limit, int32_t max_bad_chars,
              TextScan *s);
