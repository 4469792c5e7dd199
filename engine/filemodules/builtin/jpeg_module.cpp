// The JPEG module ("jpeg"): JFIF and Exif heads at block starts, measured by
// the marker walk, named by their Exif date or their size.
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/jpeg_parse.h"

#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/media/media/media.h"

#include <cstdio>
#include <ctime>

namespace {

constexpr uint32_t kJpegId = fm_code("jpeg");
// Record offsets for img_put_u32 and img_get_u32. parse stores the values and make_name reads them
// back, so both must use the same ones.
constexpr int32_t kWidthAt = 40, kHeightAt = 44, kDateAt = 48;
constexpr int kNoJpegModule = 559;

// head must stay first for the cast in rec(). The walk's state lives in this record and is shared
// by parse and jpeg_parse_embedded, so its results last only until the next walk of either.
struct JpegModule {
    FilModule head;
    int32_t date_time_in_name;
    int32_t last_kind;  // of the last head tested: 1 JFIF, 2 Exif
    JpegParse parse;
};

JpegModule *rec(FilModule *m) {
    return reinterpret_cast<JpegModule *>(m);
}

const FmModuleSettings kSettings = {
    "Images/JPEG/J.jpg",
    "Built-in JPEG module",
    "JPEG starts",
    "%lu",
    10485760,
    256,
    FM_CAT_IMAGES,
    "JPEG",
};

void settings(FilModule *m) {
    FmInfoNode *node = img_settings(m, &kSettings);
    rec(m)->date_time_in_name =
        node ? int32_t(fm_property_define_int(node, fm_desc(FmProp::date_time_in_name), 1,
                                              FM_DEF_INHERIT))
             : 1;
}

// Fits the score function to img_head_fn; the null pointer leaves last_kind as it was.
uint32_t head_score(const uint8_t *head, int64_t length) {
    return jpeg_head_score(head, length, nullptr);
}

int start_test(FilModule *m) {
    if (!m->enabled) return 0;
    int32_t length = 0;
    const uint8_t *block = cbr_block_view(img_fs(m), &length);
    if (!block) return 0;
    return cbr_accept_start(m, jpeg_head_score(block, length, &rec(m)->last_kind));
}

void parse_begin(FilModule *m) {
    if (m->starts) *m->starts = 0;
}

void reset(FilModule *m) {
    // Settings are read before the counter is cleared, so the pointer used below is the current
    // one.
    settings(m);
    if (m->starts) *m->starts = 0;
}

int parse(FilModule *m) {
    JpegModule *j = rec(m);
    SpanRecord *span = cbr_current_span(img_fs(m));
    if (!span) return -1;
    const FmReader r = img_reader(m);
    JpegParse &p = j->parse;
    // jpeg_parse_embedded uses the same state with nested set to 1, so it is set explicitly for
    // each walk.
    p.nested = 0;
    p.debug = m->debug;
    span->start = span->end = m->cand_start;
    span->fm_id = kJpegId;
    span->flags = JPEG_KEEP | JPEG_RECOGNISED;
    const int result = jpeg_parse_file(&p, &r, m->cand_start, m->max_file_size);
    const JpegImage &img = p.img;
    // The measurements go into the current span even when the walk failed or the image turns out
    // too small; only img_write_span makes it a kept file.
    img_put_u32(span, kWidthAt, img.width);
    img_put_u32(span, kHeightAt, img.height);
    img_put_u32(span, kDateAt, uint32_t(img.date));
    span->flags = uint8_t(img.flags);
    span->end = img.end;
    // A negative setting counts as 0. Cast directly, -1 would become 4294967295 and refuse
    // practically every image.
    const uint32_t least = uint32_t(m->min_image_dim > 0 ? m->min_image_dim : 0);
    // Without a frame header there is no image to keep.
    if ((img.flags & JPEG_RECOGNISED) && img.sof && img.width >= least && img.height >= least) {
        if (result != 0) {
            // A damaged image ends where the walk stopped, provided that it got past the start.
            span->end = p.pos > span->start ? p.pos : img.end;
            span->flags |= JPEG_DAMAGED;
        } else if (FileSystemCbr *c = cbr_fs(img_fs(m))) {
            c->n_strong_fils += 1;
        }
        if (img.fence > m->fence) m->fence = img.fence;
        img_write_span(m);
    }
    // This is the walk's result, not whether a span was written: an image that is too small still
    // returns 0 after a good walk.
    return result;
}

int make_name(FilModule *m, SpanRecord *span) {
    // Read as unsigned and widened, so a stored value such as 3000000000 stays positive. 0 means
    // there is no date.
    const int64_t date = img_get_u32(span, kDateAt);
    char name[64];
    if (date != 0 && rec(m)->date_time_in_name) {
        const time_t t = time_t(date);
        struct tm tm = {};
        char when[32];
        if (!localtime_r(&t, &tm) || !std::strftime(when, sizeof when, "%Y-%m-%d %H-%M", &tm))
            when[0] = '\0';
        std::snprintf(name, sizeof name, "%s.jpg", when);
    } else {
        // Used without a date or with date names switched off: a 640x480 image with number N
        // becomes "J640x480-N.jpg". The date is still handed to img_add_file.
        std::snprintf(name, sizeof name, "J%ux%u-%s.jpg", img_get_u32(span, kWidthAt),
                      img_get_u32(span, kHeightAt), fm_file_number(m->folder, span));
    }
    return img_add_file(m, span, name, date);
}

void name_globs(const FmCountElem *, MemBuf *patterns) {
    static const char *const globs[] = {"*.jpg", "*.JPG", "*.jpeg", "*.JPEG", nullptr};
    img_add_globs(patterns, globs);
}

void classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    // The caller must supply at least 1024 bytes. Only the low half of the score decides.
    if (jpeg_head_score(head, 1024, nullptr) & 0xFFFF) img_add_category(m, list, "Images/JPEG");
}

void classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    img_classify_sectors(m, reader, list, "Images/JPEG", head_score);
}

}  // namespace

void jpeg_register(int phase, uint32_t fm_id) {
    if (phase != 0 || fm_id != kJpegId) return;
    FilModule *m = img_register(kJpegId, sizeof(JpegModule), &kSettings);
    if (!m) return;
    m->make_name = make_name;
    m->start_test = start_test;
    m->parse_begin = parse_begin;
    m->parse = parse;
    m->reset = reset;
    m->start_bytes = jpeg_start_bytes;
    m->count = fm_count_starts;
    m->name_globs = name_globs;
    m->classify_head = classify_head;
    m->classify_sectors = classify_sectors;
    m->reread_prefs = settings;
    settings(m);
}

// Walks from the medium's current byte_pos with the module's own state and size limit. The output
// pointers may be null and are written only on success.
int jpeg_parse_embedded(Media *medium, void *, int64_t *end, void *, uint32_t *width,
                        uint32_t *height) {
    FilModule *m = fm_find(kJpegId);
    if (!m) {
        add_error(kNoJpegModule);
        return -1;
    }
    if (!medium) return -1;
    JpegParse &p = rec(m)->parse;
    p.nested = 1;
    p.debug = m->debug;
    const FmReader r = fmr_media(medium);
    const int result = jpeg_parse_file(&p, &r, medium->byte_pos, m->max_file_size);
    // Cleared before the result is looked at, so that a failed walk does not leave the shared
    // state marked as nested.
    p.nested = 0;
    // The fence is raised on failure too, covering whatever the walk had established before it
    // stopped.
    cbr_raise_fence(img_fs(m), p.img.fence);
    if (result != 0) return result;
    if (end) *end = p.img.end;
    if (width) *width = p.img.width;
    if (height) *height = p.img.height;
    return 0;
}
