// The TIFF module ("tiff"): TIFF files and the camera raw formats built on
// TIFF, measured by their IFD walk and named after their largest image.
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/raw_module.h"
#include "engine/filemodules/builtin/tiff_parse.h"

#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/settings/fm_registry.h"

#include <cstdio>
#include <new>

namespace {

constexpr uint32_t kTiffId = fm_code("tiff");
// Offsets of 32-bit values in the span record. parse writes them and make_name reads them back, so
// both sides must change together.
constexpr int32_t kWidthAt = 40, kHeightAt = 44, kDateAt = 48;
constexpr uint32_t kNextStartScore = 0x200020;

const FmModuleSettings kSettings = {
    "Images/TIFF/T.tif", "Built-in TIFF module",
    "TIFF starts",       "%lu",
    157286400,           256,
    FM_CAT_IMAGES,       "TIFF",
};
const char *const kGlobs[] = {"*.tif", "*.TIF", "*.tiff", "*.TIFF", "*.nef", "*.NEF",
                              "*.dcr", "*.DCR", "*.cr2",  "*.CR2",  "*.orf", "*.ORF",
                              "*.fff", "*.FFF", "*.dng",  "*.DNG",  "*.mos", "*.MOS",
                              "*.arw", "*.ARW", "*.rw2",  "*.RW2",  nullptr};

// The walk (with its strip tables) lives in the record: no allocation per
// file, and it goes with the record.
struct TiffModule {
    // Must stay first, since walk_of casts the module pointer to this type.
    FilModule head;
    TiffWalk walk;
};

TiffWalk *walk_of(FilModule *m) {
    return &reinterpret_cast<TiffModule *>(m)->walk;
}

// Copies the preferences into the walk, with lenient ASCII on and unknown tags accepted when there
// is no settings node. img_settings goes first, before the module's debug level and size limit are
// copied.
void settings(FilModule *m) {
    FmInfoNode *node = img_settings(m, &kSettings);
    TiffWalk *w = walk_of(m);
    if (!w) return;
    w->lenient_ascii =
        node ? int32_t(fm_property_define_int(node, fm_desc(FmProp::lenient_ascii), 1, 0)) : 1;
    w->rej_unk_tags =
        node ? int32_t(fm_property_define_int(node, fm_desc(FmProp::rej_unk_tags), 0, 0)) : 0;
    w->debug = m->debug;
    w->max_file_size = m->max_file_size;
}

void reset(FilModule *m) {
    settings(m);
    img_zero_starts(m);
}

// Has no module argument because it is passed as a plain function to the shared image helpers, so
// it finds the module by id. Scoring is not free of side effects: tiff_check_start overwrites the
// subtype, extent and current entry in the shared walk.
uint32_t head_score(const uint8_t *head, int64_t length) {
    FilModule *m = fm_find(kTiffId);
    TiffWalk *w = m ? walk_of(m) : nullptr;
    if (!w) return kTiffRefused;
    return tiff_check_start(w, head, length);
}

int start_test(FilModule *m) {
    return img_start_test(m, head_score);
}

// Callback for the walk when the directories do not tell where the file ends. ctx is the module;
// other_only hands this module's own type paths to the span search, otherwise it gets null.
// Returns a position on the medium, or -1.
int64_t next_start(void *ctx, int64_t pos, int64_t limit, int other_only) {
    FilModule *m = static_cast<FilModule *>(ctx);
    int64_t last = -1;
    const SpanRecord *s = cbr_next_span(img_fs(m), other_only ? m->type_paths : nullptr, pos, limit,
                                        kNextStartScore, &last, 0);
    return s ? s->start : -1;
}

int parse(FilModule *m) {
    TiffWalk *w = walk_of(m);
    SpanRecord *span = img_parse_span(m);
    if (!span || !w) return -1;
    const FmReader r = img_reader(m);
    FilModule *jpeg = fm_find(fm_code("jpeg"));
    // These six fields must be set before tiff_walk, which saves them, clears the walk and puts
    // them back.
    w->debug = m->debug;
    w->max_file_size = m->max_file_size;
    // Embedded JPEGs follow the JPEG module's own size limit; 0 is passed when that module is not
    // registered.
    w->jpeg_max_file_size = jpeg ? jpeg->max_file_size : 0;
    w->next_start = next_start;
    w->next_ctx = m;
    const int result = tiff_walk(&r, span->start, w);
    // Asked even when the walk failed: a file that broke off late but has enough entries and
    // extent is still written, flagged as damaged below.
    if (tiff_keep(w, m->min_image_dim)) {
        // extent counts from the file's start, so with start 1000000 and extent 5000 the end is
        // 1005000.
        int64_t end = span->start + w->extent;
        bool cut = false;
        if (end > r.size) {
            // The medium ends inside the file: keep what is there.
            end = r.size;
            cut = true;
        }
        // Unlike the end, the fence is already a position on the medium and needs no start added.
        if (w->fence > m->fence) m->fence = w->fence;
        cbr_raise_fence(img_fs(m), w->fence);
        span->end = end;
        span->flags |= uint8_t(w->flags);
        img_put_u32(span, kWidthAt, w->max_width);
        img_put_u32(span, kHeightAt, w->max_length);
        img_put_u32(span, kDateAt, w->date);
        span->subtype = w->subtype;
        if (result != 0 || cut) span->flags |= SPAN_DAMAGED;
        img_write_span(m);
    }
    // The walk outlives this call inside the module record, so the context is dropped when the
    // parse is over.
    w->next_ctx = nullptr;
    return result;
}

// The name carries the largest dimensions seen, in the form "T4000x3000-", then the file number
// and the extension for the subtype.
int make_name(FilModule *m, SpanRecord *span) {
    char name[96];
    std::snprintf(name, sizeof name, "T%ux%u-%s.%s", img_get_u32(span, kWidthAt),
                  img_get_u32(span, kHeightAt), fm_file_number(m->folder, span),
                  tiff_extension(span->subtype));
    return img_add_file(m, span, name, img_get_u32(span, kDateAt));
}

void name_globs(const FmCountElem *, MemBuf *patterns) {
    img_add_globs(patterns, kGlobs);
}

// Passes a fixed length, so head must hold at least 1024 readable bytes.
void classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    if (head_score(head, 1024) & 0xFFFF) img_add_category(m, list, "Images/TIFF");
}

void classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    img_classify_sectors(m, reader, list, "Images/TIFF", head_score);
}

}  // namespace

void tiff_register(int phase, uint32_t fm_id) {
    if (phase != 0 || fm_id != kTiffId) return;
    FilModule *m = fm_register(kTiffId, sizeof(TiffModule));
    if (!m) return;
    // fm_register was given just a size, so the walk is constructed in place here. This must come
    // before settings(), which writes into it.
    new (walk_of(m)) TiffWalk;
    // The subtypes share one path; they differ only in the extension that make_name picks.
    for (uint16_t t = 0; t < TIFF_SUBTYPES; ++t) fm_module_type_path(m, loc_str("Images/TIFF"), t);
    fm_module_embedded_path(m, loc_str("Images/JPEG"));
    m->make_name = make_name;
    m->start_test = start_test;
    m->parse_begin = img_zero_starts;
    m->parse = parse;
    m->reset = reset;
    m->start_bytes = tiff_start_bytes;
    m->count = fm_count_starts;
    m->name_globs = name_globs;
    m->classify_head = classify_head;
    m->classify_sectors = classify_sectors;
    m->reread_prefs = settings;
    settings(m);
}
