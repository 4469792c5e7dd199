// Reading a medium through its record: the streaming path over the
// read-ahead reader and the direct path over the shared File.
#include "engine/media/media/media.h"
#include "engine/media/media/media_hooks.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/matcher/bmatch.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/membuf/membuf_io.h"
#include "engine/foundation/misc/strutil.h"
#include "engine/media/readahead/readahead.h"

#include <cstring>

namespace {

constexpr int32_t kLookahead = 102400;
constexpr int32_t kBuffersPerReader = 8;
constexpr int32_t kBlocksPerBuffer = 512;
constexpr int32_t kSearchPiece = 16384;

enum : int {
    kNoReader = -15,
    kBeyondEnd = -18,
};

void debug_hook(Media *m) {
    if (m->debug) media_debug_hook(m);
}

// The checks of media_get_bytes and media_get_bytes_full.
int check_request(Media *m, int32_t length, const char *who, const char *title) {
    if (!m->rd) {
        log_printf("%s: null md->rd", who);
        return kNoReader;
    }
    if (rd_max_request(m->rd) < length) {
        log_printf("%s: read request too large: %d", who, length);
        media_fs_hooks()->log_backtrace(title);
        return kNoReader;
    }
    return 0;
}

void copy_mode(Media *m, const char *mode) {
    str_ncopy(m->mode, mode, sizeof m->mode);
}

}  // namespace

// ---- Streaming ----

int setup_reader(Media *m, void *user_data, int threaded, MemBuf *area) {
    debug_hook(m);
    const int32_t bs = m->block_size > 0 ? m->block_size : 1;
    RdParams p = {};
    p.path = media_get_path(m);
    p.block_size = bs;
    p.base_block = 0;
    p.first_block = m->byte_pos / bs;
    p.end_block = m->stop_pos / bs;
    p.lookahead_size = kLookahead;
    p.buffer_size = kBlocksPerBuffer * m->io_block_size;
    p.buffer_count = kBuffersPerReader;
    p.user_data = user_data;
    p.threaded = threaded;
    p.stdio = m->raid_set ? 1 : 0;
    p.area = area;
    m->rd = p.path ? rd_new(&p) : nullptr;
    if (!m->rd) {
        log_printf("setup_reader: Failed to open reader for %s: %s", p.path ? p.path : "(null)",
                   engine_errors_string());
        return -1;
    }
    // The reader starts on a block boundary; a position inside a block is
    // reached by a seek, so the first bytes handed out are those at byte_pos.
    if (m->byte_pos % bs != 0 && rd_seek(m->rd, m->byte_pos) != 0) {
        media_close_reader(m);
        log_printf("setup_reader: Failed to open reader for %s: %s", p.path, "seek failed");
        return -1;
    }
    return 0;
}

void media_close_reader(Media *m) {
    if (!m || !m->rd) return;
    debug_hook(m);
    rd_stop(m->rd);
    rd_close_files(m->rd);
    rd_free(m->rd);
    m->rd = nullptr;
}

int media_seek(Media *m, int64_t offset) {
    debug_hook(m);
    if (m->rd) {
        if (rd_seek(m->rd, offset) != 0) return -1;
    } else {
        file_seek_to(m->fp, offset);
    }
    m->byte_pos = offset;
    return 0;
}

int media_get_bytes(Media *m, const uint8_t **out, int32_t length, int32_t *count) {
    debug_hook(m);
    int r = check_request(m, length, "media_get_bytes", "media_get_bytes()");
    if (r != 0) {
        if (count) *count = 0;
        return r;
    }
    int32_t got = 0;
    *out = rd_get(m->rd, length, &got);
    m->data_pos = m->byte_pos;
    m->byte_pos += got > 0 ? got : 0;
    if (got <= 0) {
        if (count) *count = 0;
        return kBeyondEnd;
    }
    if (count) *count = got;
    return 0;
}

int media_get_bytes_full(Media *m, const uint8_t **out, int32_t length) {
    debug_hook(m);
    int r = check_request(m, length, "media_get_bytes_full", "media_get_bytes_full()");
    if (r != 0) return r;
    int32_t got = 0;
    *out = rd_get(m->rd, length, &got);
    m->data_pos = m->byte_pos;
    m->byte_pos += got > 0 ? got : 0;
    return got < length ? kBeyondEnd : 0;
}

