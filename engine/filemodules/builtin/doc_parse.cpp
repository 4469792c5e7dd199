/*
 * Recognises five families of application document by their opening bytes and, for four of them,
 * measures where the file ends. The score functions test a head already in memory, and the
 * start-byte functions narrow a 256-entry table of byte values for one position of that head. A
 * walk then reads on through an FmReader and fills a DocWalk, which it clears first. The InDesign
 * and QuickCeph walks take the kind that their score function reported, while the ArchiCAD and
 * PanoramaDB walks score the head again themselves. Results travel only through arguments and
 * return values, so no state passes from one call to the next.
 */
#include "engine/filemodules/builtin/doc_parse.h"

#include "engine/control/filmodule/fil_module.h"
#include "engine/foundation/matcher/bmatch.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace {

uint32_t be32(const uint8_t *p) {
    // Each byte is widened before the shift, because a byte of 0x80 or more shifted left by 24
    // would not fit a signed int. The bytes 00 00 01 02 give 258.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint32_t le32(const uint8_t *p) {
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
uint16_t be16(const uint8_t *p) {
    return uint16_t(p[0] << 8 | p[1]);
}

// Zeroing gives an end of 0, no flags and an empty name, so a walk that stops early leaves those
// values in the fields it has not reached.
void clear(DocWalk *w) {
    std::memset(w, 0, sizeof *w);
}

// The end of a walk that may reach max_file_size bytes (0: no limit) from
// start on the reader.
int64_t walk_limit(const FmReader *r, int64_t start, int64_t max_file_size) {
    return fmr_limit(r, start, max_file_size);
}

// A 0 result for reads that ran past the medium's end becomes a refusal.
int refused_or(int rc) {
    return rc == kFmrBeyondEnd ? 2 : rc;
}

// Copies text (at most max bytes, ending at a NUL) into out.
void copy_text(char *out, size_t out_size, const uint8_t *text, size_t max) {
    // Counting stops one byte short of out_size to leave room for the NUL, so out_size must be at
    // least 1. Text that is too long is cut, not refused.
    size_t n = 0;
    while (n < max && n + 1 < out_size && text[n]) ++n;
    std::memcpy(out, text, n);
    out[n] = 0;
}

const uint8_t kInddPrefix[12] = {0x06, 0x06, 0xED, 0xF5, 0xD8, 0x1D,
                                 0x46, 0xE5, 0xBD, 0x31, 0xEF, 0xE7};

}  // namespace

// ---- InDesign ----

uint32_t indd_head_score(const uint8_t *h, int64_t length, int32_t *kind) {
    // The kind is written only along with a nonzero score, so a caller must not read it after a 0.
    if (!h) return 0;
    if (length >= 12 && std::memcmp(h, kInddPrefix, 12) == 0) {
        if (kind) *kind = 1;
        return 0x600060;
    }
    // The tag ends at byte 92 + 8 = 100, which is why this layout needs 100 bytes where the prefix
    // above needs 12.
    if (length >= 100 && h[0] == 0 && h[1] == 0 && h[4] == 0 && h[5] == 0 && h[6] == 0 &&
        h[7] == 'V' && std::memcmp(h + 92, "DOCUMENT", 8) == 0) {
        if (kind) *kind = 0;
        return 0x700070;
    }
    return 0;
}

// Only clears flags, so a value ruled out earlier stays out. At each position a is the byte that
// kind 0 needs and b the one from kInddPrefix; both must change with indd_head_score. Positions 2
// and 3 cannot be narrowed, as kind 0 accepts any byte there.
void indd_start_bytes(int position, uint8_t *flags) {
    uint8_t a, b;
    switch (position) {
        case 0:
        case 1:
            a = 0x00, b = 0x06;
            break;
        case 4:
            a = 0x00, b = 0xD8;
            break;
        case 5:
            a = 0x00, b = 0x1D;
            break;
        default:
            return;
    }
    for (int v = 0; v < 256; ++v)
        if (v != a && v != b) flags[v] = 0;
}

