/*
 * Recognises bzip2, gzip, old gzip, RAR and StuffIt headers, and finds where bzip2, gzip and RAR
 * files end on a medium. The signature functions look only at bytes already in memory and answer a
 * kind and a score, whose low 16 bits the archive modules take as yes or no. The end finders then
 * read on from an accepted start: bzip2 by searching for bit-shifted markers, gzip block by block,
 * RAR from its header fields. They return 0, kArcRefused or a read error, and the end they store
 * counts only with 0.
 */
#include "engine/filemodules/archives/archive_walks.h"

#include "engine/foundation/matcher/bmatch.h"
#include "engine/foundation/misc/byteorder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kBlock = 512;
constexpr int32_t kBzip2Piece = 32768;
constexpr uint32_t kFutureSlack = 7776000;  // 90 days
const uint8_t kBlockMagic[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
const uint8_t kEndMagic[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
const uint8_t kRar[6] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07};

// The first four whole bytes of the 48-bit magic shifted left by shift bits.
void shifted(const uint8_t *magic, int shift, uint8_t *out) {
    uint64_t v = 0;
    for (int i = 0; i < 6; ++i) v = v << 8 | magic[i];
    // Bits pushed above the 48th are lost in the byte casts below. With shift 1 the block magic 31
    // 41 59 26 53 59 gives the pattern 62 82 B2 4C.
    v <<= shift;
    // The shifted magic begins shift bits into its first byte.
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(v >> (40 - 8 * i));
}

// Takes data as compressed if no byte value fills a quarter of the first 256 bytes. A block with
// 64 or more zeros there, as padding has, fails.
bool compressed_data(const uint8_t *b) {
    uint16_t counts[256] = {};
    uint16_t most = 0;
    for (int i = 0; i < 256; ++i) most = std::max<uint16_t>(most, ++counts[b[i]]);
    return most < 64;
}

}  // namespace

void zip_start_bytes(int position, uint8_t *flags) {
    // Every byte each signature below has there (bzip2, old gzip, gzip, rar).
    static const uint8_t kAllowed[3][4] = {
        {0x42, 0x1F, 0x1F, kRar[0]}, {0x5A, 0x9E, 0x8B, kRar[1]}, {0x68, 0x08, 0x08, kRar[2]}};
    if (position < 0 || position > 2) return;
    for (int v = 0; v < 256; ++v) flags[v] = 0;
    for (const uint8_t b : kAllowed[position]) flags[b] = 1;
}

uint32_t zip_signature(const uint8_t *h, int64_t length, int32_t *kind) {
    *kind = 0;
    if (!h || length < 10) return kZipRefusedScore;
    if (h[0] == 0x42 && h[1] == 0x5A && h[2] == 0x68) {
        *kind = kZipBzip2;
        // The level digit at h[3] is not tested. Without a block magic at bytes 4 to 9, as in an
        // empty bzip2 stream, the header is still taken, but with a lower score.
        return std::memcmp(h + 4, kBlockMagic, 6) == 0 ? 0x480048 : 0x180018;
    }
    if (h[0] == 0x1F && h[1] == 0x9E && h[2] == 0x08) {
        *kind = kZipOldGzip;
        return 0x180018;
    }
    // Past the magic and method 8, the reserved flag bits must be clear and the extra-flags and
    // system bytes must hold expected values, which weeds out chance matches of three bytes.
    if (h[0] == 0x1F && h[1] == 0x8B && h[2] == 0x08 && h[3] <= 0x1F &&
        (h[8] == 0 || h[8] == 2 || h[8] == 4) && (h[9] < 14 || h[9] == 255)) {
        *kind = kZipGzip;
        return 0x280028;
    }
    if (std::memcmp(h, kRar, 6) == 0) {
        *kind = kZipRar;
        return 0x300030;
    }
    return kZipRefusedScore;
}

Bmatch64 *bzip2_matcher() {
    Bmatch64 *s = bmatch64_new(16);
    if (!s) return nullptr;
    // bzip2 blocks after the first need not begin on a byte boundary, hence eight shifts of each
    // magic. The block marker is added first and the end marker second, and bzip2_end tells them
    // apart by pattern number, 8 and up being the end, so this order must stay.
    for (const uint8_t *magic : {kBlockMagic, kEndMagic})
        for (int shift = 0; shift < 8; ++shift) {
            uint8_t p[4];
            shifted(magic, shift, p);
            if (bmatch64_add_pattern(s, p, nullptr, 4) < 0) {
                bmatch64_free(&s);
                return nullptr;
            }
        }
    return s;
}

