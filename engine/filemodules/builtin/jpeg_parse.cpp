/*
 * Walks a JPEG image marker by marker, from the two bytes FF D8 to FF D9. jpeg_parse_file sets the
 * limit and position, and jpeg_parse_image reads a marker and hands its segment to a parse
 * function, which fetches the payload through take_payload and take. These share p->pos, so a
 * handler must leave it at the next marker. Flags in p->img carry the order rules: SOI before a
 * frame or scan, a frame before a scan. At SOS the walk changes from segments to a byte search in
 * scan_data. Extra images listed by an MPF segment are walked afterwards and can extend the file's
 * end.
 */
#include "engine/filemodules/builtin/jpeg_parse.h"

#include "engine/filemodules/builtin/exif_date.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/misc/byteorder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Tag numbers compared with the first two bytes of a 12-byte IFD entry, after those are read in
// the byte order the header declares.
constexpr uint16_t kTagDateTime = 306;
constexpr uint16_t kTagMpfVersion = 0xB000;
constexpr uint16_t kTagMpfCount = 0xB001;
constexpr uint16_t kTagMpfEntries = 0xB002;

// The failure text of the walk; logged as the debug setting asks.
int fail(JpegParse *p, const char *text) {
    // Just the pointer is kept, so text has to outlive the walk: a literal, or p->error_text for
    // the one formatted message.
    p->error = text;
    if (p->debug) log_printf("JPEG Fil error: %s", text);
    return kJpegBad;
}

// Exactly n bytes at the walk's position, which then moves past them. Bytes
// past the limit are refused like a bad segment (the medium's end is a read
// error).
int take(JpegParse *p, const FmReader *r, int32_t n, const uint8_t **out) {
    // With limit 1000, position 998 and n 4 the end would be 1002: that is a bad segment if the
    // medium goes on past 1000. If the limit is the medium's end, the request goes through to
    // fmr_get and its error is returned. In both cases p->pos stays where it was.
    if (p->pos + n > p->limit && p->limit < r->size) return fail(p, "Segment beyond the limit");
    const int e = fmr_get(r, p->pos, n, out);
    if (e != 0) return e;
    p->pos += n;
    return 0;
}

// A segment's payload: its length counts itself, so less than 2 is bad.
int take_payload(JpegParse *p, const FmReader *r, const uint8_t **out, int32_t *n) {
    const uint8_t *b = nullptr;
    int e = take(p, r, 2, &b);
    if (e != 0) return e;
    // The field is 16 bits, so a payload has at most 65533 bytes and offsets inside it cannot
    // overflow an int32_t.
    const int32_t length = get_u16_be(b);
    if (length < 2) return fail(p, "Bad segment length");
    *n = length - 2;
    *out = nullptr;
    // An empty payload succeeds with a NULL pointer, so a caller must test n before it reads
    // through b.
    if (*n == 0) return 0;
    return take(p, r, *n, out);
}

// Reads the frame header: precision, height, width and component count in 6 bytes, then 3 bytes
// for each component. The component ids stored here are what parse_sos later checks its scan
// against.
int parse_sof(JpegParse *p, const FmReader *r) {
    JpegImage &img = p->img;
    if (!img.soi) return fail(p, "SOF doesn't follow SOI");
    const uint8_t *b = nullptr;
    int32_t n = 0;
    const int e = take_payload(p, r, &b, &n);
    if (e != 0) return e;
    // Tested after the payload is read, so a read error is returned in preference to the
    // duplicate.
    if (img.sof) return fail(p, "Duplicate SOF");
    if (n < 6) return fail(p, "Bad SOF length");
    if (b[0] != 8 && b[0] != 12 && b[0] != 16) return fail(p, "Bad SOF precision");
    const int32_t nf = b[5];
    if (nf == 0) return fail(p, "Bad SOF Nf");
    // Three components need 6 + 9 = 15 payload bytes, which is a length field of 17. Extra bytes
    // are accepted and ignored.
    if (n < 6 + 3 * nf) return fail(p, "Bad SOF length");
    for (int32_t i = 0; i < nf; ++i) {
        const uint8_t *c = b + 6 + 3 * i;
        if (c[2] > 3) return fail(p, "Bad SOF Tqi");
        // nf comes from one byte, so i stays below 255 and inside comp[256]. The sampling byte
        // holds two nibbles: 0x21 gives h 2 and v 1.
        img.comp[i] = JpegComponent{c[0], uint8_t(c[1] >> 4), uint8_t(c[1] & 15), c[2]};
    }
    img.precision = b[0];
    img.height = get_u16_be(b + 1);
    img.width = get_u16_be(b + 3);
    img.ncomp = nf;
    // Set last, once the components have passed, because parse_sos takes it as proof that comp and
    // ncomp are filled.
    img.sof = 1;
    return 0;
}

