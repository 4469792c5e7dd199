#include "engine/filemodules/builtin/mail_parse.h"

#include "engine/control/filmodule/fil_module.h"
#include "engine/foundation/misc/strutil.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kSector = 512;

// Stops at the first difference: the content pass asks this of every block.
bool has_prefix(const uint8_t *text, int64_t length, const char *prefix, bool fold) {
    for (int64_t i = 0; prefix[i]; ++i) {
        if (i >= length) return false;
        uint8_t a = text[i];
        if (fold && a >= 'A' && a <= 'Z') a = uint8_t(a + 32);
        if (a != uint8_t(prefix[i])) return false;
    }
    return true;
}

uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint64_t be64(const uint8_t *p) {
    return uint64_t(be32(p)) << 32 | be32(p + 4);
}

// The header names an EML file may begin with (lower case).
constexpr const char *kNames[] = {
    "return-path: ",
    "received: ",
    "user-agent: ",
    "date: ",
    "to: ",
    "subject: ",
    "message-id: ",
    "envelope-to: ",
    "in-reply-to: ",
    "mime-version: ",
    "x-mozilla-status: ",
    "x-nav-timeoutprotection: ",
    "x-uniform-type-identifier: ",
};

// Their first letters in either case: most blocks differ there.
constexpr std::array<bool, 256> kFirst = [] {
    std::array<bool, 256> first{};
    for (const char *name : kNames) {
        first[uint8_t(name[0])] = true;
        first[uint8_t(name[0] - 32)] = true;
    }
    return first;
}();

void clear(MailWalk *w) {
    std::memset(w, 0, sizeof *w);
}

}  // namespace

uint32_t mail_header_score(const uint8_t *text, int64_t length) {
    if (!text) return kMailHeaderRefused;
    if (length <= 0 || !kFirst[text[0]]) return kMailHeaderRefused;
    for (const char *name : kNames)
        if (has_prefix(text, length, name, true)) return kMailHeaderScore;
    return kMailHeaderRefused;
}

// ---- emlx ----

uint32_t emlx_head_score(const uint8_t *head, int64_t length, int64_t max_file_size,
                         int32_t *message_length, int32_t *header_offset) {
    static const char *const kFirst[] = {
        "Message-Id:",
        "Envelope-to:",
        "In-Reply-To:",
        "Return-Path:",
        "Return-path:",
        "Mime-Version:",
        "Received:",
        "X-Mozilla-Status:",
        "X-NAV-TimeoutProtection",
        "X-Uniform-Type-Identifier:",
        "Date:",
    };
    if (!head) return kEmlxRefused;
    int64_t value = 0;
    int32_t after = -1;
    for (int32_t i = 0; i < 16 && i < length; ++i) {
        const uint8_t c = head[i];
        if (c == ' ') continue;
        if (c == '\n') {
            after = i + 1;
            break;
        }
        if (c < '0' || c > '9') return kEmlxRefused;
        value = value * 10 + (c - '0');  // at most 15 digits: no overflow
    }
    if (after < 0) return kEmlxRefused;
    if (value < 20 || value > max_file_size || value > INT32_MAX) return kEmlxRefused;
    for (const char *name : kFirst) {
        if (has_prefix(head + after, length - after, name, false)) {
            if (message_length) *message_length = int32_t(value);
            if (header_offset) *header_offset = after;
            return kEmlxScore;
        }
    }
    return kEmlxRefused;
}

void mail_start_bytes(int position, uint8_t *flags) {
    if (position < 0) return;
    // A name as long as the position lets any byte follow it.
    for (const char *name : kNames)
        if (std::strlen(name) <= size_t(position)) return;
    for (int b = 0; b < 256; ++b) flags[b] = 0;
    for (const char *name : kNames) {
        const uint8_t c = uint8_t(name[position]);
        flags[c] = 1;
        if (c >= 'a' && c <= 'z') flags[c - 32] = 1;
    }
}

void emlx_start_bytes(int position, uint8_t *flags) {
    if (position > 1) return;
    for (int b = 0; b < 256; ++b)
        if (b < '0' || b > '9') flags[b] = 0;
}

int emlx_walk(const FmReader *r, int64_t start, int64_t max_file_size, MailWalk *w) {
    clear(w);
    const uint8_t *p = nullptr;
    const int32_t got = fmr_get_some(r, start, 128, &p);
    if (got < 0) return got;
    int32_t length = 0, header = 0;
    if (!(emlx_head_score(p, got, max_file_size, &length, &header) & 0xFFFF)) return 2;
    const int64_t message_end = start + header + length;
    int rc = fmr_get(r, message_end, 13, &p);
    if (rc == kFmrBeyondEnd) return 2;
    if (rc != 0) return rc;
    if (std::memcmp(p, "<?xml version", 13) != 0) return 2;
    w->fence = message_end;
    static const char kEnd[] = "</plist>\n";
    for (int k = 0; k < 4; ++k) {
        const int64_t chunk = message_end + 13 + 4096 * int64_t(k);
        const int32_t n = fmr_get_some(r, chunk, 4096, &p);
        if (n < 0) return n;
        // An end tag beginning at 4087 or later is not looked for in this chunk.
        for (int32_t o = 0; o <= 4086 && o + 9 <= n; ++o) {
            if (p[o] == '<' && std::memcmp(p + o, kEnd, 9) == 0) {
                w->end = chunk + o + 9;
                w->fence = w->end;
                w->flags = SPAN_END_FOUND;
                return 0;
            }
        }
        if (n < 4096) break;
    }
    return 2;
}

