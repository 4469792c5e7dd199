/*
 * Turns the contexts in the scan slots into flat records for callers, and keeps each loaded scan
 * paired with a medium that is attached now. The list builders walk slots 1 to kScanSlots, skip
 * the empty ones and append fixed-size records to a MemBuf; those that return a new buffer hand it
 * over to the caller. Pairing starts from the archived medium stored with the scan: matching sets
 * the context's media, readiness and score, and a changed medium is then passed on to the scan's
 * file systems. A medium picked by hand sets media_locked, which later matching respects as long
 * as something still matches.
 */
#include "engine/control/scanlist/scan_list.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/keyref/keyref.h"
#include "engine/control/scan/scan_context.h"
#include "engine/foundation/filearch/filearch.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/paths.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/include/scan_info.h"
#include "engine/media/media/media.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Takes a null src as empty text; a longer text is cut to size - 1 characters and still
// terminated.
void copy_text(char *dst, size_t size, const char *src) {
    snprintf(dst, size, "%s", src ? src : "");
}

// Falls back from the name to the path and then to "", so the result is never null and can go
// straight to a %s.
const char *media_display(const Media *m) {
    if (!m) return "";
    const char *n = media_get_name(m);
    return n && n[0] ? n : (media_get_path(m) ? media_get_path(m) : "");
}

MemBuf *new_records(int32_t size) {
    MemBuf *mb = membuf_new();
    mb->element_size = size;
    return mb;
}

// A three-way comparison in qsort style; std::stable_sort needs a yes/no answer, which its caller
// gets by testing for < 0.
int by_stop_time_desc(const void *a, const void *b) {
    const auto *x = static_cast<const ScanInfo *>(a);
    const auto *y = static_cast<const ScanInfo *>(b);
    return x->stop_time > y->stop_time ? -1 : x->stop_time < y->stop_time ? 1 : 0;
}

// The record is zeroed first and the text copies stop one byte short of the target arrays, so both
// strings end in a zero even when the old field was full.
void convert_660(const ScanInfo660 &o, ScanInfo *n) {
    memset(n, 0, sizeof *n);
    n->slot = o.slot;
    n->serial = o.serial;
    n->media_id = o.media_id;
    memcpy(n->name, o.name, sizeof n->name - 1);
    memcpy(n->media_name, o.media_name, sizeof n->media_name - 1);
    n->keyref = o.keyref;
    n->start_time = o.start_time;
    n->stop_time = o.stop_time;
    n->type = o.type;
    n->state = o.state;
    n->readiness = o.readiness;
    n->space = o.space;
    n->flags = o.flags;
}

}  // namespace

// ---- Descriptions ----

void scx_fill_scan_info(ScanContext *c, ScanInfo *out) {
    // Clearing comes before the null check, so a null context still leaves a defined, all-zero
    // record. It also lets the flags be set with |= and the media fields stay empty when there is
    // no medium.
    memset(out, 0, sizeof *out);
    if (!c) return;
    out->slot = c->slot;
    out->serial = c->serial;
    copy_text(out->name, sizeof out->name, c->name);
    out->keyref = scx_keyref(c);
    out->start_time = c->start_time.sec;
    out->stop_time = c->stop_time.sec;
    // The size is measured on disk at each call, so building a list costs a walk per slot folder.
    // A missing folder or a negative result is reported as 0.
    int64_t space = c->folder && c->folder->path ? path_disk_usage(c->folder->path) : 0;
    out->space = space > 0 ? space : 0;
    out->type = c->scan_type;
    out->state = c->state;
    out->readiness = c->readiness;
    // The note is the sole source of this flag: scx_load_slot writes one for a folder that has no
    // saved context.
    if (c->note) out->flags |= kScanInfoInterrupted;
    // The medium matched now takes precedence; the archived one stands in for it while nothing is
    // attached, so the record can still name a medium.
    const Media *m = c->media ? c->media : c->archived_media;
    if (m) {
        out->media_id = media_get_id(m);
        copy_text(out->media_name, sizeof out->media_name, media_display(m));
    }
}