// T.81 Annex C: codes of a length must stay below 2 to that length.
bool huffman_codes_fit(const uint8_t *counts) {
    // code is the next free code of the current length. Counts 1, 1 give 1 of 2, then 2 + 1 = 3 of
    // 4, and pass. Counts 1, 2 reach 4 of 4 and are refused, which keeps the all-ones code unused.
    uint32_t code = 0;
    for (int length = 1; length <= 16; ++length) {
        code += counts[length - 1];
        if (code >= (1u << length)) return false;
        code <<= 1;
    }
    return true;
}

// Checks the tables of the segment without storing them. A segment may hold several, each with an
// info byte, 16 counts and as many value bytes as the counts add up to; the loop must land exactly
// on the payload's end.
int parse_dht(JpegParse *p, const FmReader *r) {
    if (!p->img.soi) return fail(p, "DHT doesn't follow SOI");
    const uint8_t *b = nullptr;
    int32_t n = 0;
    const int e = take_payload(p, r, &b, &n);
    if (e != 0) return e;
    if (n == 0) return fail(p, "Bad DHT table length");
    int32_t off = 0;
    while (off < n) {
        const uint8_t info = b[off];
        if ((info >> 4) > 1) return fail(p, "Bad DHT Tc");
        if ((info & 15) > 3) return fail(p, "Bad DHT Th");
        // The 16 counts must lie inside the payload before they are summed below.
        if (off + 17 > n) return fail(p, "Bad DHT table length");
        const uint8_t *counts = b + off + 1;
        int32_t total = 0;
        for (int i = 0; i < 16; ++i) {
            total += counts[i];
            if (total > 256) return fail(p, "Bad DHT Li total");
        }
        // Counts that total 12 make a table of 17 + 12 = 29 bytes, and the next one starts right
        // after it.
        if (off + 17 + total > n) return fail(p, "Bad DHT table length");
        if (!huffman_codes_fit(counts)) return fail(p, "Bad DHT value list");
        off += 17 + total;
    }
    return 0;
}

// Checks quantisation tables without storing them. A table takes 1 + 64 = 65 bytes with 8-bit
// values or 1 + 128 = 129 with 16-bit ones, so two 8-bit tables fill a payload of 130.
int parse_dqt(JpegParse *p, const FmReader *r) {
    const uint8_t *b = nullptr;
    int32_t n = 0;
    const int e = take_payload(p, r, &b, &n);
    if (e != 0) return e;
    if (n == 0) return fail(p, "DQT size mismatch");
    int32_t off = 0;
    while (off < n) {
        const uint8_t info = b[off];
        if ((info & 15) > 3) return fail(p, "Bad DQT info byte");
        const int precision = info >> 4;
        if (precision > 1) return fail(p, "Bad DQT precision");
        const int32_t width = precision ? 2 : 1;
        // Tested before the value loop, which reads 64 * width bytes with no check of its own.
        if (off + 1 + 64 * width > n) return fail(p, "DQT size mismatch");
        for (int i = 0; i < 64; ++i) {
            const uint8_t *v = b + off + 1 + i * width;
            if ((width == 2 ? get_u16_be(v) : *v) == 0) return fail(p, "Zero DQT value");
        }
        off += 1 + 64 * width;
    }
    return 0;
}

int parse_dri(JpegParse *p, const FmReader *r) {
    if (!p->img.soi) return fail(p, "DRI doesn't follow SOI");
    const uint8_t *b = nullptr;
    int32_t n = 0;
    const int e = take_payload(p, r, &b, &n);
    if (e != 0) return e;
    // Also catches the empty payload, for which b is NULL.
    if (n != 2) return fail(p, "Bad DRI");
    p->img.restart_interval = get_u16_be(b);
    return 0;
}