int media_get_max_bytes(Media *m, const uint8_t **out, int32_t step) {
    debug_hook(m);
    if (!m->rd) return kNoReader;
    *out = rd_get(m->rd, m->max_read, &m->max_read_got);
    m->data_pos = m->byte_pos;
    if (step > 0) {
        rd_advance(m->rd, step);
        m->byte_pos = m->data_pos + step;
    } else {
        m->byte_pos = m->data_pos + m->max_read_got;
    }
    return 0;
}

int64_t media_byte_search(Media *m, int64_t from, int64_t to, const uint8_t *pattern,
                          int32_t length) {
    debug_hook(m);
    if (m->rd) {
        if (rd_seek(m->rd, from) != 0) return -1;
    } else {
        file_seek_to(m->fp, from);
    }
    m->byte_pos = from;
    Bmatch8 *matcher = bmatch8_new();
    if (!matcher || bmatch8_set_pattern(matcher, pattern, nullptr, length) != 0) {
        log_printf("%s: Can't create Bmatch8", "media_byte_search");
        bmatch8_free(&matcher);
        return -1;
    }
    int64_t found = -1;
    uint8_t local[kSearchPiece];
    while (m->byte_pos < to) {
        const uint8_t *piece = nullptr;
        int32_t n = 0;
        if (m->rd) {
            if (media_get_bytes(m, &piece, kSearchPiece, &n) != 0 || n <= 0) break;
        } else {
            m->data_pos = m->byte_pos;
            n = file_read(m->fp, local, kSearchPiece);
            if (n <= 0) break;
            m->byte_pos += n;
            piece = local;
        }
        const int32_t h = bmatch8_search(matcher, piece, n);
        if (h > 0) {
            found = m->data_pos + h - length;
            break;
        }
    }
    bmatch8_free(&matcher);
    return found;
}

// ---- The shared File ----

File *media_retain_fp(Media *m) {
    debug_hook(m);
    if (!m->mode[0]) {
        add_error(554);
        return nullptr;
    }
    if (file_is_open(m->fp)) {
        ++m->fp_retain_count;
        return m->fp;
    }
    if (media_reopen_fp(m, m->mode, uint32_t(m->io_mode)) != 0) return nullptr;
    return m->fp;
}

int media_reopen_fp(Media *m, const char *mode, uint32_t type) {
    debug_hook(m);
    if (!m->fp) return -1;
    if (m->fp_retain_count > 1) add_error(553);
    file_close(m->fp);
    copy_mode(m, mode);
    m->io_mode = int32_t(type);
    const int r = file_reopen(m->fp, m->mode, type);
    if (r == 0) media_probe(m, 0);
    // A handle that did not open is held by no one.
    m->fp_retain_count = r == 0 ? 1 : 0;
    return r;
}

void media_release_fp(Media *m) {
    if (!m) {
        add_error(555);
        return;
    }
    debug_hook(m);
    m->byte_pos = file_tell(m->fp);
    if (m->fp_retain_count < 1)
        add_error(556);
    else if (m->fp_retain_count == 1)
        media_close_fp(m);
    else
        --m->fp_retain_count;
}

void media_close_fp(Media *m) {
    debug_hook(m);
    if (m->fp_retain_count > 1) {
        add_error(557);
        const char *p = media_get_path(m);
        log_printf("%s: fp_retain_count = %d", p ? p : "(null)", m->fp_retain_count);
    }
    m->fp_retain_count = 0;
    file_close(m->fp);
}

int media_set_io_mode(Media *m, const char *mode, uint32_t type) {
    copy_mode(m, mode);
    m->io_mode = int32_t(type);
    if (!file_is_open(m->fp) || strcmp(m->fp->mode, m->mode) == 0) return 0;
    file_close(m->fp);
    return file_reopen(m->fp, m->mode, type);
}

int32_t media_read_fp(Media *m, void *buffer, int32_t length) {
    debug_hook(m);
    m->data_pos = m->byte_pos;
    const int32_t n = file_read(m->fp, buffer, length);
    if (n > 0) m->byte_pos += n;
    return n;
}

MemBuf *media_read_at(Media *m, int64_t offset, int32_t length) {
    File *f = media_retain_fp(m);
    if (!f) return nullptr;
    MemBuf *mb = nullptr;
    if (file_seek_to(f, offset) == 0) mb = membuf_new_from_file(f, length);
    media_release_fp(m);
    return mb;
}

MemBuf *media_data_by_id(int32_t id, int64_t offset, int32_t length) {
    Media *m = media_find_by_id(id, MEDIA_WHICH_ANY);
    return m ? media_read_at(m, offset, length) : nullptr;
}
