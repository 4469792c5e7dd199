// The QuickTime-family module ("qtim"): movies, MP4, M4A/M4B/M4P/M4V and
// JPEG 2000 files walked atom by atom to their real end, named by their
// titles, protected content noticed. Fragments that met enough known atoms
// are kept, marked damaged.
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/video_module.h"
#include "engine/filemodules/builtin/video_parse.h"

#include "engine/control/scan/scan_context.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/media/media/media.h"

#include <strings.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kQtimId = fm_code("qtim");
// Byte offsets in the span's payload through which commit passes the title and the protection mark
// to make_name. A title value of 0 means no title.
constexpr int32_t kTitleAt = 40, kDrmAt = 44;
constexpr uint32_t kNextStartScore = 32;

const VidGroupDesc kQtGroup = {"Movies/QuickTime/QT.mov",
                               "Built-in QuickTime module",
                               1073741824,
                               FM_DEF_INHERIT,
                               1,
                               0,
                               "QT starts",
                               nullptr,
                               FM_CAT_MOVIES,
                               "QuickTime"};
const VidGroupDesc kAacGroup = {"Audio/AAC/QT.m4a",
                                "Built-in AAC module",
                                104857600,
                                FM_DEF_INHERIT,
                                0,
                                0,
                                "AAC starts",
                                nullptr,
                                FM_CAT_AUDIO,
                                "AAC"};
const VidGroupDesc kJp2Group = {"Images/JPEG 2000/J.jp2",
                                "Built-in JPEG 2000 module",
                                0,
                                FM_DEF_INHERIT,
                                0,
                                0,
                                "JP2 starts",
                                nullptr,
                                FM_CAT_IMAGES,
                                "JPEG 2000"};
const char *const kEmbedded[] = {"Movies/QuickTime", "Movies/MPEG",        "Audio/AAC",
                                 "Movies/DV",        "Documents/Formz v4", "Images/JPEG"};
const char *const kGlobs[] = {"*.mov", "*.MOV", nullptr};

// head must stay the first member: qm casts the FilModule pointer to this type, and qtim_register
// asks for sizeof(QtimModule) bytes to match.
struct QtimModule {
    FilModule head;
    VidGroup qt, aac, jp2;
    int32_t relax;
    FmFolder *mp4_folder;
    // Result of the current walk, handed from parse to commit; parse clears it before each walk.
    QtimWalk walk;
};

QtimModule *qm(FilModule *m) {
    return reinterpret_cast<QtimModule *>(m);
}

void settings(FilModule *m) {
    QtimModule *q = qm(m);
    // The QuickTime group comes first because its folder_per_type decides the folders built below
    // for the other types.
    FmInfoNode *node = vid_group(&q->qt, &kQtGroup);
    q->relax = node ? int32_t(fm_property_define_int(node, fm_desc(FmProp::relax_rejection), 0,
                                                     FM_DEF_INHERIT))
                    : 0;
    // Held to 0..9; commit tells apart 0, 1 and anything higher.
    if (q->relax < 0) q->relax = 0;
    if (q->relax > 9) q->relax = 9;
    vid_group(&q->aac, &kAacGroup);
    // The per-type folders follow the QuickTime group's folder_per_type.
    q->aac.folder = vid_folder(FM_CAT_AUDIO, "AAC", q->qt.folder_per_type);
    vid_group(&q->jp2, &kJp2Group);
    q->jp2.folder = vid_folder(FM_CAT_IMAGES, "JPEG 2000", q->qt.folder_per_type);
    q->mp4_folder = vid_folder(FM_CAT_MOVIES, "MP4", q->qt.folder_per_type);
    m->enabled = q->qt.enabled;
    m->max_file_size = q->qt.max_file_size;
    m->folder_per_type = q->qt.folder_per_type;
    m->starts = q->qt.starts;
    m->folder = q->qt.folder;
}

// Clears the start counters of the three groups; a group without a counter is passed over. It
// serves as parse_begin on its own and as the second half of reset, after settings has fetched the
// counter pointers.
void zero_counters(FilModule *m) {
    QtimModule *q = qm(m);
    for (uint32_t *c : {q->qt.starts, q->aac.starts, q->jp2.starts})
        if (c) *c = 0;
}

void reset(FilModule *m) {
    settings(m);
    zero_counters(m);
}