int bzip2_end(const FmReader *r, Bmatch64 *s, int64_t start, int64_t limit, int64_t *end,
              int64_t *fence) {
    if (!s) return kArcRefused;
    // The matcher is shared between searches, so it is cleared here. It is not cleared between
    // pieces, because the match offsets have to run on from first.
    bmatch64_reset(s);
    // From just past "BZh" and the level: a file shorter than the first
    // 512 bytes has its end-of-stream marker there.
    const int64_t first = start + 4;
    int64_t pos = first;
    limit = std::min(limit, r->size);
    int indices[64];
    int64_t offsets[64];
    while (pos < limit) {
        const uint8_t *b = nullptr;
        const int32_t want = int32_t(std::min<int64_t>(kBzip2Piece, limit - pos));
        const int32_t got = fmr_get_some(r, pos, want, &b);
        if (got < 0) return got;
        if (got == 0) break;
        // The matcher resumes inside the same piece until it answers 0.
        for (;;) {
            const int32_t at = bmatch64_search(s, b, got);
            if (at < 0) return kArcRefused;
            if (at == 0) break;
            const int n = bmatch64_get_matches(s, indices, offsets);
            for (int i = 0; i < n; ++i) {
                // Stream offsets count from the search's first byte.
                const int64_t x = first + offsets[i];
                // The end marker has 48 bits of magic and a 32-bit checksum, 10 bytes in all. In a
                // shifted stream it began up to 7 bits before x, which leaves 73 to 80 bits from x
                // on, so the last byte is the tenth for every shift.
                if (indices[i] >= 8) {
                    *end = x + 10;
                    if (*end > r->size) return kArcRefused;
                    *fence = std::max(*fence, *end);
                    return 0;
                }
                *fence = std::max(*fence, x + 6);
            }
        }
        pos += got;
    }
    return kArcRefused;
}

int32_t gzip_text_kind(const uint8_t *t, int64_t length) {
    static const char kDecl[] = "<?xml version=\"1.0\"?>";
    // The comparison covers the 21 characters of the declaration without the NUL. Shorter text, or
    // text that begins otherwise, stays plain GZIP.
    if (!t || length < kBlock || std::memcmp(t, kDecl, 21) != 0) return kZipGzip;
    auto has = [&](const char *needle) {
        const size_t n = std::strlen(needle);
        for (int64_t i = 0; i + int64_t(n) <= length; ++i)
            if (std::memcmp(t + i, needle, n) == 0) return true;
        return false;
    };
    if (has("sl:document")) return kZipPages;
    if (has("ls:document")) return kZipNumbers;
    if (has("key:presentation")) return kZipKeynote;
    return kZipGzip;
}

int gzip_walk(const FmReader *r, int64_t start, int64_t limit, uint32_t now, GzipWalk *w) {
    *w = GzipWalk{};
    w->kind = kZipGzip;
    limit = std::min(limit, r->size);
    // The first 512 bytes of the text, inflated as the blocks come.
    uint8_t text[kBlock];
    z_stream z = {};
    // 15 + 16 asks zlib for the largest window and a gzip wrapper. If this fails the walk still
    // finds the end, only without text to tell an iWork document by.
    bool inflating = inflateInit2(&z, 15 + 16) == Z_OK;
    z.next_out = text;
    z.avail_out = sizeof text;
    int64_t pos = start;
    int result = 0;
    while (pos < limit) {
        const uint8_t *b = nullptr;
        const int e = fmr_get(r, pos, kBlock, &b);
        if (e == kFmrBeyondEnd) break;
        if (e != 0) {
            result = e;
            break;
        }
        pos += kBlock;
        if (inflating && z.avail_out > 0) {
            z.next_in = const_cast<uint8_t *>(b);
            z.avail_in = kBlock;
            const int s = inflate(&z, Z_NO_FLUSH);
            // The normal end of a member, Z_STREAM_END, lands here too; the text produced so far
            // stays counted in avail_out.
            if (s != Z_OK) inflating = false;
        }
        // Member headers are looked for only at multiples of 512 bytes from the start. A timestamp
        // more than 90 days ahead of now makes the block count as data.
        if (b[0] == 0x1F && b[1] == 0x8B && b[2] == 0x08 && get_u32_le(b + 4) <= now + kFutureSlack) {
            w->members += 1;
            w->member_end = pos;
            const uint8_t flags = b[3];
            if ((flags & 8) && !w->name[0]) {
                int32_t field = 10;
                // The name follows the extra field's two-byte length and its data: a length of 6
                // puts it at 18. An offset past the block is caught by the loop bound and the test
                // after it.
                if (flags & 4) field = 12 + get_u16_le(b + 10);
                int32_t odd = 0, n = 0;
                for (int32_t i = field + 1; i < kBlock && n < 63; ++i, ++n) {
                    const uint8_t c = b[i];
                    // The closing NUL counts as odd as well, so a terminated name passes with at
                    // most two other such bytes.
                    if (c < 32 || c > 126) ++odd;
                    if (c == 0) break;
                }
                if (field + 1 < kBlock && odd <= 3) {
                    // The name is the field's bytes up to its NUL, at most 63.
                    int32_t len = 0;
                    while (field + len < kBlock && len < 63 && b[field + len]) ++len;
                    if (len > 0)
                        std::snprintf(w->name, sizeof w->name, "%.*s.gz", int(len),
                                      reinterpret_cast<const char *>(b + field));
                }
            }
            continue;
        }
        // pos has already moved past this block, so the block that stops the walk still belongs to
        // the file; it may hold the stream's last bytes before padding.
        if (!compressed_data(b)) break;
    }
    const bool full = inflating ? z.avail_out == 0 : false;
    const int64_t got = int64_t(sizeof text - z.avail_out);
    inflateEnd(&z);
    if (result != 0) return result;
    w->end = pos;
    if (w->members == 0) return kArcRefused;
    if (full || got == kBlock) w->kind = gzip_text_kind(text, got);
    return 0;
}

