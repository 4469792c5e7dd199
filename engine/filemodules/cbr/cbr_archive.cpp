// The "cbr" block of a saved or suspended scan: the reconstruction state,
// the states of its four files and the definition list the spans' codes
// refer to. A loaded block is untrusted: every count, index and position is
// checked before the file system takes any of it.
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/cbr/cbr_internal.h"

#include "engine/foundation/archive/archive.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/fourcc.h"
#include "engine/foundation/tempfiles/tempfiles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Stays null until cbr_set_fmlist_lister is called; current_list then answers NULL.
cbr_fmlist_fn g_lister = nullptr;

// Keeps the earliest error. Both arguments are evaluated before the call, so cbr_archive_write
// still attempts its later items after one has failed.
int first(int rc, int next) {
    return rc != 0 ? rc : next;
}

// The archived part of the record, from _cbr_archive_start to the end marker.
struct Archived {
    // A staging copy: items land here first, so a block that fails a check has not touched the
    // live record.
    int32_t start_marker;
    int64_t n_spans;
    SpanRecord span;
    uint64_t preselect[8][256];
    int32_t clear;
    int32_t n_strong_fils;
    int64_t fence;
    int32_t start_bin[64];
    int64_t bn0;
    SpanRecord ring[kCbrRingSlots];
    int32_t sc_r, sc_w;
    int64_t i_span;
    int64_t zspan_start;
    uint32_t end_marker;
};

// A stored length other than the expected one is refused before the copy, so dst is neither
// overrun nor left partly filled.
bool read_exact(Archive *a, const char *name, void *dst, int32_t length) {
    const void *data = nullptr;
    int32_t n = 0;
    if (unarchive_bytes_ref(a, name, &data, &n) != 0 || n != length) return false;
    std::memcpy(dst, data, size_t(length));
    return true;
}

// The names and their order mirror cbr_archive_write, so change both together. The chain stops at
// the first item that is missing or has the wrong length.
bool read_items(Archive *a, Archived *x) {
    int32_t end = 0;
    bool ok = unarchive_int(a, "_cbr_archive_start", &x->start_marker) == 0 &&
              unarchive_long(a, "n_spans", &x->n_spans) == 0 &&
              read_exact(a, "span", &x->span, int32_t(sizeof x->span)) &&
              read_exact(a, "preselect_array", x->preselect, int32_t(sizeof x->preselect)) &&
              unarchive_int(a, "_clear", &x->clear) == 0 &&
              unarchive_int(a, "n_strong_fils", &x->n_strong_fils) == 0 &&
              unarchive_long(a, "fence", &x->fence) == 0 &&
              read_exact(a, "start_bin", x->start_bin, int32_t(sizeof x->start_bin)) &&
              unarchive_long(a, "bn0", &x->bn0) == 0 &&
              read_exact(a, "span_cache", x->ring, int32_t(sizeof x->ring)) &&
              unarchive_int(a, "sc_r", &x->sc_r) == 0 && unarchive_int(a, "sc_w", &x->sc_w) == 0 &&
              unarchive_long(a, "i_span", &x->i_span) == 0 &&
              unarchive_long(a, "zspan_start", &x->zspan_start) == 0 &&
              unarchive_int(a, "_cbr_archive_end", &end) == 0;
    // The marker is archived as a signed int. 0xAEB0A0B0 has its top bit set, so it travels as a
    // negative number and the cast restores it.
    x->end_marker = uint32_t(end);
    return ok;
}

// Counts whole records; a partial one at the end is dropped by the division, and a size of zero or
// less gives 0.
int64_t records_in(const TempFiles *folder, const char *name) {
    const int64_t size = tf_file_size(folder, name);
    return size > 0 ? size / int64_t(sizeof(SpanRecord)) : 0;
}

// What a well-formed block can hold, given the files beside it.
bool plausible(const FileSystemCbr *c, const Archived *x) {
    if (x->start_marker != 0 || x->clear != 0 || x->end_marker != kCbrArchiveEnd) return false;
    // Both are positions in span_cache, so only 0 to 1599 can be used as an index.
    if (x->sc_r < 0 || x->sc_r >= kCbrRingSlots || x->sc_w < 0 || x->sc_w >= kCbrRingSlots)
        return false;
    if (x->n_spans < 0 || x->i_span < 0 || x->fence < 0 || x->n_strong_fils < 0) return false;
    // -1 is the "none" value of these two fields, so it is the lowest one accepted.
    if (x->bn0 < -1 || x->zspan_start < -1) return false;
    for (int32_t v : x->start_bin)
        if (v < 0) return false;
    const int64_t spans = records_in(c->common.folder, "spans");
    const int64_t spans1 = records_in(c->common.folder, "spans1");
    // i_span is the next record to parse. It may equal the record count, which means that all of
    // them have been parsed.
    if (x->i_span > spans) return false;
    // Spans are written to "spans" while scanning and to "spans1" while parsing, so the count may
    // belong to either file and the larger one sets the limit.
    if (x->n_spans > std::max(spans, spans1)) return false;
    return true;
}

