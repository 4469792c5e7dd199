// The "etc " module: Finder .DS_Store files, HFS+ journals and hot-file
// B-trees. Always on; the HFS scanner also hands it hot-file B-tree headers,
// whose first eight bytes are zero and so never pass the start-byte masks.
#include "engine/filemodules/builtin/fm_hfs_hooks.h"
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/misc_modules.h"
#include "engine/filemodules/builtin/misc_parse.h"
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

#include <cstdio>

namespace {

constexpr uint32_t kEtcId = fm_code("etc ");
constexpr size_t kEtcRecordSize = 608;

struct EtcType {
    const char *node;
    const char *text;
    const char *prefix;
};

// Row order matters: settings reads the rows as .DS_Store, journal and hot file, and make_name
// takes row subtype - 1, so subtype 2 is named ".journal".
const EtcType kTypes[3] = {
    {"Misc/ETC/dsstore", "DS_Store", ".DS_Store"},
    {"Misc/ETC/journal", "HFS+ Journal", ".journal"},
    {"Misc/ETC/hotfile", "HFS+ Hot File", ".hotfiles.btree"},
};

// The common record must stay the first field, because em() casts a FilModule pointer straight to
// this type. The assertion below keeps new fields within the size that is registered.
struct EtcModule {
    FilModule head;
    int32_t dsstore_on, journal_on, hotfile_on;
    int64_t last_node;
};
static_assert(sizeof(EtcModule) <= kEtcRecordSize);

EtcModule *em(FilModule *m) {
    return reinterpret_cast<EtcModule *>(m);
}

// A type counts as enabled when its node cannot be had, and 1 is also the default of the stored
// property. A display name that is already set is kept.
int32_t type_enabled(const EtcType &t) {
    FmInfoNode *node = fm_module_node(loc_str(t.node));
    if (!node) return 1;
    node->kind = 1;
    if (!node->display_name) fm_node_set_display_name(node, loc_str(t.text));
    return int32_t(fm_property_define_int(node, fm_desc(FmProp::enabled), 1, FM_DEF_CARRY));
}

// The module as a whole is on when at least one of its three types is on; etc_identify then gets
// the separate switches.
void settings(FilModule *m) {
    EtcModule *e = em(m);
    e->dsstore_on = type_enabled(kTypes[0]);
    e->journal_on = type_enabled(kTypes[1]);
    e->hotfile_on = type_enabled(kTypes[2]);
    m->enabled = e->dsstore_on || e->journal_on || e->hotfile_on;
    m->starts = fm_start_counter(loc_str("ETC starts"));
    m->folder = vid_folder(FM_CAT_MISC, "ETC", 1);
}

void zero_starts(FilModule *m) {
    if (m->starts) *m->starts = 0;
}

// Settings come first because they fetch the counter that zero_starts clears.
void reset(FilModule *m) {
    settings(m);
    zero_starts(m);
}

int start_test(FilModule *m) {
    if (!m->enabled || !m->scan || !m->scan->media) return 0;
    int32_t length = 0;
    const uint8_t *block = cbr_block_view(img_fs(m), &length);
    if (!block) return 0;
    const EtcOptions o = {em(m)->dsstore_on, em(m)->journal_on, em(m)->hotfile_on};
    int32_t subtype = 0;
    const uint32_t score = etc_identify(&o, block, length, &subtype);
    // Only the low 16 bits decide whether there is a match. The subtype is stored after this test,
    // so a failed test leaves the module's subtype as it was.
    if ((score & 0xFFFF) == 0) return 0;
    m->subtype = subtype;
    return mac_accept_start(m, score, m->starts);
}

// The subtype chosen by start_test selects the walk. A nonzero result leaves before the span gets
// its end, so nothing is written or counted and the fence stays put.
int parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    span->subtype = uint16_t(m->subtype);
    const int64_t start = span->start;
    const FmReader r = img_reader(m);
    int result = 0;
    EtcWalk w;
    switch (m->subtype) {
        case ETC_HOTFILE:
            result = etc_hotfile_walk(&r, start, &w);
            // The node position is stored even when the walk fails, since the result is tested
            // only after the switch.
            em(m)->last_node = w.last_node;
            break;
        case ETC_JOURNAL: {
            const FmHfsHooks *h = fm_hfs_hooks();
            // Journals can be measured only by the HFS scanner, so an empty slot is an error here
            // and not an empty answer.
            if (!h->hfsp_found_journal) return -1;
            // Starting from the span's own start gives w.end a defined value even if the hook does
            // not set end.
            int64_t end = start;
            result = h->hfsp_found_journal(m->scan, start, span, &end);
            w.end = end;
            break;
        }
        case ETC_DSSTORE:
            result = etc_dsstore_walk(&r, start, &w);
            break;
        default:
            // A subtype outside the three known ones gets a fixed extent of 16 bytes, and the
            // fence is moved past it.
            w.end = w.fence = start + 16;
            break;
    }
    if (result != 0) return result;
    span->end = w.end;
    if (w.end_found) span->flags |= SPAN_END_FOUND;
    if (w.fence > m->fence) m->fence = w.fence;
    cbr_write_span(img_fs(m));
    fm_count_start(m->starts);
    return 0;
}

int make_name(FilModule *m, SpanRecord *span) {
    // Subtypes count from 1, so 0 and values above 3 have no row; the range test keeps the index
    // inside the table and gives such spans the prefix "xxxx".
    const char *prefix =
        span->subtype >= 1 && span->subtype <= 3 ? kTypes[span->subtype - 1].prefix : "xxxx";
    char name[64];
    std::snprintf(name, sizeof name, "%s-%s", prefix, fm_file_number(m->folder, span));
    return mac_add_file(m->folder, span, name);
}

// arg is the caller's flag, passed as the pointer's value.
void count(FilModule *m, MemBuf *list, void *arg) {
    // A nonzero flag means that this module adds nothing to the list.
    if (arg != nullptr) return;
    fm_count_starts(m, list, nullptr);
}

void name_globs(const FmCountElem *, MemBuf *patterns) {
    static const char *const kGlobs[] = {".DS_Store", nullptr};
    img_add_globs(patterns, kGlobs);
}

}  // namespace

// The scanner calls this with the medium standing on the block to test. The candidate is set to
// that position, the old subtype and span are cleared, and start_test runs directly, without the
// start-byte masks. The result is 0 when the module is absent, disabled or has no medium.
int etc_start_from_hfs() {
    FilModule *m = fm_find(kEtcId);
    if (!m || !m->scan || !m->scan->media || !m->enabled) return 0;
    const Media *media = m->scan->media;
    m->cand_start = m->cand_pos = media->data_pos;
    m->subtype = 0;
    if (SpanRecord *span = cbr_current_span(img_fs(m))) *span = SpanRecord{};
    return start_test(m);
}

// The slots are filled by hand since the record has its own layout. settings runs last and
// supplies the switches, the counter and the folder that the other functions use.
void etc_register(int phase, uint32_t fm_id) {
    if (phase != 0 || fm_id != kEtcId) return;
    FilModule *m = fm_register(kEtcId, kEtcRecordSize);
    if (!m) return;
    m->always_on = 1;
    m->make_name = make_name;
    m->start_test = start_test;
    m->parse_begin = zero_starts;
    m->parse = parse;
    m->reset = reset;
    m->start_bytes = etc_start_bytes;
    m->count = count;
    m->name_globs = name_globs;
    fm_module_type_path(m, loc_str("Misc/ETC/Etc"), 1);
    settings(m);
}
