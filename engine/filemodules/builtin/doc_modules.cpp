// The application-document modules: "indd" (InDesign), "acad" (ArchiCAD),
// "pano" (PanoramaDB), "qcph" (QuickCeph) and "qbw " (QuickBooks "MAUI"
// files, registered switched off: classification only).
#include "engine/filemodules/builtin/doc_parse.h"
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/mail_modules.h"

#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/include/be_status.h"

#include <cstdio>
#include <cstring>

namespace {

// Score passed to cbr_next_span when qcph_parse looks for the start that ends a file.
constexpr int32_t kNextStartScore = 0x20;

// Writes the parsed span and counts it in the module's starts counter.
void write_span(FilModule *m, SpanRecord *span, const DocWalk &w) {
    // Called only after a parse has settled the end. Flags are added to those already on the span,
    // a name is stored only when the walk found one, and the fence only rises. img_write_span
    // comes last so that it sees all the changes.
    span->end = w.end;
    span->subtype = uint16_t(w.subtype);
    span->flags |= uint8_t(w.flags);
    if (w.name[0]) doc_store_name(m, span, w.name);
    if (w.fence > m->fence) m->fence = w.fence;
    img_write_span(m);
}

// ---- indd ----

const FmModuleSettings kInddSettings = {
    "Documents/InDesign/InDesign.indd",
    "Built-in InDesign module",
    "INDD starts",
    "%lu",
    10737418240,
    0,
    FM_CAT_DOCUMENTS,
    "INDD",
};
const char *const kInddGlobs[] = {"*.indd", "*.INDD", nullptr};

// Gives the descriptor a two-argument scorer; the null says that the kind is not wanted when a
// file is merely classified.
uint32_t indd_head(const uint8_t *head, int64_t length) {
    return indd_head_score(head, length, nullptr);
}

int indd_start_test(FilModule *m) {
    if (!m->enabled) return 0;
    int32_t length = 0;
    const uint8_t *block = cbr_block_view(img_fs(m), &length);
    int32_t kind = 0;
    const uint32_t score = block ? indd_head_score(block, length, &kind) : 0;
    if (!score) return 0;
    // The kind is kept on the module because indd_parse hands it on to indd_walk.
    m->subtype = kind;
    return cbr_accept_start(m, score);
}

int indd_parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    const FmReader r = img_reader(m);
    DocWalk w;
    const int rc = indd_walk(&r, span->start, m->subtype, m->max_file_size, &w);
    // A failed walk returns before the codes are set, so the span is neither changed further nor
    // written.
    if (rc != 0) return rc;
    span->type_code = fm_code("InDd");
    span->creator_code = fm_code("InDn");
    write_span(m, span, w);
    return 0;
}

const ImgModuleDesc kIndd = {
    .fm_id = fm_code("indd"),
    .settings = &kInddSettings,
    .record_size = sizeof(ImgModule),
    .class_path = "Documents/InDesign",
    .globs = kInddGlobs,
    .name_prefix = "InDesign",
    .name_extension = "indd",
    .name_has_size = 0,
    .with_reset = 1,
    .with_count = 1,
    .head = indd_head,
    .start_bytes = indd_start_bytes,
    .start_test = indd_start_test,
    .parse = indd_parse,
};

// ---- acad ----

const FmModuleSettings kAcadSettings = {
    "Documents/ArchiCAD",
    "Built-in ArchiCAD module",
    "ACAD starts",
    "%lu",
    52428800,
    0,
    FM_CAT_DOCUMENTS,
    "ArchiCAD",
};
const char *const kAcadGlobs[] = {"*.pln", "*.PLN", "*.lbk", "*.LBK", nullptr};

uint32_t acad_head(const uint8_t *head, int64_t length) {
    return acad_head_score(head, length, nullptr);
}

void acad_settings(FilModule *m) {
    img_settings(m, &kAcadSettings);
    // The folder is used whatever folder_per_type says.
    if (FmFolder *docs = fm_folder_documents())
        if (FmFolder *f = fm_folder_child(docs, loc_str("ArchiCAD"), 1)) m->folder = f;
}

int acad_parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    const FmReader r = img_reader(m);
    DocWalk w;
    // A failed walk keeps nothing.
    const int rc = acad_walk(&r, span->start, m->max_file_size, &w);
    if (rc != 0) return rc;
    write_span(m, span, w);
    return 0;
}