// The caller owns the list and must free it; NULL means there is none.
MemBuf *current_list() {
    return g_lister ? g_lister() : nullptr;
}

// Orders by old id, then old subtype. The ids are compared rather than subtracted, since a
// difference of two unsigned 32-bit values need not fit an int.
int compare_translation(const void *pa, const void *pb) {
    const auto *a = static_cast<const CbrTranslation *>(pa);
    const auto *b = static_cast<const CbrTranslation *>(pb);
    if (a->old_id != b->old_id) return a->old_id < b->old_id ? -1 : 1;
    if (a->old_subtype != b->old_subtype) return a->old_subtype < b->old_subtype ? -1 : 1;
    return 0;
}

// Reads "fmlist" and builds the translation: 0, or -1 for a damaged block.
int read_fmlist(Archive *a, MemBuf **translation) {
    *translation = nullptr;
    if (archive_start_block(a, "fmlist", 1) != 0) {
        archive_end_block(a, "fmlist");
        return -1;
    }
    int32_t n = 0, size = 0;
    const void *data = nullptr;
    int32_t length = 0;
    int rc = unarchive_int(a, "n", &n) == 0 && unarchive_int(a, "size", &size) == 0 ? 0 : -1;
    // The limit of 10000 entries of 264 bytes also keeps the byte count, at most 2640000, well
    // inside 32 bits.
    if (rc == 0 && (n < 0 || n > kCbrMaxFmList || size != int32_t(sizeof(CbrFmListEntry)))) rc = -1;
    if (rc == 0 && n > 0 &&
        (unarchive_bytes_ref(a, "data", &data, &length) != 0 ||
         int64_t(length) != int64_t(n) * int64_t(sizeof(CbrFmListEntry))))
        rc = -1;
    archive_end_block(a, "fmlist");
    // An empty list is valid and leaves the translation NULL.
    if (rc != 0 || n == 0) return rc;
    MemBuf *now = current_list();
    // A current list with another element size is treated as empty, so each archived path is then
    // logged as not existing.
    const auto *cur = now && now->element_size == int32_t(sizeof(CbrFmListEntry))
                          ? reinterpret_cast<const CbrFmListEntry *>(now->data)
                          : nullptr;
    const int32_t n_cur = cur ? now->count : 0;
    MemBuf *t = membuf_new();
    t->element_size = int32_t(sizeof(CbrTranslation));
    for (int32_t i = 0; i < n; ++i) {
        CbrFmListEntry e;
        std::memcpy(&e, static_cast<const uint8_t *>(data) + size_t(i) * sizeof e, sizeof e);
        // Forces an end to the path, so that strcmp and the log cannot run past the field.
        e.path[sizeof e.path - 1] = 0;
        const CbrFmListEntry *match = nullptr;
        for (int32_t j = 0; j < n_cur && !match; ++j)
            if (std::strcmp(cur[j].path, e.path) == 0) match = &cur[j];
        if (!match) {
            log_printf("Archived FM path %s (fm_id=%s subtype=%x) does not exist in the current "
                       "program session",
                       e.path, fourcc_text(e.fm_id), unsigned(e.subtype));
            continue;
        }
        // Only a difference needs a row. If a path had subtype 1 when saved and has 2 now under
        // the same id, the row is {id, id, 1, 2}.
        if (match->fm_id == e.fm_id && match->subtype == e.subtype) continue;
        // Holds its own copy of the text, because fourcc_text is called again for the new id in
        // the same log line.
        const std::string from = fourcc_text(e.fm_id);
        log_printf("Archived FM path %s: adding translation from fm_id=%s, subtype=%x to fm_id=%s, "
                   "subtype=%x",
                   e.path, from.c_str(), unsigned(e.subtype), fourcc_text(match->fm_id),
                   unsigned(match->subtype));
        const CbrTranslation tr = {e.fm_id, match->fm_id, e.subtype, match->subtype};
        membuf_append(t, &tr, 1);
    }
    if (now) membuf_free(now);
    // No rows means that no matched path changed its code; the result is NULL, not an empty list.
    if (t->count == 0) {
        membuf_free(t);
        return 0;
    }
    std::qsort(t->data, size_t(t->count), sizeof(CbrTranslation), compare_translation);
    *translation = t;
    return 0;
}

}  // namespace

void cbr_set_fmlist_lister(cbr_fmlist_fn fn) {
    g_lister = fn;
}

