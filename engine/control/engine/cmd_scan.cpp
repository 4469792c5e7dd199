// The scan commands: a new scan or a resumed one runs a Quick, Deleted Files
// or Deep Scan. Every way out goes through one ending, which ends the scan
// with its status, keeps it only when it completed or was suspended, stops
// the reader, releases the medium, clears the suspend context and sends the
// one completion.
#include "engine/control/bridge/fe_report.h"
#include "engine/control/bridge/sc_protocol.h"
#include "engine/control/engine/cmd_frame.h"
#include "engine/control/engine/scan_engine.h"
#include "engine/control/engine/source_guard.h"
#include "engine/control/engine/status_text.h"
#include "engine/control/fmhooks/fm_hooks.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/keyref/keyref.h"
#include "engine/control/scan/scan_context.h"
#include "engine/control/scanarch/scan_archive.h"
#include "engine/control/suspend/suspend.h"
#include "engine/foundation/archive/archive.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/foundation/trace/trace.h"
#include "engine/include/be_status.h"
#include "engine/media/media/media.h"
#include "engine/media/readahead/readahead.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Statuses of the completion (see the command table).
enum : int {
    kStFailed = -1,
    kStWriteFailed = -3,
    kStAborted = -5,
    kStNoMedium = -7,
    kStNoContext = -11,
    kStSuspended = -21,
    kStAbortedDetached = -30,
    kStSuspendedDetached = -31,
    kStNoFileSystem = -38,
    kStCantOpen = 39,
};

bool kept(int status) {
    return status == 0 || status == kStSuspended || status == kStSuspendedDetached;
}

const char *text_or(const char *s, const char *other) {
    return s && *s ? s : other;
}

// What one scan command holds, released in one place.
class ScanRun {
  public:
    ScanRun(ScanEngine &e, CmdFrame &frame) : e_(e), frame_(frame) {}
    ~ScanRun() {
        // A path that forgot to finish still releases and answers.
        if (!done_) finish(kStFailed, false);
    }

    ScanContext *c = nullptr;
    Media *m = nullptr;  // the medium whose handle is held
    bool fp_held = false;
    bool ts_pushed = false;
    // A resumed scan that fails before its body read anything stays
    // suspended: it still holds everything found before.
    bool resumed_untouched = false;

    // keys: count the scan's keys (0 on the early failures).
    int finish(int status, bool keys, int line = __builtin_LINE()) {
        if (done_) return status;
        done_ = true;
        // A failure is told in words, not only by its status.
        if (!kept(status) && status != kStAborted && status != kStAbortedDetached)
            engine_status_text_if_none(status);
        BeStatus *st = bestatus();
        st->can_early_end = 0;
        st->can_suspend = 0;
        int64_t n_keys = 0;
        if (c) {
            const int end_as = resumed_untouched && !kept(status) ? kStSuspended : status;
            scx_end_scan(c, end_as);
            if (keys) n_keys = scx_total_keys(c);
            if (!kept(end_as)) {
                if (e_.cbr == c->cbr) e_.cbr = nullptr;
                ScanContext *p = c;
                if (scx_delete(&p) != 0)
                    log_printf("start_scan: the scan's folder was not removed");
                n_keys = 0;
            }
            c = nullptr;
        }
        st->progress = 0;
        if (m) {
            media_close_reader(m);
            m->data = nullptr;
            if (fp_held) media_release_fp(m);
            fp_held = false;
        }
        sr_clear_context();
        e_.control()->scan_complete(status, n_keys);
        checkpoint_open(kCheckpointFileName, kCheckpointClose);
        if (ts_pushed) log_pop_prefix();
        ts_pushed = false;
        return status == kStCantOpen ? frame_.exit_failed(status, line) : frame_.exit(status, line);
    }

    // Another run takes over: this one releases nothing.
    void hand_on() { done_ = true; }

  private:
    ScanEngine &e_;
    CmdFrame &frame_;
    bool done_ = false;
};

void clear_scan_status() {
    BeStatus *st = bestatus();
    bestatus_set_msg("");
    memset(st->file_name, 0, sizeof st->file_name);
    bestatus_set_progress1_fmt("");
    bestatus_set_summary_fmt("");
    st->abort_flag = 0;
    st->n_file_type = -1;
    st->progress_step = 0;
    st->n_progress_steps = 0;
    st->misc_progress_step = 0;
    st->misc_n_progress_steps = 0;
    st->hideTimeRemaining = 1;
}