int acad_make_name(FilModule *m, SpanRecord *span) {
    char name[300];
    // A name stored with the span wins. Otherwise file number 12 becomes "A12.lbk" for the stream
    // form and "A12.pln" for the other.
    if (!doc_stored_name(m, span, name, 64))
        std::snprintf(name, sizeof name, "A%s.%s", fm_file_number(m->folder, span),
                      span->subtype == kAcadStreamForm ? "lbk" : "pln");
    return img_add_file(m, span, name, 0);
}

const ImgModuleDesc kAcad = {
    .fm_id = fm_code("acad"),
    .settings = &kAcadSettings,
    .record_size = sizeof(ImgModule),
    .class_path = "Documents/ArchiCAD",
    .globs = kAcadGlobs,
    .name_prefix = "A",
    .name_extension = "pln",
    .name_has_size = 0,
    .with_reset = 1,
    .with_count = 1,
    .head = acad_head,
    .start_bytes = acad_start_bytes,
    .start_test = nullptr,
    .parse = acad_parse,
};

// ---- pano ----

const FmModuleSettings kPanoSettings = {
    "Documents/PanoramaDB/P",
    "Built-in PanoramaDB module",
    "panorama_starts",
    "%lu",
    52428800,
    0,
    FM_CAT_DOCUMENTS,
    "PanoramaDB",
};

// The two codes can be set by the user on the module's settings node; the constants here are the
// defaults passed along.
void pano_settings(FilModule *m) {
    FmInfoNode *node = img_settings(m, &kPanoSettings);
    m->creator_code = doc_code_setting(node, "creator_code", fm_code("KASX"), 0);
    m->type_code = doc_code_setting(node, "type_code", fm_code("ZEPD"), 0);
}

int pano_start_test(FilModule *m) {
    if (!m->enabled) return 0;
    int32_t length = 0;
    const uint8_t *block = cbr_block_view(img_fs(m), &length);
    const uint32_t score = block ? pano_head_score(block, length) : 0;
    if (!score) {
        // The test reads one block's first bytes alone: the blocks after it
        // that the view holds are tested here, without a call each.
        if (block) m->quiet_until = m->cand_start + pano_refused_run(block, length);
        return 0;
    }
    // These are the fixed codes; pano_parse later overwrites them with the values from the
    // settings.
    if (SpanRecord *span = cbr_current_span(img_fs(m))) {
        span->type_code = fm_code("ZEPD");
        span->creator_code = fm_code("KASX");
    }
    return cbr_accept_start(m, score);
}

int pano_parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    const FmReader r = img_reader(m);
    DocWalk w;
    const int rc = pano_walk(&r, span->start, &w);
    // Kept, damaged, when the length field's end holds no trailer; never
    // when it is longer than the size limit.
    if (w.end <= span->start) return rc != 0 ? rc : 2;
    // A maximum of 0 means no limit. With 52,428,800 a file measured at 60,000,000 bytes is
    // dropped whole, not cut.
    if (m->max_file_size != 0 && m->max_file_size < w.end - span->start) return rc != 0 ? rc : 2;
    span->type_code = m->type_code;
    span->creator_code = m->creator_code;
    write_span(m, span, w);
    // The walk's result is returned even though the span has been written, so here a non-zero
    // value can go with a kept file.
    return rc;
}

int pano_make_name(FilModule *m, SpanRecord *span) {
    char name[300];
    // Without a stored name the file is called "P" and its number, for example "P12", with no
    // extension.
    if (!doc_stored_name(m, span, name, 256))
        std::snprintf(name, sizeof name, "P%s", fm_file_number(m->folder, span));
    return img_add_file(m, span, name, 0);
}

const ImgModuleDesc kPano = {
    .fm_id = fm_code("pano"),
    .settings = &kPanoSettings,
    .record_size = sizeof(ImgModule),
    .class_path = "Documents/PanoramaDB",
    .globs = nullptr,
    .name_prefix = "P",
    .name_extension = "",
    .name_has_size = 0,
    .with_reset = 1,
    .with_count = 1,
    .head = pano_head_score,
    .start_bytes = nullptr,
    .start_test = pano_start_test,
    .parse = pano_parse,
};

// ---- qcph ----