// Writes the state, the four file states and then the definition list nested inside the "cbr"
// block. The answer is the first error met, or 0.
int cbr_archive_write(FileSystem *fs, Archive *a) {
    FileSystemCbr *c = cbr_fs(fs);
    if (!c || !a) return -1;
    int rc = archive_start_block(a, "cbr", 1);
    rc = first(rc, archive_int(a, "_cbr_archive_start", 0));
    rc = first(rc, archive_long(a, "n_spans", c->n_spans));
    rc = first(rc, archive_bytes(a, "span", &c->span, int32_t(sizeof c->span)));
    rc = first(rc, archive_bytes(a, "preselect_array", c->preselect, int32_t(sizeof c->preselect)));
    rc = first(rc, archive_int(a, "_clear", 0));
    rc = first(rc, archive_int(a, "n_strong_fils", c->n_strong_fils));
    rc = first(rc, archive_long(a, "fence", c->fence));
    rc = first(rc, archive_bytes(a, "start_bin", c->start_bin, int32_t(sizeof c->start_bin)));
    rc = first(rc, archive_long(a, "bn0", c->bn0));
    rc = first(rc, archive_bytes(a, "span_cache", c->span_cache, int32_t(sizeof c->span_cache)));
    rc = first(rc, archive_int(a, "sc_r", c->sc_r));
    rc = first(rc, archive_int(a, "sc_w", c->sc_w));
    rc = first(rc, archive_long(a, "i_span", c->i_span));
    rc = first(rc, archive_long(a, "zspan_start", c->zspan_start));
    rc = first(rc, archive_int(a, "_cbr_archive_end", int32_t(kCbrArchiveEnd)));
    // All four are stored under the name "fp", so only their order tells them apart;
    // cbr_archive_read fills its slots in this same order.
    File *files[4] = {c->span_fp, c->zspan_fp, c->gaps_fp, c->names_fp};
    for (File *f : files) rc = first(rc, archive_file_state_in_dir(a, "fp", f, fs->folder));
    const int start = archive_start_block(a, "fmlist", 1);
    rc = first(rc, start);
    MemBuf *list = current_list();
    // A list that read_fmlist would refuse is saved as an empty one, which keeps the block
    // loadable. With n at 0 the "data" item is left out, and the reader does not ask for it.
    const bool usable = list && list->element_size == int32_t(sizeof(CbrFmListEntry)) &&
                        list->count >= 0 && list->count <= kCbrMaxFmList;
    const int32_t n = usable ? list->count : 0;
    rc = first(rc, archive_int(a, "n", n));
    rc = first(rc, archive_int(a, "size", int32_t(sizeof(CbrFmListEntry))));
    if (n > 0) rc = first(rc, archive_bytes(a, "data", list->data, n * int32_t(sizeof(CbrFmListEntry))));
    if (list) membuf_free(list);
    rc = first(rc, archive_end_block(a, "fmlist"));
    rc = first(rc, archive_end_block(a, "cbr"));
    return rc;
}

// Works in two stages: everything is read and checked in local variables, and only then moved into
// the file system. On -1 the reconstruction state is as it was before the call.
int cbr_archive_read(FileSystem *fs, Archive *a) {
    FileSystemCbr *c = cbr_fs(fs);
    if (!c || !a) return -1;
    if (archive_start_block(a, "cbr", 1) != 0) {
        archive_end_block(a, "cbr");
        return -1;
    }
    // Kept on the heap because of its size: preselect alone takes 8 * 256 * 8 = 16384 bytes, and
    // the ring adds 1600 span records.
    auto x = std::make_unique<Archived>();
    File *files[4] = {};
    MemBuf *translation = nullptr;
    int rc = read_items(a, x.get()) && plausible(c, x.get()) ? 0 : -1;
    for (int i = 0; i < 4 && rc == 0; ++i)
        if (unarchive_file_state_in_dir(a, "fp", &files[i], fs->folder) != 0) rc = -1;
    // Must stay the last step that can fail: read_fmlist sets translation only on success, so the
    // error path has file states to release but no translation.
    if (rc == 0) rc = read_fmlist(a, &translation);
    archive_end_block(a, "cbr");
    if (rc != 0) {
        for (File *&f : files) file_free(&f);
        return -1;
    }
    // From here on nothing can fail, so the record is never left half replaced.
    c->n_spans = x->n_spans;
    c->span = x->span;
    std::memcpy(c->preselect, x->preselect, sizeof c->preselect);
    c->unfiltered = 0;  // every row is looked up until the next scan begin
    c->_clear = 0;
    c->n_strong_fils = x->n_strong_fils;
    c->fence = x->fence;
    std::memcpy(c->start_bin, x->start_bin, sizeof c->start_bin);
    c->bn0 = x->bn0;
    std::memcpy(c->span_cache, x->ring, sizeof c->span_cache);
    c->sc_r = x->sc_r;
    c->sc_w = x->sc_w;
    c->i_span = x->i_span;
    c->zspan_start = x->zspan_start;
    c->_cbr_archive_end = kCbrArchiveEnd;
    File **slots[4] = {&c->span_fp, &c->zspan_fp, &c->gaps_fp, &c->names_fp};
    for (int i = 0; i < 4; ++i) {
        // The old file is released before its slot is overwritten; the file system then owns the
        // one just read.
        file_free(slots[i]);
        *slots[i] = files[i];
    }
    if (c->translation) membuf_free(c->translation);
    c->translation = translation;
    return 0;
}
