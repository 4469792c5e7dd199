// The WAV module ("wav "): RIFF WAVE heads at block starts, measured by the
// chunk chain to the header's size; Pro Tools files and region names named.
#include "engine/filemodules/builtin/audio_module.h"
#include "engine/filemodules/builtin/audio_parse.h"
#include "engine/filemodules/builtin/image_module.h"

#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/loc/loc.h"

namespace {

constexpr uint32_t kWavId = fm_code("wav ");
// parse hands this to audio_store_name and make_name hands it to audio_add_named_file, so both
// must use the same value.
constexpr int32_t kNameAt = 40;
constexpr int32_t kNameSize = 64;

const FmModuleSettings kSettings = {
    "Audio/WAV/File.wav",
    "Built-in WAV module",
    "WAV starts",
    "%lu",
    524288000,
    0,
    FM_CAT_AUDIO,
    "WAV",
};
const char *const kGlobs[] = {"*.wav", "*.WAV", nullptr};

// head must stay the first member, because parse casts the FilModule pointer it is given back to
// WavModule. wav_register asks for sizeof(WavModule) bytes so that walk has room behind it.
struct WavModule {
    FilModule head;
    WavWalk walk;
};

void settings(FilModule *m) {
    audio_own_max_file_size(m, img_settings(m, &kSettings), kSettings.max_file_size);
}

void reset(FilModule *m) {
    settings(m);
    img_zero_starts(m);
}

// The callback gets no module, so it looks up its own for the current size limit. Without a
// registered module it passes 0, which wav_head_score takes as no limit.
uint32_t head_score(const uint8_t *head, int64_t length) {
    FilModule *m = fm_find(kWavId);
    return wav_head_score(head, length, m ? m->max_file_size : 0);
}

int start_test(FilModule *m) {
    return img_start_test(m, head_score);
}

// Only a walk result of 0 changes the span: a start of 4096 and a header size of 1000 give an end
// of 4096 + 1008 = 5104. Other results are passed on unchanged, and -1 can also mean there was no
// span.
int parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    WavWalk &w = reinterpret_cast<WavModule *>(m)->walk;
    const FmReader r = img_reader(m);
    const int result = wav_walk(&r, span->start, m->max_file_size, &w);
    if (result == 0) {
        span->end = w.end;
        span->flags |= SPAN_END_FOUND;
        span->subtype = w.subtype;
        span->type_code = fm_code("WAVE");
        span->creator_code = w.subtype == WAV_PRO_TOOLS ? fm_code("PTul") : fm_code("hook");
        if (w.has_name) audio_store_name(m, span, kNameAt, w.name);
        if (w.end > m->fence) m->fence = w.end;
        // Written last, once the end, flags, codes and name are in place.
        img_write_span(m);
    }
    w = WavWalk{};
    return result;
}

int make_name(FilModule *m, SpanRecord *span) {
    return audio_add_named_file(m, span, kNameAt, kNameSize,
                                span->subtype == WAV_PRO_TOOLS ? "ProTools%s.wav" : "Wave%s.wav");
}

void name_globs(const FmCountElem *, MemBuf *patterns) {
    img_add_globs(patterns, kGlobs);
}

void classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    // Only the low 16 bits of the score decide whether the head counts as a WAV.
    if (wav_head_score(head, 1024, m->max_file_size) & 0xFFFF)
        img_add_category(m, list, "Audio/WAV");
}

void classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    img_classify_sectors(m, reader, list, "Audio/WAV", head_score);
}

}  // namespace

void wav_register(int phase, uint32_t fm_id) {
    if (phase != 0 || fm_id != kWavId) return;
    FilModule *m = fm_register(kWavId, sizeof(WavModule));
    if (!m) return;
    // Both subtypes share one type path; they differ in creator code and in the name make_name
    // builds.
    fm_module_type_path(m, loc_str("Audio/WAV"), WAV_PLAIN);
    fm_module_type_path(m, loc_str("Audio/WAV"), WAV_PRO_TOOLS);
    m->make_name = make_name;
    m->start_test = start_test;
    m->parse = parse;
    m->parse_begin = img_zero_starts;
    m->reset = reset;
    m->start_bytes = wav_start_bytes;
    m->count = fm_count_starts;
    m->name_globs = name_globs;
    m->classify_head = classify_head;
    m->classify_sectors = classify_sectors;
    m->reread_prefs = settings;
    // Also run at registration, so the size limit is set before a head is scored.
    settings(m);
}
