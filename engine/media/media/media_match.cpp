// Recognising media by their properties: the device matcher that ties a
// device to a known record, and the weighted comparison with the record
// saved in a scan.
#include "engine/media/media/media.h"
#include "engine/media/media/media_internal.h"

#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/membuf/membuf_text.h"
#include "engine/foundation/misc/paths.h"
#include "engine/foundation/misc/sizes.h"
#include "engine/foundation/misc/strutil.h"
#include "engine/foundation/notify/notify.h"
#include "engine/media/partmap/partmap.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace {

// Samples holding data that must agree before a medium matches a record.
constexpr int kMatchAgreeingSamples = 2;

bool texts_equal(const char *a, const char *b) {
    return strcmp(a, b) == 0;
}

// Devices change numbers between attachments: a detached record of another
// disk stays a candidate when it names the same partition number (or both
// name whole disks).
bool same_place_on_another_disk(const char *path, const char *known) {
    if (!str_begins_with(path, "/dev/") || !str_begins_with(known, "/dev/")) return false;
    return dev_slice_number(path) == dev_slice_number(known);
}

struct MatchArgs {
    const char *path, *name, *location, *bus, *virtual_path;
    int64_t size, guid;
    int32_t flags;
};

enum class Verdict { Skip, Score, Pick };

Verdict score_record(const Media *m, const MatchArgs &q, int32_t *score) {
    int32_t s = 0;
    if ((q.flags & MEDIA_DRIVES_ONLY) && m->type != MEDIA_TYPE_DRIVE) return Verdict::Skip;
    const char *mp = media_get_path(m);
    if (q.path && mp) {
        if (texts_equal(q.path, mp)) {
            if (m->attached) return Verdict::Pick;
            s = 1;
        } else {
            if (m->attached || !same_place_on_another_disk(q.path, mp)) return Verdict::Skip;
        }
    }
    if (q.virtual_path) {
        if (m->virtual_path) {
            if (texts_equal(q.virtual_path, m->virtual_path)) return Verdict::Pick;
            return Verdict::Skip;
        }
        s -= 1;
    }
    if (q.size != 0 && m->orig_stop_pos != 0 && m->orig_stop_pos != q.size) return Verdict::Skip;
    if (q.name && m->name) {
        if (!texts_equal(q.name, m->name))
            s -= 4;
        else
            s += str_begins_with(q.name, "Apple Read") ? 1 : 4;
    }
    if (q.guid != 0) {
        if (m->guid != 0)
            s += m->guid == q.guid ? 4 : -4;
        else
            s -= 1;
    }
    if (q.location && m->location) s += texts_equal(q.location, m->location) ? 1 : -1;
    if (q.bus && m->bus) s += texts_equal(q.bus, m->bus) ? 1 : -1;
    *score = s;
    return Verdict::Score;
}

int by_score_desc(const void *a, const void *b) {
    const auto *x = static_cast<const MediaCandidate *>(a);
    const auto *y = static_cast<const MediaCandidate *>(b);
    return (y->score > x->score) - (y->score < x->score);
}

int by_fraction_desc(const void *a, const void *b) {
    const float x = media_match_fraction(uint32_t(static_cast<const MediaCandidate *>(a)->score));
    const float y = media_match_fraction(uint32_t(static_cast<const MediaCandidate *>(b)->score));
    return (y > x) - (y < x);
}

void replace_identity(Media *m, const MatchArgs &q) {
    media_replace_text(&m->bus, q.bus);
    if (q.guid != 0) m->guid = q.guid;
    media_replace_text(&m->location, q.location);
    media_replace_text(&m->virtual_path, q.virtual_path);
}

// Report lines of the comparison.
struct Report {
    MemBuf *mb;
    bool details;  // debug_media: every difference, else a summary
    void line(const char *format_key, ...) __attribute__((format(printf, 2, 3))) {
        if (!mb || !details) return;
        va_list ap;
        va_start(ap, format_key);
        membuf_vprintf_word(mb, loc_str_format(format_key), ap);
        va_end(ap);
    }
};

}  // namespace

