// Start detection: the block pass asks, per block, only the modules whose
// possible first eight bytes match the block's and that did not read, at an
// earlier block, that they refuse this one; it records every accepted start
// (and, when asked, runs of zero blocks).
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/cbr/cbr_internal.h"

#include "engine/control/catalog/catalog.h"
#include "engine/control/scan/scan_context.h"
#include "engine/control/suspend/suspend.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/misc/fourcc.h"
#include "engine/foundation/settings/prefs.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/foundation/trace/trace.h"
#include "engine/media/media/media.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

Media *scan_media(const FileSystem *fs) {
    if (fs->scan && fs->scan->media) return fs->scan->media;
    return fs->media;
}

void write_zero_span(FileSystemCbr *c, int64_t end) {
    const CbrZeroSpan z = {c->zspan_start, end, 0};
    c->zspan_start = -1;
    if (!c->zspan_fp) return;
    if (!cbr_put(c->zspan_fp, &z, int32_t(sizeof z)))
        add_error_errno(645);
}

bool all_zero(const uint8_t *data, int32_t length) {
    const int32_t words = length / 4;
    for (int32_t i = 0; i < words; ++i) {
        uint32_t w;
        std::memcpy(&w, data + size_t(i) * 4, 4);
        if (w != 0) return false;
    }
    return true;
}

// Whether start detection may call the module in this scan at all.
bool eligible(const FileSystemCbr *c, const FilModule *m) {
    if (!m->start_test) return false;
    if (c->builtins_disabled && !m->is_generic && !m->is_fs && !m->always_on) return false;
    if (c->generic_disabled && m->is_generic) return false;
    const ScanContext *scan = c->common.scan;
    if (scan && scan->scan_type == SCAN_DELETED && !c->deleted_cat_items && m->is_fs) return false;
    return true;
}

// Blocks a quiet module read were 512 bytes apart: a pass in other steps
// asks it at every block it reaches.
bool quiet_steps(const Media *media) {
    return media->io_block_size > 0 && media->io_block_size % 512 == 0;
}

// Asks again the quiet modules whose quiet_until pos reached.
void wake_quiet(FileSystemCbr *c, int64_t pos) {
    int64_t least = INT64_MAX;
    for (uint64_t q = c->quiet; q; q &= q - 1) {
        const int j = __builtin_ctzll(q);
        if (pos >= c->quiet_until[j])
            c->quiet &= ~(uint64_t(1) << j);
        else if (c->quiet_until[j] < least)
            least = c->quiet_until[j];
    }
    c->quiet_min = least;
}

}  // namespace

void fm_attach_scan(ScanContext *scan) {
    if (FmFolderTree *tree = fm_current_tree()) tree->fs = scan ? scan->cbr : nullptr;
    for (FilModule *m = fm_list_head(); m; m = m->next) {
        m->scan = scan;
        m->fs = nullptr;
        if (m->scan_attach) m->scan_attach(m);
    }
}

void cbr_scan_reset(FileSystem *fs) {
    if (!cbr_fs(fs)) return;
    prefs_defer_writes();
    cbr_read_settings(fs);
    cat_load_settings(fs);
    for (FilModule *m = fm_list_head(); m; m = m->next)
        if (m->reset) m->reset(m);
    prefs_resume_writes();
}

