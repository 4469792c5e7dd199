// The AVI ("avi "), R3D ("r3d ") and MXF ("mxf ") modules: one settings
// group each, a head at a block's start, a walk of the chunk, atom or
// key-length-value chain to the file's end. None keeps a fragment.
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/video_module.h"
#include "engine/filemodules/builtin/video_parse.h"

#include "engine/control/scan/scan_context.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/strutil.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/media/media/media.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kAviId = fm_code("avi "), kR3dId = fm_code("r3d "), kMxfId = fm_code("mxf ");
// Where the R3D parse stores the name's offset in the span's payload and make_name reads it back.
// 0 there means no name.
constexpr int32_t kNameAt = 40;

const VidGroupDesc kAviGroup = {"Movies/AVI/M.avi",
                                "Built-in AVI module",
                                10737418240,
                                FM_DEF_INHERIT,
                                1,
                                1,
                                "AVI starts",
                                nullptr,
                                FM_CAT_MOVIES,
                                "AVI"};
// The size, 107374182400, is 100 GiB, as for MXF, and ten times that of AVI.
const VidGroupDesc kR3dGroup = {"Movies/R3D/R.r3d",
                                "Built-in R3D module",
                                107374182400,
                                0,
                                0,
                                1,
                                "R3D_starts",
                                "CBR",
                                FM_CAT_MOVIES,
                                "R3D"};
const VidGroupDesc kMxfGroup = {"Movies/MXF/M.mxf",
                                "Built-in MXF module",
                                107374182400,
                                FM_DEF_INHERIT,
                                1,
                                1,
                                "MXF starts",
                                nullptr,
                                FM_CAT_MOVIES,
                                "MXF"};
// The null at the end closes the list, since img_add_globs gets no count.
const char *const kAviGlobs[] = {"*.avi", "*.AVI", nullptr};
const char *const kR3dGlobs[] = {"*.R3D", "*.r3d", nullptr};
const char *const kMxfGlobs[] = {"*.mxf", "*.MXF", nullptr};

// What differs between the three formats. The callbacks below are shared and reach their format
// through this table, so a new format needs a new entry rather than new callbacks.
struct ChunkedDesc {
    uint32_t fm_id;
    const VidGroupDesc *group;
    const char *const *globs;
    const char *class_path;
    const char *extension;
    uint32_t (*head)(const FilModule *m, const uint8_t *head, int64_t length);
    fm_start_bytes_fn start_bytes;
    fm_parse_fn parse;
};

// The head must come first for the cast in cm(). desc points to a constant table and is set once,
// at registration; group is filled again by each settings call.
struct ChunkedModule {
    FilModule head;
    const ChunkedDesc *desc;
    VidGroup group;
};

ChunkedModule *cm(FilModule *m) {
    return reinterpret_cast<ChunkedModule *>(m);
}

// Reads the format's settings group and copies its values into the FilModule, where the start
// test, the parses and make_name look for them. It needs desc, so it cannot run before
// register_chunked has set it.
void settings(FilModule *m) {
    ChunkedModule *c = cm(m);
    FmInfoNode *node = vid_group(&c->group, c->desc->group);
    // Only MXF has a minimum duration setting, with 1 as the default. Without a settings node
    // min_duration stays as it is.
    if (c->desc->fm_id == kMxfId && node)
        m->min_duration =
            int32_t(fm_property_define_int(node, fm_desc(FmProp::min_duration), 1, FM_DEF_INHERIT));
    m->enabled = c->group.enabled;
    m->debug = c->group.debug;
    m->max_file_size = c->group.max_file_size;
    m->folder_per_type = c->group.folder_per_type;
    m->starts = c->group.starts;
    m->folder = c->group.folder;
}

// The settings come first, because they supply the m->starts counter that is then zeroed.
void reset(FilModule *m) {
    settings(m);
    img_zero_starts(m);
}

