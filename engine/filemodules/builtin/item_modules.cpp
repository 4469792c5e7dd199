// The "rsrc", "pef " and "nfs " modules: resource forks stored as data, PEF
// code-fragment chains and Norton FS items, filed below Misc.
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/item_parse.h"
#include "engine/filemodules/builtin/misc_modules.h"
#include "engine/filemodules/builtin/video_module.h"

#include "engine/control/scan/scan_context.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/media/media/media.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint32_t kRsrcId = fm_code("rsrc"), kPefId = fm_code("pef "), kNfsId = fm_code("nfs ");

// Indexed by the span's subtype, so the order must stay that of the NFS_ values: 0 unknown, 1
// volume, 2 data, 3 index.
const char *const kNfsKinds[4] = {"Unknown", "Volume", "Data", "Index"};

// The record that all three modules are registered with. head has to stay the first member,
// because im() casts the FilModule pointer straight to this type.
struct ItemModule {
    FilModule head;
    int32_t kind;  // Norton: of the last test
};

ItemModule *im(FilModule *m) {
    return reinterpret_cast<ItemModule *>(m);
}

// ---- settings ----

const VidGroupDesc kPefGroup = {
    "Misc/ETC/P.pef", "Built-in PEF module", 10485760, FM_DEF_INHERIT, 1, 1, "PEF starts",
    nullptr,          FM_CAT_MISC,           "PEF"};
const VidGroupDesc kNfsGroup = {"Misc/Norton/Norton FS",
                                "Built-in Norton FS module",
                                1073741824,
                                0,
                                1,
                                0,
                                "NORTONFS starts",
                                nullptr,
                                FM_CAT_MISC,
                                "Norton"};

// Shared by the PEF and Norton modules: vid_group reads the group into a local copy, and the
// values are then moved to the module one by one. The node may be null, so it is tested before its
// kind is set.
void group_settings(FilModule *m, const VidGroupDesc *d) {
    VidGroup g{};
    FmInfoNode *node = vid_group(&g, d);
    if (node) node->kind = 1;
    m->enabled = g.enabled;
    m->debug = g.debug;
    m->max_file_size = g.max_file_size;
    m->folder_per_type = g.folder_per_type;
    m->starts = g.starts;
    m->folder = g.folder;
}

// Reads the settings by hand rather than through a VidGroupDesc. Without a node both enabled and
// folder_per_type fall back to 1. A display name that the node already has is kept.
void rsrc_settings(FilModule *m) {
    FmInfoNode *node = fm_module_node(loc_str("Misc/RSRC/R.rsrc"));
    if (node) {
        node->kind = 1;
        if (!node->display_name) fm_node_set_display_name(node, loc_str("Resource Fork Item"));
    }
    // The || makes the result 0 or 1, and fm_force_all_types() can switch on a module that its own
    // setting has turned off.
    m->enabled =
        (node ? int32_t(fm_property_define_int(node, fm_desc(FmProp::enabled), 1, FM_DEF_CARRY))
              : 1) ||
        fm_force_all_types();
    m->folder_per_type = node ? int32_t(fm_property_define_int(
                                    node, fm_desc(FmProp::folder_per_type), 1, FM_DEF_INHERIT))
                              : 1;
    m->starts = fm_start_counter(loc_str("RSRC starts"));
    m->folder = vid_folder(FM_CAT_MISC, "RSRC", m->folder_per_type);
}

void pef_settings(FilModule *m) {
    group_settings(m, &kPefGroup);
}

void nfs_settings(FilModule *m) {
    group_settings(m, &kNfsGroup);
}

// ---- head tests (on a block, or classification bytes) ----

uint32_t rsrc_head(FilModule *, const uint8_t *b, int64_t n) {
    return rsrc_header_score(b, n);
}
uint32_t pef_head(FilModule *, const uint8_t *b, int64_t n) {
    return pef_head_score(b, n);
}
// Unlike the other two head tests this one has a side effect: a match stores the Norton kind in
// the module record. Classification goes through it as well, so the field tells about the last
// header matched, not about the current span.
uint32_t nfs_head(FilModule *m, const uint8_t *b, int64_t n) {
    return nfs_header_score(b, n, &im(m)->kind);
}

struct ItemDesc {
    uint32_t fm_id;
    uint32_t (*head)(FilModule *m, const uint8_t *b, int64_t n);
    const char *class_path;
};