void cbr_scan_begin(FileSystem *fs) {
    FileSystemCbr *c = cbr_fs(fs);
    if (!c) return;
    std::memset(c->preselect, 0, sizeof c->preselect);
    std::memset(c->mask_modules, 0, sizeof c->mask_modules);
    c->n_mask_modules = 0;
    c->eligible = 0;
    uint8_t table[256];
    for (int p = 0; p < 8; ++p) {
        int j = 0;
        for (FilModule *m = fm_list_head(); m; m = m->next, ++j) {
            if (j == kCbrMaxModules) {
                log_printf("ERROR: Too many FMs for implementation, maximum = %d",
                           kCbrMaxModules - 1);
                break;
            }
            std::memset(table, 1, sizeof table);
            if (m->start_bytes) m->start_bytes(p, table);
            const uint64_t bit = uint64_t(1) << j;
            for (int v = 0; v < 256; ++v)
                if (table[v]) c->preselect[p][v] |= bit;
            if (p == 0) {
                c->mask_modules[j] = m;
                c->n_mask_modules = j + 1;
                if (eligible(c, m)) c->eligible |= bit;
            }
        }
    }
    // A module with two forms of start gets a spare bit for the second;
    // without one it is asked at every block.
    c->alias_bits = 0;
    int spare = c->n_mask_modules;
    for (int j = 0; j < c->n_mask_modules; ++j) {
        FilModule *m = c->mask_modules[j];
        if (!m || !m->start_bytes_alt || !(c->eligible >> j & 1)) continue;
        const int bit = spare < kCbrMaxModules ? spare++ : j;
        for (int p = 0; p < 8; ++p) {
            std::memset(table, 1, sizeof table);
            if (bit != j) m->start_bytes_alt(p, table);
            for (int v = 0; v < 256; ++v)
                if (table[v]) c->preselect[p][v] |= uint64_t(1) << bit;
        }
        if (bit == j) continue;
        c->alias_of[bit] = int8_t(j);
        c->alias_bits |= uint64_t(1) << bit;
    }
    c->eligible |= c->alias_bits;
    c->unfiltered = c->eligible;
    for (int p = 0; p < 8; ++p)
        for (int v = 0; v < 256; ++v) c->unfiltered &= c->preselect[p][v];
    // A module keeps its state from scan to scan: one that asked for the
    // block after the last it saw is asked at this scan's first.
    c->ask_next = 0;
    for (int j = 0; j < c->n_mask_modules; ++j)
        if (c->mask_modules[j] && c->mask_modules[j]->ask_next) c->ask_next |= uint64_t(1) << j;
    c->ask_next &= c->eligible;
    c->quiet = 0;
    if (sr_is_resuming()) return;
    c->n_spans = 0;
    c->zspan_start = -1;
    file_free(&c->span_fp);
    file_free(&c->zspan_fp);
    c->span_fp = tf_open(fs->folder, "spans", "wb", FILE_TYPE_STDIO);
    if (!c->span_fp) add_error_errno(593);
    if (c->zspans) {
        c->zspan_fp = tf_open(fs->folder, "zspans", "w", FILE_TYPE_STDIO);
        if (!c->zspan_fp) add_error_errno(645);
    }
    if (FmFolderTree *tree = fm_current_tree()) fm_tree_reset_numbering(tree);
}

void cbr_detect_starts(FileSystem *fs) {
    FileSystemCbr *c = cbr_fs(fs);
    if (!c) return;
    bestatus_bump_update_cnt();
    const Media *media = scan_media(fs);
    if (!media || !media->data || media->max_read_got <= 0) return;
    const uint8_t *data = media->data;
    const int32_t length = media->max_read_got;
    const int64_t pos = media->data_pos;
    c->last_block_pos = pos;
    const int64_t trace_loc = cbr_trace_media_loc();
    const bool traced = trace_loc > 0 && trace_loc == pos;

    if (c->zspans) {
        int32_t block = media->io_block_size > 0 && media->io_block_size < length
                            ? media->io_block_size
                            : length;
        if (all_zero(data, block)) {
            if (c->zspan_start < 0) c->zspan_start = pos;
        } else if (c->zspan_start >= 0) {
            write_zero_span(c, pos);
        }
    }

    // Start tests read past the first line of most blocks, and the reader's
    // thread filled the buffer from another processor's cache: the block
    // after next is fetched while this one is tested. The node tests also
    // read the last bytes of each node size ahead; of those only the largest
    // size's (32 KiB on) is a line no earlier block touched: it alone is
    // fetched two blocks early too.
    const int32_t step = media->io_block_size > 0 ? media->io_block_size : 512;
    // Four lines a turn: a prefetch past a short block's end faults nothing.
    if (length >= 3 * step)
        for (const uint8_t *at = data + 2 * step; at < data + 3 * step; at += 256) {
            __builtin_prefetch(at);
            __builtin_prefetch(at + 64);
            __builtin_prefetch(at + 128);
            __builtin_prefetch(at + 192);
        }
    constexpr int32_t kFar = 32768;
    if (length >= 2 * step + kFar) __builtin_prefetch(data + 2 * step + kFar - 2);

    uint8_t head[8] = {};
    if (length >= 8)
        std::memcpy(head, data, 8);
    else
        std::memcpy(head, data, size_t(length));
    // The modules every row lets through need no lookup. The eight rows'
    // loads do not wait on each other.
    const auto &row = c->preselect;
    const uint64_t filtered = c->eligible & ~c->unfiltered & row[0][head[0]] & row[1][head[1]] &
                              row[2][head[2]] & row[3][head[3]] & row[4][head[4]] &
                              row[5][head[5]] & row[6][head[6]] & row[7][head[7]];
    // A module whose state the next block's test reads is asked there even
    // when its first bytes rule a start out (the test also ends that state).
    uint64_t cand = (c->eligible & c->unfiltered) | filtered | c->ask_next;
    if (uint64_t alias = cand & c->alias_bits) {
        cand &= ~c->alias_bits;
        for (; alias; alias &= alias - 1)
            cand |= uint64_t(1) << c->alias_of[__builtin_ctzll(alias)];
    }
    if (c->quiet) {
        if (pos >= c->quiet_min) wake_quiet(c, pos);
        cand &= ~c->quiet;
    }
    uint64_t ask_next = 0;
    int accepted = 0;
    while (cand) {
        const int j = __builtin_ctzll(cand);
        cand &= cand - 1;
        FilModule *m = c->mask_modules[j];
        if (!m || !m->start_test) continue;
        std::memset(&c->span, 0, sizeof c->span);
        m->cand_start = m->cand_pos = pos;
        m->fence = c->fence;
        m->subtype = 0;
        m->quiet_until = 0;
        if (m->start_test(m)) {
            ++accepted;
            if (traced) log_printf("TRACE Start detect by %s", fourcc_text(m->fm_id));
        }
        if (m->ask_next) {
            ask_next |= uint64_t(1) << j;
        } else if (m->quiet_until > pos && quiet_steps(media)) {
            if (!c->quiet || m->quiet_until < c->quiet_min) c->quiet_min = m->quiet_until;
            c->quiet |= uint64_t(1) << j;
            c->quiet_until[j] = m->quiet_until;
        }
    }
    c->ask_next = ask_next;
    if (traced && accepted == 0) log_printf("TRACE No start detect");
}

