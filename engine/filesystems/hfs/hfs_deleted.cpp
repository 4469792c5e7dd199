// The Deleted Files Scan of an HFS or HFS+ volume: only the sectors of the
// allocation blocks the bitmap marks free go through start detection; then
// the HFS+ journal is replayed into the catalog, the spans are parsed, and
// the catalog is finished whenever it holds records. Both the walk and the
// parsing can be suspended and resumed.
#include "engine/filesystems/hfs/hfs_finish.h"
#include "engine/filesystems/hfs/hfs_scan.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/control/catalog/catalog.h"
#include "engine/control/scan/scan_context.h"
#include "engine/control/suspend/suspend.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/include/be_status.h"
#include "engine/media/ablcal/abl_table.h"
#include "engine/media/media/media.h"
#include "engine/media/readahead/readahead.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr int64_t kSector = 512;
constexpr const char *kJournalCopy = "j0";

const char *path_of(const Media *m) {
    const char *p = m ? media_get_path(m) : nullptr;
    return p ? p : "";
}

// The bitmap byte of index idx becomes the cursor's byte.
bool load_byte(HfsFreeCursor &c, int64_t idx) {
    if (c.file_pos != idx && file_seek_to(c.alloc, idx) != 0) return false;
    const int v = file_getc(c.alloc);
    if (v < 0) return false;
    c.byte = uint8_t(v);
    c.file_pos = idx + 1;
    return true;
}

// Free sectors from the cursor on (the current one included), and how many
// of them lie below the absolute sector before; the cursor is left as it
// was. Stops early on an abort.
int64_t count_free(FileSystemHfs *fs, int64_t before, int64_t *done) {
    HfsFreeCursor &c = fs->bfc;
    const HfsFreeCursor saved = c;
    int64_t n = 0, below = 0;
    // From the first sector, so that what a resumed walk did is counted too.
    c.sector = 0;
    c.file_pos = -1;
    const int64_t total = c.end_sector - c.start_sector, spb = c.sectors_per_block;
    int64_t i = 0;
    // A free block at a time: the cursor stops at each of its sectors.
    for (int r = hfs_next_free_block(fs, 1); r == 0; r = hfs_next_free_block(fs, 0)) {
        const int64_t block_end = std::min((c.sector / spb + 1) * spb, total);
        const int64_t run = block_end - c.sector;
        n += run;
        below += std::clamp(before - (c.start_sector + c.sector), int64_t(0), run);
        c.sector = block_end - 1;
        if ((++i & 0xFFFF) == 0 && bestatus()->abort_flag) break;
    }
    c = saved;
    if (c.alloc && c.file_pos >= 0) file_seek_to(c.alloc, c.file_pos);
    *done = below;
    return n;
}

// A cursor restored from a saved scan must fit its "alloc" and the volume.
bool cursor_sound(FileSystemHfs *fs, int64_t alloc_size, int32_t ab_size) {
    const HfsFreeCursor &c = fs->bfc;
    const int64_t bs = c.block_size;
    if (bs < kSector || bs % kSector || c.sectors_per_block != bs / kSector) return false;
    if (ab_size != c.block_size) return false;
    const bool hfsp = fs->fs.subtype == 2;
    const int64_t vol_bs = hfsp ? fs->hfsp_block_size : fs->hfs_block_size;
    const int64_t vol_start = hfsp ? fs->hfsp_start : fs->hfs_start;
    if (bs != vol_bs || c.start_sector < 0 || c.start_sector * kSector != vol_start) return false;
    // A volume counts its blocks in 32 bits; the walk itself stops at the
    // medium's end.
    const int64_t total = c.end_sector - c.start_sector;
    if (total <= 0 || total / c.sectors_per_block > int64_t(UINT32_MAX)) return false;
    if (fs->start_block != c.start_sector || fs->stop_block != c.end_sector) return false;
    if (fs->bn < fs->start_block || fs->bn > fs->stop_block) return false;
    if (c.sector == -1) return true;
    if (c.sector < 0 || c.sector >= total) return false;
    const int64_t block = c.sector / c.sectors_per_block;
    return c.file_pos == block / 8 + 1 && c.file_pos <= alloc_size && c.bit == int32_t(block % 8) &&
           fs->bn == c.start_sector + c.sector;
}