int start_test(FilModule *m) {
    if (!m->enabled) return 0;
    int32_t length = 0;
    const uint8_t *block = cbr_block_view(img_fs(m), &length);
    if (!block) return 0;
    const uint32_t score = cm(m)->desc->head(m, block, length);
    // The low 16 bits carry the acceptance; a score with those bits 0 is a refusal, whatever its
    // high half says.
    if ((score & 0xFFFF) == 0) return 0;
    m->subtype = 0;
    // For AVI the current span is cleared before the start is accepted, so nothing set in it
    // earlier stays behind. The other two formats leave it as it is.
    if (m->fm_id == kAviId) *cbr_current_span(img_fs(m)) = SpanRecord{};
    return cbr_accept_start(m, score);
}

// The common finish of the three parses, called only after a walk gave 0. The span's fields are
// set before cbr_write_span, which stores the span. Flags are added to those already there, and
// the fence only moves forward.
void accept(FilModule *m, SpanRecord *span, int64_t end, int64_t fence, uint8_t flags) {
    span->end = end;
    span->subtype = 0;
    span->flags |= flags;
    if (fence > m->fence) m->fence = fence;
    cbr_write_span(img_fs(m));
    fm_count_start(m->starts);
}

// ---- AVI ----

uint32_t avi_head(const FilModule *m, const uint8_t *head, int64_t length) {
    // The AVI test also takes the size limit, which is why every head function is handed the
    // module.
    return avi_head_score(head, length, m->max_file_size);
}

// Handed to avi_walk as its report function for a list whose end does not fit. Both positions are
// printed in hex.
void log_bad_list(int64_t reached, int64_t list) {
    log_printf("Bad data in RIFF LIST %llx vs %llx", (unsigned long long)reached,
               (unsigned long long)list);
}

// Walks from the span's start under the module's size limit. A result other than 0 goes back
// unchanged, with the span, the fence and the counter untouched.
int avi_parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    const FmReader r = img_reader(m);
    ChunkWalk w;
    const int result = avi_walk(&r, span->start, m->max_file_size, &w, log_bad_list);
    if (result == 0) accept(m, span, w.end, w.fence, SPAN_END_FOUND);
    return result;
}

// ---- R3D ----

uint32_t r3d_head(const FilModule *, const uint8_t *head, int64_t length) {
    return r3d_head_score(head, length);
}

// Like the AVI parse, but it also keeps the name the walk found, so that make_name can use it
// later.
int r3d_parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    const FmReader r = img_reader(m);
    R3dWalk w;
    const int result = r3d_walk(&r, span->start, m->max_file_size, &w);
    if (result == 0) {
        // Set to 0 first, so a recording without a name, or one whose name could not be stored,
        // falls back to a numbered name.
        img_put_u32(span, kNameAt, 0);
        if (w.name[0]) {
            // A slash would be read as a folder separator in the entry's name.
            name_replace_slashes(w.name);
            const int64_t offset = cbr_name_add(img_fs(m), w.name);
            // 0 is the mark for no name and the payload field has 32 bits, so an offset outside 1
            // to UINT32_MAX is dropped.
            if (offset > 0 && offset <= int64_t(UINT32_MAX))
                img_put_u32(span, kNameAt, uint32_t(offset));
        }
        accept(m, span, w.end, w.end, SPAN_END_FOUND);
    }
    return result;
}

// ---- MXF ----

uint32_t mxf_head(const FilModule *, const uint8_t *head, int64_t length) {
    return mxf_head_score(head, length);
}

// Unlike the other two, MXF gets an absolute limit instead of a size, and its walk can succeed
// without finding the end or with damage, which the span's flags then record.
int mxf_parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    const FmReader r = img_reader(m);
    // Without a scan or its media the reader's size serves as the stop.
    const int64_t stop = m->scan && m->scan->media ? media_get_stop(m->scan->media) : r.size;
    // The nearer of the stop and the reader's size; a stop of 0 or less is ignored.
    const int64_t bound = stop > 0 && stop < r.size ? stop : r.size;
    // Compares with the distance left, so adding a large max_file_size to start cannot overflow.
    // With start 1000 and bound 5000, a maximum of 10000 gives the limit 5000, and a maximum of
    // 2000 gives 3000.
    const int64_t limit =
        m->max_file_size > bound - span->start ? bound : span->start + m->max_file_size;
    MxfWalk w;
    const int result = mxf_walk(&r, span->start, limit, &w);
    if (result == 0)
        accept(m, span, w.end, w.fence,
               uint8_t((w.end_found ? SPAN_END_FOUND : 0) | (w.damaged ? SPAN_DAMAGED : 0)));
    return result;
}