Media *media_match_or_new(const char *path, const char *name, int64_t size, int64_t guid,
                          const char *location, const char *bus, const char *virtual_path,
                          int32_t attach, int32_t flags) {
    const MatchArgs q = {path, name, location, bus, virtual_path, size, guid, flags};
    const bool debug = media_debug_enabled();
    const bool is_file = (attach & MEDIA_ATTACH_FILE) && path && path_is_file(path);
    Media *picked = nullptr;
    std::unique_lock<std::mutex> hold(media_lock());
    MemBuf *candidates = membuf_new();
    candidates->element_size = sizeof(MediaCandidate);
    for (Media *m = media_list_head(); m && !picked; m = m->next) {
        int32_t score = 0;
        switch (score_record(m, q, &score)) {
            case Verdict::Pick:
                picked = m;
                break;
            case Verdict::Score: {
                MediaCandidate c = {m, score, 0};
                membuf_append(candidates, &c, 1);
                if (debug)
                    log_printf("media_match_or_new: %s scores %d for %s", media_describe(m), score,
                               path ? path : "(null)");
                break;
            }
            case Verdict::Skip:
                break;
        }
    }
    if (!picked && candidates->count > 0) {
        if (candidates->count > 1) {
            candidates->compare = by_score_desc;
            membuf_sort(candidates);
        }
        const auto *best = reinterpret_cast<const MediaCandidate *>(candidates->data);
        if (best->score > 0) picked = best->media;
    }
    membuf_free(candidates);
    if (!picked) {
        hold.unlock();
        Media *m = media_alloc();
        if (!m) return nullptr;
        replace_identity(m, q);
        return media_init(m, path, name, attach, flags);
    }
    picked->attach |= attach;
    // A device that came back under another name is read from there.
    const char *known = media_get_path(picked);
    if (path && known && strcmp(path, known) != 0 && picked->fp_retain_count == 0) {
        if (File *f = file_new(path)) {
            file_free_locked(&picked->fp, picked);
            picked->fp = f;
            file_free_lock(f, picked);
        }
    }
    if (flags & MEDIA_REPROBE) {
        // The disk is read without the lock, so a slow or failing disk does
        // not hold up every other lookup; the result is published under it.
        hold.unlock();
        MediaProbeResult r;
        media_probe_measure(picked, MEDIA_PROBE_KEEP_STOP, &r);
        hold.lock();
        picked->cs_cached = 0;
        media_probe_apply(picked, &r);
    }
    if ((attach & MEDIA_ATTACH_PRESENT) && !picked->attached) media_set_attached_and_post(picked);
    if ((attach & MEDIA_ATTACH_FILE) && !picked->attached) {
        if (is_file) picked->attached = 1;
        notify_post("MediaChanged", picked);
    }
    replace_identity(picked, q);
    return picked;
}

float media_match_fraction(uint32_t packed) {
    const uint32_t possible = packed >> 16;
    if (possible == 0) return 0.0f;
    return float(int16_t(packed & 0xFFFF)) / float(possible);
}

