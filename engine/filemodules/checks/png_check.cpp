// PNG: every chunk's CRC, and the IDAT chunks' zlib stream inflated to its
// end; the stream must give exactly the bytes the header's image needs and
// end in the last IDAT chunk.
#include "engine/filemodules/checks/span_checks.h"

#include "engine/foundation/misc/byteorder.h"

#include <zlib.h>

#include <cstring>

namespace {

const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// A palette pixel (type 3) is a single index, so it counts one channel like grey. The 0 for an
// undefined type makes image_bytes reject the header.
int channels(uint8_t colour_type) {
    switch (colour_type) {
    case 0:
    case 3:
        return 1;
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 0;
    }
}

// Filtered bytes of a width x height image with bits per pixel: one filter
// byte per row. 0 for an empty pass.
uint64_t pass_bytes(uint64_t width, uint64_t height, uint64_t bits) {
    // Without this an empty Adam7 pass of width 0 would still be charged one filter byte per row.
    // Otherwise rows round up to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes, 3
    // with the filter byte.
    if (width == 0 || height == 0) return 0;
    return height * (1 + (width * bits + 7) / 8);
}

// What the inflated stream must hold; 0 when the header is not sound.
uint64_t image_bytes(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour_type,
                     uint8_t interlace) {
    const int ch = channels(colour_type);
    if (ch == 0 || width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return 0;
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return 0;
    const uint64_t bits = uint64_t(ch) * depth;
    if (interlace == 0) return pass_bytes(width, height, bits);
    if (interlace != 1) return 0;
    // Adam7: the start and step of each pass in x and y.
    static const int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    uint64_t total = 0;
    for (const auto &p : kPass) {
        // Columns of the pass, rounded up: width 5 gives (5 - 4 + 7) / 8 = 1 for the second pass,
        // width 4 gives none. The comparison comes first because the unsigned subtraction would
        // wrap for an image narrower than the pass's start.
        const uint64_t w = width > uint32_t(p[0]) ? (width - p[0] + p[2] - 1) / p[2] : 0;
        const uint64_t h = height > uint32_t(p[1]) ? (height - p[1] + p[3] - 1) / p[3] : 0;
        total += pass_bytes(w, h, bits);
    }
    return total;
}

// Frees zlib's state on every early return of png_check. The flag is set only once inflateInit has
// succeeded, so inflateEnd never runs on an unopened stream.
struct Inflater {
    z_stream z{};
    bool open = false;
    ~Inflater() {
        if (open) inflateEnd(&z);
    }
};

}  // namespace

SpanCheck png_check(const FmReader *r, int64_t start, int64_t end, int64_t limit) {
    if (!r || start < 0 || end <= start) return span_check_unchecked("no data");
    const int64_t stop = limit < end ? limit : end;
    const uint8_t *b = nullptr;
    if (stop - start < 8 || fmr_get(r, start, 8, &b) != 0 || std::memcmp(b, kSignature, 8) != 0)
        return span_check_damaged(start, "no PNG signature");
    Inflater inf;
    if (inflateInit(&inf.z) != Z_OK) return span_check_unchecked("no memory");
    inf.open = true;
    // Inflated bytes are only counted, so each inflate call overwrites the same buffer.
    uint8_t scratch[16384];
    uint64_t expected = 0, produced = 0;
    bool header = false, stream_end = false, idat_seen = false, idat_closed = false;
    int64_t pos = start + 8;
    while (pos < stop) {
        const int64_t chunk = pos;
        // Length, type and CRC take 12 bytes even in an empty chunk. The code after the loop
        // decides whether running short means the limit or a missing IEND.
        if (stop - pos < 12) break;
        if (fmr_get(r, pos, 8, &b) != 0) return span_check_unchecked("unreadable");
        const uint32_t length = get_u32_be(b);
        uint8_t type[4];
        std::memcpy(type, b + 4, 4);
        pos += 8;
        // Measured against end, not stop: a chunk that merely crosses the limit is cut later and
        // left unchecked. The 4 is the CRC, so with 20 bytes left the longest data accepted is 16.
        if (length > 0x7FFFFFFFu || int64_t(length) + 4 > end - pos)
            return span_check_damaged(chunk, "chunk runs past the file's end");
        const bool is_idat = std::memcmp(type, "IDAT", 4) == 0;
        const bool is_iend = std::memcmp(type, "IEND", 4) == 0;
        if (!header && std::memcmp(type, "IHDR", 4) != 0)
            return span_check_damaged(chunk, "no IHDR chunk first");
        if (is_idat && idat_closed) return span_check_damaged(chunk, "IDAT chunks not consecutive");
        if (idat_seen && !is_idat) idat_closed = true;
        // A PNG CRC covers the type and the data but not the length field.
        uLong crc = crc32(0L, type, 4);
        int64_t left = length;
        bool cut = false;
        while (left > 0) {
            if (pos >= stop) {
                cut = true;
                break;
            }
            // A chunk may arrive in several pieces; the running crc and the inflater's state carry
            // over from one to the next, and across IDAT chunks.
            int64_t piece = fmr_long_piece(r, pos);
            if (piece > left) piece = left;
            if (piece > stop - pos) piece = stop - pos;
            if (fmr_get(r, pos, int32_t(piece), &b) != 0) return span_check_unchecked("unreadable");
            crc = crc32(crc, b, uInt(piece));
            // Testing header as well keeps a later IHDR from replacing the expected size.
            if (std::memcmp(type, "IHDR", 4) == 0 && !header) {
                if (length != 13 || piece < 13) return span_check_damaged(chunk, "bad IHDR chunk");
                expected = image_bytes(get_u32_be(b), get_u32_be(b + 4), b[8], b[9], b[12]);
                if (expected == 0) return span_check_damaged(chunk, "bad IHDR chunk");
                header = true;
            }
            if (is_idat) {
                idat_seen = true;
                if (stream_end) return span_check_damaged(pos, "data after the end of the image stream");
                inf.z.next_in = const_cast<Bytef *>(b);
                inf.z.avail_in = uInt(piece);
                while (inf.z.avail_in > 0 && !stream_end) {
                    inf.z.next_out = scratch;
                    inf.z.avail_out = sizeof scratch;
                    const int zr = inflate(&inf.z, Z_NO_FLUSH);
                    produced += sizeof scratch - inf.z.avail_out;
                    // Position of the first byte inflate has not consumed: a piece of 400 at 1000
                    // with 100 left over gives 1300.
                    const int64_t at = pos + piece - int64_t(inf.z.avail_in);
                    if (zr == Z_STREAM_END) {
                        stream_end = true;
                        if (inf.z.avail_in > 0)
                            return span_check_damaged(at, "data after the end of the image stream");
                    } else if (zr == Z_MEM_ERROR) {
                        return span_check_unchecked("no memory");
                    } else if (zr != Z_OK && zr != Z_BUF_ERROR) {
                        // Z_BUF_ERROR is let through because it only means that this call could
                        // make no progress. A request for a preset dictionary ends here along with
                        // corrupt data.
                        return span_check_damaged(at, "bad image stream");
                    }
                    // Tested after each buffer, so an overlong stream is stopped at most 16384
                    // bytes past the expected size.
                    if (produced > expected) return span_check_damaged(at, "image stream too long");
                }
            }
            pos += piece;
            left -= piece;
        }
        if (cut || stop - pos < 4) break;
        if (fmr_get(r, pos, 4, &b) != 0) return span_check_unchecked("unreadable");
        // Compared only after the data was inflated, so a broken stream is reported at the byte
        // where it failed, not at the chunk's start.
        if (get_u32_be(b) != uint32_t(crc)) return span_check_damaged(chunk, "chunk CRC mismatch");
        pos += 4;
        if (is_iend) {
            // Too much output has already returned above, so a difference here means too little.
            // An image with no IDAT data fails here too.
            if (!stream_end || produced != expected)
                return span_check_damaged(chunk, "image stream ends early");
            if (pos != end) return span_check_unchecked("data after IEND");
            return span_check_good();
        }
    }
    if (stop < end) return span_check_unchecked("checked up to the size limit");
    return span_check_damaged(pos, "no IEND chunk");
}