int scx_scan_info_list_into(MemBuf *out) {
    if (!out) return -1;
    // A caller may pass the same buffer again. Old records are dropped and the element size is set
    // before the first append, because the appends below count in elements.
    out->count = 0;
    out->element_size = int32_t(sizeof(ScanInfo));
    for (int s = 1; s <= kScanSlots; ++s) {
        ScanContext *c = scx_get_slot(s);
        if (!c) continue;
        // Appending with a null source reserves one record to be filled in place. The pointer is
        // used before the next append, which may move the data.
        ScanInfo *si = static_cast<ScanInfo *>(membuf_append(out, nullptr, 1));
        if (!si) return -10;
        scx_fill_scan_info(c, si);
    }
    ScanInfo *first = reinterpret_cast<ScanInfo *>(out->data);
    // Sorting is stable, so scans with equal stop times keep slot order: stop times 50, 90, 50 in
    // slots 1, 2, 3 give the order 2, 1, 3.
    if (out->count > 1)
        std::stable_sort(first, first + out->count, [](const ScanInfo &a, const ScanInfo &b) {
            return by_stop_time_desc(&a, &b) < 0;
        });
    return 0;
}

MemBuf *scx_get_scan_info_list() {
    MemBuf *mb = new_records(int32_t(sizeof(ScanInfo)));
    scx_scan_info_list_into(mb);
    return mb;
}

MemBuf *scx_get_scan_info_list_from_file(const char *path) {
    MemBuf *mb = filearch_extract_member(path, "ScanInfoList", nullptr);
    return mb ? scx_scan_info_list_convert(mb) : nullptr;
}

// Tells the two layouts apart by length alone. For example 1320 bytes is no multiple of 672 but is
// 2 * 660, so two old records become 1344 bytes. An empty buffer counts as current and comes back
// unchanged. Callers must go on with the returned pointer, since mb may have been freed.
MemBuf *scx_scan_info_list_convert(MemBuf *mb) {
    if (!mb) return nullptr;
    mb->element_size = 1;
    const int32_t n = mb->count;
    if (n % int32_t(sizeof(ScanInfo)) == 0) return mb;
    if (n % int32_t(sizeof(ScanInfo660)) != 0) {
        log_printf("%s: bad data size = %d", "scx_get_scan_info_list_from_file", n);
        return mb;
    }
    const int32_t records = n / int32_t(sizeof(ScanInfo660));
    MemBuf *out = membuf_new();
    out->element_size = 1;
    // Reserving the full size first brings a shortage of memory to light while mb is still intact.
    // The unconverted bytes then go back to the caller, and scx_load_scans_from_file turns them
    // away by their length.
    if (membuf_reserve(out, int64_t(records) * int64_t(sizeof(ScanInfo))) != 0) {
        membuf_free(out);
        return mb;
    }
    for (int32_t i = 0; i < records; ++i) {
        ScanInfo660 o;
        // Copied out rather than cast, as the bytes in the buffer need not be aligned for the
        // struct.
        memcpy(&o, mb->data + int64_t(i) * int64_t(sizeof o), sizeof o);
        ScanInfo r;
        convert_660(o, &r);
        membuf_append(out, &r, int32_t(sizeof r));
    }
    membuf_free(mb);
    return out;
}

int scx_scan_info_media_into(MemBuf *out) {
    if (!out) return -1;
    out->count = 0;
    out->element_size = int32_t(sizeof(ScanInfoMedia));
    for (int s = 1; s <= kScanSlots; ++s) {
        ScanContext *c = scx_get_slot(s);
        if (!c) continue;
        ScanInfoMedia *r = static_cast<ScanInfoMedia *>(membuf_append(out, nullptr, 1));
        if (!r) return -10;
        // The new record is cleared here because the media part is filled only when the scan has
        // an archived medium.
        memset(r, 0, sizeof *r);
        scx_fill_scan_info(c, &r->scan);
        if (c->archived_media) media_get_info(c->archived_media, &r->media);
        r->media_score = c->media_score;
    }
    return 0;
}