// Closes the reader the scan made on every way out.
struct ReaderGuard {
    Media *m = nullptr;
    ~ReaderGuard() {
        if (m) media_close_reader(m);
    }
};

bool no_reader(Media *m, int threaded) {
    if (setup_reader(m, nullptr, threaded, nullptr) == 0) {
        m->max_read = rd_max_request(m->rd);
        return false;
    }
    log_printf("start_deleted_scan: Can't create reader for device %s: %s", path_of(m),
               engine_errors_string());
    fe_error("%s", loc_str("Can't create reader"));
    return true;
}

int64_t catalog_records(FileSystem *base) {
    if (cat_open(base, CAT_READ_CACHED) != 0) return 0;
    const int64_t n = cat_key_count(base);
    cat_close(base);
    return n;
}

// Span parsing and what follows it: the finishing pass whenever the catalog
// holds records (from the journal or from leaves found in free blocks).
int parse_and_finish(FileSystemHfs *fs, FileSystem *cbr, Media *m, ReaderGuard &guard) {
    FileSystem *base = &fs->fs;
    BeStatus *st = bestatus();
    st->early_end_flag = 0;
    if (st->abort_flag) {
        hfs_cat_mode(fs, 0);
        return 0;
    }
    ++st->progress_step;
    // Parsing reads where the modules ask, through a reader without a thread.
    media_close_reader(m);
    m->byte_pos = m->start_pos;
    if (no_reader(m, 0)) {
        hfs_cat_mode(fs, 0);
        return 39;
    }
    guard.m = m;
    // The parsing is the second phase a suspend can stop.
    bestatus_set_can_suspend(1);
    const int r = cbr_postprocess(cbr);
    bestatus_set_can_suspend(0);
    if (r == -21) {
        base->in_postprocess = 1;
        return hfs_cat_mode(fs, 0) == 0 ? -21 : -3;
    }
    const int closed = hfs_cat_mode(fs, 0);
    if (file_write_failed() || closed == -3) {
        add_error(307);
        return -3;
    }
    if (st->abort_flag) return 0;
    if (r < 0) return r;
    base->in_postprocess = 0;
    if (catalog_records(base) > 0) {
        const int f = hfs_initial_pass(base);
        if (f == -3 || f == -1) return f;
        if (f == -5) return 0;
    }
    fm_post_scan_all();
    return 0;
}

}  // namespace

int hfs_next_free_block(FileSystemHfs *fs, int check_current) {
    HfsFreeCursor &c = fs->bfc;
    if (c.sector < 0 || !c.alloc || c.sectors_per_block <= 0) return -1;
    const int64_t total = c.end_sector - c.start_sector;
    const int64_t spb = c.sectors_per_block;
    int64_t s = check_current ? c.sector : c.sector + 1;
    while (s < total) {
        const int64_t block = s / spb;
        const int64_t idx = block / 8;
        if (idx != c.file_pos - 1 && !load_byte(c, idx)) break;
        // A byte of used blocks is passed over whole.
        if (c.byte == 0xFF) {
            s = (idx + 1) * 8 * spb;
            continue;
        }
        c.bit = int32_t(block % 8);
        if (!(c.byte & (0x80 >> c.bit))) {
            c.sector = s;
            return 0;
        }
        s = (block + 1) * spb;
    }
    c.sector = -1;
    return -1;
}