int parse_com(JpegParse *p, const FmReader *r) {
    if (!p->img.soi) return fail(p, "COM doesn't follow SOI");
    const uint8_t *b = nullptr;
    int32_t n = 0;
    const int e = take_payload(p, r, &b, &n);
    if (e != 0) return e;
    if (p->debug && n > 0) {
        char text[256];
        // The comment has no terminator in the segment, so up to 255 bytes are copied and one is
        // left for the NUL. A zero byte inside the comment ends the logged text early.
        const size_t len = size_t(std::min<int32_t>(n, 255));
        std::memcpy(text, b, len);
        text[len] = '\0';
        log_printf("JPEG comment: %s\n", text);
    }
    return 0;
}

// Checks the scan header against the frame. On success p->pos is at the first byte of
// entropy-coded data, where scan_data starts.
int parse_sos(JpegParse *p, const FmReader *r) {
    JpegImage &img = p->img;
    if (!img.soi) return fail(p, "SOS doesn't follow SOI");
    const uint8_t *b = nullptr;
    int32_t n = 0;
    const int e = take_payload(p, r, &b, &n);
    if (e != 0) return e;
    if (n < 1) return fail(p, "Bad SOS length");
    const int32_t ns = b[0];
    if (ns == 0) return fail(p, "SOS zero Ns");
    // Without a frame there are no components to match, hence the same text as for an unknown
    // component id.
    if (!img.sof) return fail(p, "Bad SOS Csi");
    // One count byte, two bytes per component and three closing bytes: a scan of 3 components
    // needs 10.
    if (n < 1 + 2 * ns + 3) return fail(p, "Bad SOS length");
    for (int32_t i = 0; i < ns; ++i) {
        const uint8_t id = b[1 + 2 * i];
        bool known = false;
        for (int32_t c = 0; c < img.ncomp && !known; ++c) known = img.comp[c].id == id;
        if (!known) return fail(p, "Bad SOS Csi");
    }
    return 0;
}

// IFD0 DateTime of an Exif APP1 payload; 0 for anything else.
int64_t exif_date(const uint8_t *b, int32_t n) {
    // Offsets inside the TIFF data count from t, just after the 6-byte Exif mark, so the bounds
    // below use tn and not n.
    if (n < 6 || std::memcmp(b, "Exif\0\0", 6) != 0) return 0;
    const uint8_t *t = b + 6;
    const int64_t tn = n - 6;
    if (tn < 8) return 0;
    int big;
    if (t[0] == 'M' && t[1] == 'M')
        big = 1;
    else if (t[0] == 'I' && t[1] == 'I')
        big = 0;
    else
        return 0;
    if (get_u16_order(t + 2, big) != 42) return 0;
    const int64_t ifd = get_u32_order(t + 4, big);
    // The header takes bytes 0 to 7, so an IFD cannot start before 8. The sums are 64-bit, so a
    // 32-bit offset near its maximum cannot wrap past the test.
    if (ifd <= 7 || ifd + 2 > tn) return 0;
    const int64_t count = get_u16_order(t + ifd, big);
    for (int64_t i = 0; i < count; ++i) {
        const int64_t e = ifd + 2 + 12 * i;
        // The entry count is not trusted to fit: entries are read until one would cross the end,
        // and a date found before that still counts.
        if (e + 12 > tn) break;
        if (get_u16_order(t + e, big) != kTagDateTime) continue;
        // A date is ASCII (type 2) of 20 bytes, 19 characters and the NUL. That is more than the 4
        // bytes an entry holds, so the value field is an offset.
        if (get_u16_order(t + e + 2, big) != 2 || get_u32_order(t + e + 4, big) != 20) return 0;
        const int64_t value = get_u32_order(t + e + 8, big);
        if (value + 20 > tn) return 0;
        return tiff_exif_date(reinterpret_cast<const char *>(t + value));
    }
    return 0;
}

