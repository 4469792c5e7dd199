/*
 * Recognises TIFF headers and measures a file by following its image file directories (IFDs).
 * tiff_check_start scores a block from the header and up to two entries; tiff_walk follows the IFD
 * chain, then SubIFDs and the Exif directory, and last looks for JPEGs appended behind the end.
 * The steps share one TiffWalk: parse_ifd_entry decodes into w->entry, check_ifd_vals acts on that
 * entry, and the strip and tile checks push the extent outward. extent is relative to the file's
 * start, fence is a position on the medium. tiff_check_header must set the byte order before any
 * value is decoded.
 */
#include "engine/filemodules/builtin/tiff_parse.h"

#include "engine/filemodules/builtin/exif_date.h"
#include "engine/filemodules/builtin/jpeg_parse.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/misc/byteorder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

// Bytes per value, indexed by the TIFF field type 1 to 12. Slot 0 is a filler, as parse_ifd_entry
// refuses type 0 for any entry whose tag is not 0.
constexpr int32_t kTypeSize[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
constexpr int32_t kBatch = 64;
// Tag and type take two bytes each, count and value four each.
constexpr int32_t kEntry = 12;
constexpr uint32_t kMaxAscii = 1000000;
constexpr int32_t kMaxSubIfdList = 128;
constexpr int32_t kJpegRounds = 6;
constexpr int32_t kValueChunk = 4096;

enum : uint16_t {
    T_BYTE = 1,
    T_ASCII = 2,
    T_SHORT = 3,
    T_LONG = 4,
    T_SBYTE = 6,
    T_SSHORT = 8,
    T_SLONG = 9
};

// Inclusive ranges, consulted only when rej_unk_tags is set.
const uint16_t kKnownTags[][2] = {
    {6, 7},         {46, 46},       {254, 259},     {262, 266},     {269, 274},     {277, 293},
    {296, 297},     {300, 301},     {305, 306},     {315, 328},     {330, 330},     {332, 334},
    {336, 347},     {351, 351},     {512, 515},     {517, 521},     {529, 532},     {700, 700},
    {32781, 32781}, {33405, 33405}, {33421, 33423}, {33432, 33432}, {33434, 33434}, {33437, 33437},
    {33723, 33723}, {34310, 34310}, {34377, 34377}, {34665, 34665}, {34675, 34675}, {34850, 34850},
    {34852, 34853}, {34855, 34859}, {36867, 36867}, {37122, 37122}, {37377, 37399}, {50706, 50721},
    {50778, 50780},
};
const uint32_t kCompressions[] = {
    1,     2,     3,     4,     5,     6,     7,     8,     9,     10,    99,    262,   32766,
    32767, 32769, 32771, 32773, 32809, 32867, 32895, 32896, 32897, 32898, 32908, 32909, 32946,
    32947, 34661, 34676, 34677, 34712, 34713, 34715, 34718, 34719, 34720, 65000, 65535};

bool known_tag(uint16_t tag) {
    for (const auto &r : kKnownTags)
        if (tag >= r[0] && tag <= r[1]) return true;
    return false;
}

bool known_compression(uint32_t c) {
    for (uint32_t k : kCompressions)
        if (k == c) return true;
    return false;
}

bool known_photometric(uint32_t p) {
    return p <= 6 || p == 8 || p == 9 || p == 10 || p == 32803 || p == 32844 || p == 32845 ||
           p == 34892;
}

uint16_t rd16(const TiffWalk *w, const uint8_t *b) {
    return get_u16_order(b, w->big_endian);
}

uint32_t rd32(const TiffWalk *w, const uint8_t *b) {
    return get_u32_order(b, w->big_endian);
}

void note(const TiffWalk *w, int level, const char *fmt, unsigned long long v) {
    if (w->debug >= level) log_printf(fmt, v);
}

// A read of exactly n bytes: a medium that ends first means not this type.
int get(const FmReader *r, int64_t pos, int32_t n, const uint8_t **p) {
    const int e = fmr_get(r, pos, n, p);
    // Other read errors pass through unchanged, so a caller can tell a failing medium from a file
    // of another type.
    return e == kFmrBeyondEnd || e == kFmrTooLarge ? kTiffNotThis : e;
}

// Raises the extent to end (relative); 2 when it passes max_file_size.
int grow(TiffWalk *w, int64_t end) {
    // The extent never shrinks, and a refused end leaves it as it was. A max_file_size of 0 means
    // no limit.
    if (end <= w->extent) return 0;
    if (w->max_file_size != 0 && end > w->max_file_size) return kTiffNotThis;
    w->extent = end;
    return 0;
}

void raise_fence(TiffWalk *w, int64_t pos) {
    if (pos > w->fence) w->fence = pos;
}

// n values of v from index first (BYTE, SHORT or LONG) into out.
int read_values(const FmReader *r, TiffWalk *w, const TiffValues &v, uint32_t first, uint32_t n,
                uint32_t *out) {
    if (v.type != T_BYTE && v.type != T_SHORT && v.type != T_LONG) return kTiffNotThis;
    const int32_t size = kTypeSize[v.type];
    // Values that fit in the entry were decoded as one 32-bit number. They are turned back into
    // the four bytes as stored and decoded again at their own size: big-endian SHORTs 1 and 2
    // arrive as 0x00010002, become 00 01 00 02 and yield 1 and 2.
    if (!v.out_of_line) {
        uint8_t raw[4];
        if (w->big_endian) {
            raw[0] = uint8_t(v.offset >> 24), raw[1] = uint8_t(v.offset >> 16);
            raw[2] = uint8_t(v.offset >> 8), raw[3] = uint8_t(v.offset);
        } else {
            std::memcpy(raw, &v.offset, 4);  // little-endian host
        }
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t *b = raw + (first + i) * uint32_t(size);
            out[i] = size == 1 ? b[0] : size == 2 ? rd16(w, b) : rd32(w, b);
        }
        return 0;
    }
    uint32_t done = 0;
    // Long tables are read in requests the reader can serve. Each part is decoded before the next
    // read, which may reuse the buffer.
    while (done < n) {
        const uint32_t per = uint32_t(kFmrMaxRequest / size);
        const uint32_t k = std::min(n - done, per);
        const uint8_t *p = nullptr;
        const int e =
            get(r, w->start + v.offset + int64_t(first + done) * size, int32_t(k) * size, &p);
        if (e != 0) return e;
        for (uint32_t i = 0; i < k; ++i) {
            const uint8_t *b = p + i * uint32_t(size);
            out[done + i] = size == 1 ? b[0] : size == 2 ? rd16(w, b) : rd32(w, b);
        }
        done += k;
    }
    return 0;
}