// The initializers go by position, so they must follow the member order of ChunkedDesc.
const ChunkedDesc kAvi = {kAviId, &kAviGroup, kAviGlobs,       "Movies/AVI",
                          "avi",  avi_head,   avi_start_bytes, avi_parse};
const ChunkedDesc kR3d = {kR3dId, &kR3dGroup, kR3dGlobs,       "Movies/R3D",
                          "r3d",  r3d_head,   r3d_start_bytes, r3d_parse};
const ChunkedDesc kMxf = {kMxfId, &kMxfGroup, kMxfGlobs,       "Movies/MXF",
                          "mxf",  mxf_head,   mxf_start_bytes, mxf_parse};

// An R3D span uses its stored name when there is one. Everything else gets a number: file 12 of
// the AVI module becomes "M12.avi". Without a folder no entry is added and the result is -1.
int make_name(FilModule *m, SpanRecord *span) {
    const ChunkedDesc *d = cm(m)->desc;
    if (!m->folder) return -1;
    char name[257] = {};
    const uint32_t offset = d->fm_id == kR3dId ? img_get_u32(span, kNameAt) : 0;
    // Offset 0 is tested first, so the name store is not asked for formats that keep no names. A
    // failed lookup or an empty name also leads to the numbered form.
    if (offset == 0 || cbr_name_get(img_fs(m), offset, name, sizeof name) != 0 || !name[0])
        std::snprintf(name, d->fm_id == kR3dId ? 257 : 64, "M%s.%s",
                      fm_file_number(m->folder, span), d->extension);
    return vid_add_file(m->folder, span, name);
}

// The element's own module gives the globs, since one function serves all three formats.
void name_globs(const FmCountElem *elem, MemBuf *patterns) {
    if (elem && elem->module) img_add_globs(patterns, cm(elem->module)->desc->globs);
}

void classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    const ChunkedDesc *d = cm(m)->desc;
    // The head is passed on as 512 bytes long, so the caller's buffer must hold at least that
    // many.
    if (d->head(m, head, 512) & 0xFFFF) img_add_category(m, list, d->class_path);
}

void classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    const ChunkedDesc *d = cm(m)->desc;
    // The same test as for a single head, applied to the reader's sectors; the category is added
    // at most once per call.
    if (img_any_sector(
            reader, [&](const uint8_t *p, int64_t n) { return (d->head(m, p, n) & 0xFFFF) != 0; }))
        img_add_category(m, list, d->class_path);
}

// Sets up one slot for a format. Any phase but 0 and any foreign id return without effect, and so
// does a failed registration.
void register_chunked(int phase, uint32_t fm_id, const ChunkedDesc *d) {
    if (phase != 0 || fm_id != d->fm_id) return;
    FilModule *m = fm_register(d->fm_id, sizeof(ChunkedModule));
    if (!m) return;
    // Must come before settings() at the end, which reads the group and the id through desc.
    cm(m)->desc = d;
    m->make_name = make_name;
    m->start_test = start_test;
    m->parse = d->parse;
    m->parse_begin = img_zero_starts;
    m->reset = reset;
    m->start_bytes = d->start_bytes;
    m->count = fm_count_starts;
    m->name_globs = name_globs;
    m->classify_head = classify_head;
    m->classify_sectors = classify_sectors;
    m->reread_prefs = settings;
    fm_module_type_path(m, loc_str(d->group->path), 0);
    settings(m);
}

}  // namespace

// The three entry points differ only in their table; register_chunked checks phase and id for
// them.
void avi_register(int phase, uint32_t fm_id) {
    register_chunked(phase, fm_id, &kAvi);
}
void r3d_register(int phase, uint32_t fm_id) {
    register_chunked(phase, fm_id, &kR3d);
}
void mxf_register(int phase, uint32_t fm_id) {
    register_chunked(phase, fm_id, &kMxf);
}