int start_test(FilModule *m) {
    QtimModule *q = qm(m);
    // One enabled group is enough here, because the subtype is not known until the walk reads the
    // brand; subtype_enabled makes the finer choice later.
    if (!q->qt.enabled && !q->aac.enabled) return 0;
    int32_t length = 0;
    const uint8_t *block = cbr_block_view(img_fs(m), &length);
    if (!block) return 0;
    m->subtype = 0;
    return cbr_accept_start(m, qtim_head_score(block, length));
}

// Whether the groups of the subtype let its files be written.
bool subtype_enabled(const QtimModule *q, uint16_t subtype) {
    switch (subtype) {
        case QTIM_MOV:
            return q->qt.enabled;
        // An MP4 needs both groups on: with QuickTime on and AAC off, a MOV is still written but
        // an MP4 is not.
        case QTIM_MP4:
            return q->qt.enabled && q->aac.enabled;
        case QTIM_JP2:
            return q->jp2.enabled && q->aac.enabled;
        default:
            return q->aac.enabled;
    }
}

// Decides whether the walked span is kept and writes it. A failed walk can still give a file: with
// enough known atoms it is cut at w.pos, the place the walk reached, and marked damaged.
void commit(FilModule *m, SpanRecord *span, int result) {
    QtimModule *q = qm(m);
    QtimWalk &w = q->walk;
    if (!subtype_enabled(q, w.subtype)) return;
    // The count must exceed the threshold: relax 0 asks for at least 3 known atoms, 1 for 2, and 2
    // or more for a single one.
    const uint32_t threshold = q->relax <= 0 ? 2 : q->relax == 1 ? 1 : 0;
    if (w.known > threshold && (span->flags & SPAN_MODULE_BIT) && w.pos > span->start) {
        span->subtype = w.subtype;
        if (w.end_found) span->flags |= SPAN_END_FOUND;
        if (result != 0) {
            span->end = w.pos;
            span->flags |= SPAN_DAMAGED;
        } else {
            span->end = w.end;
        }
        // last_atom can lie beyond the end when a header was cut by the limit, so the end caps the
        // fence.
        if (w.last_atom > m->fence) m->fence = std::min(w.last_atom, span->end);
        // Zero first, so a title that cannot be stored, or whose offset does not fit 32 bits,
        // falls back to a numbered name in make_name.
        img_put_u32(span, kTitleAt, 0);
        if (w.has_title) {
            const int64_t offset = cbr_name_add(img_fs(m), w.title);
            if (offset > 0 && offset <= int64_t(UINT32_MAX))
                img_put_u32(span, kTitleAt, uint32_t(offset));
        }
        img_put_u32(span, kDrmAt, uint32_t(w.drm));
        cbr_write_span(img_fs(m));
        fm_count_start(w.subtype == QTIM_JP2   ? q->jp2.starts
                       : w.subtype == QTIM_MOV ? q->qt.starts
                                               : q->aac.starts);
    }
    w = QtimWalk{};
}

// Finds the upper limit for the file, walks its atoms and lets commit judge the outcome. The
// walk's result is returned even when commit wrote a damaged span, so a non-zero value does not
// mean that nothing was kept.
int parse(FilModule *m) {
    QtimModule *q = qm(m);
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    q->walk = QtimWalk{};
    const FmReader r = img_reader(m);
    const int64_t start = span->start;
    const int64_t larger = std::max<int64_t>(std::max<int64_t>(q->qt.max_file_size, 0),
                                             std::max<int64_t>(q->aac.max_file_size, 0));
    // Compared by subtraction so that start + larger is computed only when it stays within the
    // medium. With both maxima at 0 the limit is start, and the walk ends at once with no atom
    // met.
    int64_t limit = larger > r.size - start ? r.size : start + larger;
    if (limit < start) limit = start;
    const uint8_t *p = nullptr;
    const bool jp2 = fmr_get(&r, start, 8, &p) == 0 && std::memcmp(p + 4, "jP  ", 4) == 0;
    int64_t last = -1;
    const SpanRecord *next = cbr_next_span(img_fs(m), jp2 ? nullptr : m->type_paths, start, limit,
                                           kNextStartScore, &last, 0);
    if (next && next->start < limit) limit = next->start;
    // The limit takes the larger of the two maxima, but the QuickTime maximum alone bounds 64-bit
    // mdat sizes.
    const int result = qtim_walk(&r, start, limit, q->qt.max_file_size, &q->walk);
    commit(m, span, result);
    return result;
}