// A copy, because w->entry is overwritten by the next entry while strip and tile tables are needed
// after the whole IFD is read.
TiffValues values_of(const TiffEntry &e) {
    return {e.count, e.type, e.value_offset, e.out_of_line};
}

// Decodes one 12-byte entry into w->entry and raises the extent over values stored elsewhere. It
// reads nothing from the medium, so tiff_check_start can use it on a bare block.
int parse_ifd_entry(TiffWalk *w, const uint8_t *b, int64_t pos) {
    TiffEntry &e = w->entry;
    e = TiffEntry{};
    e.pos = pos;
    e.tag = rd16(w, b);
    e.type = rd16(w, b + 2);
    e.count = rd32(w, b + 4);
    e.value_offset = rd32(w, b + 8);
    // Tag 0 is accepted as an empty entry before its type is checked; check_ifd_vals skips it as
    // well.
    if (e.tag == 0) return 0;
    if (e.type < 1 || e.type > 12) return kTiffNotThis;
    if (w->rej_unk_tags && !known_tag(e.tag)) return kTiffNotThis;
    if (e.tag == 34310) {
        std::strcpy(w->make, "Leaf");
        w->subtype = TIFF_MOS;
    }
    // Computed in 64 bits, since a count near 2^32 times 8 would wrap in 32.
    const int64_t bytes = int64_t(e.count) * kTypeSize[e.type];
    // More than four bytes do not fit in the entry, so the field holds an offset instead: two
    // SHORTs are stored inline, three take 6 bytes and lie elsewhere.
    if (bytes > 4) {
        e.out_of_line = 1;
        return grow(w, int64_t(e.value_offset) + bytes);
    }
    switch (e.type) {
        case T_BYTE:
        case T_SBYTE:
            e.value = b[8];
            break;
        case T_ASCII:
            std::memcpy(e.ascii, b + 8, 4);
            break;
        case T_SHORT:
        case T_SSHORT:
            // Short values sit at the front of the four-byte field in either byte order. A
            // big-endian 3 is stored as 00 03 00 00 and would read as 0x30000 if taken as a LONG.
            e.value = rd16(w, b + 8);
            break;
        case T_LONG:
        case T_SLONG:
            e.value = rd32(w, b + 8);
            break;
        default:
            break;
    }
    return 0;
}