int indd_walk(const FmReader *r, int64_t start, int32_t kind, int64_t max_file_size, DocWalk *w) {
    clear(w);
    w->subtype = kind;
    const int64_t limit = walk_limit(r, start, max_file_size);
    const uint8_t *p = nullptr;
    if (kind == 1) {
        int rc = fmr_get(r, start, 284, &p);
        if (rc != 0) return refused_or(rc);
        // The byte order and the page count are taken now because the next fmr_get points p at
        // other bytes. The flag governs only the metadata length read below; the page count is
        // little-endian either way.
        const bool little = p[24] == 1;
        const int64_t pages = int64_t(le32(p + 280)) * 4096;
        if (start + pages + 36 > limit) return 2;
        rc = fmr_get(r, start + pages + 32, 4, &p);
        if (rc != 0) return refused_or(rc);
        const int64_t meta = little ? le32(p) : be32(p);
        if (start + pages + meta + 32 > limit) return 2;
        rc = fmr_get(r, start + pages + meta, 32, &p);
        if (rc != 0) return refused_or(rc);
        // One byte more than the 32 copied, for the NUL that strstr needs. The copy stops at the
        // first NUL, so a marker behind one is not found.
        char text[33];
        copy_text(text, sizeof text, p, 32);
        if (!std::strstr(text, "<?xpacket end")) return 2;
        const int64_t used = pages + 32 + meta + 4;
        // Rounds the used bytes up to a whole 4096-byte page. With two pages and 5000 bytes of
        // metadata, used is 8192 + 32 + 5000 + 4 = 13228, and the file ends 16384 bytes after
        // start.
        w->end = start + (used + 4095) / 4096 * 4096;
        if (w->end > limit) return 2;
    } else {
        int rc = fmr_get(r, start, 1024, &p);
        if (rc != 0) return refused_or(rc);
        // c is the number of pages that sets the file's length and d the number that must hold
        // data. With c = 5 and d = 3, the pages at 1024, 5120 and 9216 are tested for data, the
        // bytes from 13312 to 21504 must be zero, and the end is start + 21504.
        const int64_t c = be32(p + 52), d = be32(p + 36);
        const int64_t end = start + 1024 + 4096 * c;
        if (end > limit) return 2;
        const int64_t used = start + 1024 + 4096 * std::min(c, d);
        // Sixteen bytes from the front of each page stand for the whole page: if they are all
        // zero, the page counts as empty and the file is refused.
        for (int64_t pos = start + 1024; pos < start + 1024 + 4096 * d; pos += 4096) {
            if (pos + 16 > limit) return 2;
            rc = fmr_get(r, pos, 16, &p);
            if (rc != 0) return refused_or(rc);
            bool zero = true;
            for (int i = 0; i < 16; ++i) zero = zero && p[i] == 0;
            if (zero) return 2;
        }
        // The rest of the declared pages are zero.
        for (int64_t pos = used; pos < end;) {
            const int32_t n = int32_t(std::min<int64_t>(end - pos, fmr_long_piece(r, pos)));
            rc = fmr_get(r, pos, n, &p);
            if (rc != 0) return refused_or(rc);
            for (int32_t i = 0; i < n; ++i)
                if (p[i] != 0) return 2;
            pos += n;
        }
        w->end = end;
    }
    w->fence = w->end;
    w->flags = SPAN_END_FOUND;
    return 0;
}

// ---- ArchiCAD ----

uint32_t acad_head_score(const uint8_t *h, int64_t length, int32_t *form) {
    // The low 16 bits are zero, and acad_walk takes that as a refusal. A plain test against 0
    // would let this value pass.
    constexpr uint32_t kRefused = 0x380000;
    if (!h || length < 352) return kRefused;
    if (h[0] == 0x4D && h[1] == 0x4D && h[2] == 0 &&
        (h[3] == 0x56 || h[3] == 0x60 || h[3] == 0x80) && h[4] == 0 && h[5] == 0) {
        char text[256];
        copy_text(text, sizeof text, h + 16, 255);
        if (form) *form = kAcadHeaderForm;
        return std::strstr(text, ".pln") ? 0x300030 : 0x300018;
    }
    // Bytes 88 and 89 are the type of the first record, the same 0x01D5 that acad_stream demands
    // where it begins.
    if (h[0] == 0x01 && h[1] == 0x33 && h[88] == 0x01 && h[89] == 0xD5 && h[350] == 0xFF &&
        h[351] == 0xEB && h[2] >= 0xBC && h[2] <= 0xC0) {
        if (form) *form = kAcadStreamForm;
        return 0x380038;
    }
    return kRefused;
}