int hfs_free_cursor_begin(FileSystemHfs *fs, int32_t block_size, int64_t start_sector,
                          int64_t end_sector) {
    HfsFreeCursor &c = fs->bfc;
    file_free(&c.alloc);
    const uint8_t copied = c.journal_copied;
    c = HfsFreeCursor{};
    c.journal_copied = copied;
    if (block_size < kSector || block_size % kSector || start_sector < 0 ||
        end_sector < start_sector)
        return -1;
    c.alloc = tf_open(fs->fs.folder, "alloc", "rb", FILE_TYPE_STDIO);
    if (!c.alloc) return -1;
    c.block_size = block_size;
    c.medium_block_size = fs->fs.media ? media_get_block_size(fs->fs.media) : int32_t(kSector);
    c.start_sector = start_sector;
    c.end_sector = end_sector;
    c.sectors_per_block = int32_t(block_size / kSector);
    c.sector = 0;
    c.file_pos = -1;
    hfs_next_free_block(fs, 1);
    return 0;
}

int hfs_deleted_scan(FileSystem *base) {
    FileSystemHfs *fs = hfs_of(base);
    ScanContext *scan = base->scan;
    Media *m = base->media;
    FileSystem *cbr = scan ? scan->cbr : nullptr;
    BeStatus *st = bestatus();
    HfsFreeCursor &c = fs->bfc;
    if (base->debug) log_printf("hfs_deleted_scan: dev=%s", path_of(m));
    bestatus_set_summary_fmt(loc_str("Preparing scan..."));
    st->progress = 0;
    st->max_progress = 0;
    if (!m || !cbr) return -1;
    // The module's leaf parser writes into this catalog.
    if (HfsModule *mod = hfs_module()) mod->head.fs = base;
    ReaderGuard guard;
    const bool resuming = sr_is_resuming() != 0;

    if (resuming && base->in_postprocess) {
        log_printf("Resuming deleted scan in postprocessing for %s", path_of(m));
        hfs_cat_mode(fs, 0);
        if (hfs_cat_mode(fs, 2) != 0) {
            add_error(643);
            return -1;
        }
        return parse_and_finish(fs, cbr, m, guard);
    }

    if (resuming) {
        scx_sync_media_positions(scan);
        file_free(&c.alloc);
        c.alloc = tf_open(base->folder, "alloc", "rb", FILE_TYPE_STDIO);
        const int64_t size = c.alloc ? file_size(c.alloc) : -1;
        bool ok = c.alloc && cursor_sound(fs, size, cbr->ab_size);
        if (ok && c.sector >= 0) {
            const int64_t idx = c.file_pos - 1;
            c.file_pos = -1;
            ok = load_byte(c, idx);
        }
        if (!ok) {
            log_printf("Error resume_free_pos %lld", static_cast<long long>(c.file_pos));
            fe_error("%s", loc_str("Can't resume deleted scan"));
            file_free(&c.alloc);
            return -1;
        }
    } else {
        base->in_postprocess = 0;
        int32_t bs = 0;
        int64_t start = 0, end = 0;
        int r = -1;
        if (base->subtype == 1)
            r = hfss_make_alloc_file(fs, &bs, &start, &end);
        else if (base->subtype == 2)
            r = hfsp_make_alloc_file(fs, &bs, &start, &end);
        if (r != 0) {
            log_printf("Can't make hfs allocation file.");
            fe_error("%s", loc_str("Can't make an allocation file"));
            return r;
        }
        c.journal_copied = 0;
        if (hfs_free_cursor_begin(fs, bs, start, end) != 0) {
            log_printf("Can't open allocation file");
            fe_error("%s", loc_str("Can't open allocation file"));
            return -1;
        }
        fs->start_block = start;
        fs->stop_block = end;
        fs->bn = c.sector >= 0 ? start + c.sector : end;
        if (base->subtype == 2 && fs->journal_pos > 0)
            c.journal_copied = hfs_copy_journal(fs, fs->journal_pos, kJournalCopy) == 0;
        // The attributes tree holds the data of compressed files, which the
        // journal's catalog records then name.
        if (base->subtype == 2) hfsp_quick_attr_scan(fs, fs->hfsp_start + 1024);
    }

    // The walk ends at the volume's end or the medium's, whichever is first.
    if (m->stop_pos == 0) m->stop_pos = m->start_pos + media_get_size(m);
    const int64_t end_pos = std::min(c.end_sector * kSector, m->stop_pos);
    m->byte_pos = c.sector >= 0 ? (c.start_sector + c.sector) * kSector : m->start_pos;
    if (m->byte_pos >= m->stop_pos) m->byte_pos = m->start_pos;
    if (no_reader(m, 1)) {
        file_free(&c.alloc);
        return 39;
    }
    guard.m = m;
    int64_t done = 0;
    const int64_t n_free = count_free(fs, fs->bn, &done);
    cbr->ab_size = c.block_size;

    st->max_progress = (n_free > 0 ? n_free : c.end_sector - c.start_sector + 1) * kSector;
    st->progress = done * kSector;
    bestatus_set_progress_fmt(loc_str("Scanned block %b of %B"));
    bestatus_set_summary_fmt(loc_str("Scanned %z of %Z (phase %e of %E)."));
    st->end_block = c.end_sector;
    cbr_scan_reset(cbr);
    if (!resuming && base->abl_table)
        abl_add_hfsp_size_offset(base->abl_table, "Deletedscan", int32_t(hfs_pack(100, 100)),
                                 c.block_size, c.start_sector * kSector);
    bestatus_set_can_suspend(1);
    bestatus_set_can_early_end(1);
    cbr_scan_begin(cbr);

    int status = 0;
    int64_t next_pos = -1;
    for (;;) {
        if (sr_checkpoint("scan") == 1 || st->abort_flag || st->early_end_flag) break;
        if (fs->bn >= fs->stop_block || c.sector < 0) break;
        const int64_t pos = (c.start_sector + c.sector) * kSector;
        hfs_next_free_block(fs, 0);
        fs->bn = c.sector >= 0 ? c.start_sector + c.sector : fs->stop_block;
        if (pos >= end_pos) break;
        if (pos != next_pos && media_seek(m, pos) != 0) {
            status = -18;
            break;
        }
        const uint8_t *view = nullptr;
        if (const int r = media_get_max_bytes(m, &view, int32_t(kSector)); r != 0) {
            log_printf("start_deleted_scan: media_get_max_bytes failed reading %s pos=%lld: %s",
                       path_of(m), static_cast<long long>(pos), engine_errors_string());
            fe_error(loc_str_format("Failed to read block %lld"),
                     static_cast<long long>(pos / kSector));
            status = r;
            break;
        }
        next_pos = pos + kSector;
        m->data = const_cast<uint8_t *>(view);
        scan->byte_pos = m->byte_pos;
        scan->data_pos = m->data_pos;
        ++done;
        st->progress = done * kSector;
        st->block = pos / kSector;
        cbr_detect_starts(cbr);
        if (file_write_failed()) {
            add_error(307);
            status = -3;
            break;
        }
        fe_report_reader(m);
    }
    m->data = nullptr;
    fe_notify("phase_1_complete");
    if (status == 0 && sr_is_suspending()) {
        scan->state = SCX_SUSPENDING;
        file_free(&c.alloc);
        cbr_scan_end(cbr);
        return -21;
    }
    bestatus_set_can_early_end(0);
    bestatus_set_can_suspend(0);
    file_free(&c.alloc);
    st->progress = 0;
    cbr_scan_end(cbr);
    if (status != 0) return status;

    if (hfs_cat_mode(fs, 1) != 0) {
        add_error(211);
        return -1;
    }
    // Also after a resumed walk: the journal copy stays in the workspace.
    if (c.journal_copied) {
        const int j = hfs_parse_journal(fs, kJournalCopy);
        if (j == -3) {
            hfs_cat_mode(fs, 0);
            return -3;
        }
        if (j == 0 && !fs->journal_folder_made) {
            fs->journal_folder_made = 1;
            const int w = cat_write_dir(base, loc_str("Files from Journal"), 2, 1, 0);
            if (w != 0) {
                add_error(212);
                hfs_cat_mode(fs, 0);
                return w < 0 ? w : -3;
            }
        }
    }
    return parse_and_finish(fs, cbr, m, guard);
}
