// After the block pass: span parsing, the catalog tree of the kept spans,
// sorting and linking, resumable step by step; then the files themselves,
// copied straight from the medium.
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/cbr/cbr_internal.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/control/catalog/cat_sort.h"
#include "engine/control/catalog/catalog.h"
#include "engine/control/fs/fs_settings.h"
#include "engine/control/scan/scan_context.h"
#include "engine/control/suspend/suspend.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/fourcc.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/foundation/trace/trace.h"
#include "engine/media/media/media.h"

#include <cerrno>
#include <cstring>

namespace {

// Turns the spans found by a scan into a finished catalog, and later copies single files out of
// the medium. The span parse, the check, the tree, the sort and the linking run in that order,
// each one only while the result so far is zero, and a step number saved in the volume lets an
// interrupted run continue. The tree is built by reading the span records back from a temp file
// into the volume's one current span and handing each kept one to its module. Extraction needs
// only the extent stored with a catalog entry, and reads it sector by sector or in larger chunks.
constexpr int32_t kSpanSize = int32_t(sizeof(SpanRecord));

bool stopped() {
    return bestatus()->abort_flag != 0 || file_write_failed() != 0;
}

// The volume's own medium wins over the one of its scan. The result is null when neither is set,
// which the caller has to test.
Media *fs_medium(const FileSystem *fs) {
    if (fs->media) return fs->media;
    return fs->scan ? fs->scan->media : nullptr;
}

// Inside the medium's scan range; a range with no stop uses the size.
bool inside_medium(const Media *m, int64_t a, int64_t b) {
    if (a < 0 || b < a) return false;
    // An empty range may sit exactly on the stop position, so a file of no sectors at the very end
    // still passes.
    if (a == b) return a >= m->start_pos && (m->stop_pos <= 0 || a <= m->stop_pos);
    if (m->stop_pos > 0) return media_contains_range(m, a, b) != 0;
    const int64_t size = media_get_size(m);
    return a >= m->start_pos && size > 0 && b <= size;
}

}  // namespace

// Gives the extent in 512-byte sectors. The run form is taken as it is; the descriptor form only
// counts when there is exactly one extent, because the copy below reads one contiguous stretch.
// The outputs may already be written when a negative value makes this return false.
bool cbr_extra_extent(const CatExtra *extra, int64_t *start, int64_t *count) {
    if (!extra) return false;
    if (extra->extent_form & CE_EXTENT_RUN) {
        *start = extra->file.run.start;
        *count = extra->file.run.length;
    } else {
        if (extra->file.data_extents != 1) return false;
        *start = extra->file.desc[0].start_block;
        *count = extra->file.desc[0].block_count;
    }
    return *start >= 0 && *count >= 0;
}