constexpr int32_t kQcphRows = 3;
// One file kind with its own settings node. display goes into the node's shown name and the
// counter's name; creator and type are written to the finds.
struct QcphRow {
    const char *node;
    const char *display;
    uint32_t creator, type;
    const char *type_path;
};
// The row number is the subtype: qcph_head_score reports it as the kind, it indexes the arrays in
// QcphModule, and it is the number under which the type path is registered. The last row sets no
// codes.
const QcphRow kQcphRows_[kQcphRows] = {
    {"Documents/QuickCeph/QC2000.qc", "Quick Ceph 2000", fm_code("CEPH"), fm_code("QCIF"),
     "Documents/QuickCeph/QCPRO"},
    {"Documents/QuickCeph/QCPro.qc", "Quick Ceph Image Pro", fm_code("QCPH"), fm_code("QCF2"),
     "Documents/QuickCeph/QC2000"},
    {"Documents/QuickCeph/QCStudio.qc", "Quick Ceph Studio", 0, 0, "Documents/QuickCeph/M.qc"},
};

// head must stay first because qc() casts the FilModule pointer to this type. The arrays have one
// element for each row of kQcphRows_.
struct QcphModule {
    FilModule head;
    uint8_t enabled[kQcphRows];
    int64_t max_file_size[kQcphRows];
    uint32_t *counter[kQcphRows];
    uint32_t creator[kQcphRows], type[kQcphRows];
};

QcphModule *qc(FilModule *m) {
    return reinterpret_cast<QcphModule *>(m);
}

void qcph_settings(FilModule *m) {
    QcphModule *q = qc(m);
    // Cleared first and set again by any enabled row, so that reading the settings anew can also
    // switch the module off.
    m->enabled = 0;
    int32_t per_type = 1;
    for (int32_t k = 0; k < kQcphRows; ++k) {
        const QcphRow &row = kQcphRows_[k];
        FmInfoNode *node = fm_module_node(loc_str(row.node));
        if (!node) continue;
        node->kind |= 1;
        // A name already on the node is kept; only a missing one is made, such as "Built-in Quick
        // Ceph 2000".
        if (!node->display_name) {
            char text[96];
            std::snprintf(text, sizeof text, loc_str_format("Built-in %s"), row.display);
            fm_node_set_display_name(node, text);
        }
        // Off unless set on the row itself; force-all-types does not reach it.
        q->enabled[k] = uint8_t(fm_property_define_int(node, fm_desc(FmProp::enabled), 0, 0) != 0);
        if (q->enabled[k]) m->enabled = 1;
        fm_property_define_int(node, fm_desc(FmProp::debug), 0, FM_DEF_INHERIT);
        q->max_file_size[k] = fm_property_define_int(node, fm_desc(FmProp::max_file_size),
                                                     10737418240, FM_DEF_INHERIT);
        // One folder serves all rows, so the value from the last row that has a node decides.
        per_type = int32_t(
            fm_property_define_int(node, fm_desc(FmProp::folder_per_type), 1, FM_DEF_INHERIT));
        q->creator[k] = row.creator;
        q->type[k] = row.type;
        char counter[96];
        // Makes one counter for each row, for example "Quick Ceph 2000_starts"; qcph_start_test
        // and qcph_parse add to it.
        std::snprintf(counter, sizeof counter, loc_str_format("%s_starts"), row.display);
        q->counter[k] = fm_start_counter(counter);
    }
    // The module itself carries the first row's maximum, while qcph_parse applies the maximum of
    // the row it found.
    m->max_file_size = q->max_file_size[0];
    FmFolder *docs = fm_folder_documents();
    m->folder = docs;
    // Without a child folder the finds go straight into the documents folder set above.
    if (docs && per_type)
        if (FmFolder *f = fm_folder_child(docs, loc_str("QuickCeph"), 1)) m->folder = f;
}

// A counter may be null, for instance when its row was skipped for want of a node, so each is
// tested before use.
void qcph_zero(FilModule *m) {
    for (uint32_t *c : qc(m)->counter)
        if (c) *c = 0;
}

void qcph_reset(FilModule *m) {
    qcph_settings(m);
    qcph_zero(m);
}