// The ASCII value of the current entry: its first characters go to text.
int check_ascii(const FmReader *r, TiffWalk *w) {
    const TiffEntry &e = w->entry;
    // Cleared in full so that a shorter string is followed by zeros and nothing of the previous
    // one remains.
    std::memset(w->text, 0, sizeof w->text);
    if (!e.out_of_line) {
        for (uint32_t i = 0; i < e.count && i < 4; ++i) {
            if (e.ascii[i] >= 0x80) return kTiffNotThis;
            w->text[i] = e.ascii[i];
        }
        return 0;
    }
    if (e.count > kMaxAscii) return kTiffNotThis;
    bool nul = false, chars = false;
    uint32_t done = 0;
    while (done < e.count) {
        const int32_t k = int32_t(std::min<uint32_t>(e.count - done, uint32_t(kFmrMaxRequest)));
        const uint8_t *p = nullptr;
        const int err = get(r, w->start + e.value_offset + done, k, &p);
        if (err != 0) return kTiffNotThis;
        for (int32_t i = 0; i < k; ++i) {
            const uint8_t c = p[i];
            // Keeps the beginning of the string and leaves the last byte of the buffer zero.
            if (done + uint32_t(i) < kTiffTextSize - 1) w->text[done + uint32_t(i)] = c;
            if (c == 0) {
                nul = true;
            } else if (c < 0x80) {
                chars = true;
            } else {
                // In lenient mode a byte above 0x7F is forgiven once both a character and a NUL
                // were seen, as it then lies behind the text. "Canon", NUL, 0xFF passes; 0xFF
                // before "Canon" is refused.
                if (w->lenient_ascii && nul && chars) {
                    // Ends the outer loop too; the test after the inner loop keeps the chunk size
                    // from being added on top.
                    done = e.count;
                    break;
                }
                return kTiffNotThis;
            }
        }
        if (done < e.count) done += uint32_t(k);
    }
    raise_fence(w, w->start + e.value_offset + e.count);
    return 0;
}

// The terminator is written whatever the text holds, so make and model can be printed and compared
// as C strings.
void copy_text(char *to, const uint8_t *text) {
    std::memcpy(to, text, kTiffTextSize - 1);
    to[kTiffTextSize - 1] = '\0';
}

int strip_entry(const FmReader *r, TiffWalk *w, TiffValues *v, uint32_t *table) {
    const TiffEntry &e = w->entry;
    if (e.type != T_BYTE && e.type != T_SHORT && e.type != T_LONG) return kTiffNotThis;
    // Must precede the read, because the values go into a table with a fixed number of places. Any
    // read error is then reported as a wrong type.
    if (e.count > kTiffMaxStrips) return kTiffNotThis;
    *v = values_of(e);
    const int res = read_values(r, w, *v, 0, e.count, table);
    return res == 0 ? 0 : kTiffNotThis;
}

