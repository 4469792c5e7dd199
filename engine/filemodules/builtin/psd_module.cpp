// The PSD module ("psd "): Photoshop documents (PSD and PSB) measured by
// their sections; deflated image data end at the next found start.
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/image_parse.h"

#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"

#include <cstdio>

namespace {

constexpr uint32_t kPsdId = fm_code("psd ");
constexpr uint32_t kTypeCode = fm_code("8BPS");
constexpr uint32_t kCreatorCode = fm_code("8BIM");

const FmModuleSettings kSettings = {
    "Images/PSD/PSD.PSD", "Built-in PSD module",
    "psd_starts",         "%u",
    4294967296,           0,
    FM_CAT_IMAGES,        "PSD",
};

void settings(FilModule *m) {
    img_settings(m, &kSettings);
}

int start_test(FilModule *m) {
    return img_start_test(m, psd_head_score);
}

int parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    const FmReader r = img_reader(m);
    ImgWalk w;
    if (psd_walk(&r, span->start, m->max_file_size, &w) != 0) return 1;
    int64_t end = w.end;
    if (w.end_at_next_start) {
        const int64_t next = img_next_start(m, span->start, w.end);
        if (next > span->start && next < w.end) end = next;
    }
    span->end = end;
    span->type_code = kTypeCode;
    span->creator_code = kCreatorCode;
    if (end > m->fence) m->fence = end;
    img_write_span(m);
    return 0;
}

int make_name(FilModule *m, SpanRecord *span) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%s.%s", "P", fm_file_number(m->folder, span), "psd");
    return img_add_file(m, span, name, 0);
}

void name_globs(const FmCountElem *, MemBuf *patterns) {
    static const char *const globs[] = {"*.psd", "*.PSD", nullptr};
    img_add_globs(patterns, globs);
}

void classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    if (psd_head_score(head, 1024)) img_add_category(m, list, "Images/PSD");
}

void classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    img_classify_sectors(m, reader, list, "Images/PSD", psd_head_score);
}

}  // namespace

void psd_register(int phase, uint32_t fm_id) {
    if (phase != 0 || fm_id != kPsdId) return;
    FilModule *m = img_register(kPsdId, sizeof(FilModule), &kSettings);
    if (!m) return;
    m->make_name = make_name;
    m->start_test = start_test;
    m->parse = parse;
    m->start_bytes = psd_start_bytes;
    m->name_globs = name_globs;
    m->classify_head = classify_head;
    m->classify_sectors = classify_sectors;
    m->reread_prefs = settings;
    settings(m);
}