void qcph_count(FilModule *m, MemBuf *list, void *) {
    if (!list) return;
    for (int32_t k = 0; k < kQcphRows; ++k) {
        const uint32_t *c = qc(m)->counter[k];
        if (!c || *c == 0) continue;
        // The element carries the row number beside the count, which keeps the kinds apart in the
        // list; rows with nothing counted are left out.
        const FmCountElem e = {m, uint32_t(k), *c};
        membuf_append(list, &e, 1);
    }
}

uint32_t qcph_head(const uint8_t *head, int64_t length) {
    return qcph_head_score(head, length, nullptr);
}

int qcph_start_test(FilModule *m) {
    if (!m->enabled) return 0;
    int32_t length = 0;
    const uint8_t *block = cbr_block_view(img_fs(m), &length);
    int32_t kind = 0;
    const uint32_t score = block ? qcph_head_score(block, length, &kind) : 0;
    if (!score) return 0;
    m->subtype = kind;
    // Counted only once the start is accepted. kind must be a valid row, as it indexes the
    // counters without a check here.
    if (!cbr_accept_start(m, score)) return 0;
    if (uint32_t *c = qc(m)->counter[kind]) *c += 1;
    return 1;
}

int qcph_parse(FilModule *m) {
    QcphModule *q = qc(m);
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    // A subtype outside the table is treated as the last row, which keeps the array accesses below
    // in bounds.
    const int32_t k = m->subtype >= 0 && m->subtype < kQcphRows ? m->subtype : 2;
    const FmReader r = img_reader(m);
    const int64_t max = q->max_file_size[k];
    // A maximum of 0 means up to the reader's end. With a size of 100,000,000, a start at
    // 20,000,000 and a maximum of 30,000,000 the end is 50,000,000. Comparing with the remaining
    // length avoids an overflow in start + max.
    int64_t end = max != 0 && max < r.size - span->start ? span->start + max : r.size;
    int64_t last = -1;
    // JPEG starts inside the file do not end it.
    const SpanRecord *next =
        cbr_next_span(img_fs(m), m->type_paths, span->start, end, kNextStartScore, &last, 0);
    // The next accepted start lowers the bound given to qcph_walk, so a file does not run into the
    // one after it.
    if (next && next->start > span->start && next->start < end) end = next->start;
    DocWalk w;
    const int rc = qcph_walk(&r, span->start, k, end, &w);
    if (rc != 0) return rc;
    span->creator_code = q->creator[k];
    span->type_code = q->type[k];
    // The row's counter counts the file (the module has no m->starts).
    write_span(m, span, w);
    if (uint32_t *c = q->counter[k]) *c += 1;
    return 0;
}

int qcph_make_name(FilModule *m, SpanRecord *span) {
    char name[300];
    const char *number = fm_file_number(m->folder, span);
    // The last kind gets a numbered name such as "M12.qc" without looking for a stored one; the
    // other two fall back to "QCPRO-12" or "QC2000-12" when no name is stored.
    if (span->subtype >= 2)
        std::snprintf(name, sizeof name, "M%s.qc", number);
    else if (!doc_stored_name(m, span, name, 64))
        std::snprintf(name, sizeof name, span->subtype == 1 ? "QC2000-%s" : "QCPRO-%s", number);
    return img_add_file(m, span, name, 0);
}

void qcph_classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    // The scorer is told that 1024 bytes are there, so the caller's head must be at least that
    // long.
    doc_classify(m, qcph_head(head, 1024), list, "Documents/QuickCeph");
}

void qcph_classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    img_classify_sectors(m, reader, list, "Documents/QuickCeph", qcph_head);
}

// Leaves the pattern list as it is; shared by the modules that offer no name patterns.
void no_globs(const FmCountElem *, MemBuf *) {}

// ---- qbw ----

int qbw_start_test(FilModule *m) {
    if (!m->enabled) return 0;
    return 0;
}

// The start test accepts no block, so there is nothing to measure; 2 is the same refusal the other
// parsers give.
int qbw_parse(FilModule *) {
    return 2;
}

int qbw_make_name(FilModule *, SpanRecord *) {
    return 0;
}

// Serves as the hook for rereading settings, for the start of a parse and for a reset, so enabled
// is set back to 0 each time one of them runs.
void qbw_off(FilModule *m) {
    m->enabled = 0;
}

void qbw_classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    doc_classify(m, qbw_head_score(head, 1024), list, "Documents/QuickBooks");
}

