// JPEG: every scan's entropy-coded data decoded by the JPEG library to
// coefficients (Huffman decoding only, no inverse DCT). Any corrupt-data
// warning, a premature end, a restart marker out of sequence or a stray
// marker inside scan data makes the file damaged at the byte being read.
#include "engine/filemodules/checks/span_checks.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

namespace {

struct Source {
    jpeg_source_mgr pub;
    const FmReader *r;
    int64_t pos;   // medium position of the byte after the buffer
    int64_t stop;  // min(end, limit)
    bool ran_out;
    bool read_failed;
};

struct Errors {
    jpeg_error_mgr pub;
    jmp_buf jump;
    int code;  // the message that stopped the decoding
};

const JOCTET kFakeEoi[2] = {0xFF, JPEG_EOI};

void init_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr cinfo) {
    auto *s = reinterpret_cast<Source *>(cinfo->src);
    if (s->pos < s->stop) {
        const uint8_t *p = nullptr;
        const int64_t want = s->stop - s->pos < kFmrMaxRequest ? s->stop - s->pos : kFmrMaxRequest;
        const int32_t n = fmr_get_some(s->r, s->pos, int32_t(want), &p);
        if (n > 0) {
            s->pub.next_input_byte = p;
            s->pub.bytes_in_buffer = size_t(n);
            s->pos += n;
            return TRUE;
        }
        s->read_failed = true;
    }
    // The library asks for more than the file holds: stop it here.
    s->ran_out = true;
    s->pub.next_input_byte = kFakeEoi;
    s->pub.bytes_in_buffer = 2;
    return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count) {
    auto *s = reinterpret_cast<Source *>(cinfo->src);
    while (count > 0 && !s->ran_out) {
        if (size_t(count) <= s->pub.bytes_in_buffer) {
            s->pub.next_input_byte += count;
            s->pub.bytes_in_buffer -= size_t(count);
            return;
        }
        count -= long(s->pub.bytes_in_buffer);
        s->pub.bytes_in_buffer = 0;
        fill_input_buffer(cinfo);
    }
}

void term_source(j_decompress_ptr) {}

void error_exit(j_common_ptr cinfo) {
    auto *e = reinterpret_cast<Errors *>(cinfo->err);
    e->code = e->pub.msg_code;
    longjmp(e->jump, 1);
}

// Warnings about the data stop the decoding; the library's notes about
// unusual but sound headers do not.
bool harmless_warning(int code) {
    return code == JWRN_ADOBE_XFORM || code == JWRN_JFIF_MAJOR || code == JWRN_BOGUS_ICC;
}

void emit_message(j_common_ptr cinfo, int level) {
    auto *e = reinterpret_cast<Errors *>(cinfo->err);
    if (level >= 0) return;  // trace messages
    if (harmless_warning(e->pub.msg_code)) return;
    e->code = e->pub.msg_code;
    longjmp(e->jump, 1);
}

void output_message(j_common_ptr) {}

// Errors that say the library cannot decode this kind or size of image,
// not that the data is corrupt.
bool cannot_tell(int code) {
    switch (code) {
    case JERR_ARITH_NOTIMPL:
    case JERR_BAD_PRECISION:
    case JERR_IMAGE_TOO_BIG:
    case JERR_NOT_COMPILED:
    case JERR_NO_BACKING_STORE:
    case JERR_OUT_OF_MEMORY:
    case JERR_SOF_UNSUPPORTED:
        return true;
    default:
        return false;
    }
}

// The coefficients of the largest image checked (some 85 megapixels at
// 4:2:0); larger ones stay unchecked rather than hold that memory per worker.
constexpr long kMemoryMax = 256L << 20;

const char *reason(int code) {
    switch (code) {
    case JWRN_HUFF_BAD_CODE:
        return "corrupt JPEG data: bad Huffman code";
    case JWRN_HIT_MARKER:
        return "corrupt JPEG data: marker inside scan data";
    case JWRN_EXTRANEOUS_DATA:
        return "corrupt JPEG data: extraneous bytes before a marker";
    case JWRN_MUST_RESYNC:
        return "restart marker out of sequence";
    case JWRN_JPEG_EOF:
        return "premature end of JPEG data";
    default:
        return "JPEG decoding failed";
    }
}

// One image from start: good with *image_end just past its EOI.
SpanCheck check_image(const FmReader *r, int64_t start, int64_t end, int64_t stop,
                      int64_t *image_end) {
    jpeg_decompress_struct cinfo{};
    Errors err{};
    Source src{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = error_exit;
    err.pub.emit_message = emit_message;
    err.pub.output_message = output_message;
    src.r = r;
    src.pos = start;
    src.stop = stop;
    src.pub.init_source = init_source;
    src.pub.fill_input_buffer = fill_input_buffer;
    src.pub.skip_input_data = skip_input_data;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = term_source;
    // Everything below may jump back here: only plain records live across it.
    volatile bool created = false;
    if (setjmp(err.jump) != 0) {
        const int64_t at = src.ran_out ? stop : src.pos - int64_t(src.pub.bytes_in_buffer);
        const int code = err.code;
        if (created) jpeg_destroy_decompress(&cinfo);
        if (src.read_failed) return span_check_unchecked("unreadable");
        if (src.ran_out && stop < end) return span_check_unchecked("checked up to the size limit");
        if (!src.ran_out && cannot_tell(code)) return span_check_unchecked("not decodable here");
        return span_check_damaged(at, src.ran_out ? "premature end of JPEG data" : reason(code));
    }
    jpeg_create_decompress(&cinfo);
    created = true;
    cinfo.mem->max_memory_to_use = kMemoryMax;
    cinfo.src = &src.pub;
    // Thumbnails and other application data are skipped by their lengths.
    jpeg_read_header(&cinfo, TRUE);
    jpeg_read_coefficients(&cinfo);
    const bool ran_out = src.ran_out;
    const int64_t consumed = src.pos - int64_t(src.pub.bytes_in_buffer);
    jpeg_destroy_decompress(&cinfo);
    created = false;
    if (src.read_failed) return span_check_unchecked("unreadable");
    if (ran_out) {
        if (stop < end) return span_check_unchecked("checked up to the size limit");
        return span_check_damaged(stop, "premature end of JPEG data");
    }
    *image_end = consumed;
    return span_check_good();
}

constexpr int kImagesMax = 16;  // a multi-picture file's images, one after another

}  // namespace

SpanCheck jpeg_check(const FmReader *r, int64_t start, int64_t end, int64_t limit) {
    if (!r || start < 0 || end <= start) return span_check_unchecked("no data");
    const int64_t stop = limit < end ? limit : end;
    int64_t pos = start;
    for (int i = 0; i < kImagesMax; ++i) {
        int64_t image_end = -1;
        const SpanCheck c = check_image(r, pos, end, stop, &image_end);
        if (c.verdict != SPAN_CHECK_GOOD) return c;
        // The last image ends where the walk found the file's end; what
        // follows an image must be the next image of the file (MPF).
        if (image_end == end) return span_check_good();
        const uint8_t *p = nullptr;
        if (image_end <= pos || end - image_end < 2 || fmr_get(r, image_end, 2, &p) != 0 ||
            p[0] != 0xFF || p[1] != 0xD8)
            break;
        pos = image_end;
    }
    return span_check_unchecked("data after the end of the image");
}