// Acts on the entry that parse_ifd_entry has just decoded: it either refuses the file or stores
// the value in the walk. subifds_allowed is false inside a SubIFD, so nesting stops after one
// level.
int check_ifd_vals(const FmReader *r, TiffWalk *w, bool subifds_allowed) {
    const TiffEntry &e = w->entry;
    if (e.tag == 0) return 0;
    // Runs before the switch because the make and model cases below take their string from
    // w->text.
    if (e.type == T_ASCII && e.tag != 34310 && check_ascii(r, w) != 0) {
        note(w, 1, "Bad ASCII field\n", 0);
        return kTiffNotThis;
    }
    // Filled in by parse_ifd_entry just for inline BYTE, SHORT and LONG values and their signed
    // forms.
    const uint32_t v = e.value;
    switch (e.tag) {
        case 6:
        case 257:
            w->length = v;
            // The maximum is kept over the main IFDs and SubIFDs, so a small preview listed first
            // does not decide the size in the file name.
            w->max_length = std::max(w->max_length, v);
            note(w, 2, "Image length: %u\n", v);
            break;
        case 7:
        case 256:
            w->width = v;
            w->max_width = std::max(w->max_width, v);
            note(w, 2, "Image width: %u\n", v);
            break;
        case 46:
            w->jpeg_offset = e.value_offset;
            break;
        case 254:
            if (v >= 8) return note(w, 1, "Bad NewSubfileType = %x\n", v), kTiffNotThis;
            w->new_subfile = v;
            break;
        case 255:
            if (v >= 4) return note(w, 1, "Bad SubfileType = %x\n", v), kTiffNotThis;
            break;
        case 258:
            // An RGB image has three SHORTs, 6 bytes, and so stores them elsewhere. The first one
            // stands for all samples.
            if (e.out_of_line) {
                const int32_t size = kTypeSize[e.type];
                const uint8_t *p = nullptr;
                if (get(r, w->start + e.value_offset, size, &p) != 0) return kTiffNotThis;
                w->bits_per_sample = size == 4   ? int32_t(rd32(w, p))
                                     : size == 2 ? rd16(w, p)
                                     : size == 1 ? p[0]
                                                 : 0;
            } else {
                w->bits_per_sample = int32_t(v);
            }
            break;
        case 259:
            if (!known_compression(v))
                return note(w, 1, "Unknown compression type %x\n", v), kTiffNotThis;
            w->compression = v;
            if (v == 65000) w->subtype = TIFF_DCR;
            // A DNG may use this compression as well, for instance in a SubIFD read after tag
            // 50706 was seen, and must keep its subtype.
            if (v == 34713 && w->subtype != TIFF_DNG) w->subtype = TIFF_NEF;
            break;
        case 262:
            if (!known_photometric(v))
                return note(w, 1, "Unknown photometric type %x\n", v), kTiffNotThis;
            w->photometric = v;
            if (v == 32803 && w->subtype != TIFF_DNG) w->subtype = TIFF_NEF;
            break;
        case 263:
            if (v < 1 || v > 3) return note(w, 1, "Bad Thresholding = %x\n", v), kTiffNotThis;
            break;
        case 266:
            if (v < 1 || v > 2) return note(w, 1, "Bad fill order = %x\n", v), kTiffNotThis;
            break;
        case 271:
            copy_text(w->make, w->text);
            if (w->debug >= 2) log_printf("Make = %s\n", w->make);
            break;
        case 272:
            copy_text(w->model, w->text);
            if (w->debug >= 2) log_printf("Model = %s\n", w->model);
            break;
        case 273:
            if (strip_entry(r, w, &w->strip_offsets, w->strip_off) != 0)
                return note(w, 1, "Bad StripOffsets = %x\n", e.count), kTiffNotThis;
            break;
        case 279:
            if (strip_entry(r, w, &w->strip_counts, w->strip_len) != 0)
                return note(w, 1, "Bad StripByteCounts = %x\n", e.count), kTiffNotThis;
            break;
        case 274:
            if (v < 1 || v > 9) return note(w, 1, "Bad Orientation = %x\n", v), kTiffNotThis;
            break;
        case 277:
            if (v < 1 || v > 8) return note(w, 1, "Bad SamplesPerPixel = %x\n", v), kTiffNotThis;
            w->samples_per_pixel = int32_t(v);
            break;
        case 278:
            if (v == 0) return note(w, 1, "Bad RowsPerStrip = %x\n", v), kTiffNotThis;
            w->rows_per_strip = v;
            break;
        case 280:
            w->min_sample = v;
            break;
        case 284:
            if (v < 1 || v > 2)
                return note(w, 1, "Bad PlanarConfiguration = %x\n", v), kTiffNotThis;
            w->planar = v;
            break;
        case 290:
            if (v < 1 || v > 5) return note(w, 1, "Bad GrayResponseUnit = %x\n", v), kTiffNotThis;
            break;
        case 296:
            if (v < 1 || v > 3) return note(w, 1, "Bad ResolutionUnit = %x\n", v), kTiffNotThis;
            break;
        case 306: {
            // 20 is the length of "YYYY:MM:DD HH:MM:SS" with its NUL. A count of 17 is accepted
            // too, but gives no date.
            if (e.count != 17 && e.count != 20) {
                note(w, 2, "DataTime count = %x\n", e.count);
                return kTiffNotThis;
            }
            const uint8_t *p = nullptr;
            if (get(r, w->start + e.value_offset, int32_t(e.count), &p) != 0) return kTiffNotThis;
            char text[20];
            std::memcpy(text, p, std::min<uint32_t>(e.count, 20));
            // The count is tested first, because with 17 bytes text[19] was never written.
            w->date = e.count == 20 && text[19] == '\0' ? uint32_t(tiff_exif_date(text)) : 0;
            break;
        }
        case 322:
            // TIFF requires tile sides to be multiples of 16. 256 is kept, 250 becomes 0, which
            // switches the tile checks off for this image.
            w->tile_width = v % 16 == 0 ? v : 0;
            break;
        case 323:
            w->tile_length = v % 16 == 0 ? v : 0;
            break;
        case 324:
            // Just the table's place is noted; check_tiles reads it later in chunks, once the
            // image size and tile size are known.
            w->tile_offsets = values_of(e);
            break;
        case 325:
            w->tile_counts = values_of(e);
            break;
        case 330:
            // SubIFDs beyond the table's capacity are passed over without refusing the file.
            if (subifds_allowed && w->n_subifds < kTiffMaxSubIfds) {
                TiffSubIfd &s = w->subifds[w->n_subifds++];
                // Two meanings share one record: a nonzero count says pos holds a list of that
                // many offsets, a count of 0 says pos is the SubIFD itself. Capping at INT32_MAX
                // keeps a huge count from turning negative before walk compares it with its limit.
                if (e.out_of_line) {
                    s = {w->start + e.value_offset,
                         int32_t(std::min<uint32_t>(e.count, INT32_MAX))};
                } else {
                    s = {w->start + v, 0};
                }
                note(w, 2, "SubIFD: %llx\n", static_cast<unsigned long long>(s.pos));
            }
            break;
        case 34665:
            w->exif_ifd = v;
            break;
        case 50706:
            w->subtype = TIFF_DNG;
            break;
        default:
            break;
    }
    return 0;
}

// Raises the extent over each strip of the current image. For tables stored outside the entry the
// count is not checked here, so callers run strips_checked first.
int check_image(TiffWalk *w) {
    const uint32_t n = w->strip_offsets.count;
    if (!w->strip_offsets.out_of_line &&
        (n < 1 || n > kTiffMaxStrips || n != w->strip_counts.count))
        return kTiffBadStrip;
    for (uint32_t i = 0; i < n; ++i) {
        // Summed in 64 bits, as offset plus length can pass 2^32.
        const int64_t end = int64_t(w->strip_off[i]) + w->strip_len[i];
        if (end <= w->extent) continue;
        if (w->max_file_size != 0 && end > w->max_file_size) return kTiffBadStrip;
        w->extent = end;
    }
    return 0;
}

