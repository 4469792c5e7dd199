/*
 * Gives the archive modules their common steps: reading the settings of one kind through a
 * module's head, keeping a name offset in a span's payload, and turning spans into folder entries,
 * counts and category records. A parse begins with arc_parse_span, which clears the name offset,
 * and may store an offset afterwards; arc_add_file later reads it back to name the entry. The
 * functions hold no state of their own and work on the module, span or list passed in.
 */
#include "engine/filemodules/archives/archive_module.h"

#include "engine/control/scan/scan_context.h"
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/media/media/media.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr int32_t kSector = 512;
constexpr int32_t kPatternSize = 16;
constexpr uint32_t kFileMode = 0100644;
constexpr uint32_t kNextStartScore = 0x20;
constexpr int32_t kNameRead = 512;

}  // namespace

void arc_read_kind(FilModule *m, const ArcKindSettings *s, ArcKind *out) {
    // The common reader fills the head: keep it and take what it read.
    const int32_t enabled = m->enabled, debug = m->debug, per_type = m->folder_per_type;
    const int64_t max = m->max_file_size;
    uint32_t *starts = m->starts;
    FmFolder *folder = m->folder;
    const FmModuleSettings local = {loc_str(s->type_path), s->display_text, s->starts_name,
                                    s->starts_format, s->max_file_size, 0, FM_CAT_ARCHIVES,
                                    nullptr};
    // Cleared so that out->starts does not pick up the counter m came in with when the reader sets
    // none.
    m->starts = nullptr;
    *out = ArcKind{};
    // When the read fails, out stays zeroed: the kind is disabled, its maximum is 0 and it has no
    // counter.
    if (fm_module_read_settings(m, &local)) {
        out->enabled = uint8_t(m->enabled != 0);
        out->debug = uint8_t(m->debug);
        out->max_file_size = m->max_file_size;
        out->starts = m->starts;
    }
    // Restored on both paths, which lets a caller keep a running maximum in m->max_file_size while
    // it loops over its kinds.
    m->enabled = enabled;
    m->debug = debug;
    m->folder_per_type = per_type;
    m->max_file_size = max;
    m->starts = starts;
    m->folder = folder;
}

FmFolder *arc_folder(FmFolder *parent, const char *name) {
    return fm_folder_child(parent, loc_str(name), 1);
}

SpanRecord *arc_parse_span(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (span) arc_set_span_name(span, -1);
    return span;
}

int64_t arc_span_name(const SpanRecord *span) {
    int64_t v = -1;
    std::memcpy(&v, span->payload, sizeof v);
    return v;
}

void arc_set_span_name(SpanRecord *span, int64_t offset) {
    std::memcpy(span->payload, &offset, sizeof offset);
}

void arc_count_kinds(FilModule *m, const ArcKind *kinds, int32_t n, MemBuf *list) {
    // Counters of 3, null and 2 give one element holding 5; when all are zero or missing, nothing
    // is appended.
    uint32_t sum = 0;
    for (int32_t k = 0; k < n; ++k)
        if (kinds[k].starts) sum += *kinds[k].starts;
    if (sum == 0 || !list) return;
    const FmCountElem e = {m, 0, sum};
    membuf_append(list, &e, 1);
}

int arc_next_start(FilModule *m, const MemBuf *filter, int64_t pos, int64_t limit, int64_t *start,
                   int64_t *end) {
    int64_t last = -1;
    const SpanRecord *next =
        cbr_next_span(img_fs(m), filter, pos, limit, kNextStartScore, &last, 0);
    if (!next) return 0;
    *start = next->start;
    *end = next->end;
    return 1;
}

int arc_add_file(FilModule *m, FmFolder *folder, const SpanRecord *span, const char *generated) {
    char name[kNameRead];
    const int64_t offset = arc_span_name(span);
    // A negative offset is not looked up at all, and a failed or empty lookup falls back to the
    // generated name as well.
    if (offset < 0 || cbr_name_get(img_fs(m), offset, name, sizeof name) != 0 || !name[0])
        std::snprintf(name, sizeof name, "%s", generated);
    const FmEntryAttrs attrs = {kFileMode, 0, int64_t(std::time(nullptr))};
    return fm_folder_add_entry_at(folder, name, span, &attrs);
}

void arc_add_category(MemBuf *list, const char *path, int disabled) {
    if (!list) return;
    FmCatRecord r = {};
    std::snprintf(r.path, sizeof r.path, "%s", loc_str(path));
    r.flags = disabled ? uint32_t(FM_CAT_MODULE_DISABLED) : 0u;
    membuf_append(list, &r, 1);
}

void arc_classify_sectors(Media *reader, MemBuf *list, const char *path, int disabled,
                          arc_head_fn test) {
    if (img_any_sector(reader, [&](const uint8_t *p, int64_t n) { return test(p, n) != 0; }))
        arc_add_category(list, path, disabled);
}

void arc_add_glob(MemBuf *patterns, const char *glob) {
    if (!patterns) return;
    // Zero filled, with room for 15 characters and the terminator; "*.numbers" uses 9 of them.
    char pattern[kPatternSize] = {};
    std::snprintf(pattern, sizeof pattern, "%s", glob);
    membuf_append(patterns, pattern, 1);
}