void set_steps(int32_t n) {
    BeStatus *st = bestatus();
    st->progress_step = 0;
    st->n_progress_steps = n;
    st->misc_progress_step = 0;
    st->misc_n_progress_steps = 0;
}

const char *medium_name(const Media *m) {
    return text_or(media_get_name(m), text_or(media_get_path(m), ""));
}

// The scan looked for file systems it can read and found none: say which it
// looked for and what the medium holds instead.
void tell_nothing_found(ScanContext *c, bool deleted) {
    const FsScanFindings f = fs_scan_findings(c->media, deleted);
    const char *scan = deleted ? "Deleted Files Scan" : "Quick Scan";
    if (f.readable.empty())
        add_error_textf(0, "No file system with a %s (%s) was found on %s", loc_str(scan),
                        f.looked_for.c_str(), medium_name(c->media));
    for (const std::string &v : f.readable)
        add_error_textf(0, "%s: the %s found nothing in it; try a Deep Scan", v.c_str(),
                        loc_str(scan));
    for (const std::string &v : f.others)
        add_error_textf(0, "%s: this file system has no %s; use a Deep Scan", v.c_str(),
                        loc_str(scan));
    if (f.readable.empty() && f.others.empty())
        add_error_text(0, "Nothing on it was recognised; use a Deep Scan");
}

// A scan writes its folder into the workspace: on the medium it reads, that
// would overwrite what is still to be found. True when refused, told.
bool workspace_on_source(TempFiles *root, Media *m) {
    const char *ws = root ? root->path : nullptr;
    const char *hit = ws ? media_source_holding(m, ws) : nullptr;
    if (!hit) return false;
    log_printf("The workspace \"%s\" is on the source %s", ws, hit);
    add_error_textf(702, "The workspace \"%s\" is on %s, the medium to be scanned: choose a "
                         "workspace on another disk",
                    ws, hit);
    return true;
}

// Nothing below the file systems' own top folders.
bool found_nothing(ScanContext *c) {
    int64_t tops = 0;
    for (int32_t i = 0; i < scx_fs_count(c); ++i)
        if (scx_fs_at(c, i) && scx_fs_at(c, i) != c->cbr) ++tops;
    return scx_total_keys(c) <= tops;
}

int quick_scan(ScanEngine &e, ScanRun &run) {
    ScanContext *c = run.c;
    CmdFrame frame("-[ScanEngine start_quickscan:]");
    clear_engine_errors();
    e.reread_prefs();
    log_printf("Starting quick scan for %s", media_describe(c->media));
    scx_set_current(c);
    fe_status(0, loc_str_format("Quick-scanning %s %s"), media_kind_name(c->media),
              medium_name(c->media));
    set_steps(2);
    c->scan_type = SCAN_QUICK;
    run.resumed_untouched = false;
    const int r = fs_quick_scan_all(c);
    if (r != 0) {
        if (r != kStAborted)
            log_printf("QS failed to find a filesystem on %s", media_describe(c->media));
        return frame.exit(r);
    }
    if (found_nothing(c)) tell_nothing_found(c, false);
    fe_notify("phase_1_complete");
    return frame.exit(e.post_scan_status(0, c));
}

// The status to finish with; *found 0 when the medium shows no file system.
int deleted_scan(ScanEngine &e, ScanRun &run, bool *found) {
    ScanContext *c = run.c;
    CmdFrame frame("-[ScanEngine start_deleted_scan:]");
    set_steps(3);
    clear_engine_errors();
    e.reread_prefs();
    scx_set_current(c);
    FileSystem *fs = nullptr;
    if (sr_is_resuming()) {
        for (int32_t i = 0; i < scx_fs_count(c) && !fs; ++i)
            if (scx_fs_at(c, i) != c->cbr) fs = scx_fs_at(c, i);
    } else {
        fs = fs_find_for_deleted_scan(c);
    }
    if (!fs) {
        log_printf("No good filesystem found on %s", media_describe(c->media));
        tell_nothing_found(c, true);
        *found = false;
        return frame.exit(kStFailed);
    }
    *found = true;
    if (!fs->ops.deleted_scan) {
        // Recognised, but its kind has no Deleted Files Scan.
        tell_nothing_found(c, true);
        return frame.exit(e.post_scan_status(kStFailed, c));
    }
    if (!sr_is_resuming()) {
        log_printf("Starting deleted scan for %s", text_or(media_get_path(c->media), ""));
        c->scan_type = SCAN_DELETED;
    }
    fe_status(0, loc_str_format("Scanning for deleted files on %s %s"), media_kind_name(c->media),
              medium_name(c->media));
    const int r = fs_deleted_scan(fs);
    // A resume that ends before its loops reached their stored checkpoint
    // (a saved cursor that does not fit, a reader that cannot be made) has
    // changed nothing: the scan stays suspended with what it holds.
    if (!run.resumed_untouched || !sr_is_resuming()) run.resumed_untouched = false;
    return frame.exit(e.post_scan_status(r, c));
}

}  // namespace

