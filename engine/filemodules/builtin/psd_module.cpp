// The PSD module ("psd "): Photoshop documents (PSD and PSB) measured by
// their sections; deflated image data end at the next found start.
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/image_parse.h"

#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"

namespace {

// parse stores these two codes on a span once its end is known.
constexpr uint32_t kTypeCode = fm_code("8BPS");
constexpr uint32_t kCreatorCode = fm_code("8BIM");

const FmModuleSettings kSettings = {
    "Images/PSD/PSD.PSD", "Built-in PSD module",
    "psd_starts",         "%u",
    4294967296,           0,
    FM_CAT_IMAGES,        "PSD",
};

const char *const kGlobs[] = {"*.psd", "*.PSD", nullptr};

int parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    const FmReader r = img_reader(m);
    ImgWalk w;
    // A failed walk returns before img_write_span, so no damaged PSD is written, however much of
    // it was read.
    if (psd_walk(&r, span->start, m->max_file_size, &w) != 0) return 1;
    int64_t end = w.end;
    // Data compressed by method 2 or 3 gives no length, so psd_walk hands back its bound as the
    // end; a found start strictly between the two cuts it shorter, and without one the bound
    // stands.
    if (w.end_at_next_start) {
        const int64_t next = img_next_start(m, span->start, w.end);
        if (next > span->start && next < w.end) end = next;
    }
    span->end = end;
    span->type_code = kTypeCode;
    span->creator_code = kCreatorCode;
    // The fence only moves forward, so an end behind it leaves it alone.
    if (end > m->fence) m->fence = end;
    img_write_span(m);
    return 0;
}

const ImgModuleDesc kPsd = {
    .fm_id = fm_code("psd "),
    .settings = &kSettings,
    .record_size = sizeof(ImgModule),
    .class_path = "Images/PSD",
    .globs = kGlobs,
    .name_prefix = "P",
    .name_extension = "psd",
    .name_has_size = 0,
    .with_reset = 0,
    .with_count = 0,
    .head = psd_head_score,
    .start_bytes = psd_start_bytes,
    .start_test = nullptr,
    .parse = parse,
};

}  // namespace

void psd_register(int phase, uint32_t fm_id) {
    img_register_module(phase, fm_id, &kPsd);
}
