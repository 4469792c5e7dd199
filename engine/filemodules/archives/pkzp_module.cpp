// The ZIP-based document module ("pkzp"): ZIP archives measured record by
// record to their end record and told apart by their members into 26 kinds.
#include "engine/filemodules/archives/archive_module.h"
#include "engine/filemodules/archives/archive_walks.h"

#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/membuf/membuf.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr uint32_t kFmId = fm_code("pkzp");
constexpr int64_t kMiB100 = 104857600, kGiB = 1073741824;

// One row per kind; the row's index is the kind number that pkzp_walk returns and parse stores in
// span->subtype.
struct KindRow {
    const char *category, *subfolder, *prefix, *extension, *display;
    int64_t max_file_size;
};

// The order is tied to the numbers the walk assigns: 0 is the plain ZIP, 1 docx, 5 xlsx, 10 pptx,
// 16 epub, 25 celtx. Moving or inserting a row without changing the walk would send files to the
// wrong folder, counter and extension.
const KindRow kKinds[kPkzpKinds] = {
    {"Archives", "ZIP", "A", "zip", "ZIP", kMiB100},
    {"Documents", "Office", "D", "docx", "Office docx", kMiB100},
    {"Documents", "Office", "D", "docm", "Office docm", kMiB100},
    {"Documents", "Office", "D", "dotx", "Office dotx", kMiB100},
    {"Documents", "Office", "D", "dotm", "Office dotm", kMiB100},
    {"Documents", "Office", "SS", "xlsx", "Office xlsx", kMiB100},
    {"Documents", "Office", "SS", "xltm", "Office xltm", kMiB100},
    {"Documents", "Office", "SS", "xlsm", "Office xlsm", kMiB100},
    {"Documents", "Office", "SS", "xlsb", "Office xlsb", kMiB100},
    {"Documents", "Office", "SS", "xltx", "Office xltx", kMiB100},
    {"Documents", "Office", "PP", "pptx", "Office pptx", kMiB100},
    {"Documents", "Office", "PP", "ppsx", "Office ppsx", kMiB100},
    {"Documents", "Office", "PP", "ppsm", "Office ppsm", kMiB100},
    {"Documents", "Office", "PP", "potm", "Office potm", kMiB100},
    {"Documents", "Office", "PP", "pptm", "Office pptm", kMiB100},
    {"Documents", "Office", "O", "olm", "Office olm", kMiB100},
    {"Documents", "eBooks", "E", "epub", "EPub book", kMiB100},
    {"Documents", "EndNote", "E", "enl", "EndNote document", kMiB100},
    {"Documents", "iWork", "K", "key", "Keynote document", kMiB100},
    {"Documents", "iWork", "P", "pages", "Pages document", kMiB100},
    {"Documents", "iWork", "N", "numbers", "Numbers document", kMiB100},
    {"Applications", "iPhone", "A", "ipa", "iPhone application", kGiB},
    {"Applications", "iPod", "A", "ipg", "iPod application", kGiB},
    {"Documents", "OpenOffice", "O", "odt", "Open Office Text Document", kMiB100},
    {"Archives", "Java Archive", "J", "jar", "Java ARchive", kGiB},
    {"Documents", "Celtx Project", "C", "celtx", "Celtx Project", kGiB},
};

// The texts the settings are read under, made once.
struct KindTexts {
    std::string path, display, starts;
};
// Built on the first call and kept for the life of the process, so the c_str pointers used in
// settings stay valid. Row 1 gives "Documents/Office/D.docx", "Built-in Office docx module" and
// "Office docx starts".
const KindTexts *kind_texts() {
    static const auto *texts = [] {
        auto *t = new KindTexts[kPkzpKinds];
        for (int k = 0; k < kPkzpKinds; ++k) {
            const KindRow &r = kKinds[k];
            t[k].path = std::string(r.category) + "/" + r.subfolder + "/" + r.prefix + "." +
                        r.extension;
            t[k].display = std::string("Built-in ") + r.display + " module";
            t[k].starts = std::string(r.display) + " starts";
        }
        return t;
    }();
    return texts;
}

struct PkzpModule {
    // Must stay the first member: self casts the FilModule pointer to the whole struct, and
    // pkzp_register asks fm_register for sizeof(PkzpModule) bytes.
    FilModule head;
    ArcKind kinds[kPkzpKinds];
    FmFolder *folders[kPkzpKinds];
    int32_t any_enabled;
    int64_t kind_max[kPkzpKinds];
};

PkzpModule *self(FilModule *m) {
    return reinterpret_cast<PkzpModule *>(m);
}

void settings(FilModule *m) {
    PkzpModule *z = self(m);
    // This runs at registration, on reset and as reread_prefs, so the totals are rebuilt from zero
    // each time.
    z->any_enabled = 0;
    m->max_file_size = 0;
    const KindTexts *t = kind_texts();
    for (int k = 0; k < kPkzpKinds; ++k) {
        const ArcKindSettings s = {t[k].path.c_str(), t[k].display.c_str(), t[k].starts.c_str(),
                                   "%lu", kKinds[k].max_file_size};
        fm_module_type_path(m, s.type_path, uint16_t(k));
        arc_read_kind(m, &s, &z->kinds[k]);
        if (z->kinds[k].enabled) z->any_enabled = 1;
        z->kind_max[k] = z->kinds[k].max_file_size;
        // The head ends up with the largest maximum, the outer bound for a walk whose kind is not
        // known yet. arc_read_kind puts the head back, so the running value survives each turn of
        // the loop.
        m->max_file_size = std::max(m->max_file_size, z->kinds[k].max_file_size);
        z->folders[k] = arc_folder(arc_folder(fm_root_folder(), kKinds[k].category),
                                   kKinds[k].subfolder);
    }
    // The head speaks for the module as a whole: enabled when at least one kind is, with the
    // counter and folder of kind 0.
    m->enabled = z->any_enabled;
    m->starts = z->kinds[0].starts;
    m->folder = z->folders[0];
}