// ---- Commands ----

void ScanEngine::start_scan_type(int32_t type, int32_t media_id) {
    CmdFrame frame("-[ScanEngine start_scan_type:with_id:]");
    ScanRun run(*this, frame);
    Media *m = media_find_by_id(media_id, MEDIA_WHICH_ALL);
    if (!m) {
        add_error_textf(283, "No medium with the id %d", int(media_id));
        run.finish(kStNoMedium, false);
        return;
    }
    if (workspace_on_source(tfroot_, m)) {
        run.finish(kStNoContext, false);
        return;
    }
    ScanContext *c = scx_new_scan(type, m, tfroot_);
    if (!c) {
        log_printf("start_scan: can't allocate new ScanContext");
        if (scx_slots_in_use() >= kScanSlots)
            add_error_textf(0, "Every one of the %d scan places is in use: delete a scan first",
                            kScanSlots);
        else
            add_error_text_errno(0, engine_first_errno(),
                                 "Can't make the scan's folder in the workspace");
        run.finish(kStNoContext, false);
        return;
    }
    run.c = c;
    if (sr_set_context(&c->suspend, c->name) != 0) {
        run.finish(kStFailed, false);
        return;
    }
    run.hand_on();  // start_scan holds the scan from here
    start_scan(c, frame, false);
}

void ScanEngine::resume_scan(int64_t keyref) {
    CmdFrame frame("-[ScanEngine resume_scan:]");
    ScanContext *c = scx_from_keyref(keyref);
    auto refuse = [&](int status) {
        engine_status_text_if_none(status);
        sr_clear_context();
        control_->scan_complete(status, 0);
        frame.exit(status);
    };
    // Only a suspended scan is resumed: any other would be ended (or
    // deleted) by a failing resume, and it holds what was found.
    if (!c || !c->folder || c->state != SCX_SUSPENDED) {
        refuse(kStFailed);
        return;
    }
    if (c->need_init) {
        log_printf("Initializing scan with archive from %s", c->folder->path);
        Archive *a = archive_new_in_dir(c->folder, "context", 1);
        if (!a) {
            log_printf("Can't create archive");
            add_error(623);
            refuse(kStFailed);
            return;
        }
        scx_clear_fs_indexes(c);
        scx_free_file_systems(c);
        c->cbr = nullptr;
        const int r = scx_load_archive(c, a);
        archive_free(&a);
        if (r != 0) {
            log_printf("resume_scan: Can't init with archive");
            add_error(624);
            // The folder still holds the saved scan: the next resume reads it again.
            c->need_init = 1;
            scx_free_file_systems(c);
            c->cbr = nullptr;
            refuse(r);
            return;
        }
    }
    if (!c->media) {
        add_error(283);
        refuse(kStNoMedium);
        return;
    }
    if (workspace_on_source(tfroot_, c->media)) {
        refuse(kStNoContext);
        return;
    }
    if (sr_set_context(&c->suspend, c->name) != 0 || sr_begin_resume() != 0) {
        refuse(kStFailed);
        return;
    }
    start_scan(c, frame, true);
}