// ---- eml ----

namespace {

bool is_text(uint8_t c) {
    return c == 9 || c == 10 || c == 13 || (c >= 32 && c <= 126);
}

int64_t find(const uint8_t *buf, int64_t n, const char *what, int64_t from = 0) {
    const int64_t k = int64_t(std::strlen(what));
    for (int64_t i = from; i + k <= n; ++i)
        if (std::memcmp(buf + i, what, size_t(k)) == 0) return i;
    return -1;
}

}  // namespace

int eml_walk(const FmReader *r, int64_t start, int64_t limit, MailWalk *w) {
    clear(w);
    if (limit <= start) return 2;
    const uint8_t *p = nullptr;
    int32_t n = fmr_get_some(r, start, int32_t(std::min<int64_t>(kSector, limit - start)), &p);
    if (n < 0) return n;
    if (!(mail_header_score(p, n) & 0xFFFF)) return 2;
    // A last partial sector before the limit is scanned too: its text is the
    // message's.
    const int64_t sectors = (limit - start + kSector - 1) / kSector;
    uint8_t head[6 * kSector];
    int64_t kept = 0;
    int64_t text_end = -1;
    int64_t pos = start;
    for (int64_t s = 0; s < sectors && n > 0; ++s) {
        for (int32_t i = 0; i < n; ++i) {
            if (!is_text(p[i])) {
                text_end = pos + i;
                break;
            }
        }
        const int64_t text = text_end >= 0 ? text_end - pos : n;
        if (kept < int64_t(sizeof head)) {
            const int64_t take = std::min<int64_t>(text, int64_t(sizeof head) - kept);
            std::memcpy(head + kept, p, size_t(take));
            kept += take;
        }
        pos += n;
        if (text_end >= 0) break;
        if (s + 1 < sectors) {
            n = fmr_get_some(r, pos, int32_t(std::min<int64_t>(kSector, limit - pos)), &p);
            if (n < 0) return n;
        }
    }
    if (text_end < 0) text_end = pos;
    int64_t header_end = find(head, kept, "\r\n\r\n");
    const char *line_end = "\r\n";
    if (header_end < 0) {
        header_end = find(head, kept, "\n\n");
        line_end = "\n";
    }
    if (header_end < 0) return 2;
    const int64_t subject = find(head, header_end, "Subject: ");
    if (subject < 0) return 2;
    const int64_t from = subject + 9;
    int64_t to = find(head, kept, line_end, from);
    if (to < 0) to = kept;
    const int64_t length = std::min<int64_t>(to - from, 249);
    char text[256];
    std::memcpy(text, head + from, size_t(length));
    text[length] = 0;
    str_rtrim(text);
    if (text[0]) {
        std::memcpy(w->name, text, std::strlen(text));
        std::memcpy(w->name + std::strlen(text), ".eml", 5);
    }
    w->end = std::min(text_end, limit);
    w->fence = w->end;
    return 0;
}

// ---- endb ----

namespace {

constexpr int32_t kEndbTagCount = 42;
const char kEndbTags[kEndbTagCount][5] = {
    "Attc", "CLID", "CLRC", "CTCL", "CTID", "CTRC", "CaID", "CaRC", "DELE", "FLID", "FLRC",
    "Head", "LaID", "LaRC", "MLCL", "MLID", "MLRC", "MSrc", "MaID", "MaRC", "Mdia", "MnID",
    "NaID", "NaRC", "PlDK", "PlDN", "PlDT", "PlmD", "Pref", "RcnA", "SSID", "SSRC", "SSSI",
    "SSSR", "ScID", "ScRC", "SpCL", "TOC ", "TSCL", "UIDT", "dbHd", "inHd",
};

bool is_record_tag(const uint8_t *p) {
    for (const char *tag : kEndbTags)
        if (std::memcmp(p, tag, 4) == 0) return true;
    return false;
}

}  // namespace

uint32_t endb_db_score(const uint8_t *h, int64_t length, int32_t *kind) {
    constexpr uint32_t kRefused = 0x200000;
    if (!h || length < 260) return kRefused;
    if (be32(h + 4) == 0 && std::memcmp(h + 256, "TOC ", 4) == 0) {
        if (kind) *kind = 0;
        return kEndbDbScore;
    }
    const uint32_t v0 = be32(h);
    if ((v0 == 3 || v0 == 4) && be32(h + 4) == 1 && be32(h + 48) == 1 && be32(h + 52) == 2 &&
        be32(h + 56) == 24 && h[44] == 1) {
        if (kind) *kind = 1;
        return kEndbDbScore;
    }
    return kRefused;
}

