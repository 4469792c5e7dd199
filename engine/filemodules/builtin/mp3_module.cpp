// The MP3 module ("mp3 "): ID3v2 heads and frame headers with a valid next
// header at block starts, walked frame by frame to an ID3v1 tag; recordings
// shorter than min_duration are dropped, longer ones whose end no tag proves
// end at their last whole frame.
#include "engine/filemodules/builtin/audio_module.h"
#include "engine/filemodules/builtin/audio_parse.h"
#include "engine/filemodules/builtin/image_module.h"

#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/settings/fm_registry.h"

namespace {

constexpr uint32_t kMp3Id = fm_code("mp3 ");
constexpr int32_t kFramesAt = 40, kRateAt = 44, kSecondsAt = 48, kNameAt = 52;

const FmModuleSettings kSettings = {
    "Audio/MP3/M.mp3", "Built-in MP3 module",
    "MP3 starts",      "%lu",
    104857600,         0,
    FM_CAT_AUDIO,      "MP3",
};
const char *const kGlobs[] = {"*.mp3", "*.MP3", nullptr};

struct Mp3Module {
    FilModule head;
    Mp3Walk walk;
};

void settings(FilModule *m) {
    img_settings_with_duration(m, &kSettings, 10);
}

int start_test(FilModule *m) {
    return img_start_test(m, mp3_head_score);
}

void debug_line(const FilModule *m, const char *step, int64_t pos) {
    if (m->debug) mp3_debug_line(step, pos);
}

int parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    Mp3Walk &w = reinterpret_cast<Mp3Module *>(m)->walk;
    const FmReader r = img_reader(m);
    debug_line(m, "mp3_start_span", span->start);
    const int result = mp3_walk(&r, span->start, m->max_file_size, &w, m->debug);
    debug_line(m, "mp3_end_span", w.end);
    if (w.fence > m->fence) m->fence = w.fence;
    const int64_t seconds = mp3_duration(&w);
    if (w.frames > 0 && seconds >= m->min_duration) {
        span->end = w.end;
        if (result == 0) span->flags |= SPAN_END_FOUND;
        img_put_u32(span, kFramesAt, uint32_t(w.frames));
        img_put_u32(span, kRateAt, uint32_t(w.rate));
        img_put_u32(span, kSecondsAt, uint32_t(seconds));
        if (w.has_title) audio_store_name(m, span, kNameAt, w.title);
        img_write_span(m);
    }
    w = Mp3Walk{};
    return result;
}

int make_name(FilModule *m, SpanRecord *span) {
    return audio_add_named_file(m, span, kNameAt, 256, "M%s.mp3");
}

void name_globs(const FmCountElem *, MemBuf *patterns) {
    img_add_globs(patterns, kGlobs);
}

void classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    if (mp3_frame_valid(head) || mp3_id3v2_header(head, 10)) img_add_category(m, list, "Audio/MP3");
}

uint32_t sector_score(const uint8_t *head, int64_t length) {
    return length >= 10 && (mp3_frame_valid(head) || mp3_id3v2_header(head, length)) ? 1 : 0;
}

void classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    img_classify_sectors(m, reader, list, "Audio/MP3", sector_score);
}

}  // namespace

void mp3_register(int phase, uint32_t fm_id) {
    if (phase != 0 || fm_id != kMp3Id) return;
    FilModule *m = img_register(kMp3Id, sizeof(Mp3Module), &kSettings);
    if (!m) return;
    // No count slot: MP3 files give no name patterns to other modules.
    img_set_slots(m, {make_name, start_test, parse, mp3_start_bytes, name_globs, classify_head,
                      classify_sectors, settings});
}