uint32_t media_compare(const Media *cur, const Media *arc, MemBuf *report) {
    int32_t S = 0, P = 18, differences = 0, mismatches = 0;
    bool names_differ = false;
    Report r = {report, media_debug_enabled() != 0};
    if (report && r.details)
        membuf_printf(report, "\nComparing %s and %s\n", media_describe(cur), media_describe(arc));
    if (cur->orig_start_pos == arc->orig_start_pos) {
        S += 8;
    } else {
        S -= 8;
        ++differences;
        r.line("Start offset: %llx vs %llx.", (unsigned long long)cur->orig_start_pos,
               (unsigned long long)arc->orig_start_pos);
    }
    if (cur->orig_stop_pos == arc->orig_stop_pos) {
        S += 8;
    } else {
        S -= 8;
        ++differences;
        r.line("Stop offset: %llx vs %llx.", (unsigned long long)cur->orig_stop_pos,
               (unsigned long long)arc->orig_stop_pos);
    }
    const int64_t cur_size = cur->orig_stop_pos - cur->orig_start_pos;
    const int64_t arc_size = arc->orig_stop_pos - arc->orig_start_pos;
    if (cur_size != arc_size) {
        ++differences;
        char a[64], b[64];
        size_string_buf(cur_size, a, sizeof a);
        size_string_buf(arc_size, b, sizeof b);
        r.line("Size: %s vs %s", a, b);
        if (cur_size < arc_size) {
            S -= 8;
            P += 8;
        } else {
            S -= 1;
            P += 1;
        }
    }
    if (cur->type == arc->type) {
        S += 2;
    } else {
        S -= 2;
        ++differences;
        r.line("Media type: %s vs %s.", media_kind_name(cur), media_kind_name(arc));
    }
    if (cur->slice == arc->slice) {
        S += 4;
        P += 4;
    } else {
        S -= 16;
        r.line("Media slice number: %d vs %d.", cur->slice, arc->slice);
    }
    if (cur->name && arc->name) {
        P += 8;
        if (texts_equal(cur->name, arc->name)) {
            S += 8;
        } else {
            S -= 8;
            names_differ = true;
            r.line("Media name: %s vs %s.", cur->name, arc->name);
        }
    }
    if (cur->bus && arc->bus) {
        P += 2;
        if (texts_equal(cur->bus, arc->bus)) {
            S += 2;
        } else {
            S -= 2;
            ++differences;
            r.line("Media bus: %s vs %s.", cur->bus, arc->bus);
        }
    }
    if (cur->location && arc->location) {
        P += 2;
        if (texts_equal(cur->location, arc->location)) {
            S += 2;
        } else {
            S -= 2;
            ++differences;
            r.line("Media location: %s vs %s.", cur->location, arc->location);
        }
    }
    if (cur->type == MEDIA_TYPE_DRIVE && arc->type == MEDIA_TYPE_DRIVE) {
        const PartitionTable &a = cur->partition_table, &b = arc->partition_table;
        if (a.type != b.type) {
            S -= 16;
            ++differences;
            // Two calls: the names may share the localisation's buffers.
            char ka[128];
            str_ncopy(ka, partition_map_kind_name(a.type), sizeof ka);
            r.line("Partition table type: %s vs %s.", ka, partition_map_kind_name(b.type));
        } else {
            if (a.count != b.count) {
                S -= 2;
                ++differences;
                r.line("Number of partitions: %d vs %d.", a.count, b.count);
            }
            int n = a.count < b.count ? a.count : b.count;
            if (n > kPartitionTableEntries) n = kPartitionTableEntries;
            for (int i = 0; i < n; ++i) {
                P += 4;
                if (a.entries[i].start == b.entries[i].start) {
                    S += 4;
                } else {
                    S -= 4;
                    ++differences;
                    r.line("Partition %d start: %llx vs %llx.", i,
                           (unsigned long long)a.entries[i].start,
                           (unsigned long long)b.entries[i].start);
                }
                P += 4;
                if (a.entries[i].size == b.entries[i].size) {
                    S += 4;
                } else {
                    S -= 4;
                    ++differences;
                    r.line("Partition %d size: %llx vs %llx.", i,
                           (unsigned long long)a.entries[i].size,
                           (unsigned long long)b.entries[i].size);
                }
            }
        }
    }
    int compared = cur->ncs < arc->ncs ? cur->ncs : arc->ncs;
    if (compared > kMediaChecksums) compared = kMediaChecksums;
    // Places that are empty (or one filler) on both tell nothing: two mostly
    // empty media of one size agree there whatever they hold elsewhere.
    int agreeing = 0, empty = 0;
    for (int i = 0; i < compared; ++i) {
        if (cur->csum[i] == arc->csum[i]) {
            if (media_sample_is_fill(cur->csum[i])) {
                ++empty;
                continue;
            }
            P += 4;
            S += 4;
            ++agreeing;
        } else {
            P += 1;
            S -= 1;
            ++mismatches;
        }
    }
    if (mismatches) r.line("%d of %d checksums mismtached.", mismatches, compared);
    // A match needs content that agrees, unless it is the same image file.
    const char *cur_path = media_get_path(cur), *arc_path = media_get_path(arc);
    const bool same_file = cur->type == MEDIA_TYPE_FILE && arc->type == MEDIA_TYPE_FILE &&
                           cur_path && arc_path && texts_equal(cur_path, arc_path);
    const bool too_few = compared > 0 && agreeing < std::min(compared, kMatchAgreeingSamples) &&
                         !same_file;
    if (too_few) {
        if (S > 0) S = 0;
        r.line("Only %d of %d places sampled hold the same data (%d empty on both).", agreeing,
               compared, empty);
    }
    if (report && !r.details) {
        auto summary = [report](const char *key, auto... args) {
            membuf_printf_word(report, loc_str_format(key), args...);
        };
        if (names_differ) summary("The names don't match (%s versus %s).", cur->name, arc->name);
        if (differences > 0) summary("The configurations differ in %d details.", differences);
        if (mismatches > 0)
            summary("The contents differ in %d of %d places sampled.", mismatches, compared);
        if (too_few)
            summary("Too few places sampled hold data to tell the media apart (%d of %d).",
                    agreeing + mismatches, compared);
    }
    return (uint32_t(P) << 16) | (uint32_t(S) & 0xFFFF);
}

