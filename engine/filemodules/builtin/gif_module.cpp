// The GIF module ("gif "): GIF87a and GIF89a heads, measured by their block
// walk to the trailer.
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/image_parse.h"

#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"

#include <cstdio>

namespace {

constexpr uint32_t kGifId = fm_code("gif ");
constexpr int32_t kWidthAt = 40, kHeightAt = 44;

const FmModuleSettings kSettings = {
    "Images/GIF/G.gif", "Built-in GIF module",
    "GIF starts",       "%lu",
    10485760,           256,
    FM_CAT_IMAGES,      "GIF",
};

void settings(FilModule *m) {
    img_settings(m, &kSettings);
}

int start_test(FilModule *m) {
    return img_start_test(m, gif_head_score);
}

void reset(FilModule *m) {
    settings(m);
    img_zero_starts(m);
}

int parse(FilModule *m) {
    return img_parse_sized(m, gif_walk);
}

int make_name(FilModule *m, SpanRecord *span) {
    char name[64];
    std::snprintf(name, sizeof name, "G%ux%u-%s.gif", img_get_u32(span, kWidthAt),
                  img_get_u32(span, kHeightAt), fm_file_number(m->folder, span));
    return img_add_file(m, span, name, 0);
}

void name_globs(const FmCountElem *, MemBuf *patterns) {
    static const char *const globs[] = {"*.gif", "*.GIF", nullptr};
    img_add_globs(patterns, globs);
}

void classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    if (gif_head_score(head, 1024)) img_add_category(m, list, "Images/GIF");
}

void classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    img_classify_sectors(m, reader, list, "Images/GIF", gif_head_score);
}

}  // namespace

void gif_register(int phase, uint32_t fm_id) {
    if (phase != 0 || fm_id != kGifId) return;
    FilModule *m = img_register(kGifId, sizeof(FilModule), &kSettings);
    if (!m) return;
    m->make_name = make_name;
    m->start_test = start_test;
    m->parse_begin = img_zero_starts;
    m->parse = parse;
    m->reset = reset;
    m->start_bytes = gif_start_bytes;
    m->count = fm_count_starts;
    m->name_globs = name_globs;
    m->classify_head = classify_head;
    m->classify_sectors = classify_sectors;
    m->reread_prefs = settings;
    settings(m);
}