// desc() picks from this table by fixed index, so a new or moved row needs a change there too.
const ItemDesc kItems[3] = {{kRsrcId, rsrc_head, "Misc/RSRC"},
                            {kPefId, pef_head, "Misc/ETC"},
                            {kNfsId, nfs_head, "Misc/Norton"}};

// Any code other than the first two falls through to the Norton row, so a fourth module using
// these slots would silently get the Norton head test and path.
const ItemDesc &desc(const FilModule *m) {
    return m->fm_id == kRsrcId ? kItems[0] : m->fm_id == kPefId ? kItems[1] : kItems[2];
}

void zero_starts(FilModule *m) {
    if (m->starts) *m->starts = 0;
}

// The whole score goes to cbr_accept_start, including kPefRefused, which is not zero. Only
// classification masks the score down to its low half.
int start_test(FilModule *m) {
    if (!m->enabled) return 0;
    int32_t length = 0;
    const uint8_t *block = cbr_block_view(img_fs(m), &length);
    if (!block) return 0;
    m->subtype = 0;
    return cbr_accept_start(m, desc(m).head(m, block, length));
}

// The common end of the three parses, reached only after a walk returned 0. The end must be in the
// span before cbr_write_span, and the fence only ever moves forward: a smaller value leaves the
// module's fence as it was.
void accept(FilModule *m, SpanRecord *span, int64_t end, int64_t fence) {
    span->end = end;
    if (fence > m->fence) m->fence = fence;
    cbr_write_span(img_fs(m));
    fm_count_start(m->starts);
}

// ---- parses ----

int rsrc_parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    const FmReader r = img_reader(m);
    ItemWalk w;
    // The walk repeats the header test on bytes it reads itself, so the parse does not depend on
    // what start_test saw. A result other than 0 leaves the span unwritten and the counter
    // unchanged.
    const int result = rsrc_walk(&r, span->start, &w);
    if (result == 0) accept(m, span, w.end, w.fence);
    return result;
}

int pef_parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    const FmReader r = img_reader(m);
    ItemWalk w;
    // One span covers a whole chain of containers: w.end is the end of the last container
    // accepted, not of the first.
    const int result = pef_walk(&r, span->start, &w);
    if (result == 0) accept(m, span, w.end, w.fence);
    return result;
}

int nfs_parse(FilModule *m) {
    // nfs_header_score leaves the kind alone when it refuses a header, so it is cleared here to
    // keep a previous item's kind from surviving a failed parse.
    im(m)->kind = NFS_UNKNOWN;
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    const FmReader r = img_reader(m);
    const int64_t start = span->start;
    ItemWalk w;
    const int result = nfs_walk(&r, start, &w);
    // A failed test or read leaves no span: an empty file is never kept.
    if (result != 0) return result;
    im(m)->kind = w.kind;
    // The subtype selects both the type path registered for the kind and the word make_name puts
    // in the file name. img_parse_span set it to 0 before.
    span->subtype = uint16_t(w.kind);
    // The limit itself is already too long: with a limit of 1073741824, a volume of exactly that
    // length returns here with no span written, while one 512 bytes shorter goes on.
    if (w.length >= m->max_file_size) return result;
    int64_t end = start + w.length;
    int64_t fence = start + 512;
    int64_t last = -1;
    if (w.kind == NFS_VOLUME) {
        // What lies inside (an HFS volume, say) stays visible: the next start
        // of any kind bounds the fence, never the item.
        const SpanRecord *next = cbr_next_span(img_fs(m), nullptr, start, end, 0x200020, &last, 0);
        fence = next && next->start < end ? next->start : end;
    } else {
        const SpanRecord *next = cbr_next_span(img_fs(m), nullptr, start, end, 0, &last, 0);
        if (next && next->start < end) end = next->start;
        // Their length is not known: the file is kept, marked damaged.
        span->flags |= SPAN_DAMAGED;
    }
    // A volume's extents come from its header and may point past the medium. The item is then cut
    // at the medium's end and marked damaged instead of being dropped.
    if (end > r.size) {
        end = r.size;
        span->flags |= SPAN_DAMAGED;
    }
    // The fence may have been set to the end as it was before the cut, so it is limited to the
    // final end.
    accept(m, span, end, std::min(fence, end));
    return result;
}