int cbr_make_catalog_tree(FileSystem *fs) {
    FileSystemCbr *c = cbr_fs(fs);
    if (!c) return -1;
    log_printf("Creating CBR catalog tree");
    fe_status(0, loc_str_format("Creating %s tree"), fs_display_name(fs));
    if (fs->cat_mode > CAT_CREATE) file_free(&c->names_fp);
    int rc = cat_open(fs, CAT_CREATE);
    if (rc != 0) {
        log_printf("CBR create cat nodes aborted");
        return rc < 0 ? rc : -1;
    }
    // No spans is a success: the catalog has been created and stays empty.
    if (c->n_spans <= 0) {
        cat_close(fs);
        log_printf("CBR create cat nodes complete");
        return 0;
    }
    file_free(&c->names_fp);
    c->names_fp = tf_open(fs->folder, "cbrnames", "rb", FILE_TYPE_STDIO);
    if (!c->names_fp) {
        cat_close(fs);
        return -1;
    }
    c->names_end = file_size(c->names_fp);
    file_free(&c->span_in);
    c->span_in = tf_open(fs->folder, "spans", "rb", FILE_TYPE_STDIO);
    if (!c->span_in) {
        add_error(171);
        log_printf("CBR create cat nodes aborted");
        file_free(&c->names_fp);
        cat_close(fs);
        return -1;
    }
    const int64_t size = file_size(c->span_in);
    // The division drops a partial record at the end, so a file of two and a half records gives 2.
    // The count is then capped by the number of spans the volume knows of.
    int64_t n = size > 0 ? size / kSpanSize : 0;
    if (n > c->n_spans) n = c->n_spans;
    BeStatus *b = bestatus();
    b->max_progress = n;
    bestatus_set_progress_fmt(loc_str("Created %p of %P nodes"));
    fs->n_bad_omitted = 0;
    rc = 0;
    for (int64_t i = 0; i < n; ++i) {
        b->progress = i;
        if (b->abort_flag) {
            add_error(173);
            log_printf("CBR create cat nodes aborted");
            rc = -5;
            break;
        }
        if (!cbr_get_at(c->span_in, &c->span, kSpanSize, i * kSpanSize)) break;
        // The record comes raw from the file, so it is translated before its flags or module id
        // are looked at.
        cbr_translate(c, &c->span);
        if (!(c->span.flags & SPAN_KEEP)) continue;
        // A span whose module is not registered is logged and gets no node; one whose module has
        // no make_name is passed over silently.
        FilModule *m = fm_find(c->span.fm_id);
        if (m && m->make_name)
            m->make_name(m, &c->span);
        else if (!m)
            log_printf("No FM with fm_id %s", fourcc_text(c->span.fm_id));
        if (file_write_failed()) {
            rc = -3;
            break;
        }
    }
    file_free(&c->span_in);
    file_free(&c->names_fp);
    // The catalog is closed after an abort or a write failure too, but the outcome of closing only
    // counts when the loop succeeded. A positive code becomes -3, so callers see failures as
    // negative.
    const int close_rc = cat_close(fs);
    if (rc == 0 && close_rc != 0) rc = close_rc < 0 ? close_rc : -3;
    if (rc == 0) log_printf("CBR create cat nodes complete");
    if (fs->n_bad_omitted > 0)
        log_printf("%lld files found damaged were left out (keep_bad_files is off)",
                   (long long)fs->n_bad_omitted);
    return rc;
}

// Runs the steps after the block pass. The saved step counts those already finished: with 2 saved,
// parsing and checking are skipped and work resumes at the tree. A negative checkpoint leaves at
// once with -21, bypassing the cleanup at the end. Other failures fall through to that cleanup.
int cbr_postprocess(FileSystem *fs) {
    FileSystemCbr *c = cbr_fs(fs);
    if (!c) return -1;
    BeStatus *b = bestatus();
    const int32_t step = sr_checkpoint_value(&fs->postprocess_step, 0, "cbr post");
    if (step < 0) return -21;
    int result = 0;
    if (step < 1) {
        result = cbr_parse_spans(fs);
        if (result == -21) return -21;
        if (result == 0 && sr_checkpoint_value(&fs->postprocess_step, 1, "cbr post") < 0) return -21;
        b->progress_step += 1;
    } else if (step <= 3) {
        // A resumed run did its parsing earlier, so the progress step is advanced here to match.
        b->progress_step += 1;
    }
    if (result == 0 && step < 2 && !stopped()) {
        result = cbr_check_spans(fs);
        if (result == 0 && sr_checkpoint_value(&fs->postprocess_step, 2, "cbr post") < 0) return -21;
    }
    if (result == 0 && step < 3 && !stopped()) {
        result = cbr_make_catalog_tree(fs);
        if (result == 0 && sr_checkpoint_value(&fs->postprocess_step, 3, "cbr post") < 0) return -21;
    }
    if (result == 0 && step < 4 && !stopped()) {
        if (cat_sort_with_options(fs, CAT_ORDER_PID_NAME, CAT_SORT_RENUMBER) < 0) result = -1;
        if (result == 0 && sr_checkpoint_value(&fs->postprocess_step, 4, "cbr post") < 0) return -21;
    }
    // No checkpoint follows the linking, so a run resumed with 4 saved does this part again. File
    // locations are made only after the catalog is closed and if the parent indices succeeded.
    if (result == 0 && !stopped()) {
        result = cat_add_parent_indices(fs);
        file_free(&c->names_fp);
        cat_close(fs);
        if (result == 0) result = fs_make_file_locations(fs);
    }
    // A stop merely skips the remaining steps and leaves the result at zero, so it is turned into
    // a failure here. An abort takes precedence over a failed write.
    if (result == 0 && b->abort_flag) result = -5;
    if (result == 0 && file_write_failed()) result = -3;
    file_free(&c->names_fp);
    cat_close(fs);
    return result;
}

