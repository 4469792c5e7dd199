// The Ogg module ("OggS"): beginning-of-stream pages at block starts,
// followed page by page to the end of stream, named by the Vorbis title.
#include "engine/filemodules/builtin/audio_module.h"
#include "engine/filemodules/builtin/audio_parse.h"
#include "engine/filemodules/builtin/image_module.h"

#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/loc/loc.h"

namespace {

constexpr uint32_t kOggId = fm_code("OggS");
constexpr int32_t kNameAt = 40;

const FmModuleSettings kSettings = {
    "Audio/Ogg/File.ogg",
    "Built-in Ogg module",
    "Ogg starts",
    "%lu",
    104857600,
    0,
    FM_CAT_AUDIO,
    "Ogg",
};

struct OggModule {
    FilModule head;
    OggWalk walk;
};

void settings(FilModule *m) {
    audio_own_max_file_size(m, img_settings(m, &kSettings), kSettings.max_file_size);
}

int start_test(FilModule *m) {
    return img_start_test(m, ogg_head_score);
}

int parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    if (m->max_file_size <= 0) return kAudioNotFound;
    OggWalk &w = reinterpret_cast<OggModule *>(m)->walk;
    const FmReader r = img_reader(m);
    const int64_t limit = span->start + m->max_file_size;
    int64_t bound = limit;
    const int64_t next = img_next_start(m, span->start, limit);
    if (next > span->start && next < limit) bound = next;
    const int result = ogg_walk(&r, span->start, bound, limit, &w);
    if (w.fence > m->fence) m->fence = w.fence;
    if (result == 0) {
        span->end = w.end;
        span->flags |= SPAN_END_FOUND;
        span->subtype = 0;
        if (w.has_title) audio_store_name(m, span, kNameAt, w.title);
        img_write_span(m);
    }
    w = OggWalk{};
    return result;
}

int make_name(FilModule *m, SpanRecord *span) {
    return audio_add_named_file(m, span, kNameAt, 256, "O-%s.ogg");
}

void classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    if (ogg_head_score(head, 1024) & 0xFFFF) img_add_category(m, list, "Audio/Ogg");
}

void classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    img_classify_sectors(m, reader, list, "Audio/Ogg", ogg_head_score);
}

}  // namespace

void ogg_register(int phase, uint32_t fm_id) {
    if (phase != 0 || fm_id != kOggId) return;
    FilModule *m = fm_register(kOggId, sizeof(OggModule));
    if (!m) return;
    fm_module_type_path(m, loc_str("Audio/Ogg"), 0);
    // No reset, parse_begin, count or name patterns: the counter runs on.
    m->make_name = make_name;
    m->start_test = start_test;
    m->parse = parse;
    m->start_bytes = ogg_start_bytes;
    m->classify_head = classify_head;
    m->classify_sectors = classify_sectors;
    m->reread_prefs = settings;
    settings(m);
}