MemBuf *scx_get_scan_info_media_list() {
    MemBuf *mb = new_records(int32_t(sizeof(ScanInfoMedia)));
    scx_scan_info_media_into(mb);
    return mb;
}

std::vector<std::string> scx_archived_file_paths() {
    std::vector<std::string> out;
    for (int s = 1; s <= kScanSlots; ++s) {
        ScanContext *c = scx_get_slot(s);
        const Media *m = c ? c->archived_media : nullptr;
        // Media of other types are passed over, as are contexts without an archived medium.
        const char *path = m && m->type == MEDIA_TYPE_FILE ? media_get_path(m) : nullptr;
        if (path && *path && std::find(out.begin(), out.end(), path) == out.end())
            out.push_back(path);
    }
    return out;
}

MemBuf *scx_get_readiness_list() {
    MemBuf *mb = new_records(int32_t(sizeof(ScanReadinessInfo)));
    for (int s = 1; s <= kScanSlots; ++s) {
        ScanContext *c = scx_get_slot(s);
        if (!c) continue;
        ScanReadinessInfo r{c->slot, c->state, c->readiness};
        membuf_append(mb, &r, 1);
    }
    return mb;
}

// ---- Readiness ----

void scx_report_media_change(ScanContext *c) {
    if (!c) return;
    for (int32_t i = 0; i < scx_fs_count(c); ++i) {
        FileSystem *fs = scx_fs_at(c, i);
        // Compared and logged before the assignment below, while fs->media still names the old
        // medium. A file system that already has the scan's medium logs nothing.
        if (fs->media && fs->media != c->media)
            log_printf("%s %s replaced media %s with %s", scx_slot_name(c), fs_display_name(fs),
                       media_display(fs->media), c->media ? media_display(c->media) : "(none)");
        else if (!fs->media && c->media)
            log_printf("%s %s attached media %s", scx_slot_name(c), fs_display_name(fs),
                       media_display(c->media));
        fs->media = c->media;
    }
}

// Takes the first candidate as the best. One candidate gives SCX_READY, several give SCX_AMBIGUOUS
// with the first one still chosen, and none gives SCX_NO_MEDIA. The caller learns of a change
// through the result, as no front-end notice is sent from here.
int scx_match_media(ScanContext *c) {
    if (!c || !c->archived_media) return 0;
    MemBuf *list =
        media_match_candidates(c->archived_media, nullptr, MEDIA_WHICH_ATTACHED, kScanMatchLevel);
    const int32_t n = list ? list->count : 0;
    const MediaCandidate *cand =
        n > 0 ? reinterpret_cast<const MediaCandidate *>(list->data) : nullptr;
    int changed = 0;
    if (n > 0) {
        // A score packs two 16-bit counts: matched (signed) in the low half, possible in the high
        // half. 0x000A0007 is logged as 7/10.
        const int32_t best = cand[0].score;
        log_printf("Media %s matched %s with score %d/%d", media_display(c->archived_media),
                   media_display(cand[0].media), int(int16_t(best & 0xffff)),
                   int(uint32_t(best) >> 16));
        if (n > 1) {
            log_printf("Match was ambiguous.  Other matching at %f level:",
                       double(kScanMatchLevel));
            for (int32_t i = 1; i < n; ++i)
                log_printf("  %s with score %d/%d", media_display(cand[i].media),
                           int(int16_t(cand[i].score & 0xffff)),
                           int(uint32_t(cand[i].score) >> 16));
        }
        const int32_t wanted = n == 1 ? SCX_READY : SCX_AMBIGUOUS;
        // A locked medium is left alone here. Without the comparison, each refresh would report a
        // change even when the same medium matched again.
        if (!c->media_locked && (c->readiness != wanted || c->media != cand[0].media)) {
            c->readiness = wanted;
            c->media = cand[0].media;
            scx_report_media_change(c);
            changed = 1;
        }
        c->media_score = best;
    } else {
        log_printf("No media matches for %s at %f level", media_display(c->archived_media),
                   double(kScanMatchLevel));
        // The readiness is set in any case, but the result is 1 only if a medium was taken away; a
        // scan that had none before returns 0.
        c->readiness = SCX_NO_MEDIA;
        if (c->media) {
            c->media = nullptr;
            scx_report_media_change(c);
            changed = 1;
        }
        c->media_score = 0;
    }
    if (list) membuf_free(list);
    return changed;
}

