// The MTS module ("m2ts"): transport streams of 192-byte packets with an
// arrival time stamp before each, followed packet by packet; fewer than 100
// packets, or a stream that runs into the limit, are refused.
#include "engine/filemodules/builtin/audio_module.h"
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/stream_video_module.h"
#include "engine/filemodules/builtin/stream_video_parse.h"

#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/loc/loc.h"

#include <cstdio>

namespace {

constexpr uint32_t kMtsId = fm_code("m2ts");

const FmModuleSettings kSettings = {
    "Movies/MTS/M.mts", "Built-in MTS module",
    "m2ts starts",      "%u",
    68719476736,        0,
    FM_CAT_MOVIES,      "MTS",
};
const char *const kGlobs[] = {"*.mts", "*.MTS", "*.m2ts", "*.M2TS", nullptr};

void settings(FilModule *m) {
    audio_own_max_file_size(m, img_settings(m, &kSettings), kSettings.max_file_size);
}

int start_test(FilModule *m) {
    return img_start_test(m, mts_signature);
}

int parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    const FmReader r = img_reader(m);
    MtsWalk w;
    const int rc = mts_walk(&r, span->start, span->start + m->max_file_size, &w);
    if (rc != 0) return rc;
    if (w.last_good > m->fence) m->fence = w.last_good;
    span->end = w.end;
    span->subtype = 0;
    img_write_span(m);
    return 0;
}

int make_name(FilModule *m, SpanRecord *span) {
    if (!m->folder) settings(m);
    char name[64];
    std::snprintf(name, sizeof name, "M%s.%s", fm_file_number(m->folder, span), "mts");
    return img_add_file(m, span, name, 0);
}

void name_globs(const FmCountElem *, MemBuf *patterns) {
    img_add_globs(patterns, kGlobs);
}

void classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    if (mts_signature(head, 1024) & 0xFFFF) img_add_category(m, list, "Movies/MTS");
}

uint32_t sector_score(const uint8_t *head, int64_t length) {
    return mts_signature(head, length);
}

void classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    // Sectors with fewer than 584 bytes after their start are refused by
    // the signature test itself.
    img_classify_sectors(m, reader, list, "Movies/MTS", sector_score);
}

}  // namespace

void m2ts_register(int phase, uint32_t fm_id) {
    if (phase != 0 || fm_id != kMtsId) return;
    FilModule *m = fm_register(kMtsId, sizeof(FilModule));
    if (!m) return;
    fm_module_type_path(m, loc_str("Movies/MTS"), 0);
    // No parse_begin, reset or count: the counter counts starts and files.
    m->make_name = make_name;
    m->start_test = start_test;
    m->parse = parse;
    m->start_bytes = mts_start_bytes;
    m->name_globs = name_globs;
    m->classify_head = classify_head;
    m->classify_sectors = classify_sectors;
    m->reread_prefs = settings;
    settings(m);
}
