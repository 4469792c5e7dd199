// The ICO module ("ico "): icon directories at block starts; an icon ends
// after the image that lies last.
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/image_parse.h"

#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"

namespace {

const FmModuleSettings kSettings = {
    "Images/ICO/I.ico", "Built-in ICO module", "ico_starts", "%u", 1048576, 0, FM_CAT_IMAGES, "ico",
};

const char *const kGlobs[] = {"*.ico", "*.ICO", nullptr};

// ico_walk reports no width or height, and img_parse_sized would reject an image without them, so
// this module has its own parse. The span gets its end and is written only when the whole
// directory has passed.
int parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    const FmReader r = img_reader(m);
    ImgWalk w;
    if (ico_walk(&r, span->start, m->max_file_size, &w) != 0) return 1;
    span->end = w.end;
    if (w.fence > m->fence) m->fence = w.fence;
    img_write_span(m);
    return 0;
}

// name_has_size is 0 because no dimensions are stored in the span; names are "M", the number and
// ".ico". With with_reset 0, registration does not fill the parse_begin and reset slots.
const ImgModuleDesc kIco = {
    .fm_id = fm_code("ico "),
    .settings = &kSettings,
    .record_size = sizeof(ImgModule),
    .class_path = "Images/ICO",
    .globs = kGlobs,
    .name_prefix = "M",
    .name_extension = "ico",
    .name_has_size = 0,
    .with_reset = 0,
    .with_count = 1,
    .head = ico_head_score,
    .start_bytes = ico_start_bytes,
    .start_test = nullptr,
    .parse = parse,
};

}  // namespace

void ico_register(int phase, uint32_t fm_id) {
    img_register_module(phase, fm_id, &kIco);
}