void zero_counters(FilModule *m) {
    for (ArcKind &k : self(m)->kinds)
        if (k.starts) *k.starts = 0;
}

void reset(FilModule *m) {
    // Settings come first because they fetch the counter pointers that zero_counters writes
    // through.
    settings(m);
    zero_counters(m);
}

int start_test(FilModule *m) {
    if (!self(m)->any_enabled) return 0;
    int32_t length = 0;
    const uint8_t *block = cbr_block_view(img_fs(m), &length);
    if (!block || !pkzp_signature(block, length)) return 0;
    // The kind is unknown until the members are read, so a start is accepted as kind 0; parse sets
    // the real subtype.
    m->subtype = 0;
    m->starts = self(m)->kinds[0].starts;
    return cbr_accept_start(m, kPkzpStartScore);
}

int next(void *ctx, int64_t pos, int64_t limit, int64_t *start, int64_t *end) {
    FilModule *m = static_cast<FilModule *>(ctx);
    return arc_next_start(m, m->type_paths, pos, limit, start, end);
}

// Measures the archive from the span's start and writes the span only when the walk succeeds. A
// result of 2 or a negative read error goes back unchanged, before a fence is raised, a name added
// or a start counted.
int parse(FilModule *m) {
    PkzpModule *z = self(m);
    SpanRecord *span = arc_parse_span(m);
    if (!span) return -1;
    const FmReader r = img_reader(m);
    const PkzpWalkIn in = {span->start, m->max_file_size, z->kind_max, next, m};
    PkzpWalkOut out;
    const int result = pkzp_walk(&r, &in, &out);
    if (result != 0) return result;
    // A plain ZIP larger than its own maximum is not taken.
    if (out.kind == 0 && span->start + z->kind_max[0] < out.end) return kArcRefused;
    if (out.fence > m->fence) m->fence = out.fence;
    cbr_raise_fence(img_fs(m), out.fence);
    // The offset goes into the payload before cbr_write_span, so the written span carries it for
    // arc_add_file.
    if (out.name[0]) arc_set_span_name(span, cbr_name_add(img_fs(m), out.name));
    span->end = out.end;
    span->subtype = uint16_t(out.kind);
    span->flags |= SPAN_END_FOUND;
    cbr_write_span(img_fs(m));
    // Counted under the kind the walk found, not under kind 0 as start_test had set it.
    fm_count_start(z->kinds[out.kind].starts);
    return 0;
}

int make_name(FilModule *m, SpanRecord *span) {
    // Keeps the table and folder lookups below within kinds 0 to 25.
    if (span->subtype >= kPkzpKinds) return 0;
    const KindRow &k = kKinds[span->subtype];
    char generated[96];
    FmFolder *folder = self(m)->folders[span->subtype];
    std::snprintf(generated, sizeof generated, "%s-%s.%s", k.prefix,
                  fm_file_number(folder, span), k.extension);
    return arc_add_file(m, folder, span, generated);
}

void count(FilModule *m, MemBuf *list, void *) {
    arc_count_kinds(m, self(m)->kinds, kPkzpKinds, list);
}

// count reports one summed element for the whole module, so the patterns of all 26 kinds are added
// whatever the element says.
void name_globs(const FmCountElem *, MemBuf *patterns) {
    for (const KindRow &k : kKinds) arc_add_glob(patterns, ("*." + std::string(k.extension)).c_str());
}

int head_test(const uint8_t *h, int64_t length) {
    return pkzp_signature(h, length);
}

void classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    // The head must hold 512 bytes, since that length is passed on. The category is marked
    // disabled only when no kind is enabled.
    if (head_test(head, 512)) arc_add_category(list, "Archives/ZIP", !self(m)->any_enabled);
}

void classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    arc_classify_sectors(reader, list, "Archives/ZIP", !self(m)->any_enabled, head_test);
}

}  // namespace

void pkzp_register(int phase, uint32_t fm_id) {
    // Registers in phase 0 and for its own id only; other calls return without effect.
    if (phase != 0 || fm_id != kFmId) return;
    FilModule *m = fm_register(kFmId, sizeof(PkzpModule));
    if (!m) return;
    m->make_name = make_name;
    m->start_test = start_test;
    m->start_bytes = pkzp_start_bytes;
    m->classify_head = classify_head;
    m->classify_sectors = classify_sectors;
    m->reread_prefs = settings;
    m->parse = parse;
    m->parse_begin = zero_counters;
    m->reset = reset;
    m->count = count;
    m->name_globs = name_globs;
    fm_module_embedded_path(m, "Archives/ZIP/A.zip");
    fm_module_embedded_path(m, "Images/PNG");
    settings(m);
}