uint32_t endb_msg_score(const uint8_t *h, int64_t length) {
    constexpr uint32_t kRefused = 0x280000;
    if (!h || length < 32 || std::memcmp(h, "MSrc", 4) != 0) return kRefused;
    const int64_t rec = be32(h + 4), msg = be32(h + 28);
    if (rec < msg || rec - msg > 32767 || h[16] != 0) return kRefused;
    for (int i = 20; i < 28; ++i)
        if (h[i] < 0x20 || h[i] > 0x7E) return kRefused;
    return kEndbMsgScore;
}

uint32_t endb_head_score(const uint8_t *head, int64_t length, int32_t *subtype) {
    // Both database heads hold 0 or 1 in their second word, a message
    // "MSrc" in its first: the test of every block stops here.
    if (head && length >= 8 && be32(head + 4) > 1 && std::memcmp(head, "MSrc", 4) != 0) return 0;
    if (endb_db_score(head, length, nullptr) & 0xFFFF) {
        *subtype = kEndbDatabase;
        return kEndbDbScore;
    }
    if (endb_msg_score(head, length) & 0xFFFF) {
        *subtype = kEndbMessage;
        return kEndbMsgScore;
    }
    return 0;
}

namespace {

int endb_message(const FmReader *r, int64_t start, MailWalk *w) {
    const uint8_t *p = nullptr;
    const int32_t n = fmr_get_some(r, start, 4096, &p);
    if (n < 0) return n;
    if (!(endb_msg_score(p, n) & 0xFFFF)) return 2;
    const int64_t rec = be32(p + 4), msg = be32(p + 28);
    if (msg < 16) return 2;  // the last 16 bytes would lie before the record
    const int64_t end = start + msg;
    const int32_t tail = int32_t(16 + std::min<int64_t>(std::max<int64_t>(rec - msg, 0), 16));
    const int rc = fmr_get(r, end - 16, tail, &p);
    if (rc == kFmrBeyondEnd) return 2;
    if (rc != 0) return rc;
    for (int i = 0; i < 16; ++i)
        if (p[i] == 0) return 2;
    w->subtype = kEndbMessage;
    w->end = end;
    w->fence = end - 16 + tail;
    w->flags = SPAN_END_FOUND;
    return 0;
}

int endb_database(const FmReader *r, int64_t start, int64_t max_file_size, MailWalk *w) {
    const uint8_t *p = nullptr;
    int rc = fmr_get(r, start, 260, &p);
    if (rc == kFmrBeyondEnd) return 2;
    if (rc != 0) return rc;
    int32_t kind = -1;
    if (!(endb_db_score(p, 260, &kind) & 0xFFFF)) return 2;
    int64_t fence = start;
    int32_t subtype = kEndbDatabase;
    int64_t size = 0;
    if (kind == 0) {
        const uint32_t v0 = be32(p);
        subtype = v0 == 4 ? kEndbRules : v0 == 3 ? kEndbSignatures : kEndbDatabase;
        size = be32(p + 124);
    } else {
        const uint64_t s = be64(p + 40);
        size = s > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(s);
    }
    if (size < 256 || size > max_file_size) return 2;
    // The record offsets, read until a 0: at most one per word of the size.
    const int32_t word = kind == 1 ? 8 : 4;
    const int64_t table = start + (kind == 1 ? 520 : 272);
    const int64_t most = size / word;
    std::vector<int64_t> offsets;
    for (int64_t i = 0;; ++i) {
        if (i >= most) return -1;
        rc = fmr_get(r, table + i * word, word, &p);
        if (rc != 0) return rc;
        const int64_t v = word == 8 ? int64_t(be64(p) & INT64_MAX) : int64_t(be32(p));
        if (v == 0) break;
        offsets.push_back(v);
    }
    std::sort(offsets.begin(), offsets.end());
    if (offsets.empty()) return 2;
    int32_t hits = 0, misses = 0;
    for (const int64_t m : offsets) {
        if (m < 512 || m >= size || m + 8 > size) return -1;
        rc = fmr_get(r, start + m, 8, &p);
        if (rc != 0) return rc;
        if (is_record_tag(p)) {
            fence = std::max(fence, start + m + 8);
            hits += 1;
            misses = 0;
        } else if (++misses >= 4) {
            return -1;
        }
    }
    if (hits == 0) return 2;
    w->subtype = subtype;
    w->end = start + size;
    w->fence = fence;
    w->flags = SPAN_END_FOUND;
    return 0;
}

}  // namespace

int endb_walk(const FmReader *r, int64_t start, int32_t subtype, int64_t max_file_size,
              MailWalk *w) {
    clear(w);
    if (subtype == kEndbMessage) return endb_message(r, start, w);
    return endb_database(r, start, max_file_size, w);
}
