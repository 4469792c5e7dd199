// The DV module ("dv  "): DIF streams followed block by block while the DIF
// order and the time code hold; kept when they last min_duration.
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/stream_video_module.h"
#include "engine/filemodules/builtin/stream_video_parse.h"

#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/settings/fm_registry.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kDvId = fm_code("dv  ");

const FmModuleSettings kSettings = {
    "Movies/DV/M.dv", "Built-in DV module",
    "DV starts",      "%lu",
    107374182400,     0,
    FM_CAT_MOVIES,    "DV",
};
const char *const kGlobs[] = {"*.dv", "*.DV", nullptr};

// The trailing 1 is the default minimum duration, used when no property node exists or no value is
// stored in it.
void settings(FilModule *m) {
    img_settings_with_duration(m, &kSettings, 1);
}

// A start needs the full signature total of 92, a much stricter test than class_score, which takes
// a total above zero.
int start_test(FilModule *m) {
    if (!m || !m->enabled) return 0;
    int32_t length = 0;
    const uint8_t *block = cbr_block_view(img_fs(m), &length);
    if (!block || dv_signature_total(block, length) != 92) return 0;
    // The span is cleared before the start is accepted, so nothing left by an earlier candidate
    // stays in it.
    if (SpanRecord *span = cbr_current_span(img_fs(m))) std::memset(span, 0, sizeof *span);
    m->subtype = 0;
    return cbr_accept_start(m, kDvScore);
}

// A negative result from dv_walk is an error and leaves the fence alone. A positive one rejects
// the clip but still moves the fence up to where the walk stopped. Only a zero result gives the
// span its end and writes it.
int parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    const FmReader r = img_reader(m);
    DvWalk w;
    const int rc =
        dv_walk(&r, span->start, fmr_limit(&r, span->start, m->max_file_size), m->min_duration, &w);
    if (rc < 0) return rc;
    // The fence is only ever raised here; a walk that ends below it must not pull it back.
    if (w.end > m->fence) m->fence = w.end;
    if (rc != 0) return rc;
    span->end = w.end;
    span->subtype = 0;
    img_write_span(m);
    return 0;
}

int make_name(FilModule *m, SpanRecord *span) {
    char name[64];
    std::snprintf(name, sizeof name, "M%s.%s", fm_file_number(m->folder, span), "dv");
    return img_add_file(m, span, name, 0);
}

void name_globs(const FmCountElem *, MemBuf *patterns) {
    img_add_globs(patterns, kGlobs);
}

uint32_t class_score(const uint8_t *head, int64_t length) {
    return dv_signature_total(head, length) > 0 ? 1 : 0;
}

void classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    // The length is fixed at 1024, so the caller must pass a head with at least that many readable
    // bytes.
    if (class_score(head, 1024)) img_add_category(m, list, "Movies/DV");
}

void classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    img_classify_sectors(m, reader, list, "Movies/DV", class_score);
}

}  // namespace

// The record is a bare FilModule without a descriptor pointer, so the table functions of the image
// modules must not be put in its slots. The count slot is set here because img_set_slots leaves it
// alone.
void dv_register(int phase, uint32_t fm_id) {
    if (phase != 0 || fm_id != kDvId) return;
    FilModule *m = img_register(kDvId, sizeof(FilModule), &kSettings);
    if (!m) return;
    m->count = fm_count_starts;
    img_set_slots(m, {make_name, start_test, parse, dv_start_bytes, name_globs, classify_head,
                      classify_sectors, settings});
}
