/*
 * Decides whether a block begins a text file and, for an accepted start, how far the text reaches.
 * text_test tries the typed openings in a fixed order, then may fall back on a score summed from
 * character classes; blocks that look like mail headers are turned away on both paths. text_scan
 * walks the medium in pieces of up to 64 bytes and stops at a closing marker, at brace depth zero,
 * at a run of bad bytes or at the limit. Both share text_char_class and keep nothing between
 * calls.
 */
#include "engine/filemodules/builtin/text_parse.h"

#include "engine/control/filmodule/fil_module.h"
#include "engine/filemodules/builtin/mail_parse.h"

#include <cstring>

namespace {

// A bad byte right after an escape byte is forgiven, both in the plain-text score and in the scan.
constexpr uint8_t kEsc = 27;

bool begins(const uint8_t *b, int32_t length, const char *s) {
    const size_t n = std::strlen(s);
    return size_t(length) >= n && std::memcmp(b, s, n) == 0;
}

// Folds the data but not s, so s must be given in lower case.
bool begins_any_case(const uint8_t *b, int32_t length, const char *s) {
    const size_t n = std::strlen(s);
    if (size_t(length) < n) return false;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = b[i] >= 'A' && b[i] <= 'Z' ? uint8_t(b[i] + 32) : b[i];
        if (c != uint8_t(s[i])) return false;
    }
    return true;
}

// A pattern longer than the block gives false, since the loop condition fails at once.
bool contains(const uint8_t *b, int32_t length, const char *s) {
    const int32_t n = int32_t(std::strlen(s));
    for (int32_t i = 0; i + n <= length; ++i)
        if (b[i] == uint8_t(s[0]) && std::memcmp(b + i, s, size_t(n)) == 0) return true;
    return false;
}

// A match returns the strength in both halves, a mismatch the strength with a zero low half. *kind
// is written only on a match, so a failed try leaves the caller's value alone.
uint32_t typed(const uint8_t *b, int32_t length, int32_t which, int32_t *kind) {
    switch (which) {
        case kTextXml:
            // The trailing space is part of the test, so "<?xml-stylesheet" does not pass as an
            // XML header.
            if (!begins(b, length, "<?xml ")) return 0x400000;
            *kind = contains(b, length, "<!DOCTYPE plist") ? kTextPlist : kTextXml;
            return 0x400040;
        case kTextPostScript:
            if (!begins(b, length, "%!PS")) return 0x200000;
            *kind = kTextPostScript;
            return 0x200020;
        case kTextRtf:
            if (!begins(b, length, "{\\rtf")) return 0x280000;
            *kind = kTextRtf;
            return 0x280028;
        case kTextHtml:
            // What today's pages begin with: "<!DOCTYPE html>", in any case.
            if (!begins(b, length, "<!DOCTYPE HTML ") && !begins(b, length, "<!DOCTYPE html ") &&
                !begins_any_case(b, length, "<!doctype html>") && !begins(b, length, "<html>") &&
                !begins(b, length, "<HTML>"))
                return 0x300000;
            *kind = kTextHtml;
            return 0x300030;
    }
    return 0;
}

uint8_t lower(uint8_t c) {
    return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c;
}

// Letters match in either case, so "</html>" closes a page although the marker is spelled
// "</HTML>".
bool marker_match(uint8_t data, char m) {
    if (m == '\n' && data == '\r') return true;
    return lower(data) == lower(uint8_t(m));
}

// The end after a closing marker: the CR, LF and space bytes that follow it,
// at most one piece of them (also past the piece the marker ended in, so a
// file's last newline is never left behind).
int64_t after_marker(const FmReader *r, int64_t e, int64_t limit) {
    const uint8_t *p = nullptr;
    // Staying within limit keeps trailing newlines from carrying the end past the maximum size.
    const int32_t want = int32_t(limit - e < kTextPiece ? limit - e : kTextPiece);
    // A failed read gives a negative count, the loop does not run, and the end stays right after
    // the marker.
    const int32_t got = want > 0 ? fmr_get_some(r, e, want, &p) : 0;
    for (int32_t k = 0; k < got && (p[k] == '\r' || p[k] == '\n' || p[k] == ' '); ++k) ++e;
    return e;
}

}  // namespace

int32_t text_char_class(uint8_t c) {
    if (c >= 128) return -1;
    // Tab, vertical tab and escape are missing here because they are neutral, and LF and CR
    // because they count as good. Form feed (12) is bad.
    if (c <= 6 || c == 12 || (c >= 14 && c <= 26) || (c >= 28 && c <= 31) || c == 127) return -1;
    if (c == 7 || c == 8 || c == 9 || c == 11 || c == 27 || (c >= 33 && c <= 43) || c == 45)
        return 0;
    return 1;
}