void ScanEngine::start_scan(ScanContext *c, CmdFrame &frame, bool resumed) {
    ScanRun run(*this, frame);
    run.c = c;
    run.resumed_untouched = resumed;
    BeStatus *st = bestatus();
    clear_scan_status();
    c->was_live = 1;
    fmh_attach_scan(c);
    cbr = c->cbr;
    st->hideTimeRemaining = 0;
    file_clear_write_failed();
    maybe_report_nondefaults();

    Media *m = c->media;
    if (!media_retain_fp(m)) {
        add_error_textf_errno(700, errno, "Can't open %s", text_or(media_get_path(m), ""));
        run.finish(kStCantOpen, false);
        return;
    }
    run.m = m;
    run.fp_held = true;

    const int32_t type = c->scan_type;
    if (type == SCAN_QUICK) {
        run.finish(quick_scan(*this, run), true);
        return;
    }
    if (!cbr) {
        add_error(701);
        log_printf("start_scan: null cbr");
        run.finish(kStFailed, false);
        return;
    }
    if (type == SCAN_DELETED) {
        bool found = false;
        const int s = deleted_scan(*this, run, &found);
        run.finish(found ? s : kStNoFileSystem, found);
        return;
    }

    // ---- Deep Scan ----
    log_push_prefix("TS");
    run.ts_pushed = true;
    clear_engine_errors();
    reread_prefs();
    set_steps(3);
    auto no_reader = [&]() {
        log_printf("start_scan: Can't create reader for device %s: %s",
                   text_or(media_get_path(m), ""), engine_errors_string());
        fe_error("%s", loc_str("Can't create reader"));
        add_error_text_errno(0, engine_first_errno(), "Can't create reader");
        run.finish(kStCantOpen, false);
    };
    int status = kStFailed;
    bool post_only = false;
    // Post-processing reads where the modules ask, through a reader without
    // a thread: one that read ahead has stopped and streams no more.
    auto post_reader = [&]() {
        media_close_reader(m);
        m->data = nullptr;
        m->byte_pos = m->start_pos;
        if (setup_reader(m, nullptr, 0, nullptr) != 0) return false;
        m->max_read = rd_max_request(m->rd);
        return true;
    };
    if (resumed && c->in_postprocess == 1) {
        log_printf("Resuming thorough scan in postprocessing for %s", media_describe(m));
        scx_sync_media_positions(c);
        if (!post_reader()) return no_reader();
        scx_set_current(c);
        st->progress_step += 1;
        post_only = true;
    }
    if (!post_only) {
        if (resumed && c->in_postprocess == 0) {
            scx_sync_media_positions(c);
        } else {
            m->byte_pos = m->start_pos;
            m->data_pos = 0;
        }
        // A stop of 0 means the end: a medium whose end cannot be found has
        // nothing the scan could read, which is no completed scan.
        const int64_t start = m->start_pos;
        const int64_t stop = m->stop_pos != 0 ? m->stop_pos : start + media_get_size(m);
        if (stop <= start) {
            log_printf("start_scan: no range to read on %s", media_describe(m));
            return no_reader();
        }
        m->stop_pos = stop;
        const int32_t bs = m->block_size > 0 ? m->block_size : 512;
        st->progress = m->byte_pos - start;
        st->max_progress = stop - start;
        bestatus_set_progress_fmt(loc_str("Scanned %z of %Z (block %b)"));
        bestatus_set_summary_fmt(loc_str("Scanned block %b of %B (phase %e of %E)."));
        st->end_block = stop / bs;
        st->block = m->byte_pos / bs;
        log_printf("%s thorough scan for %s", resumed ? "Resuming" : "Starting", media_describe(m));
        fe_status(0, loc_str_format("Deep-scanning %s %s"), media_kind_name(m), medium_name(m));
        if (setup_reader(m, nullptr, 1, nullptr) != 0) return no_reader();

        st->can_suspend = 1;
        st->can_early_end = 1;
        scx_set_current(c);
        if (sre_count > 0) scx_set_sim_read_errors(c, sre_start, sre_end, int32_t(sre_count));
        m->max_read = rd_max_request(m->rd);
        fmh_scan_reset(cbr);
        fmh_scan_begin(cbr);
        run.resumed_untouched = false;

        const int32_t step = m->io_block_size > 0 ? m->io_block_size : bs;
        const int32_t usleep_us = scan_usleep;
        // The status block number of every step: a shift where the block
        // size allows (an image's is 1), not a division per block.
        const int block_shift = (bs & (bs - 1)) == 0 ? __builtin_ctz(uint32_t(bs)) : -1;
        // The window of every block, as media_get_max_bytes gives it, without
        // two reader calls per block.
        RdSlide slide;
        rd_slide_begin(&slide, m->rd, m->max_read, step);
        while (m->byte_pos < stop) {
            if (sr_checkpoint("scan") == 1 || st->abort_flag || st->early_end_flag) break;
            if (usleep_us) usleep(useconds_t(usleep_us));
            // A module that closed the reader leaves none: the view fails.
            if (slide.reader != m->rd) rd_slide_begin(&slide, m->rd, m->max_read, step);
            const uint8_t *view = rd_slide_next(&slide, &m->max_read_got);
            if (!view) {
                log_printf("start_scan: media_get_max_bytes failed reading %s pos=%lld: %s",
                           text_or(media_get_path(m), ""), static_cast<long long>(m->byte_pos),
                           engine_errors_string());
                fe_error(loc_str_format("Failed to read drive/volume at %lld"),
                         static_cast<long long>(m->byte_pos));
                add_error_textf_errno(0, engine_first_errno(),
                                      "Failed to read drive/volume at %lld",
                                      static_cast<long long>(m->byte_pos));
                fmh_scan_end(cbr);
                run.finish(kStFailed, false);
                return;
            }
            m->data_pos = m->byte_pos;
            m->byte_pos = m->data_pos + step;
            m->data = const_cast<uint8_t *>(view);
            c->byte_pos = m->byte_pos;
            c->data_pos = m->data_pos;
            st->progress = m->byte_pos - start;
            st->block = block_shift >= 0 ? m->byte_pos >> block_shift : m->byte_pos / bs;
            fmh_detect_starts(cbr);
            if (file_write_failed()) {
                add_error(307);
                status = kStWriteFailed;
                break;
            }
            // Most blocks read well: the report is made only when the
            // reader noted a slow read or an error.
            const RdReader *rd = m->rd;
            if (rd && (rd->slow.load(std::memory_order_relaxed) ||
                       rd->last_errno.load(std::memory_order_relaxed)))
                fe_report_reader(m);
        }
        if (slide.reader == m->rd) rd_slide_end(&slide);
        st->progress = 0;
        st->n_file_type = -1;
        if (m->rd) rd_stop(m->rd);
        fe_notify("phase_1_complete");
        st->can_early_end = 0;
        if (sr_is_suspending()) {
            c->state = SCX_SUSPENDING;
            fmh_scan_end(cbr);
            status = kStSuspended;
        } else {
            fmh_scan_end(cbr);
            if (!file_write_failed()) {
                if (st->early_end_flag) st->early_end_flag = 0;
                if (st->abort_flag) {
                    status = 0;  // post_scan_status reports the abort
                } else {
                    if (!post_reader()) return no_reader();
                    post_only = true;
                }
            }
        }
    }
    if (post_only) {
        st->progress_step += 1;
        status = scx_postprocess(c);
        if (status != kStSuspended) fmh_post_scan_all();
    }
    const int s = post_scan_status(status, c);
    run.finish(s, true);
}