// The MPF image list of an APP2 payload at payload_pos; false when its
// layout is not the one the list needs.
bool mpf_list(JpegParse *p, const FmReader *r, const uint8_t *b, int32_t n, int64_t payload_pos,
              int64_t image_start) {
    // An APP2 segment without the MPF mark is no failure: true is returned and a list found
    // earlier stays.
    if (n < 4 || std::memcmp(b, "MPF\0", 4) != 0) return true;
    const uint8_t *h = b + 4;
    const int64_t hn = n - 4;
    const int64_t header_pos = payload_pos + 4;
    if (hn < 8) return false;
    int big;
    if (std::memcmp(h, "MM\0*", 4) == 0)
        big = 1;
    else if (std::memcmp(h, "II*\0", 4) == 0)
        big = 0;
    else
        return false;
    if (get_u32_order(h + 4, big) != 8) return false;
    if (hn < 10) return false;
    const int32_t entries = get_u16_order(h + 8, big);
    if (entries < 3 || entries > 8) return false;
    // Entries start at 10, after the 8-byte header and 2-byte count, and a 4-byte next-IFD offset
    // follows them. Three entries need 10 + 36 + 4 = 50 bytes.
    if (10 + 12 * entries + 4 > hn) return false;
    const uint8_t *e = h + 10;
    // The three tags must be the first three entries in this order, at offsets 0, 12 and 24.
    // Within an entry the count is at 4 and the value at 8.
    if (get_u16_order(e, big) != kTagMpfVersion) return false;
    if (get_u16_order(e + 12, big) != kTagMpfCount) return false;
    const uint32_t images = get_u32_order(e + 12 + 8, big);
    if (images < 1 || images > uint32_t(kJpegMpfMax)) return false;
    if (get_u16_order(e + 24, big) != kTagMpfEntries) return false;
    if (get_u32_order(e + 24 + 4, big) != 16 * images) return false;
    const int64_t table_off = get_u32_order(e + 24 + 8, big);
    // The table may not overlap the IFD: with 3 entries it starts at 50 or later.
    if (table_off < 12 * entries + 14) return false;
    const int64_t table_len = 16 * int64_t(images);
    if (header_pos + table_off + table_len > p->limit) return false;
    const uint8_t *table = nullptr;
    // The table may lie beyond the segment's payload, in which case it is read from the medium at
    // its absolute position.
    if (table_off + table_len <= hn) {
        table = h + table_off;
    } else if (fmr_get(r, header_pos + table_off, int32_t(table_len), &table) != 0) {
        return false;
    }
    int32_t count = 0;
    for (uint32_t i = 0; i < images; ++i) {
        const uint8_t *m = table + 16 * i;
        const int64_t size = get_u32_order(m + 4, big);
        const int64_t offset = get_u32_order(m + 8, big);
        // Offsets count from the MPF header, except that 0 stands for the image holding the list.
        // With the header at 5000, an offset of 20000 and a size of 3000 give an image from 25000
        // to 28000.
        const int64_t start = offset == 0 ? image_start : header_pos + offset;
        // The list is cut at the first image that passes the limit. The images before it are kept,
        // and the result is still true.
        if (start + size > p->limit) break;
        p->img.mpf[count++] = JpegMpfImage{get_u32_order(m, big), 0, start, start + size};
    }
    p->img.mpf_count = count;
    return true;
}

int parse_app(JpegParse *p, const FmReader *r, int marker, int64_t image_start) {
    const uint8_t *b = nullptr;
    int32_t n = 0;
    // Taken before take_payload moves p->pos; the 2 skips the length field. mpf_list needs it to
    // turn offsets into absolute positions.
    const int64_t payload_pos = p->pos + 2;
    const int e = take_payload(p, r, &b, &n);
    if (e != 0) return e;
    if (marker == 0xE1 && n >= 6 && std::memcmp(b, "Exif\0\0", 6) == 0) {
        p->img.date = exif_date(b, n);
    } else if (marker == 0xE2) {
        if (!mpf_list(p, r, b, n, payload_pos, image_start)) {
            // A bad list does not fail the image. Clearing the count also drops a list from an
            // earlier APP2 segment, so jpeg_parse_file then handles the file as a single image.
            p->img.mpf_count = 0;
            log_printf("%s: Failed to parse JPEG MPF IFD", "jpeg_app");
        }
    }
    return 0;
}