void cbr_scan_end(FileSystem *fs) {
    FileSystemCbr *c = cbr_fs(fs);
    if (!c) return;
    if (c->zspans && c->zspan_start >= 0) write_zero_span(c, c->last_block_pos);
    for (FilModule *m = fm_list_head(); m; m = m->next)
        if (m->scan_end) m->scan_end(m, 0);
    const bool suspending = (fs->scan && fs->scan->state == SCX_SUSPENDING) || sr_is_suspending();
    if (suspending) {
        // Reopenable: the archive of the suspended scan records their state.
        if (c->span_fp) file_close(c->span_fp);
        if (c->zspan_fp) file_close(c->zspan_fp);
        c->suspend_phase_end = 1;
    } else {
        file_free(&c->span_fp);
        file_free(&c->zspan_fp);
        c->suspend_phase_end = 0;
    }
}

void fm_post_scan_all() {
    if (sr_is_suspending()) return;
    for (FilModule *m = fm_list_head(); m; m = m->next)
        if (m->post_scan) m->post_scan(m);
}

void cbr_write_span(FileSystem *fs) {
    FileSystemCbr *c = cbr_fs(fs);
    if (!c || !c->span_fp) return;
    SpanRecord *s = &c->span;
    const int64_t trace_loc = cbr_trace_media_loc();
    if (trace_loc > 0 && trace_loc == s->start) {
        log_printf("TRX: Span file pos %lld", (long long)s->start);
        s->flags |= SPAN_TRACED;
    }
    trace_record(161, "4q", s->fm_id, (long long)s->start);
    checkpoint_record(115, uint32_t(s->start / 512));
    checkpoint_record(105, s->fm_id);
    checkpoint_record(116, s->subtype);
    const int32_t n = file_write(c->span_fp, s, int32_t(sizeof *s));
    if (n != int32_t(sizeof *s)) {
        add_error(593);
        log_printf("Can't write span: %d", int(n));
        cbr_note_write_failure(c);
    }
    c->n_spans += 1;
}

int cbr_accept_start(FilModule *m, uint32_t score) {
    if (!m || !m->scan) return 0;
    FileSystem *fs = m->scan->cbr;
    SpanRecord *s = cbr_current_span(fs);
    if (!s || (score & 0xFFFF) == 0) return 0;
    s->flags |= SPAN_KEEP;
    s->start = s->end = m->cand_start;
    s->fm_id = m->fm_id;
    s->subtype = uint16_t(m->subtype);
    span_set_score(s, score);
    cbr_write_span(fs);
    fm_count_start(m->starts);
    return 1;
}

int cbr_read(FileSystem *fs, int64_t pos, int32_t length, const uint8_t **out) {
    if (out) *out = nullptr;
    Media *m = fs ? scan_media(fs) : nullptr;
    if (!m || !out || length < 0 || pos < 0) return -15;
    if (media_seek(m, pos) != 0) return -18;
    return media_get_bytes_full(m, out, length);
}
