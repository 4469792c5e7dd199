/*
 * Answers positional reads through a small record that pairs a callback with its context, one
 * callback for plain memory and one for the streaming medium. fmr_get_some does the bounding: it
 * rejects bad requests, trims the rest to r->size and only then calls the callback. fmr_get builds
 * on it and turns a short read into an error. The piece functions read nothing; they compute
 * lengths that end on block multiples.
 */
#include "engine/filemodules/builtin/fm_reader.h"

#include "engine/media/media/media.h"

#include <algorithm>

namespace {

int memory_read(void *ctx, int64_t pos, int32_t length, const uint8_t **out, int32_t *got) {
    // The record's size bounds pos and length before this is called.
    *out = static_cast<const uint8_t *>(ctx) + pos;
    *got = length;
    return 0;
}

int media_read(void *ctx, int64_t pos, int32_t length, const uint8_t **out, int32_t *got) {
    Media *m = static_cast<Media *>(ctx);
    *got = 0;
    // Sequential reads go on from the reader's position without a seek.
    if (m->byte_pos != pos && media_seek(m, pos) != 0) return kFmrBeyondEnd;
    int32_t n = 0;
    const int r = media_get_bytes(m, out, length, &n);
    if (r != 0) return r;
    *got = n;
    return 0;
}

}  // namespace

int32_t fmr_get_some(const FmReader *r, int64_t pos, int32_t length, const uint8_t **out) {
    *out = nullptr;
    if (!r || !r->read || length < 0 || pos < 0) return kFmrBeyondEnd;
    if (length > kFmrMaxRequest) return kFmrTooLarge;
    if (pos >= r->size || length == 0) return 0;
    // With size 1000, pos 990 and length 64, only 10 bytes are asked for.
    const int32_t want = int32_t(std::min<int64_t>(length, r->size - pos));
    int32_t got = 0;
    const int e = r->read(r->ctx, pos, want, out, &got);
    if (e != 0) return e;
    return std::clamp(got, 0, want);
}

int fmr_get(const FmReader *r, int64_t pos, int32_t length, const uint8_t **out) {
    if (length <= 0) return kFmrTooLarge;
    const int32_t n = fmr_get_some(r, pos, length, out);
    if (n < 0) return n;
    return n == length ? 0 : kFmrBeyondEnd;
}

// With 512-byte blocks, pos 700 gives 324, which ends at 1024.
int32_t fmr_piece(const FmReader *r, int64_t pos) {
    const int64_t block = r && r->block_size > 0 ? r->block_size : 512;
    int64_t n = block - pos % block;
    if (n <= 0) n = block;
    return int32_t(std::min<int64_t>(n, kFmrMaxRequest));
}

// With 512-byte blocks, pos 700 gives 65348, which ends at 66048. A block too large for one
// request falls back to fmr_piece.
int32_t fmr_long_piece(const FmReader *r, int64_t pos) {
    const int64_t block = r && r->block_size > 0 ? r->block_size : 512;
    const int64_t end = (pos + kFmrMaxRequest) / block * block;
    return end > pos ? int32_t(end - pos) : fmr_piece(r, pos);
}

int64_t fmr_limit(const FmReader *r, int64_t start, int64_t max_file_size) {
    // Comparing with the remaining size avoids adding a huge max_file_size to start, which could
    // overflow.
    if (max_file_size > 0 && max_file_size < r->size - start) return start + max_file_size;
    return r->size;
}

FmReader fmr_memory(const uint8_t *data, size_t size, int32_t block_size) {
    return FmReader{memory_read, const_cast<uint8_t *>(data), data ? int64_t(size) : 0,
                    block_size > 0 ? block_size : 512};
}

FmReader fmr_media(Media *m) {
    if (!m) return FmReader{};
    // A positive stop_pos takes precedence over the end worked out from the medium's size.
    const int64_t end = m->stop_pos > 0 ? m->stop_pos : m->start_pos + media_get_size(m);
    // Image files have a block size of 1; reads follow the device blocks.
    return FmReader{media_read, m, end, m->io_block_size > 0 ? m->io_block_size : 512};
}