// Each kept value is one that either form in acad_head_score accepts at that position: 0x4D, 0x4D,
// 0x00 for the header form and 0x01, 0x33, 0xBC to 0xC0 for the stream form. Other positions are
// left alone.
void acad_start_bytes(int position, uint8_t *flags) {
    for (int v = 0; v < 256; ++v) {
        bool keep = true;
        if (position == 0) keep = v == 0x01 || v == 0x4D;
        if (position == 1) keep = v == 0x33 || v == 0x4D;
        if (position == 2) keep = v == 0x00 || (v >= 0xBC && v <= 0xC0);
        if (!keep) flags[v] = 0;
    }
}

namespace {

constexpr int32_t kAcadNameTable = 1024;

// The name table of a 01C7 record at p: 0 with the last entry's text in
// name, 2 when it does not fit its bounds.
int acad_names(const FmReader *r, int64_t p, int64_t record_length, int64_t limit, char *name,
               size_t name_size) {
    const uint8_t *h = nullptr;
    if (p + 138 > limit) return 2;
    int rc = fmr_get(r, p + 128, 10, &h);
    if (rc != 0) return refused_or(rc);
    const int64_t t = be32(h), n = be32(h + 4);
    // The first bound keeps the table within the fixed array below; the others keep it within the
    // record's length and the walk's limit.
    if (t > kAcadNameTable || t > record_length || p + 138 + t > limit) return 2;
    uint8_t table[kAcadNameTable];
    if (t > 0) {
        rc = fmr_get(r, p + 138, int32_t(t), &h);
        if (rc != 0) return refused_or(rc);
        std::memcpy(table, h, size_t(t));
    }
    // at is the start of the current entry and q the place of the mark that closes it. Since at
    // equals q + 4 on every round, q works out as at + o + 2. A first entry with o = 16 and len =
    // 10 has its text at 8 to 18, its mark at 18 and the next entry at 22.
    int64_t at = 0, q = -4;
    name[0] = 0;
    for (int64_t i = 0; i < n && i < 1024; ++i) {
        if (at + 8 > t) return 2;
        const int64_t o = be32(table + at), len = be32(table + at + 4);
        if (o > 1024 || len > 256 || at + 8 + len > t) return 2;
        const uint8_t *text = table + at + 8;
        q = q + 4 + o + 2;
        if (q + 4 > t) return 2;
        static const uint8_t kMark[4] = {0x4D, 0x4D, 0x01, 0x01};
        static const uint8_t kLong[8] = {0x4D, 0x4D, 0x00, 0x00, 0x00, 0x01, 0x4D, 0x4D};
        const bool four = at + 8 + len + 4 <= t && std::memcmp(table + q, text + len, 4) == 0 &&
                          std::memcmp(table + q, kMark, 4) == 0;
        // The long mark can only close the last entry read. A further entry would start at q + 4
        // and take its o from 00 01 4D 4D, which is above 1024 and refused.
        const bool eight = q + 8 <= t && std::memcmp(table + q, kLong, 8) == 0;
        if (!four && !eight) return 2;
        const size_t k = std::min<size_t>(size_t(len), name_size - 1);
        // Each entry overwrites the one before, which leaves the last one's text. Longer text is
        // cut to fit the buffer.
        std::memcpy(name, text, k);
        name[k] = 0;
        at = q + 4;
    }
    return 0;
}

// Follows a chain of records, each a two-byte type and a four-byte length, then that many bytes of
// data. A record at start + 88 with length 20 puts the next at start + 114. Every round moves on
// by at least 6 bytes, so the walk reaches the end record, a refusal or a read error.
int acad_stream(const FmReader *r, int64_t start, int64_t limit, DocWalk *w) {
    int64_t p = start + 88;
    for (bool first = true;; first = false) {
        if (p + 6 > limit) return 2;
        const uint8_t *h = nullptr;
        const int rc = fmr_get(r, p, 6, &h);
        if (rc != 0) return refused_or(rc);
        const uint16_t type = be16(h);
        const int32_t length = int32_t(be32(h + 2));
        // A stored length of 0x80000000 or more turns negative in the cast and would move the walk
        // backwards.
        if (length < 0) return 2;
        if (first && type != 0x01D5) return 2;
        // Types with the top bit set take up just these 6 bytes, with no data to skip. Of them,
        // 0xFFFE closes the file and is counted in its length.
        if (type & 0x8000) {
            if (type == 0xFFFE) {
                w->end = p + 6;
                w->flags = SPAN_END_FOUND;
                return 0;
            }
            p += 6;
            continue;
        }
        if (type == 0x01C7) {
            const int n = acad_names(r, p, length, limit, w->name, sizeof w->name);
            if (n != 0) return n;
        }
        p += 6 + int64_t(length);
    }
}

// Looks in a table of 16-byte entries for the one tagged EOPF, whose offset and length give the
// end of the file. The head must hold at least 272 bytes, which acad_walk checks before the call.
int acad_header(const FmReader *r, int64_t start, const uint8_t *h, int64_t max_file_size,
                int64_t limit, DocWalk *w) {
    if (std::memcmp(h + 256, "MlTl", 4) != 0) return 2;
    copy_text(w->name, sizeof w->name, h + 16, 31);
    const int64_t s = be32(h + 268);
    if (s <= 15 || s > 1024) return 2;
    const uint8_t *table = nullptr;
    // The division drops a partial last entry: s = 40 reads 32 bytes, two entries.
    int rc = fmr_get(r, start + 272, int32_t(s / 16 * 16), &table);
    if (rc != 0) return refused_or(rc);
    int64_t d = -1, m = 0;
    for (int64_t i = 0; i < s / 16; ++i) {
        const uint8_t *e = table + 16 * i;
        if (std::memcmp(e + 4, "EOPF", 4) == 0) {
            d = be32(e + 8);
            m = be32(e + 12);
        }
    }
    // d is still -1 when no EOPF entry was found, so this test refuses that case as well. An
    // offset that points back into the table is refused too, and m must cover the 16 bytes read
    // next. If several entries match, the last one counts.
    if (d < s + 256 || m < 16 || m > 256) return 2;
    if (start + d + 16 > limit) return 2;
    rc = fmr_get(r, start + d, 16, &table);
    if (rc != 0) return refused_or(rc);
    if (std::memcmp(table, "MlBgEOPF", 8) != 0) return 2;
    if (max_file_size != 0 && max_file_size < d + m) return 2;
    w->end = start + d + m;
    w->flags = SPAN_END_FOUND;
    return 0;
}

}  // namespace