// Raises the extent over the tiles. A tile count that does not match the image size is no error:
// the tiles are then left out and 0 is returned.
int check_tiles(const FmReader *r, TiffWalk *w) {
    int result = 0;
    const uint32_t n = w->tile_offsets.count;
    if (w->tile_width && w->tile_length && n != 0 && n == w->tile_counts.count) {
        // Rounds up so that partly filled edge tiles count. An image of 1000 by 600 with tiles of
        // 256 by 256 has 4 across and 3 down, so 12 offsets are expected.
        const uint64_t across = (uint64_t(w->width) + w->tile_width - 1) / w->tile_width;
        const uint64_t down = (uint64_t(w->length) + w->tile_length - 1) / w->tile_length;
        if (across * down == n) {
            for (uint32_t done = 0; done < n && result == 0; done += kValueChunk) {
                const uint32_t k = std::min<uint32_t>(n - done, kValueChunk);
                result = read_values(r, w, w->tile_offsets, done, k, w->tile_off);
                if (result == 0) result = read_values(r, w, w->tile_counts, done, k, w->tile_len);
                for (uint32_t i = 0; result == 0 && i < k; ++i) {
                    const int64_t end = int64_t(w->tile_off[i]) + w->tile_len[i];
                    // A tile ending past max_file_size is ignored, whereas a strip doing so makes
                    // check_image fail.
                    if (end > w->extent && (w->max_file_size == 0 || w->max_file_size >= end))
                        w->extent = end;
                }
            }
            if (result != 0) result = kTiffNotThis;
        }
    }
    // Reset on every path, so the next IFD cannot be checked against this one's tiles.
    w->tile_width = w->tile_length = 0;
    w->tile_offsets = w->tile_counts = TiffValues{};
    return result;
}

bool has_tiles(const TiffWalk *w) {
    return w->tile_width && w->tile_length && w->tile_offsets.count != 0;
}

// The entries of the IFD at pos (count already read) with their checks.
int read_entries(const FmReader *r, TiffWalk *w, int64_t pos, uint32_t count, bool subifds) {
    for (uint32_t done = 0; done < count;) {
        const uint32_t k = std::min<uint32_t>(count - done, kBatch);
        const uint8_t *p = nullptr;
        // The two bytes skipped hold the entry count.
        const int64_t at = pos + 2 + int64_t(kEntry) * done;
        int e = get(r, at, int32_t(k) * kEntry, &p);
        if (e != 0) return e;
        uint8_t batch[kBatch * kEntry];
        std::memcpy(batch, p, size_t(k) * kEntry);  // value reads reuse the reader's buffer
        for (uint32_t i = 0; i < k; ++i) {
            const int64_t epos = at + int64_t(kEntry) * i;
            e = parse_ifd_entry(w, batch + kEntry * i, epos);
            if (e != 0) return e;
            // Raised once the entry itself is plausible, before its value is checked, so a later
            // refusal still leaves the fence at this entry.
            raise_fence(w, epos);
            e = check_ifd_vals(r, w, subifds);
            if (e != 0) return e;
            // Accepted entries are totalled over the directories read; tiff_keep asks for at least
            // three.
            ++w->entries;
        }
        done += k;
    }
    return 0;
}

bool model_is(const TiffWalk *w, const char *prefix) {
    return std::strncmp(w->model, prefix, std::strlen(prefix)) == 0;
}

// Guards the fixed strip tables and makes sure each offset has a length before check_image pairs
// them by index.
int strips_checked(TiffWalk *w) {
    if (w->strip_offsets.count > kTiffMaxStrips || w->strip_offsets.count != w->strip_counts.count)
        return kTiffNotThis;
    return 0;
}

// Serves SubIFDs and the Exif directory alike. Strip tables and dimensions are not reset here, so
// a directory without such tags is checked with the values read before it.
int parse_subifd(const FmReader *r, TiffWalk *w, int64_t pos) {
    note(w, 2, "Parsing SubIFD at %llx\n", static_cast<unsigned long long>(pos));
    const uint8_t *p = nullptr;
    int e = get(r, pos, 2, &p);
    if (e != 0) return e;
    const uint32_t count = rd16(w, p);
    // The 6 bytes are the entry count and the link to the next IFD: ten entries make 126 bytes.
    e = grow(w, pos - w->start + int64_t(kEntry) * count + 6);
    if (e != 0) return e;
    e = read_entries(r, w, pos, count, false);
    if (e != 0) return e;
    if (!w->strip_offsets.count || !w->strip_counts.count || !w->rows_per_strip)
        return kTiffNotThis;
    if ((e = strips_checked(w)) != 0) return e;
    // walk presets rows_per_strip to 0xFFFFFFFF, meaning one strip for the whole image. Capped to
    // a length of 3000 it gives 3000 rows and one strip. rows cannot be 0 in the division, since
    // rows_per_strip was checked above and length is tested here.
    const uint64_t rows =
        w->length ? std::min<uint64_t>(w->rows_per_strip, w->length) : w->rows_per_strip;
    const uint64_t strips = w->length ? (w->length + rows - 1) / rows : 0;
    // A single uncompressed strip with a byte count of 0 has its size worked out from the image.
    // At width 4000 and 14 bits a row takes 7000 bytes, so 3000 rows make 21000000.
    if (strips == 1 && w->strip_len[0] == 0 && w->compression == 1) {
        const uint64_t row_bytes =
            (uint64_t(w->width) * uint64_t(std::max(w->bits_per_sample, 0)) + 7) / 8;
        w->strip_len[0] = uint32_t(std::min<uint64_t>(rows * row_bytes, UINT32_MAX));
    }
    if ((e = check_image(w)) != 0) return e;
    return check_tiles(r, w);
}