void qbw_classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    img_classify_sectors(m, reader, list, "Documents/QuickBooks", qbw_head_score);
}

void qbw_count(FilModule *, MemBuf *, void *) {}

}  // namespace

void indd_register(int phase, uint32_t fm_id) {
    FilModule *m = img_register_module(phase, fm_id, &kIndd);
    // Adds a path for subtype 1, since the kind found by the start test may be more than the one
    // the descriptor describes.
    if (m) fm_module_type_path(m, loc_str("Documents/InDesign/InDesign.indd"), 1);
}

void acad_register(int phase, uint32_t fm_id) {
    FilModule *m = img_register_module(phase, fm_id, &kAcad);
    if (!m) return;
    fm_module_type_path(m, loc_str("Documents/ArchiCAD/A.pln"), kAcadHeaderForm);
    fm_module_type_path(m, loc_str("Documents/ArchiCAD/A.lbk"), kAcadStreamForm);
    // These hooks replace what img_register_module installed, so they must be set after it
    // returns.
    m->make_name = acad_make_name;
    m->parse_end = [](FilModule *, int) {};
    m->reread_prefs = acad_settings;
    // Needs both steps: the settings with the module's own folder choice, then the cleared start
    // counter.
    m->reset = [](FilModule *x) {
        acad_settings(x);
        img_zero_starts(x);
    };
    // Run once now as well, or the folder choice would not apply until the first reread or reset.
    acad_settings(m);
}

void pano_register(int phase, uint32_t fm_id) {
    FilModule *m = img_register_module(phase, fm_id, &kPano);
    if (!m) return;
    m->make_name = pano_make_name;
    m->name_globs = no_globs;
    m->parse_end = [](FilModule *, int) {};
    // Reread and reset both go through pano_settings, as the plain image settings would not fetch
    // the two codes.
    m->reread_prefs = pano_settings;
    m->reset = [](FilModule *x) {
        pano_settings(x);
        img_zero_starts(x);
    };
    pano_settings(m);
}

void qcph_register(int phase, uint32_t fm_id) {
    if (phase != 0 || fm_id != fm_code("qcph")) return;
    // Registered directly and not through a descriptor: the record is larger than ImgModule's
    // layout provides for, and settings, limits and counters exist per row.
    FilModule *m = fm_register(fm_id, sizeof(QcphModule));
    if (!m) return;
    m->make_name = qcph_make_name;
    m->start_test = qcph_start_test;
    m->start_bytes = qcph_start_bytes;
    m->classify_head = qcph_classify_head;
    m->classify_sectors = qcph_classify_sectors;
    m->reread_prefs = qcph_settings;
    m->parse = qcph_parse;
    // Zeroes the row counters when a parse begins, so that qcph_parse counts files from 0 and not
    // on top of the starts found by the scan.
    m->parse_begin = qcph_zero;
    m->reset = qcph_reset;
    m->count = qcph_count;
    m->name_globs = no_globs;
    for (int32_t k = 0; k < kQcphRows; ++k)
        fm_module_type_path(m, loc_str(kQcphRows_[k].type_path), uint16_t(k));
    fm_module_embedded_path(m, loc_str("Images/JPEG"));
    // Comes last, as it fills the per-row arrays and decides whether the module is enabled at all.
    qcph_settings(m);
}

// Only the two classify hooks do real work here; the others are stubs that refuse or switch off,
// so the hooks are all set and none is left to chance.
void qbw_register(int phase, uint32_t fm_id) {
    if (phase != 0 || fm_id != fm_code("qbw ")) return;
    FilModule *m = fm_register(fm_id, sizeof(FilModule));
    if (!m) return;
    m->make_name = qbw_make_name;
    m->start_test = qbw_start_test;
    m->classify_head = qbw_classify_head;
    m->classify_sectors = qbw_classify_sectors;
    m->reread_prefs = qbw_off;
    m->parse = qbw_parse;
    m->start_bytes = qbw_start_bytes;
    m->parse_begin = qbw_off;
    m->reset = qbw_off;
    m->count = qbw_count;
    m->name_globs = no_globs;
    m->folder = nullptr;
    fm_module_type_path(m, loc_str("Documents/QuickBooks/Q.qc"), 0);
    m->enabled = 0;
}