MemBuf *scx_devices_refreshed() {
    MemBuf *mb = new_records(int32_t(sizeof(ScanReadinessInfo)));
    for (int s = 1; s <= kScanSlots; ++s) {
        ScanContext *c = scx_get_slot(s);
        if (!c || !c->archived_media) continue;
        if (scx_match_media(c) != 1) continue;
        ScanReadinessInfo r{c->slot, c->state, c->readiness};
        membuf_append(mb, &r, 1);
    }
    return mb;
}

// Setting media_locked is what makes the choice outlast the next scx_match_media, whose best
// candidate may be another medium.
int scx_set_media(ScanContext *c, Media *m) {
    if (!c) return -1;
    c->media = m;
    c->readiness = SCX_READY;
    c->media_locked = 1;
    scx_report_media_change(c);
    fe_notify("scans_changed");
    return 0;
}

int scx_fill_media_choice(ScanContext *c, Media *m, MediaChoice *out) {
    memset(out, 0, sizeof *out);
    if (!c || !m || !c->archived_media) return -1;
    media_get_info(m, &out->info);
    MemBuf *report = membuf_new();
    const uint32_t score = media_compare(m, c->archived_media, report);
    out->matched = int16_t(score & 0xffff);
    out->possible = int16_t(score >> 16);
    out->current = m == c->media ? 1 : 0;
    // One byte of the report is held back for the terminator, so a long comparison report is cut
    // to fit.
    const int32_t n = std::min<int32_t>(report->count, int32_t(sizeof out->report) - 1);
    if (n > 0) memcpy(out->report, report->data, size_t(n));
    out->report[n] = 0;
    membuf_free(report);
    return 0;
}

MemBuf *scx_media_choices(ScanContext *c, int32_t options) {
    MemBuf *mb = new_records(int32_t(sizeof(MediaChoice)));
    if (!c || !c->archived_media) return mb;
    MemBuf *all = media_get_all();
    for (int32_t i = 0; all && i < all->count; ++i) {
        // The buffer holds pointers to media, not media records, so freeing it below releases just
        // the list.
        Media *m = reinterpret_cast<Media **>(all->data)[i];
        MediaChoice choice;
        if (scx_fill_media_choice(c, m, &choice) != 0) continue;
        if (!(options & 1) && choice.matched < 0) continue;
        membuf_append(mb, &choice, 1);
    }
    if (all) membuf_free(all);
    MediaChoice *first = reinterpret_cast<MediaChoice *>(mb->data);
    auto fraction = [](const MediaChoice &x) {
        // Ranks by share and not by count: 7 of 10 (0.7) comes before 12 of 20 (0.6). The possible
        // count is read back as unsigned because it was stored through an int16_t, and a zero
        // count ranks as 0.0 instead of dividing by zero.
        return x.possible != 0 ? double(x.matched) / double(uint16_t(x.possible)) : 0.0;
    };
    if (mb->count > 1)
        std::stable_sort(first, first + mb->count, [&](const MediaChoice &a, const MediaChoice &b) {
            return fraction(a) > fraction(b);
        });
    return mb;
}

MemBuf *scx_media_choices_for_keyref(int64_t keyref, int32_t options) {
    if (keyref == -2 || keyref_slot(keyref) == 0) return nullptr;
    ScanContext *c = scx_from_keyref(keyref);
    return c ? scx_media_choices(c, options) : nullptr;
}