// Starts from a fresh parser state, so one JpegParse can serve several pictures. The fence rises
// even when the parse fails; raising the extent is left to the caller.
int embedded_jpeg(const FmReader *r, TiffWalk *w, int64_t pos, JpegParse *jp) {
    *jp = JpegParse{};
    jp->nested = 1;
    jp->debug = w->debug;
    const int res = jpeg_parse_file(jp, r, pos, w->jpeg_max_file_size);
    raise_fence(w, jp->img.fence);
    return res;
}

int64_t next_of(TiffWalk *w, int64_t pos, int64_t limit, int other) {
    return w->next_start ? w->next_start(w->next_ctx, pos, limit, other) : -1;
}

// Extends the file over JPEGs that follow its measured end. They are optional, so the result is 0
// even when none is found or memory runs out.
int appended_jpegs(const FmReader *r, TiffWalk *w) {
    JpegParse *jp = new (std::nothrow) JpegParse;
    if (!jp) return 0;
    int64_t pos = w->start + w->extent;
    int round = 0;
    for (; round < kJpegRounds; ++round) {
        // The first picture may begin within 128 bytes of the end, later ones within 4. One byte
        // more is read so that a marker at the last allowed position is seen whole.
        const int32_t allow = round == 0 ? 128 : 4;
        const uint8_t *p = nullptr;
        const int32_t got = fmr_get_some(r, pos, allow + 1, &p);
        int32_t at = -1;
        for (int32_t i = 0; i + 1 < got && i < allow; ++i)
            if (p[i] == 0xFF && p[i + 1] == 0xD8) {
                at = i;
                break;
            }
        if (at < 0) break;
        if (embedded_jpeg(r, w, pos + at, jp) != 0) break;
        const int64_t end = jp->img.end;
        // No size limit is applied here; tiff_keep compares the final extent with max_file_size.
        w->extent = std::max(w->extent, end - w->start);
        w->max_width = std::max(w->max_width, jp->img.width);
        w->max_length = std::max(w->max_length, jp->img.height);
        // Without progress the next round would find the same picture again.
        if (end <= pos) {
            log_printf("%s: media position regressed", "tiff_parse0");
            break;
        }
        pos = end;
    }
    if (round == kJpegRounds) log_printf("%s: sanity_count exceeded", "tiff_parse0");
    delete jp;
    return 0;
}