int acad_walk(const FmReader *r, int64_t start, int64_t max_file_size, DocWalk *w) {
    clear(w);
    const uint8_t *h = nullptr;
    const int32_t got = fmr_get_some(r, start, 1024, &h);
    if (got < 0) return got;
    int32_t form = -1;
    // Both refusals and scores are nonzero here, so only the low half decides: 0x380000 stops,
    // 0x300018 goes on.
    if (!(acad_head_score(h, got, &form) & 0xFFFF)) return 2;
    if (form == kAcadHeaderForm && got < 272) return 2;
    uint8_t head[1024];
    std::memcpy(head, h, size_t(got));
    w->subtype = form;
    const int64_t limit = walk_limit(r, start, max_file_size);
    const int rc = form == kAcadStreamForm ? acad_stream(r, start, limit, w)
                                           : acad_header(r, start, head, max_file_size, limit, w);
    if (rc != 0) {
        w->end = 0;
        return rc;
    }
    if (max_file_size != 0 && max_file_size < w->end - start) return 2;
    w->fence = w->end;
    return 0;
}

// ---- PanoramaDB ----

uint32_t pano_head_score(const uint8_t *h, int64_t length) {
    if (!h || length < 6) return 0;
    // The name starts at byte 6 and is padded to an even length, with four more bytes before the
    // tag. Names of 5 and 6 bytes both put the tag at 16, so 24 bytes are needed.
    const int64_t n = h[5], at = n + (n & 1) + 10;
    if (length < at + 8) return 0;
    if (h[at] != 0x01 || h[at + 1] != 0x06 || std::memcmp(h + at + 2, "DESIGN", 6) != 0) return 0;
    return kPanoScore;
}

