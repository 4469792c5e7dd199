// The X3F ("x3f "), MRW ("mrw ") and CRW ("crw ") modules: camera raw files
// with no stored length, measured by their own structures.
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/raw_module.h"
#include "engine/filemodules/builtin/raw_parse.h"

#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"

namespace {

// Positions in the span record passed to img_put_u32 for the picture size. The two 32-bit values
// lie side by side, so 40 + 4 gives 44; only crw_parse fills them.
constexpr int32_t kWidthAt = 40, kHeightAt = 44;

// An accepted end: the span, the module's candidate position and the fence.
void write_at(FilModule *m, SpanRecord *span, int64_t end) {
    // The end goes into the span before img_write_span hands the record on. The module's own fence
    // only moves up: an end at or below it leaves it as it was.
    span->end = end;
    if (end > m->fence) m->fence = end;
    cbr_raise_fence(img_fs(m), end);
    img_write_span(m);
}

// Returns -1 when there is no span to work on, otherwise the result of x3f_walk. On a nonzero
// result nothing is written and neither fence moves. The next start is looked up first because the
// walk refuses a directory that ends beyond it.
int x3f_parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    const FmReader r = img_reader(m);
    const int64_t limit = span->start + m->max_file_size;
    const int64_t next = img_next_start(m, span->start, limit);
    int64_t end = 0;
    const int result = x3f_walk(&r, span->start, limit, next, &end);
    if (result != 0) return result;
    // The walk reached the directory section that closes the file, so the end comes from the
    // structure itself. mrw_parse leaves this flag alone because its end is only the next start or
    // a limit.
    span->flags |= SPAN_END_FOUND;
    write_at(m, span, end);
    return 0;
}

// Works like x3f_parse up to the walk, but stores the end itself instead of calling write_at,
// which would raise the fence over the image data as well.
int mrw_parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    const FmReader r = img_reader(m);
    const int64_t limit = span->start + m->max_file_size;
    const int64_t next = img_next_start(m, span->start, limit);
    int64_t end = 0;
    uint32_t unknown = 0;
    const int result = mrw_walk(&r, span->start, limit, next, &end, &unknown);
    if (result != 0) return result;
    // Only the first block is structure; the image data up to the next
    // start hides no start from its own parse (a weaker one may lie there).
    const uint8_t *p = nullptr;
    // mrw_walk reports only the end of the file, so the header is read again for the block length.
    // If this read fails, the fences stay put and the span is still written.
    if (fmr_get(&r, span->start, 8, &p) == 0) {
        // The big-endian length at byte 4 does not count the 8 header bytes: 00 01 00 00 is 65536,
        // so the block ends at start + 65544. The cast on p[4] keeps the value unsigned, so a
        // length with the top bit set does not turn negative.
        const int64_t block_end = span->start + 8 + int64_t(uint32_t(p[4]) << 24 | p[5] << 16 |
                                                            p[6] << 8 | p[7]);
        if (block_end > m->fence) m->fence = block_end;
        cbr_raise_fence(img_fs(m), block_end);
    }
    span->end = end;
    img_write_span(m);
    return 0;
}

// The search can both find an end and return an error, so w.found decides whether a span is
// written and result decides how it is marked. An image with a side below the minimum writes no
// span, yet the search result is still returned.
int crw_parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    const FmReader r = img_reader(m);
    cbr_raise_fence(img_fs(m), span->start);
    CrwWalk w;
    const int result = crw_find_end(&r, span->start, &w);
    const int64_t least = m->min_image_dim > 0 ? m->min_image_dim : 0;
    // A dimension of 0 means that no size was read from the heap, and it passes. With a minimum of
    // 256, a width of 200 is refused while 0 and 256 are accepted.
    const auto dim_ok = [&](uint32_t d) { return d == 0 || int64_t(d) >= least; };
    if (w.found && dim_ok(w.width) && dim_ok(w.height)) {
        span->flags |= SPAN_END_FOUND;
        // An error after the first heap end was found leaves a usable end, so the span is kept but
        // marked damaged. Only an error-free search adds to the strong count, and only where
        // cbr_fs gives a file system.
        if (result != 0) {
            span->flags |= SPAN_DAMAGED;
        } else if (FileSystemCbr *c = cbr_fs(img_fs(m))) {
            c->n_strong_fils += 1;
        }
        img_put_u32(span, kWidthAt, w.width);
        img_put_u32(span, kHeightAt, w.height);
        write_at(m, span, w.end);
    }
    return result;
}

const FmModuleSettings kX3fSettings = {
    "Images/X3F/M.x3f", "Built-in X3F module",
    "x3f_starts",       "%u",
    104857600,          0,
    FM_CAT_IMAGES,      "x3f",
};
const FmModuleSettings kMrwSettings = {
    "Images/MRW/M.mrw", "Built-in MRW module",
    "mrw_starts",       "%u",
    104857600,          0,
    FM_CAT_IMAGES,      "mrw",
};
const FmModuleSettings kCrwSettings = {
    "Images/CRW/R.crw", "Built-in CRW module",
    "CRW starts",       "%lu",
    104857600,          256,
    FM_CAT_IMAGES,      "CRW",
};
// Each pattern list ends with a null pointer; a new pattern goes before it.
const char *const kX3fGlobs[] = {"*.x3f", nullptr};
const char *const kMrwGlobs[] = {"*.mrw", "*.MRW", nullptr};
const char *const kCrwGlobs[] = {"*.crw", "*.CRW", nullptr};

const ImgModuleDesc kX3f = {
    .fm_id = fm_code("x3f "),
    .settings = &kX3fSettings,
    .record_size = sizeof(ImgModule),
    .class_path = "Images/X3F",
    .globs = kX3fGlobs,
    .name_prefix = "M",
    .name_extension = "x3f",
    .name_has_size = 0,
    .with_reset = 0,
    .with_count = 0,
    .head = x3f_head_score,
    .start_bytes = x3f_start_bytes,
    .start_test = nullptr,
    .parse = x3f_parse,
};
const ImgModuleDesc kMrw = {
    .fm_id = fm_code("mrw "),
    .settings = &kMrwSettings,
    .record_size = sizeof(ImgModule),
    .class_path = "Images/MRW",
    .globs = kMrwGlobs,
    .name_prefix = "M",
    .name_extension = "mrw",
    .name_has_size = 0,
    .with_reset = 0,
    .with_count = 0,
    .head = mrw_head_score,
    .start_bytes = mrw_start_bytes,
    .start_test = nullptr,
    .parse = mrw_parse,
};
// Unlike the X3F and MRW descriptors, this one turns on name_has_size, with_reset and with_count.
// It is also the one whose parse function stores a width and height.
const ImgModuleDesc kCrw = {
    .fm_id = fm_code("crw "),
    .settings = &kCrwSettings,
    .record_size = sizeof(ImgModule),
    .class_path = "Images/CRW",
    .globs = kCrwGlobs,
    .name_prefix = "R",
    .name_extension = "crw",
    .name_has_size = 1,
    .with_reset = 1,
    .with_count = 1,
    .head = crw_head_score,
    .start_bytes = crw_start_bytes,
    .start_test = nullptr,
    .parse = crw_parse,
};

}  // namespace

// The descriptor is passed by address; it and the tables it points to are namespace constants, so
// they last for the whole run.
void x3f_register(int phase, uint32_t fm_id) {
    img_register_module(phase, fm_id, &kX3f);
}

void mrw_register(int phase, uint32_t fm_id) {
    img_register_module(phase, fm_id, &kMrw);
}

void crw_register(int phase, uint32_t fm_id) {
    img_register_module(phase, fm_id, &kCrw);
}