int walk(const FmReader *r, TiffWalk *w) {
    const int64_t start = w->start;
    const int32_t block = std::max<int32_t>(r->block_size, 8);
    const uint8_t *p = nullptr;
    // 17 bytes cover the longest pattern that tiff_check_header compares, 13 bytes from offset 4.
    const int32_t got = fmr_get_some(r, start, 17, &p);
    if (got < 0) return got;
    uint32_t first = 0;
    if (tiff_check_header(w, p, got, &first) != kTiffHeaderOnly) return kTiffNotThis;
    int e = 0;
    const int64_t after = start + block;
    // Bounds the search for a following start: one block plus the maximum size beyond this start,
    // or the medium's end if that comes first or no maximum is set.
    const int64_t limit = w->max_file_size != 0 && after + w->max_file_size <= r->size
                              ? after + w->max_file_size
                              : r->size;
    w->fence = start;
    w->samples_per_pixel = 1;
    w->bits_per_sample = 0;
    int64_t ifd = first;
    uint32_t seen[kTiffMaxIfds];
    int32_t n_ifds = 0;
    for (;;) {
        // An offset met before means the chain loops, which would never end; the file is refused.
        // The table's size also caps the length of the chain.
        for (int32_t i = 0; i < n_ifds; ++i)
            if (seen[i] == uint32_t(ifd)) return kTiffNotThis;
        if (n_ifds == kTiffMaxIfds) return kTiffNotThis;
        seen[n_ifds++] = uint32_t(ifd);
        const int64_t pos = start + ifd;
        // Per-image values go back to their defaults, while subtype, model and dimensions carry
        // over. n_subifds restarts too, so the SubIFDs parsed after the chain are those of its
        // last IFD.
        w->compression = 1;
        w->new_subfile = 0;
        w->rows_per_strip = 0xFFFFFFFF;
        w->n_subifds = 0;
        w->strip_offsets.count = w->strip_counts.count = 0;
        if ((e = get(r, pos, 2, &p)) != 0) return e;
        const uint32_t count = rd16(w, p);
        if (count < 1) return kTiffNotThis;
        if ((e = grow(w, ifd + int64_t(kEntry) * count + 6)) != 0) return e;
        if ((e = read_entries(r, w, pos, count, true)) != 0) return e;
        if (w->strip_offsets.count && w->strip_counts.count && w->rows_per_strip) {
            if ((e = strips_checked(w)) != 0) return e;
            if (check_image(w) != 0) {
                // For this subtype unusable strips do not refuse the file. Both notes are set, so
                // the end is looked for from the next start after the chain.
                if (w->subtype != TIFF_RW2) return kTiffBadStrip;
                w->rw2_note = w->next_note = 1;
            }
            if ((e = check_tiles(r, w)) != 0) return e;
        } else if (has_tiles(w)) {
            // A tiled image holds its data in tiles, not strips.
            if ((e = check_tiles(r, w)) != 0) return e;
        } else if (w->model[0] != '\0') {
            if (model_is(w, "Canon EOS")) {
                w->subtype = TIFF_CR2;
            } else if (w->subtype != TIFF_MOS) {
                if (model_is(w, "DSC-F"))
                    w->subtype = TIFF_SRF;
                else if (model_is(w, "DSLR"))
                    w->subtype = TIFF_ARW;
                else if (model_is(w, "E-"))
                    w->subtype = TIFF_ORF;
                else
                    return kTiffNotThis;
            }
            // The directories do not give the size in this case, so the end will come from the
            // next start found on the medium.
            w->next_note = 1;
        }
        // The link follows the entries: with ten of them it lies 122 bytes into the IFD.
        const int64_t next_at = pos + 2 + int64_t(kEntry) * count;
        if ((e = get(r, next_at, 4, &p)) != 0) return e;
        raise_fence(w, next_at + 4);
        const uint32_t next = rd32(w, p);
        if (next == 0) break;
        ifd = next;
        w->samples_per_pixel = 1;
        w->bits_per_sample = 0;
    }

    if (w->rw2_note) {
        const int64_t other = next_of(w, start, limit, 1);
        // Looks for a start of another type first. If there is none, control falls through to the
        // next_note branch, which was set together with rw2_note.
        if (other > start) {
            w->extent = other - start;
            JpegParse *jp = new (std::nothrow) JpegParse;
            // The embedded JPEG can reach past the start just found, possibly its own, so the
            // farther end wins.
            if (jp && embedded_jpeg(r, w, start + w->jpeg_offset, jp) == 0)
                w->extent = std::max(w->extent, jp->img.end - start);
            delete jp;
            return 0;
        }
    }
    if (w->next_note) {
        const int64_t any = next_of(w, start, limit, 0);
        // Takes everything up to the next start, or up to limit when none is found. This return
        // comes before SubIFDs, appended JPEGs and TIFF_END_FOUND.
        w->extent = (any > start ? any : limit) - start;
        return 0;
    }
    if (w->exif_ifd != 0) {
        const int64_t pos = start + w->exif_ifd;
        if ((e = get(r, pos, 2, &p)) != 0) return e;
        const uint32_t count = rd16(w, p);
        if ((e = grow(w, int64_t(w->exif_ifd) + int64_t(kEntry) * count + 8)) != 0) return e;
        // Queued like a SubIFD with its direct position. If the table is full the directory is not
        // parsed, but the extent already covers its entries.
        if (w->n_subifds < kTiffMaxSubIfds) w->subifds[w->n_subifds++] = {pos, 0};
    }
    for (int32_t i = 0; i < w->n_subifds; ++i) {
        const TiffSubIfd s = w->subifds[i];
        if (s.count == 0) {
            if ((e = parse_subifd(r, w, s.pos)) != 0) return e;
            continue;
        }
        // The list goes into a fixed array on the stack, so longer ones are refused before the
        // read.
        if (s.count > kMaxSubIfdList) return kTiffNotThis;
        uint32_t offsets[kMaxSubIfdList];
        if ((e = get(r, s.pos, s.count * 4, &p)) != 0) return e;
        // Copied out first, because parse_subifd reads through the same reader and may overwrite
        // the buffer p points to.
        for (int32_t k = 0; k < s.count; ++k) offsets[k] = rd32(w, p + 4 * k);
        for (int32_t k = 0; k < s.count; ++k)
            if ((e = parse_subifd(r, w, start + offsets[k])) != 0) return e;
    }
    w->flags |= TIFF_END_FOUND;
    return appended_jpegs(r, w);
}

}  // namespace

const char *tiff_extension(uint32_t subtype) {
    // Indexed by subtype, so the order must follow the subtype constants; a value above TIFF_RW2
    // gets "tif".
    static const char *const kExt[] = {"tif", "nef", "dcr", "cr2", "dng", "mos",
                                       "srf", "arw", "orf", "fff", "rw2"};
    return subtype <= TIFF_RW2 ? kExt[subtype] : "tif";
}

