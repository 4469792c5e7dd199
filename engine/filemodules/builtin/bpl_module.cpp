// The binary property-list module ("bpl "): lists walked to their trailer
// and filed as one of sixteen document kinds.
#include "engine/filemodules/builtin/bpl_parse.h"
#include "engine/filemodules/builtin/docfile_modules.h"
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/kind_modules.h"

#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/include/be_status.h"

#include <cctype>
#include <cstdio>

namespace {

// One document kind: its settings path, the extension used in names and globs, the text shown for
// its folder and counter, and the category its folder sits under.
struct BplKindDesc {
    const char *path;
    const char *extension;
    const char *display;
    int32_t category;
};

// The index is the kind number that bpl_walk returns and that a span keeps as its subtype, so the
// order must match kMarkers in bpl_parse.cpp. Entry 0 is the plain list, the kind left when no
// marker string turns up.
const BplKindDesc kKinds[kBplKinds] = {
    {"Misc/Property Lists/B.bplist", "plist", "BPLIST", FM_CAT_MISC},
    {"Images/Comic Life/I.collection", "collection", "Comic Life", FM_CAT_IMAGES},
    {"Audio/LOOP/File.loop", "loop", "LOOP", FM_CAT_AUDIO},
    {"Misc/LPG/M.lpg", "lpg", "LPG", FM_CAT_MISC},
    {"Programming/NIB/G.nib", "nib", "NIB", FM_CAT_PROGRAMMING},
    {"Documents/iChat/D.ichat", "ichat", "iChat", FM_CAT_DOCUMENTS},
    {"Movies/QTZ/M.qtz", "qtz", "QTZ", FM_CAT_MOVIES},
    {"Audio/STMP/File.stmp", "stmp", "STMP", FM_CAT_AUDIO},
    {"Documents/HTM/D.htm", "htm", "HTM", FM_CAT_DOCUMENTS},
    {"Documents/Web Archive/D.webarchive", "webarchive", "Web Archive", FM_CAT_DOCUMENTS},
    {"Programming/PM Project/D.pmproj", "pmproj", "PM Project", FM_CAT_PROGRAMMING},
    {"Programming/Elements/D.elements", "elements", "Elements", FM_CAT_PROGRAMMING},
    {"Programming/Controllermate/D.cmate", "cmate", "Controllermate", FM_CAT_PROGRAMMING},
    {"Programming/Layout/D.layout", "layout", "Layout", FM_CAT_PROGRAMMING},
    {"Documents/Bookmarks/WebBookmarks.plist", "plist", "Web Bookmarks", FM_CAT_DOCUMENTS},
    {"Documents/MyThoughts/MT.myt", "myt", "MyThoughts", FM_CAT_DOCUMENTS},
};

// 10 GiB, the default for each kind's own max_file_size.
constexpr int64_t kMaxFileSize = 10737418240;

// The head must stay the first member, because bp() casts the registry's FilModule pointer to this
// type. The arrays are indexed by kind.
struct BplModule {
    FilModule head;
    uint8_t enabled[kBplKinds];
    int32_t debug[kBplKinds];
    int64_t max_file_size[kBplKinds];
    uint32_t *counter[kBplKinds];
    FmFolder *folder[kBplKinds];
};

BplModule *bp(FilModule *m) {
    return reinterpret_cast<BplModule *>(m);
}

int64_t define(FmInfoNode *node, FmProp p, int64_t dflt) {
    return fm_property_define_int(node, fm_desc(p), dflt, FM_DEF_INHERIT);
}

// Loads the settings of each kind. The module as a whole counts as enabled when at least one kind
// is, so a start can be accepted for a kind that turns out to be disabled; bpl_walk then refuses
// it by the enabled array.
void read_prefs(FilModule *m) {
    BplModule *s = bp(m);
    m->enabled = 0;
    for (int32_t k = 0; k < kBplKinds; ++k) {
        const BplKindDesc &d = kKinds[k];
        FmInfoNode *node = kind_node(d.path, "Built-in %s module", d.display);
        // Cleared before the node check, so a kind without a settings node has a null folder and
        // counter, which start_test, parse and make_name test for.
        s->folder[k] = nullptr;
        s->counter[k] = nullptr;
        if (!node) continue;
        s->enabled[k] = uint8_t(define(node, FmProp::enabled, 1) != 0 || fm_force_all_types());
        if (s->enabled[k]) m->enabled = 1;
        s->debug[k] = int32_t(define(node, FmProp::debug, 0));
        s->max_file_size[k] = define(node, FmProp::max_file_size, kMaxFileSize);
        s->counter[k] = kind_start_counter(d.display);
        FmFolder *category = fm_folder_category(d.category);
        s->folder[k] = category ? fm_folder_child(category, loc_str(d.display), 1) : nullptr;
    }
    // The module-wide limit and folder are those of kind 0. The parse and the names use the arrays
    // instead.
    m->max_file_size = s->max_file_size[0];
    m->folder = s->folder[0];
}

void zero_counters(FilModule *m) {
    kind_zero_counters(bp(m)->counter, kBplKinds);
}

void reset(FilModule *m) {
    read_prefs(m);
    zero_counters(m);
}

void count(FilModule *m, MemBuf *list, void *) {
    kind_count(m, list, bp(m)->counter, kBplKinds);
}

// elem->zero carries the kind number; one out of range adds no pattern. Kind 1 gives
// "*.COLLECTION" and "*.collection", 12 characters each, which leaves room for the terminator in
// 16 bytes.
void name_globs(const FmCountElem *elem, MemBuf *patterns) {
    if (!elem || !patterns || elem->zero >= uint32_t(kBplKinds)) return;
    char upper[16] = {}, lower[16] = {};
    std::snprintf(lower, sizeof lower, "*.%s", kKinds[elem->zero].extension);
    for (size_t i = 0; i < sizeof upper && lower[i]; ++i)
        upper[i] = char(std::toupper(static_cast<unsigned char>(lower[i])));
    membuf_append(patterns, upper, 1);
    membuf_append(patterns, lower, 1);
}

// The first bytes are the same for all sixteen kinds, so a start is taken with subtype 0 and
// counted under kind 0. The parse puts the real kind into the span.
int start_test(FilModule *m) {
    if (!m->enabled) return 0;
    int32_t length = 0;
    const uint8_t *block = cbr_block_view(img_fs(m), &length);
    if (!block) return 0;
    m->subtype = 0;
    if (!cbr_accept_start(m, bpl_head_score(block, length))) return 0;
    if (uint32_t *c = bp(m)->counter[0]) *c += 1;
    return 1;
}

int parse(FilModule *m) {
    BplModule *s = bp(m);
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    const FmReader r = img_reader(m);
    // The kind is known only after the walk has read the strings, so the walk runs under the
    // largest limit of all kinds.
    int64_t largest = 0;
    for (int64_t v : s->max_file_size)
        if (v > largest) largest = v;
    BplWalk w;
    const int rc = bpl_walk(&r, span->start, largest, s->enabled, &w);
    // On a failed walk the span, the fence and the counters stay as they were.
    if (rc != 0) return rc;
    span->end = w.end;
    span->subtype = uint16_t(w.kind);
    span->flags |= uint8_t(w.flags);
    // The fence only moves forward; a list that ends below it leaves it alone.
    if (w.end > m->fence) m->fence = w.end;
    cbr_write_span(img_fs(m));
    if (uint32_t *c = s->counter[w.kind]) *c += 1;
    return 0;
}

// With file number 12, a plain list becomes "B12.plist" and a Web Bookmarks list
// "Bookmarks12.plist". A subtype out of range or a kind without a folder adds no entry and gives
// 0.
int make_name(FilModule *m, SpanRecord *span) {
    if (span->subtype >= kBplKinds) return 0;
    FmFolder *folder = bp(m)->folder[span->subtype];
    if (!folder) return 0;
    char name[64];
    std::snprintf(name, sizeof name, "%s%s.%s",
                  span->subtype == kBplWebBookmarks ? "Bookmarks" : "B",
                  fm_file_number(folder, span), kKinds[span->subtype].extension);
    // Octal 0100644 is a regular file that its owner can write and others can read.
    const FmEntryAttrs attrs = {0100644, 0, 0};
    return fm_folder_add_entry_at(folder, name, span, &attrs);
}

// The path is the same for all kinds, since a head does not tell them apart. The disabled flag
// follows the kind in m->subtype, or kind 0 when that is out of range.
void add_category(FilModule *m, MemBuf *list) {
    if (!list) return;
    FmCatRecord r = {};
    std::snprintf(r.path, sizeof r.path, "%s", loc_str("Misc/Property Lists"));
    const int32_t kind = m->subtype >= 0 && m->subtype < kBplKinds ? m->subtype : 0;
    r.flags = bp(m)->enabled[kind] ? 0u : uint32_t(FM_CAT_MODULE_DISABLED);
    membuf_append(list, &r, 1);
}

void classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    // A match scores 0x400040, whose low 16 bits are 0x40; a refusal scores 0x400000, whose low 16
    // bits are 0.
    if (bpl_head_score(head, 1024) & 0xFFFF) add_category(m, list);
}

void classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    img_classify_sectors(m, reader, list, "Misc/Property Lists", bpl_head_score);
}

}  // namespace

// Acts only in phase 0 and for its own id, so it can be called with other ids and phases without
// effect.
void bpl_register(int phase, uint32_t fm_id) {
    if (phase != 0 || fm_id != fm_code("bpl ")) return;
    // The size of the whole BplModule is asked for, because the callbacks reach past the FilModule
    // part through bp().
    FilModule *m = fm_register(fm_code("bpl "), sizeof(BplModule));
    if (!m) return;
    m->make_name = make_name;
    m->start_test = start_test;
    m->classify_head = classify_head;
    m->classify_sectors = classify_sectors;
    m->reread_prefs = read_prefs;
    m->parse = parse;
    m->parse_begin = zero_counters;
    m->reset = reset;
    m->start_bytes = bpl_start_bytes;
    m->count = count;
    m->name_globs = name_globs;
    // Each kind gets two type paths under its own number: its settings path and the common
    // "bplist".
    for (int32_t k = 0; k < kBplKinds; ++k) {
        fm_module_type_path(m, loc_str(kKinds[k].path), uint16_t(k));
        fm_module_type_path(m, "bplist", uint16_t(k));
    }
    read_prefs(m);
}