int64_t pano_refused_run(const uint8_t *view, int64_t length) {
    // The most a head reads: its name's length byte at 255 puts the tag at
    // 266, 8 bytes long.
    constexpr int64_t kHeadReach = 274;
    int64_t at = 512;
    // The score's first test inline: the tag's first two bytes.
    for (; at + kHeadReach <= length; at += 512) {
        const uint8_t *h = view + at;
        const int n = h[5], tag = n + (n & 1) + 10;
        if (h[tag] == 0x01 && h[tag + 1] == 0x06 && pano_head_score(h, length - at)) break;
    }
    // The result can lie beyond the view, because the step is taken before the bound is tested.
    // With length 1810 and no match, the blocks at 512, 1024 and 1536 are tested and 2048 is
    // returned.
    return at > 512 ? at : 0;
}

int pano_walk(const FmReader *r, int64_t start, DocWalk *w) {
    clear(w);
    const uint8_t *h = nullptr;
    const int32_t got = fmr_get_some(r, start, 512, &h);
    if (got < 0) return got;
    if (!pano_head_score(h, got)) return 2;
    const int32_t n = h[5];
    w->fence = start + n + 18;
    copy_text(w->name, sizeof w->name, h + 6, size_t(n));
    const int64_t length = be32(h);
    // A trailer before the start cannot be the file's.
    if (length < 8) return 2;
    // The length field does not count 4 bytes of the file, and the trailer is the last 12 bytes. A
    // length of 1000 gives an end at 1004 and a trailer read from 992.
    w->end = start + length + 4;
    static const uint8_t kXtabs[10] = {'X', 'T', 'A', 'B', 'S', 0, 0, 0, 0, 0};
    static const uint8_t kUndo[12] = {'U', 'N', 'D', 'O', 0, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t *t = nullptr;
    int rc = fmr_get(r, start + length - 8, 12, &t);
    if (rc != 0) {
        w->end = 0;
        return rc;
    }
    if (std::memcmp(t + 2, kXtabs, 10) == 0 || std::memcmp(t, kUndo, 12) == 0) {
        w->flags = SPAN_END_FOUND;
        w->fence = w->end;
        return 0;
    }
    // The end and the fence after the head both stay set, so the caller can still keep the file as
    // damaged.
    w->flags = SPAN_DAMAGED;
    return 2;
}

// ---- QuickCeph ----

void qcph_start_bytes(int position, uint8_t *flags) {
    if (position < 0 || position > 7) return;
    // Assigns all 256 flags instead of only clearing some, so earlier contents are lost for these
    // positions.
    for (int v = 0; v < 256; ++v) flags[v] = v == 0x0D || (v >= 32 && v < 127);
}

uint32_t qcph_head_score(const uint8_t *h, int64_t length, int32_t *kind) {
    if (!h || length < 448) return 0;
    // Either accepted value of a has a zero byte at 440, so the text run counted below ends there
    // at the latest.
    const uint32_t a = be32(h + 440), b = be32(h + 444);
    int32_t k = -1;
    if (a == 0 && b == 0) k = 0;
    if (a == 110 && b == 111) k = 1;
    if (k < 0) return 0;
    int32_t crs = 0;
    for (int i = 0; i < 448; ++i) {
        const uint8_t c = h[i];
        if (c == 0x0D) {
            crs += 1;
            continue;
        }
        if (c < 32 || c >= 127) break;
    }
    // Kind 0 needs at least 11 carriage returns and kind 1 at least 12. They split the text into
    // 12 and 13 pieces, the minimum that qcph_walk asks for.
    if (crs <= (k == 0 ? 10 : 11)) return 0;
    if (kind) *kind = k;
    return kQcphScore;
}

namespace {

// The end pattern 00 00 00 FF from pos up to end: the position just after
// it, or -1; a read error as a negative value below -1.
int64_t qcph_find_end(const FmReader *r, int64_t pos, int64_t end, int *error) {
    static const uint8_t kPattern[4] = {0x00, 0x00, 0x00, 0xFF};
    Bmatch8 *m = bmatch8_new();
    if (!m || bmatch8_set_pattern(m, kPattern, nullptr, 4) != 0) {
        bmatch8_free(&m);
        return -1;
    }
    bmatch8_reset(m);
    int64_t found = -1;
    // A read error is stored in *error and the return is still -1, so the caller has to look at
    // the error first. Without one, -1 means that the pattern was not found or the matcher could
    // not be set up.
    while (pos < end) {
        const int32_t want = int32_t(std::min<int64_t>(end - pos, fmr_long_piece(r, pos)));
        const uint8_t *p = nullptr;
        const int32_t n = fmr_get_some(r, pos, want, &p);
        if (n < 0) {
            *error = n;
            break;
        }
        if (n == 0) break;
        const int32_t at = bmatch8_search(m, p, n);
        if (at > 0) {
            found = pos + at;
            break;
        }
        pos += n;
    }
    bmatch8_free(&m);
    return found;
}

}  // namespace

int qcph_walk(const FmReader *r, int64_t start, int32_t kind, int64_t limit, DocWalk *w) {
    clear(w);
    w->subtype = kind;
    w->end = limit;
    if (limit <= start) return 2;
    if (kind >= 2) return 0;
    const uint8_t *h = nullptr;
    const int32_t got = fmr_get_some(r, start, 1024, &h);
    if (got < 0) return got;
    int32_t text = 0;
    while (text < 448 && text < got && (h[text] == 0x0D || (h[text] >= 32 && h[text] <= 126)))
        ++text;
    if (text == 0) return 2;
    // A run of 448 bytes made only of carriage returns gives 449 empty pieces, the most there can
    // be. The pieces point into h and are not NUL-terminated, hence the separate lengths.
    const char *pieces[449];
    int32_t lengths[449];
    int32_t count = 0;
    for (int32_t i = 0, from = 0; i <= text; ++i) {
        // The end test comes first so that h[text], which may lie past the bytes read, is not
        // looked at.
        if (i == text || h[i] == 0x0D) {
            pieces[count] = reinterpret_cast<const char *>(h + from);
            lengths[count] = i - from;
            count += 1;
            from = i + 1;
        }
    }
    auto piece = [&](int i) { return std::string_view(pieces[i], size_t(lengths[i])); };
    std::string name;
    if (kind == 1) {
        if (count < 13) return 2;
        name = std::string(piece(0)) + ", " + std::string(piece(11)) + "." + std::string(piece(9));
    } else {
        if (count < 12) return 2;
        name = std::string(piece(0)) + "." + std::string(piece(9));
    }
    const size_t k = std::min(name.size(), sizeof w->name - 1);
    std::memcpy(w->name, name.data(), k);
    w->name[k] = 0;
    if (kind == 0) return 0;
    // The table read below ends at 512 + 4 * 125 = 1012. A shorter read keeps the limit as the end
    // and still counts as success.
    if (got < 1012) return 0;
    int64_t sum = 0;
    for (int i = 0; i < 125; ++i) {
        const uint32_t v = be32(h + 512 + 4 * i);
        // An entry holding its own default, 128 + i, adds nothing. If only entry 0 differs and
        // holds 3000, the search starts at start + 1024 + 3000.
        if (v != uint32_t(128 + i)) sum += v;
    }
    const int64_t s = start + 1024 + sum;
    if (s < limit) {
        int error = 0;
        const int64_t found = qcph_find_end(r, s, limit, &error);
        if (error != 0) return error;
        // Without a match the end stays at the limit and SPAN_END_FOUND stays clear, which tells
        // the caller that the end was not confirmed.
        if (found > 0) {
            w->end = found;
            w->flags = SPAN_END_FOUND;
            w->fence = s;
        }
    }
    return 0;
}

// ---- QuickBooks "MAUI" ----

uint32_t qbw_head_score(const uint8_t *h, int64_t length) {
    if (!h || length < 100) return 0;
    if (h[4] != 'V' || h[5] || h[6] || h[7] || h[16] != 'A' || h[20] != 'L' || h[24] != 'I' ||
        h[32] != 'D' || std::memcmp(h + 96, "MAUI", 4) != 0)
        return 0;
    return kQbwScore;
}

// Positions 4 to 7 must be 'V' and three zeros, as in qbw_head_score. The score's later fixed
// bytes are not used for narrowing.
void qbw_start_bytes(int position, uint8_t *flags) {
    if (position < 4 || position > 7) return;
    const int keep = position == 4 ? 'V' : 0;
    for (int v = 0; v < 256; ++v)
        if (v != keep) flags[v] = 0;
}