// Sets the byte order and, for the variants it recognises, the subtype. A plain header leaves the
// subtype alone, so callers reset it beforehand.
uint32_t tiff_check_header(TiffWalk *w, const uint8_t *b, int64_t length, uint32_t *first_ifd) {
    if (length < 8) return kTiffRefused;
    if (b[0] == 'M' && b[1] == 'M')
        w->big_endian = 1;
    else if (b[0] == 'I' && b[1] == 'I')
        w->big_endian = 0;
    else
        return kTiffRefused;
    // The byte order has to be known by now: 42 is stored as 2A 00 after "II" and as 00 2A after
    // "MM".
    const uint16_t magic = rd16(w, b + 2);
    if (magic != 42) {
        if (magic == 0x4F52 || magic == 0x5352)
            w->subtype = TIFF_ORF;
        else if (b[2] == 'U')
            w->subtype = TIFF_RW2;
        else
            return kTiffRefused;
    }
    *first_ifd = rd32(w, b + 4);
    static const uint8_t kFff1[6] = {0x00, 0x03, 0x17, 0x12, 0x00, 0x03};
    static const uint8_t kFff2[13] = {0x00, 0x08, 0x00, 0x00, 0x00, 0x1B, 0x00,
                                      0xFE, 0x00, 0x04, 0x00, 0x01, 0x00};
    // The length needed is 4 plus the pattern's size, which keeps the comparison inside the block.
    if ((length >= 10 && std::memcmp(b + 4, kFff1, 6) == 0) ||
        (length >= 17 && std::memcmp(b + 4, kFff2, 13) == 0))
        w->subtype = TIFF_FFF;
    return kTiffHeaderOnly;
}

uint32_t tiff_check_start(TiffWalk *w, const uint8_t *block, int64_t length) {
    w->subtype = TIFF_PLAIN;
    // parse_ifd_entry raises the extent, so what an earlier block left must go first.
    w->extent = 0;
    uint32_t ifd = 0;
    const uint32_t h = tiff_check_header(w, block, length, &ifd);
    if (h != kTiffHeaderOnly) return h;
    // 26 bytes are the entry count and two entries. If they do not lie inside the block, the
    // header alone decides; with an IFD at 8 in a 512-byte block, 34 is below 512 and the entries
    // at 10 and 22 are tested.
    if (int64_t(ifd) >= length || int64_t(ifd) + 26 >= length) return kTiffHeaderOnly;
    if (rd16(w, block + ifd) == 0) return kTiffRefused;
    const bool one = rd16(w, block + ifd) == 1;
    if (parse_ifd_entry(w, block + ifd + 2, 0) != 0) return kTiffRefused;
    if (one) return kTiffOneEntry;
    // The second entry follows the 2-byte count and the first 12-byte entry. A bad one changes the
    // score but does not refuse the start outright.
    return parse_ifd_entry(w, block + ifd + 14, 0) != 0 ? kTiffSecondBad : kTiffTwoEntries;
}

void tiff_start_bytes(int position, uint8_t *flags) {
    static const char *const kAllowed[4] = {"IM", "IM", "*RU", "*OS"};
    if (position < 0 || position > 3) return;
    // Zero is handled apart because strchr also finds the terminator and would allow it at
    // positions 0 and 1. It is wanted at 2 and 3, where "MM" and "II" headers hold the zero half
    // of 42.
    for (int v = 0; v < 256; ++v)
        flags[v] = (v == 0 && position >= 2) || (v != 0 && std::strchr(kAllowed[position], v));
}

int tiff_walk(const FmReader *r, int64_t start, TiffWalk *w) {
    const int32_t lenient = w->lenient_ascii, rej = w->rej_unk_tags, debug = w->debug;
    const int64_t max = w->max_file_size, jmax = w->jpeg_max_file_size;
    const tiff_next_fn next = w->next_start;
    void *ctx = w->next_ctx;
    // Everything but the settings is cleared; the strip tables need not be.
    std::memset(static_cast<void *>(w), 0, offsetof(TiffWalk, strip_off));
    w->lenient_ascii = lenient, w->rej_unk_tags = rej, w->debug = debug;
    w->max_file_size = max, w->jpeg_max_file_size = jmax;
    w->next_start = next, w->next_ctx = ctx;
    w->start = start;
    return walk(r, w);
}

// The last filter against chance matches: more than 128 bytes, within the size limit, and at least
// three entries. A dimension of 0 means none was found and passes; with a minimum of 100, a width
// of 80 fails.
bool tiff_keep(const TiffWalk *w, int64_t min_image_dim) {
    const auto dim_ok = [&](uint32_t d) { return d == 0 || int64_t(d) >= min_image_dim; };
    return w->extent > 128 && (w->max_file_size == 0 || w->max_file_size >= w->extent) &&
           w->entries >= 3 && dim_ok(w->max_width) && dim_ok(w->max_length);
}