// ---- names, classification ----

int make_name(FilModule *m, SpanRecord *span) {
    char name[64];
    const char *number = fm_file_number(m->folder, span);
    // With number N, a resource fork of subtype 0 becomes "R-N.rsrc" and a Norton volume "Norton
    // FS Volume-N". A subtype of 4 or more would index past kNfsKinds, so it is named as unknown.
    if (m->fm_id == kRsrcId)
        std::snprintf(name, sizeof name, "R-%s.%s", number, span->subtype == 3 ? "rsrcx" : "rsrc");
    else if (m->fm_id == kPefId)
        std::snprintf(name, sizeof name, "P-%s.pef", number);
    else
        std::snprintf(name, sizeof name, "Norton FS %s-%s",
                      kNfsKinds[span->subtype < 4 ? span->subtype : 0], number);
    return mac_add_file(m->folder, span, name);
}

void nfs_globs(const FmCountElem *, MemBuf *patterns) {
    static const char *const kGlobs[] = {"Norton FS Volume", nullptr};
    img_add_globs(patterns, kGlobs);
}

void classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    // The caller must supply at least 512 bytes, since that length is passed on unchecked. The
    // mask matters for PEF: a refused header scores 0x9F0000, whose low half is 0, while a good
    // one scores 0x9F009F and leaves 0x9F.
    if (desc(m).head(m, head, 512) & 0xFFFF) mac_classify(m, list, desc(m).class_path);
}

void classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    if (img_any_sector(reader, [&](const uint8_t *p, int64_t n) {
            return (desc(m).head(m, p, n) & 0xFFFF) != 0;
        }))
        mac_classify(m, list, desc(m).class_path);
}

// Fills the slots the three modules have in common and returns null for another phase, another
// code or a failed registration, so callers must test the result. The settings function is only
// stored here; each caller adds its start_bytes and type paths and then runs it once.
FilModule *register_item(int phase, uint32_t fm_id, uint32_t own, fm_parse_fn parse,
                         fm_reread_prefs_slot_fn settings) {
    if (phase != 0 || fm_id != own) return nullptr;
    FilModule *m = fm_register(own, sizeof(ItemModule));
    if (!m) return nullptr;
    m->make_name = make_name;
    m->start_test = start_test;
    m->parse_begin = zero_starts;
    m->parse = parse;
    // The settings come first because they assign m->starts again; the counter cleared is then the
    // one the module will use.
    m->reset = [](FilModule *x) {
        x->reread_prefs(x);
        zero_starts(x);
    };
    m->count = fm_count_starts;
    m->classify_head = classify_head;
    m->classify_sectors = classify_sectors;
    m->reread_prefs = settings;
    return m;
}

}  // namespace

void rsrc_register(int phase, uint32_t fm_id) {
    FilModule *m = register_item(phase, fm_id, kRsrcId, rsrc_parse, rsrc_settings);
    if (!m) return;
    m->start_bytes = rsrc_start_bytes;
    fm_module_type_path(m, loc_str("Misc/RSRC/R.rsrc"), 0);
    rsrc_settings(m);
}

void pef_register(int phase, uint32_t fm_id) {
    FilModule *m = register_item(phase, fm_id, kPefId, pef_parse, pef_settings);
    if (!m) return;
    m->start_bytes = pef_start_bytes;
    fm_module_type_path(m, loc_str("Misc/ETC/P.pef"), 0);
    pef_settings(m);
}

void nfs_register(int phase, uint32_t fm_id) {
    FilModule *m = register_item(phase, fm_id, kNfsId, nfs_parse, nfs_settings);
    if (!m) return;
    m->start_bytes = nfs_start_bytes;
    m->name_globs = nfs_globs;
    // The index is registered as the subtype, so this order has to match the NFS_ values and
    // kNfsKinds.
    static const char *const kPaths[4] = {
        "Misc/Norton/Norton FS Unknown", "Misc/Norton/Norton FS Volume",
        "Misc/Norton/Norton FS Data", "Misc/Norton/Norton FS Index"};
    for (int k = 0; k < 4; ++k) fm_module_type_path(m, loc_str(kPaths[k]), uint16_t(k));
    fm_module_embedded_path(m, "hfs");
    nfs_settings(m);
}