// Copies one file from the medium to out. Returns 0 when all went well, -15 for unusable arguments
// (fork must be 0), -1 without a buffer, 238 for a bad position, 222 when some sectors were
// unreadable, 251 on abort and 253 on a write error. Only 222 means the copy ran to its end
// despite a problem.
int cbr_extract_file(FileSystem *fs, File *out, CatKey *, CatExtra *extra, int32_t fork,
                     const char *name, int32_t *problems) {
    if (problems) *problems = 0;
    FileSystemCbr *c = cbr_fs(fs);
    int64_t start_sector = 0, sectors = 0;
    if (!c || !out || fork != 0 || !cbr_extra_extent(extra, &start_sector, &sectors)) return -15;
    if (!name) name = "";
    Media *m = fs_medium(fs);
    const int64_t start = start_sector * 512;
    // The whole extent is tested before the first write, so an extent outside the medium leaves
    // the output untouched.
    if (!m || start_sector > (INT64_MAX / 512) - sectors ||
        !inside_medium(m, start, start + sectors * 512)) {
        add_error(629);
        cat_report_error(loc_str_format("File extends beyond drive/volume: %s"), name);
        if (problems) *problems = 1;
        return 238;
    }
    File *in = media_retain_fp(m);
    if (!in || file_seek_to(in, start) != 0) {
        // Saved first, since the reporting calls below may change errno.
        const int err = errno;
        add_error(465);
        cat_report_error(loc_str_format("Bad starting address for file: %s (error=%d)"), name, err);
        if (problems) *problems = 1;
        if (in) media_release_fp(m);
        return 238;
    }
    MemBuf *buf = fs_new_copy_buffer(fs);
    if (!buf) {
        media_release_fp(m);
        return -1;
    }
    auto *data = reinterpret_cast<uint8_t *>(buf->data);
    int64_t buf_sectors = buf->count / 512;
    if (buf_sectors < 1) buf_sectors = 1;
    int64_t remaining = int64_t(extra->file.data_size);
    // The size is in bytes and the extent in sectors. A size of 1300 in 3 sectors stays 1300; a
    // size of 2000 in the same extent is cut to 1536.
    if (remaining > sectors * 512) remaining = sectors * 512;
    int64_t done = 0;  // sectors
    int result = 0;
    BeStatus *b = bestatus();
    while (remaining > 0 && done < sectors) {
        if (b->abort_flag) {
            result = 251;
            break;
        }
        const int64_t left = sectors - done;
        const int32_t chunk = int32_t((left < buf_sectors ? left : buf_sectors) * 512);
        const int64_t pos = start + done * 512;
        if (!inside_medium(m, pos, pos + chunk)) {
            add_error(466);
            cat_report_error(loc_str_format("File extends beyond drive/volume: %s"), name);
            if (problems) *problems = 1;
            result = 238;
            break;
        }
        // A failed chunk is read again one sector at a time. With one bad sector in a chunk of
        // 128, the other 127 keep their data and the copy goes on.
        if (!cbr_get_at(in, data, chunk, pos)) {
            const int err = errno;
            if (problems) *problems = 1;
            trace_record(55, "q", (long long)pos);
            add_error(197);
            cat_report_error(loc_str_format("Read error in file: %s (error=%d)"), name, err);
            // Only the sectors that fail become zeros.
            for (int32_t off = 0; off < chunk; off += 512)
                if (!cbr_get_at(in, data + off, 512, pos + off))
                    std::memset(data + off, 0, 512);
            // Remembers the read error without leaving the loop; a later abort or write error
            // replaces it.
            if (result == 0) result = 222;
        }
        // Reads cover whole sectors but writes stop at the file's size: with 1300 bytes in 3
        // sectors, 1536 are read and 1300 written.
        const int32_t n = int32_t(remaining < chunk ? remaining : chunk);
        if (!cbr_put(out, data, n)) {
            const int err = errno;
            cat_report_error(loc_str_format("Write error for file: %s (error=%d)"), name, err);
            trace_record(56, "q", (long long)pos);
            add_error_errno(198);
            result = 253;
            break;
        }
        c->copied_bytes += n;
        b->progress += n;
        remaining -= n;
        done += chunk / 512;
    }
    media_release_fp(m);
    membuf_free(buf);
    return result;
}