int rar_end(const FmReader *r, int64_t start, int64_t *end, char *name, size_t name_size) {
    if (name_size) name[0] = 0;
    const uint8_t *b = nullptr;
    int e = fmr_get(r, start, 14, &b);
    if (e != 0) return e == kFmrBeyondEnd ? kArcRefused : e;
    // The archive header follows RAR's 7-byte marker and has its size at 12. The next header
    // begins at 7 + h with its packed size 7 bytes in, hence 14 + h below.
    const int64_t h = get_u16_le(b + 12);
    if (h >= 256) return kArcRefused;
    e = fmr_get(r, start + 14 + h, 25, &b);
    if (e != 0) return e == kFmrBeyondEnd ? kArcRefused : e;
    const int64_t packed = get_u32_le(b);
    const int32_t names = get_u16_le(b + 19);
    if (names >= 256) return kArcRefused;
    if (names > 0) {
        e = fmr_get(r, start + 14 + h + 25, names, &b);
        if (e != 0) return e == kFmrBeyondEnd ? kArcRefused : e;
        std::snprintf(name, name_size, "%.*s.rar", int(names), reinterpret_cast<const char *>(b));
    }
    const int64_t p = start + h + packed + names;
    const int32_t got = fmr_get_some(r, p, kBlock, &b);
    if (got < 0) return got;
    if (got < kBlock) return kArcRefused;
    // Testing at k and k + 1 covers each offset from 0 to 507. The end lies just past the four
    // zeros, so a hit at k = 6 gives p + 10; with no hit the whole block is taken.
    for (int32_t k = 0; k <= 506; k += 2) {
        if (get_u32_le(b + k) == 0) {
            *end = p + k + 4;
            return 0;
        }
        if (get_u32_le(b + k + 1) == 0) {
            *end = p + k + 5;
            return 0;
        }
    }
    *end = p + kBlock;
    return 0;
}

uint32_t sit_signature(const uint8_t *h, int64_t length, int32_t *kind, uint32_t *archive_length) {
    *kind = 0;
    *archive_length = 0;
    if (!h || length < 91) return 0x300000;
    if (std::memcmp(h, "StuffIt (c)1997", 15) == 0) {
        if (h[80] != 0x1A || h[81] != 0 || h[82] != 5 || h[88] || h[89] || h[90]) return 0x300000;
        *kind = kSit5;
        *archive_length = get_u32_be(h + 84);
        return 0xA000A0;
    }
    if (std::memcmp(h, "SIT!", 4) == 0) {
        if (h[4] != 0 || h[5] != 1) return 0x300000;
        *kind = kSitClassic;
        *archive_length = get_u32_be(h + 6);
        return 0x300030;
    }
    // archive_length stays 0 for StuffIt X, so the caller has to find the end in another way.
    if (std::memcmp(h, "StuffIt!", 8) == 0 && h[8] == 0xA1 && h[9] == 0x0A) {
        *kind = kSitX;
        return 0x500050;
    }
    return 0x300000;
}