// After SOS: the first FF D9 of the entropy-coded data ends the image.
int scan_data(JpegParse *p, const FmReader *r, int64_t mpf_end) {
    JpegImage &img = p->img;
    // For an extra image the list already gives an end. If FF D9 stands right before it, the
    // search is skipped; otherwise the data is searched from p->pos as for a first image.
    if (p->sub_image && mpf_end >= p->pos + 2) {
        const uint8_t *b = nullptr;
        const int e = fmr_get(r, mpf_end - 2, 2, &b);
        if (e != 0) return e;
        if (b[0] == 0xFF && b[1] == 0xD9) {
            img.end = img.fence = p->pos = mpf_end;
            img.flags |= JPEG_END_FOUND;
            img.eoi = 1;
            return 0;
        }
    }
    const int32_t block = r->block_size > 0 ? r->block_size : 512;
    // The largest multiple of the block size that fits one request, or one block if none fits.
    // Pieces after the first use this size.
    const int32_t whole = std::max(block, kFmrMaxRequest / block * block);
    int64_t searched = 0;
    // Carried from piece to piece, so an FF that ends one piece and a D9 that begins the next
    // still match.
    bool after_ff = false;
    int32_t piece = fmr_piece(r, p->pos);
    for (;;) {
        const uint8_t *b = nullptr;
        const int32_t n = fmr_get_some(r, p->pos, std::min(piece, kFmrMaxRequest), &b);
        if (n < 0) return n;
        if (n == 0) return kFmrBeyondEnd;
        for (int32_t i = 0; i < n; ++i) {
            if (after_ff && b[i] == 0xD9) {
                img.end = p->pos = p->pos + i + 1;
                img.flags |= JPEG_END_FOUND;
                img.eoi = 1;
                return 0;
            }
            // Set again from the current byte, so FF FF D9 matches while FF 00 D9, with a stuffed
            // zero, does not.
            after_ff = b[i] == 0xFF;
        }
        p->pos += n;
        searched += n;
        // Tested after a whole piece without an end, so an end inside the piece that crosses the
        // size is still accepted.
        if (p->max_file_size != 0 && searched > p->max_file_size) return fail(p, "Too large");
        piece = whole;
    }
}

// at is the position of the marker's FF byte, not of the payload.
void trace(const JpegParse *p, const char *handler, int64_t at) {
    if (p->debug) log_printf("JPEG: %s @ %llx", handler, static_cast<unsigned long long>(at));
}

}  // namespace

uint32_t jpeg_head_score(const uint8_t *h, int64_t length, int32_t *kind) {
    if (kind) *kind = 0;
    // The length test comes first because the tests below read up to h[9]. kJpegScoreNone has zero
    // low 16 bits, which means no start.
    if (!h || length < 10 || h[0] != 0xFF || h[1] != 0xD8 || h[2] != 0xFF) return kJpegScoreNone;
    // The length of a JFIF APP0 segment is at least 16: 2 for itself and 14 for the fixed fields.
    if (h[3] == 0xE0 && get_u16_be(h + 4) > 15 && std::memcmp(h + 6, "JFIF", 4) == 0) {
        if (kind) *kind = kJpegKindJfif;
        return kJpegScoreJfif;
    }
    if (h[3] == 0xE1 && std::memcmp(h + 6, "Exif", 4) == 0) {
        if (kind) *kind = kJpegKindExif;
        return kJpegScoreExif;
    }
    return kJpegScoreNone;
}

// Fills the table of byte values a start may have at a position, matching jpeg_head_score's first
// four bytes. For a position above 3 flags is left untouched.
void jpeg_start_bytes(int position, uint8_t *flags) {
    for (int v = 0; v < 256; ++v) {
        switch (position) {
            case 0:
            case 2:
                flags[v] = v == 0xFF;
                break;
            case 1:
                flags[v] = v == 0xD8;
                break;
            case 3:
                flags[v] = v == 0xE0 || v == 0xE1;
                break;
            default:
                break;
        }
    }
}

void jpeg_clear_image(JpegParse *p) {
    // This wipes the flags and the MPF list too, so a caller sets the flags again and saves a list
    // it still needs.
    std::memset(&p->img, 0, sizeof p->img);
    p->error = nullptr;
}