// M4V has no case of its own and goes to the QuickTime folder with MOV, while MP4 has a separate
// one.
FmFolder *folder_of(QtimModule *q, uint16_t subtype) {
    switch (subtype) {
        case QTIM_M4A:
        case QTIM_M4P:
        case QTIM_M4B:
            return q->aac.folder;
        case QTIM_MP4:
            return q->mp4_folder;
        case QTIM_JP2:
            return q->jp2.folder;
        default:
            return q->qt.folder;
    }
}

const char *extension_of(uint16_t subtype) {
    // Indexed by subtype: the order must match the QTIM_ values, with jp2 last, since QTIM_JP2 is
    // the bound tested below.
    static const char *const kExt[] = {"mov", "m4a", "m4p", "m4b", "mp4", "m4v", "jp2"};
    return subtype <= QTIM_JP2 ? kExt[subtype] : "mov";
}

int make_name(FilModule *m, SpanRecord *span) {
    QtimModule *q = qm(m);
    // The M4A brand alone does not tell protected sound; a drms atom found by the scan turns M4A
    // into M4P. This has to come before the folder and extension are picked.
    if (span->subtype == QTIM_M4A && img_get_u32(span, kDrmAt) == 1) span->subtype = QTIM_M4P;
    FmFolder *folder = folder_of(q, span->subtype);
    const char *ext = extension_of(span->subtype);
    char title[256] = {};
    char name[64];
    const uint32_t offset = img_get_u32(span, kTitleAt);
    // A title needs a stored offset, a successful read and at least one character; otherwise the
    // name is QT, the file number and the extension.
    if (offset != 0 && cbr_name_get(img_fs(m), offset, title, sizeof title) == 0 && title[0])
        std::snprintf(name, sizeof name, "%s.%s", title, ext);
    else
        std::snprintf(name, sizeof name, "QT%s.%s", fm_file_number(folder, span), ext);
    return vid_add_file(folder, span, name);
}

void name_globs(const FmCountElem *, MemBuf *patterns) {
    img_add_globs(patterns, kGlobs);
}

bool ends_with(const char *path, const char *suffix) {
    const size_t n = std::strlen(path), k = std::strlen(suffix);
    return n >= k && strcasecmp(path + n - k, suffix) == 0;
}

void add_category(FilModule *m, MemBuf *list) {
    QtimModule *q = qm(m);
    const Media *medium = m->scan ? m->scan->media : nullptr;
    const char *path = medium ? media_get_path(medium) : nullptr;
    if (!list || !path) return;
    FmCatRecord rec = {};
    const char *type = "Movies/QuickTime";
    int32_t enabled = q->qt.enabled;
    if (ends_with(path, ".m4a")) {
        type = "Audio/AAC";
        enabled = q->aac.enabled;
    } else if (ends_with(path, ".jp2")) {
        type = "Images/JPEG 2000";
    }
    std::snprintf(rec.path, sizeof rec.path, "%s", loc_str(type));
    rec.flags = enabled ? 0u : uint32_t(FM_CAT_MODULE_DISABLED);
    membuf_append(list, &rec, 1);
}

uint32_t classify_score(const uint8_t *head, int64_t length) {
    if (!head || length < 8) return 0;
    if (qtim_head_score(head, length)) return 1;
    return std::memcmp(head + 4, "jP  ", 4) == 0 ? 1 : 0;
}

void classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    // Exactly 8 bytes are looked at, so head must hold at least that many.
    if (classify_score(head, 8)) add_category(m, list);
}

void classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    if (img_any_sector(reader,
                       [&](const uint8_t *p, int64_t n) { return classify_score(p, n) != 0; }))
        add_category(m, list);
}

}  // namespace

void qtim_register(int phase, uint32_t fm_id) {
    if (phase != 0 || fm_id != kQtimId) return;
    FilModule *m = fm_register(kQtimId, sizeof(QtimModule));
    if (!m) return;
    m->make_name = make_name;
    m->start_test = start_test;
    m->start_bytes = qtim_start_bytes;
    m->parse = parse;
    m->parse_begin = zero_counters;
    m->reset = reset;
    m->count = fm_count_starts;
    m->name_globs = name_globs;
    m->classify_head = classify_head;
    m->classify_sectors = classify_sectors;
    m->reread_prefs = settings;
    fm_module_type_path(m, loc_str("Movies/QuickTime/QT.mov"), QTIM_MOV);
    fm_module_type_path(m, loc_str("Audio/AAC/QT.m4a"), QTIM_M4A);
    for (const char *path : kEmbedded) fm_module_embedded_path(m, loc_str(path));
    // Run once here so that enabled, limits and folders are set before another call can use the
    // module.
    settings(m);
}
