// The generic RIFF module ("riff"): RIFF and RIFX files and After Effects
// projects measured by their chunk chain. AVI and WAV heads are left to
// their own modules.
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/video_module.h"
#include "engine/filemodules/builtin/video_parse.h"

#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/media/media/media.h"

#include <cctype>
#include <cstdio>

namespace {

constexpr uint32_t kRiffId = fm_code("riff");
constexpr int64_t k10GiB = 10737418240;

const VidGroupDesc kGroups[4] = {
    {"Misc/RIFF/R.riff", "Built-in RIFF module", k10GiB, FM_DEF_INHERIT, 1, 1, "RIFF_starts",
     nullptr, FM_CAT_MISC, "RIFF"},
    {"Movies/AVI/M.avi", "Built-in AVI module", k10GiB, FM_DEF_INHERIT, 1, 1, "AVI_starts", nullptr,
     FM_CAT_MOVIES, "AVI"},
    {"Movies/After Effects/M.aep", "Built-in AEP module", k10GiB, FM_DEF_INHERIT, 1, 1,
     "AEP_starts", nullptr, FM_CAT_MOVIES, "AEP"},
    {"Audio/WAV/File.wav", "Built-in WAV module", k10GiB, FM_DEF_INHERIT, 1, 1, "WAV_starts",
     nullptr, FM_CAT_AUDIO, "WAV"},
};
const char *const kExtensions[4] = {"riff", "avi", "aep", "wav"};
const char *const kClassPaths[4] = {"Misc/RIFF", "Movies/AVI", "Movies/After Effects", "Audio/WAV"};

struct RiffModule {
    FilModule head;
    VidGroup groups[4];
    int64_t max_of[4];
};

RiffModule *rm(FilModule *m) {
    return reinterpret_cast<RiffModule *>(m);
}

void settings(FilModule *m) {
    RiffModule *r = rm(m);
    int32_t any = 0;
    for (int i = 0; i < 4; ++i) {
        vid_group(&r->groups[i], &kGroups[i]);
        r->max_of[i] = r->groups[i].max_file_size;
        any |= r->groups[i].enabled;
    }
    m->enabled = any;
    m->max_file_size = r->max_of[0];
    m->folder = r->groups[0].folder;
    m->starts = r->groups[0].starts;
}

void zero_counters(FilModule *m) {
    for (VidGroup &g : rm(m)->groups)
        if (g.starts) *g.starts = 0;
}

void reset(FilModule *m) {
    settings(m);
    zero_counters(m);
}

int start_test(FilModule *m) {
    RiffModule *r = rm(m);
    if (!m->enabled) return 0;
    int32_t length = 0;
    const uint8_t *block = cbr_block_view(img_fs(m), &length);
    if (!block) return 0;
    const RiffHead h = riff_head(block, length, r->max_of);
    if ((h.score & 0xFFFF) == 0 || !r->groups[h.subtype].enabled) return 0;
    m->subtype = h.subtype;
    m->starts = r->groups[h.subtype].starts;
    return cbr_accept_start(m, h.score);
}

int parse(FilModule *m) {
    RiffModule *r = rm(m);
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    const FmReader reader = img_reader(m);
    ChunkWalk w;
    const int result = riff_walk(&reader, span->start, r->max_of, &w);
    if (result == 0) {
        span->end = w.end;
        span->subtype = w.subtype;
        span->flags |= SPAN_END_FOUND;
        if (w.fence > m->fence) m->fence = w.fence;
        cbr_write_span(img_fs(m));
        fm_count_start(r->groups[w.subtype].starts);
    }
    return result;
}

int make_name(FilModule *m, SpanRecord *span) {
    RiffModule *r = rm(m);
    const uint16_t s = span->subtype < 4 ? span->subtype : uint16_t(RIFF_PLAIN);
    FmFolder *folder = r->groups[s].folder;
    if (!folder) return -1;
    char name[64];
    std::snprintf(name, sizeof name, "M%s.%s", fm_file_number(folder, span), kExtensions[s]);
    return vid_add_file(folder, span, name);
}

void count(FilModule *m, MemBuf *list, void *) {
    if (!list) return;
    RiffModule *r = rm(m);
    for (uint32_t s = 0; s < 4; ++s) {
        const uint32_t *c = r->groups[s].starts;
        if (!c || *c == 0) continue;
        const FmCountElem elem = {m, s, *c};
        membuf_append(list, &elem, 1);
    }
}

void name_globs(const FmCountElem *elem, MemBuf *patterns) {
    const uint32_t s = elem && elem->zero < 4 ? elem->zero : 0;
    char upper[16], lower[16];
    std::snprintf(lower, sizeof lower, "*.%s", kExtensions[s]);
    std::snprintf(upper, sizeof upper, "%s", lower);
    for (char *c = upper; *c; ++c) *c = char(std::toupper(uint8_t(*c)));
    const char *const globs[] = {upper, lower, nullptr};
    img_add_globs(patterns, globs);
}

void add_category(FilModule *m, const uint8_t *head, int64_t length, MemBuf *list) {
    RiffModule *r = rm(m);
    const RiffHead h = riff_head(head, length, r->max_of);
    if ((h.score & 0xFFFF) == 0 || !list) return;
    FmCatRecord rec = {};
    std::snprintf(rec.path, sizeof rec.path, "%s", loc_str(kClassPaths[h.subtype]));
    rec.flags = r->groups[h.subtype].enabled ? 0u : uint32_t(FM_CAT_MODULE_DISABLED);
    membuf_append(list, &rec, 1);
}

void classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    add_category(m, head, 16, list);
}

void classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    if (!reader || !reader->data) return;
    const int64_t length = reader->max_read_got;
    for (int64_t off = 0; off + 512 < length; off += 512) {
        const RiffHead h = riff_head(reader->data + off, length - off, rm(m)->max_of);
        if (h.score & 0xFFFF) {
            add_category(m, reader->data + off, length - off, list);
            return;
        }
    }
}

}  // namespace

void riff_register(int phase, uint32_t fm_id) {
    if (phase != 0 || fm_id != kRiffId) return;
    FilModule *m = fm_register(kRiffId, sizeof(RiffModule));
    if (!m) return;
    m->make_name = make_name;
    m->start_test = start_test;
    m->parse = parse;
    m->parse_begin = zero_counters;
    m->reset = reset;
    m->start_bytes = riff_start_bytes;
    m->count = count;
    m->name_globs = name_globs;
    m->classify_head = classify_head;
    m->classify_sectors = classify_sectors;
    m->reread_prefs = settings;
    for (uint16_t s = 0; s < 4; ++s) fm_module_type_path(m, loc_str(kGroups[s].path), s);
    settings(m);
}