int ScanEngine::post_scan_status(int result, ScanContext *c) {
    const Media *m = c ? (c->media ? c->media : c->archived_media) : nullptr;
    const char *name = m ? medium_name(m) : "";
    int status;
    const char *sentence = nullptr;
    bool summary = false;
    if (sr_is_suspending()) {
        if (scx_has_removed_devices(c)) {
            log_printf("suspended due to media detach of %s", media_describe(m));
            status = kStSuspendedDetached;
            sentence = "Scan of %s suspended because it detached";
        } else {
            log_printf("user suspend");
            status = kStSuspended;
            sentence = "Scan of %s suspended";
        }
    } else if (bestatus()->abort_flag) {
        if (scx_has_removed_devices(c)) {
            log_printf("aborted due to media detach");
            status = kStAbortedDetached;
            sentence = "Scan of %s aborted because it detached";
        } else {
            log_printf("user abort");
            status = kStAborted;
            sentence = "Scan of %s aborted";
        }
    } else if (file_write_failed()) {
        log_printf("write error: %s", engine_errors_string());
        fe_error("%s", loc_str("Write error.  The temporary storage volume may be full."));
        add_error_text_errno(0, engine_first_errno(),
                             "Write error.  The temporary storage volume may be full.");
        status = kStWriteFailed;
    } else if (result != 0) {
        log_printf("Failed with errors: %s", engine_errors_string());
        sentence = "Scan of %s failed.";
        status = result;
        summary = true;
    } else {
        sentence = "Scan of %s complete.";
        status = 0;
        summary = true;
        if (engine_error_count() > 0)
            log_printf("Scan of %s completed with some errors: %s", name, engine_errors_string());
        else
            log_printf("Scan of %s completed with no errors.", name);
    }
    if (sentence) fe_status(0, loc_str_format(sentence), name);
    // The summary line stays in msg until the next scan starts.
    if (summary) {
        if (engine_error_count() > 0)
            bestatus_printf_msg(loc_str_format("Errors: %s"), engine_errors_string());
        else
            bestatus_set_msg(loc_str("No errors"));
    } else {
        bestatus_set_msg("");
    }
    return status;
}