int jpeg_parse_image(JpegParse *p, const FmReader *r, int64_t mpf_end) {
    JpegImage &img = p->img;
    // Saved before the first marker is read: it is the start of an image whose MPF offset is 0.
    const int64_t image_start = p->pos;
    img.end = p->pos;
    for (;;) {
        const int64_t at = p->pos;
        const uint8_t *b = nullptr;
        const int e = take(p, r, 2, &b);
        if (e != 0) return e;
        if (b[0] != 0xFF) return fail(p, "No FF where expected");
        const int marker = b[1];
        int result = 0;
        switch (marker) {
            case 0xC0:
            case 0xC1:
            case 0xC2:
            case 0xC3:
            case 0xC9:
            case 0xCA:
            case 0xCB:
                trace(p, "SOF", at);
                result = parse_sof(p, r);
                break;
            case 0xC4:
                trace(p, "DHT", at);
                result = parse_dht(p, r);
                break;
            case 0xD0:
            case 0xD1:
            case 0xD2:
            case 0xD3:
            case 0xD4:
            case 0xD5:
            case 0xD6:
            case 0xD7:
                return fail(p, "RST not after SOS");
            case 0xD8:
                trace(p, "SOI", at);
                if (img.soi) return fail(p, "Duplicate SOI");
                img.soi = 1;
                break;
            case 0xD9:
                trace(p, "EOI", at);
                if (!img.soi) return fail(p, "EOI with no SOI");
                img.eoi = 1;
                img.end = p->pos;
                img.flags |= JPEG_END_FOUND;
                return 0;
            case 0xDA:
                trace(p, "SOS", at);
                result = parse_sos(p, r);
                if (result != 0) return result;
                // The headers up to here have been checked, so they belong to the image even if
                // the search below finds no end.
                img.fence = std::max(img.fence, p->pos);
                // The walk does not return to the marker loop after SOS: later scans and tables
                // are passed over as bytes until FF D9.
                return scan_data(p, r, mpf_end);
            case 0xDB:
                trace(p, "DQT", at);
                result = parse_dqt(p, r);
                break;
            case 0xDD:
                trace(p, "DRI", at);
                result = parse_dri(p, r);
                break;
            case 0xFE:
                trace(p, "COM", at);
                result = parse_com(p, r);
                break;
            default:
                if (marker >= 0xE0 && marker <= 0xEF) {
                    trace(p, "APP", at);
                    result = parse_app(p, r, marker, image_start);
                    break;
                }
                std::snprintf(p->error_text, sizeof p->error_text,
                              "Unsupported or illegal segment type 0x%02x", marker);
                return fail(p, p->error_text);
        }
        if (result != 0) return result;
    }
}

int jpeg_parse_file(JpegParse *p, const FmReader *r, int64_t start, int64_t max_file_size) {
    p->max_file_size = max_file_size;
    p->sub_image = 0;
    jpeg_clear_image(p);
    p->img.flags = JPEG_KEEP | JPEG_RECOGNISED;
    // jpeg_parse_image and its handlers rely on limit and pos being set beforehand, because
    // jpeg_clear_image does not touch them.
    p->limit = fmr_limit(r, start, max_file_size);
    p->pos = start;
    const int result = jpeg_parse_image(p, r, 0);
    if (result != 0 || p->img.mpf_count < 2) return result;

    JpegImage &first = p->first;
    // The copy is needed because the loop clears p->img, list included, and an extra image may
    // bring an MPF segment of its own.
    first = p->img;
    int64_t file_end = first.end;
    int64_t file_fence = first.fence;
    uint32_t last_end_flag = first.flags & JPEG_END_FOUND;
    bool all = true;
    for (int32_t i = 1; i < first.mpf_count; ++i) {
        jpeg_clear_image(p);
        p->img.flags = JPEG_KEEP | JPEG_RECOGNISED;
        p->sub_image = 1;
        p->pos = first.mpf[i].start;
        if (jpeg_parse_image(p, r, first.mpf[i].end) != 0) {
            // An extra image that fails, by a bad segment or a read error, does not fail the file.
            // The result is then the first image alone, with its own end, fence and flags.
            all = false;
            break;
        }
        file_end = std::max(file_end, p->img.end);
        file_fence = std::max(file_fence, p->img.fence);
        last_end_flag = p->img.flags & JPEG_END_FOUND;
    }
    p->img = first;
    p->sub_image = 0;
    p->error = nullptr;
    if (all) {
        p->img.end = file_end;
        p->img.fence = file_fence;
        // The end flag follows the last image walked, since that one decides whether the file's
        // end was seen.
        p->img.flags = (first.flags & ~uint32_t(JPEG_END_FOUND)) | last_end_flag;
    }
    p->pos = p->img.end;
    return 0;
}