MemBuf *media_match_candidates(const Media *arc, MemBuf *out, int32_t which, float minimum) {
    MemBuf *list = out ? out : membuf_alloc(0, 0);
    if (!list) return nullptr;
    list->count = 0;
    list->element_size = sizeof(MediaCandidate);
    list->compare = by_fraction_desc;
    const bool debug = media_debug_enabled();
    MemBuf *report = debug ? membuf_new() : nullptr;
    std::lock_guard<std::mutex> hold(media_lock());
    for (Media *m = media_list_head(); m; m = m->next) {
        const bool selected = (which & 3) == MEDIA_WHICH_ALL        ? true
                              : (which & 3) == MEDIA_WHICH_DETACHED ? !m->attached
                                                                    : m->attached != 0;
        if (!selected) continue;
        const uint32_t packed = media_compare(m, arc, report);
        if (minimum == 0.0f || minimum <= media_match_fraction(packed)) {
            MediaCandidate c = {m, int32_t(packed), 0};
            membuf_append(list, &c, 1);
        }
    }
    membuf_sort(list);
    if (report) {
        log_printf("Media matching info: %s", report->count ? report->data : "");
        membuf_free(report);
    }
    return list;
}

Media *media_best_match(const Media *arc, float *fraction) {
    MemBuf *list =
        media_match_candidates(arc, nullptr, MEDIA_WHICH_ATTACHED, fraction ? *fraction : 0.0f);
    if (!list) return nullptr;
    Media *best = nullptr;
    if (list->count > 0) {
        const auto *c = reinterpret_cast<const MediaCandidate *>(list->data);
        best = c->media;
        if (fraction) *fraction = media_match_fraction(uint32_t(c->score));
    }
    membuf_free(list);
    return best;
}

Media *media_exact_matches(const Media *arc, int32_t which, int32_t *count) {
    MemBuf *list = media_match_candidates(arc, nullptr, which, 1.0f);
    if (count) *count = list ? list->count : 0;
    if (!list) return nullptr;
    Media *first =
        list->count > 0 ? reinterpret_cast<const MediaCandidate *>(list->data)->media : nullptr;
    membuf_free(list);
    return first;
}