uint32_t text_test(const uint8_t *block, int32_t length, const TextConfig *c, bool classify,
                   bool sector, int32_t *kind) {
    *kind = kTextPlain;
    if (!block || length <= 0) return 0;
    // A mail header is no text start. Without the plain-text test only a
    // typed start can pass, so the mail test waits for one.
    const bool plain = !sector && (classify || c->enabled[kTextPlain]);
    // With the plain test on, the mail check comes first, since plain text would otherwise accept
    // a mail header.
    if (plain && (mail_header_score(block, length) & 0xFFFF)) return 0;
    static const int32_t order[] = {kTextXml, kTextPostScript, kTextRtf, kTextHtml};
    // Every typed start begins with one of these.
    const bool typed_first = block[0] == '<' || block[0] == '%' || block[0] == '{';
    for (int32_t which : order) {
        if (!typed_first) break;
        if (!classify && !c->enabled[which]) continue;
        // The property list is found by the XML test, so either enables it.
        const uint32_t score = typed(block, length, which, kind);
        if (score & 0xFFFF) {
            if (!plain && (mail_header_score(block, length) & 0xFFFF)) {
                *kind = kTextPlain;
                return 0;
            }
            // The kind found can differ from the one tried: with XML on and property lists off, a
            // property list is refused here and does not fall through to the plain score.
            if (!classify && !c->enabled[*kind]) return 0;
            return score;
        }
    }
    *kind = kTextPlain;
    if (!plain) return 0;
    // The score looks at the first plain_min_size bytes, or the whole block if that is shorter.
    int32_t n = c->plain_min_size < length ? c->plain_min_size : length;
    if (n < 1) n = 1;
    int32_t sum = 0, bad = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t ch = block[i];
        int32_t v = text_char_class(ch);
        // Bytes of 128 and above weigh twice as much against the text as bad control characters.
        if (ch >= 128) v = -2;
        if (v < 0) {
            if (i > 0 && block[i - 1] == kEsc) {
                // After an escape byte the penalty shrinks by one, -1 to 0 and -2 to -1, and the
                // byte is not counted as bad.
                sum += v + 1;
                continue;
            }
            // The larger of 8 and max_bad_chars is tolerated: with a setting of 2 the ninth bad
            // byte refuses the block, with 20 the twenty-first.
            if (bad >= 8 && bad >= c->max_bad_chars) return 0x100000;
            ++bad;
        }
        sum += v;
    }
    // The score is held to 0..16: a sum of 512 gives 0x100010, a sum of -3 gives 0x100000, which
    // means refused.
    const int32_t achieved = sum > 0x7FFF ? 0x7FFF : (sum < 0 ? 0 : sum);
    return 0x100000u | uint32_t(achieved > 0x10 ? 0x10 : achieved);
}

int text_scan(const FmReader *r, int64_t start, int32_t kind, int64_t limit, int32_t max_bad_chars,
              TextScan *s) {
    *s = TextScan{start, 0};
    if (limit > r->size) limit = r->size;
    // XML and plain text have no marker here and end at a run of bad bytes or at the limit.
    const char *marker = kind == kTextPlist        ? "</plist>"
                         : kind == kTextPostScript ? "%%EOF"
                         : kind == kTextHtml       ? "</HTML>"
                                                   : nullptr;
    const bool braces = kind == kTextRtf;
    const bool line_marker = kind == kTextPostScript;
    // Assumed damaged until the marker turns up; ending by bad bytes, limit or read error leaves
    // the flag set.
    if (marker) s->flags |= SPAN_DAMAGED;
    if (max_bad_chars < 1) max_bad_chars = 1;
    const int32_t marker_len = marker ? int32_t(std::strlen(marker)) : 0;
    // These live outside the piece loop so that a marker, a bad run or a brace group may cross a
    // 64-byte boundary.
    int32_t matched = 0, run = 0, depth = 0;
    int64_t run_start = start;
    uint8_t prev = 0;
    bool prev_escapes = false;  // prev was an unescaped backslash
    for (int64_t pos = start; pos < limit;) {
        const uint8_t *p = nullptr;
        const int32_t want = int32_t(limit - pos < kTextPiece ? limit - pos : kTextPiece);
        const int32_t got = fmr_get_some(r, pos, want, &p);
        // s->end still marks the end of the last whole piece read, which the caller may use.
        if (got < 0) return got;
        if (got == 0) break;
        for (int32_t i = 0; i < got; ++i) {
            const uint8_t ch = p[i];
            const int64_t at = pos + i;
            const uint8_t before = prev;
            const bool escaped = braces && prev_escapes;
            const bool bad = text_char_class(ch) < 0;
            if (bad && (prev == kEsc || escaped)) {
                // Skipped: neither counted nor ending the run.
            } else if (bad) {
                // The text ends before the first byte of the run: with a limit of 2 and bad bytes
                // at 100 and 101, the end is 100. A good byte in between starts the count again.
                if (run == 0) run_start = at;
                if (++run >= max_bad_chars) {
                    s->end = run_start;
                    return 0;
                }
            } else {
                run = 0;
            }
            // An escaped backslash does not escape in turn, so in "\\\\}" as written in C, two
            // backslashes and a brace, the brace counts.
            prev_escapes = braces && ch == '\\' && !escaped;
            prev = ch;
            if (braces && !escaped) {
                if (ch == '{')
                    ++depth;
                else if (ch == '}')
                    --depth;
                // Relies on the first byte being an opening brace, or the scan would stop after
                // one byte. For "{a{b}c}" the depth goes 1, 2, 1, 0 and the end is start + 7.
                if (depth < 1) {
                    s->end = at + 1;
                    return 0;
                }
            }
            if (marker) {
                // A PostScript file quotes its own end comment in its
                // procedures: only one that begins a line ends the file.
                const bool may_begin =
                    !line_marker || at == start || before == '\n' || before == '\r';
                // A mismatching byte may itself open the marker, so "<</plist>" is still found
                // from its second "<".
                if (matched > 0 && marker_match(ch, marker[matched]))
                    ++matched;
                else
                    matched = may_begin && marker_match(ch, marker[0]) ? 1 : 0;
                if (matched == marker_len) {
                    s->flags =
                        (s->flags & ~uint32_t(SPAN_DAMAGED | SPAN_END_FOUND)) | SPAN_END_FOUND;
                    // This read may reuse the reader's buffer, so p must not be used after it; the
                    // scan returns at once.
                    s->end = after_marker(r, at + 1, limit);
                    return 0;
                }
            }
        }
        pos += got;
        s->end = pos;
    }
    return 0;
}
