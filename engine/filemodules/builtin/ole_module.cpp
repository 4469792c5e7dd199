// The compound-document module ("ole "): legacy Word, Excel, PowerPoint and
// Flash-source files sized from their allocation table.
#include "engine/filemodules/builtin/docfile_modules.h"
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/ole_parse.h"

#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"

#include <cstdio>

namespace {

const FmModuleSettings kSettings = {
    "Documents/Office/D.xxx",
    "Built-in Office module",
    "OLE starts",
    "%lu",
    10485760,
    0,
    FM_CAT_DOCUMENTS,
    "Office",
};
const char *const kGlobs[] = {"*.doc", "*.DOC", "*.ppt", "*.PPT", "*.xls", "*.XLS", nullptr};
const char *const kExtensions[kOleKinds] = {"ole", "doc", "xls", "ppt", "fla"};

int parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    const FmReader r = img_reader(m);
    OleWalk w;
    const int rc = ole_walk(&r, span->start, m->max_file_size, &w);
    if (rc != 0 && m->debug) log_printf("OLE error: %s: %s", w.step, w.reason);
    if (!w.written) return rc;
    span->end = w.end;
    span->subtype = uint16_t(w.kind);
    if (w.damaged) span->flags |= SPAN_DAMAGED;
    if (w.fence > m->fence) m->fence = w.fence;
    img_write_span(m);
    return rc;
}

int make_name(FilModule *m, SpanRecord *span) {
    const char *ext = span->subtype >= 1 && span->subtype < kOleKinds ? kExtensions[span->subtype]
                                                                      : kExtensions[0];
    char name[96];
    std::snprintf(name, sizeof name, "D%s.%s", fm_file_number(m->folder, span), ext);
    return img_add_file(m, span, name, 0);
}

const ImgModuleDesc kOle = {
    .fm_id = fm_code("ole "),
    .settings = &kSettings,
    .record_size = sizeof(ImgModule),
    .class_path = "Documents/Office",
    .globs = kGlobs,
    .name_prefix = "D",
    .name_extension = "ole",
    .name_has_size = 0,
    .with_reset = 1,
    .with_count = 1,
    .head = ole_head_score,
    .start_bytes = ole_start_bytes,
    .start_test = nullptr,
    .parse = parse,
};

}  // namespace

void ole_register(int phase, uint32_t fm_id) {
    FilModule *m = img_register_module(phase, fm_id, &kOle);
    if (!m) return;
    m->make_name = make_name;
    for (uint16_t kind : {1, 3, 2, 4}) fm_module_type_path(m, loc_str(kSettings.type_path), kind);
}
