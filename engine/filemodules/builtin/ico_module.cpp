// The ICO module ("ico "): icon directories at block starts; an icon ends
// after the image that lies last.
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/image_parse.h"

#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"

#include <cstdio>

namespace {

constexpr uint32_t kIcoId = fm_code("ico ");

const FmModuleSettings kSettings = {
    "Images/ICO/I.ico", "Built-in ICO module", "ico_starts", "%u", 1048576, 0, FM_CAT_IMAGES, "ico",
};

void settings(FilModule *m) {
    img_settings(m, &kSettings);
}

int start_test(FilModule *m) {
    return img_start_test(m, ico_head_score);
}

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

int make_name(FilModule *m, SpanRecord *span) {
    char name[64];
    std::snprintf(name, sizeof name, "M%s.%s", fm_file_number(m->folder, span), "ico");
    return img_add_file(m, span, name, 0);
}

void name_globs(const FmCountElem *, MemBuf *patterns) {
    static const char *const globs[] = {"*.ico", "*.ICO", nullptr};
    img_add_globs(patterns, globs);
}

void classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    if (ico_head_score(head, 1024)) img_add_category(m, list, "Images/ICO");
}

void classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    img_classify_sectors(m, reader, list, "Images/ICO", ico_head_score);
}

}  // namespace

void ico_register(int phase, uint32_t fm_id) {
    if (phase != 0 || fm_id != kIcoId) return;
    FilModule *m = img_register(kIcoId, sizeof(FilModule), &kSettings);
    if (!m) return;
    m->make_name = make_name;
    m->start_test = start_test;
    m->parse = parse;
    m->start_bytes = ico_start_bytes;
    m->count = fm_count_starts;
    m->name_globs = name_globs;
    m->classify_head = classify_head;
    m->classify_sectors = classify_sectors;
    m->reread_prefs = settings;
    settings(m);
}
