// The "dmg " module: Mac disk images and bare HFS+ volumes inside another
// volume, measured by dmg_walk. Encrypted images are only measured.
#include "engine/filemodules/builtin/dmg_parse.h"
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/misc_modules.h"
#include "engine/filemodules/builtin/video_module.h"

#include "engine/control/scan/scan_context.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/matcher/bmatch.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/media/media/media.h"

#include <cstdio>

namespace {

constexpr uint32_t kDmgId = fm_code("dmg ");
// Offset in the span record where start_test leaves the encrypted image's size as 32 bits and
// parse picks it up again; both must use the same place.
constexpr int32_t kSizeAt = 40;

struct DmgKind {
    const char *prefix;
    const char *extension;
    const char *type_path;
};

// Indexed by subtype, so the rows must keep the order of the DMG_ values. Subtype 9 (DMG_SPARSE),
// for example, takes the "sparseimage" row, and dmg_register hands out type paths under the same
// numbers.
const DmgKind kKinds[kDmgSubtypes] = {
    {"D", "dmg", "Archives/DMG/D.dmg"},
    {"D", "dmg", "Archives/DMG/D.dmg"},
    {"D", "dmg", "Archives/DMG/D.dmg"},
    {"D", "dmg", "Archives/DMG/D.dmg"},
    {"D", "dmg", "Archives/DMG/D.dmg"},
    {"D", "dmg", "Archives/DMG/D.dmg"},
    {"D", "dmg", "Archives/DMG/D.dmg"},
    {"D", "dmg", "Archives/DMG/D.dmg"},
    {"unknown", "unk", "Archives/DMG/unknown.unk"},
    {"D", "sparseimage", "Archives/DMG/D.sparseimage"},
    {"C", "dmg", "Archives/DMG/C.dmg"},
    {"D", "dmg", "Archives/DMG/D.dmg"},
    {"C", "dmg", "Archives/DMG/C.dmg"},
};

const FmModuleSettings kSettings = {"Archives/DMG/S.dmg",
                                    "Built-in dmg module",
                                    "DMG starts",
                                    "%lu",
                                    10485760,
                                    0,
                                    FM_CAT_ARCHIVES,
                                    "DMG"};

// head must stay the first member: dm() casts the FilModule pointer straight to this type, which
// works because dmg_register asks for sizeof(DmgModule) bytes.
struct DmgModule {
    FilModule head;
    int64_t bare_max_size;
    Bmatch8 *koly;
};

DmgModule *dm(FilModule *m) {
    return reinterpret_cast<DmgModule *>(m);
}

void read_prefs(FilModule *m) {
    // Works on a copy because the type path is replaced by its localised text while kSettings
    // stays constant.
    FmModuleSettings s = kSettings;
    s.type_path = loc_str(kSettings.type_path);
    FmInfoNode *node = fm_module_read_settings(m, &s);
    dm(m)->bare_max_size = node ? fm_property_define_int(node, fm_desc(FmProp::ebare_max_size),
                                                         kDmgBareMaxSize, FM_DEF_INHERIT)
                                : kDmgBareMaxSize;
}

void zero_starts(FilModule *m) {
    if (m->starts) *m->starts = 0;
}

void reset(FilModule *m) {
    read_prefs(m);
    zero_starts(m);
}

// Callback for DmgContext; ctx is the FilModule that context() stored in next_ctx. It returns a
// plain position, with -1 for no further start.
int64_t next_start(void *ctx, int64_t after, int64_t limit) {
    FilModule *m = static_cast<FilModule *>(ctx);
    int64_t last = -1;
    const SpanRecord *s = cbr_next_span(img_fs(m), m->type_paths, after, limit, 0x200020, &last, 0);
    return s ? s->start : -1;
}

// Built afresh for each test or parse. The fence is copied by value, so a later change of m->fence
// does not reach a context already made. Without a medium, medium_size stays 0 and bare_volume
// leaves out its comparisons with the medium's size.
DmgContext context(FilModule *m) {
    DmgContext c;
    const Media *media = m->scan ? m->scan->media : nullptr;
    const FmReader r = img_reader(m);
    c.scan_end = r.size;
    c.medium_size = media ? media_get_size(media) : 0;
    c.parts = media ? &media->partition_table : nullptr;
    c.max_file_size = m->max_file_size;
    c.bare_max_size = dm(m)->bare_max_size;
    c.fence = m->fence;
    c.koly = dm(m)->koly;
    c.next_start = next_start;
    c.next_ctx = m;
    return c;
}

int start_test(FilModule *m) {
    if (!m->enabled || !m->scan || !m->scan->media) return 0;
    int32_t length = 0;
    const uint8_t *block = cbr_block_view(img_fs(m), &length);
    if (!block) return 0;
    const DmgContext c = context(m);
    DmgRecognised id;
    const uint32_t score = dmg_recognise(&c, block, length, m->cand_start, &id);
    // The low 16 bits hold the score reached, so kDmgRefused (0x300000) counts as no hit although
    // the whole value is not zero.
    if ((score & 0xFFFF) == 0) return 0;
    // The size travels to parse in a 32-bit field of the span, so a larger one could not be
    // carried and the start is refused.
    if (id.subtype == DMG_ENCRYPTED1 && id.size > int64_t(UINT32_MAX)) return 0;
    SpanRecord *span = cbr_current_span(img_fs(m));
    if (!span) return 0;
    *span = SpanRecord{};
    span->flags = SPAN_KEEP;
    span->fm_id = m->fm_id;
    span->subtype = uint16_t(id.subtype);
    span_set_score(span, score);
    span->start = span->end = m->cand_start;
    // The block that identifies this kind is a trailer at the image's end. The span and the
    // module's candidate position therefore both move back to the computed image start, and the
    // size is stored because parse cannot derive it from that start.
    if (id.subtype == DMG_ENCRYPTED1) {
        span->start = m->cand_start = id.image_start;
        span->end = 0;
        img_put_u32(span, kSizeAt, uint32_t(id.size));
    }
    m->subtype = id.subtype;
    cbr_write_span(img_fs(m));
    fm_count_start(m->starts);
    return 1;
}

int parse(FilModule *m) {
    SpanRecord *span = cbr_current_span(img_fs(m));
    if (!span) return -1;
    const int32_t subtype = span->subtype;
    // Only the trailer kind has a size from the start test; the other kinds pass 0 and dmg_walk
    // measures them from their own headers.
    const int64_t size = subtype == DMG_ENCRYPTED1 ? int64_t(img_get_u32(span, kSizeAt)) : 0;
    span = img_parse_span(m);
    const FmReader r = img_reader(m);
    const DmgContext c = context(m);
    DmgWalk w;
    const int result = dmg_walk(&r, &c, span->start, subtype, size, &w);
    // Any non-zero result, be it 2 for not an image, -5 for an abort or a read error, leaves
    // before the span is changed or written.
    if (result != 0) return result;
    // An image is never kept empty.
    if (w.end <= w.start) return 2;
    span->start = w.start;
    span->end = w.end;
    span->subtype = uint16_t(w.subtype);
    if (w.damaged) span->flags |= SPAN_DAMAGED;
    // The fence only moves forward; a walk that ends with a lower one leaves the module's value
    // alone.
    if (w.fence > m->fence) m->fence = w.fence;
    cbr_write_span(img_fs(m));
    fm_count_start(m->starts);
    return 0;
}

// A sparse image with file number 12 becomes "D-12.sparseimage". A subtype outside the table falls
// back to "unknown" and "unk" instead of indexing past kKinds.
int make_name(FilModule *m, SpanRecord *span) {
    const bool known = span->subtype < kDmgSubtypes;
    char name[64];
    std::snprintf(name, sizeof name, "%s-%s.%s", known ? kKinds[span->subtype].prefix : "unknown",
                  fm_file_number(m->folder, span), known ? kKinds[span->subtype].extension : "unk");
    return mac_add_file(m->folder, span, name);
}

void count(FilModule *, MemBuf *, void *) {}

void name_globs(const FmCountElem *, MemBuf *patterns) {
    static const char *const kGlobs[] = {"*.dmg", nullptr};
    img_add_globs(patterns, kGlobs);
}

bool recognised(FilModule *m, const uint8_t *bytes, int64_t length) {
    DmgContext c = context(m);
    DmgRecognised id;
    // Classification looks at a file's own bytes: no map of the medium applies.
    c.parts = nullptr;
    // Position 1 stands for "not at the start of the medium": with 0, dmg_recognise would refuse a
    // partition map, which is just what a disk image file begins with.
    return (dmg_recognise(&c, bytes, length, 1, &id) & 0xFFFF) != 0;
}

void classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    if (recognised(m, head, 512)) mac_classify(m, list, "Archives/DMG");
}

void classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    if (img_any_sector(reader, [&](const uint8_t *p, int64_t n) { return recognised(m, p, n); }))
        mac_classify(m, list, "Archives/DMG");
}

}  // namespace

// Does nothing unless called in phase 0 with this module's own id, so it can be called for other
// ids without effect.
void dmg_register(int phase, uint32_t fm_id) {
    if (phase != 0 || fm_id != kDmgId) return;
    FilModule *m = fm_register(kDmgId, sizeof(DmgModule));
    if (!m) return;
    m->make_name = make_name;
    m->start_test = start_test;
    m->parse_begin = zero_starts;
    m->parse = parse;
    m->reset = reset;
    m->start_bytes = dmg_start_bytes;
    m->count = count;
    m->name_globs = name_globs;
    m->classify_head = classify_head;
    m->classify_sectors = classify_sectors;
    m->reread_prefs = read_prefs;
    // One matcher for the process: module records are freed without their slots.
    static Bmatch8 *const koly = dmg_koly_matcher();
    dm(m)->koly = koly;
    // The loop index is the subtype, which ties each registered path to the same row that
    // make_name uses.
    for (int i = 0; i < kDmgSubtypes; ++i)
        fm_module_type_path(m, loc_str(kKinds[i].type_path), uint16_t(i));
    fm_module_embedded_path(m, "hfs");
    // Fills bare_max_size before context() first copies it; the hooks above are already in place
    // by then.
    read_prefs(m);
}
