// The MPEG module ("mpeg"): program streams, video elementary streams and
// transport streams tested at every block, followed to where their
// structure breaks. Every reached span is written, whole or damaged.
#include "engine/filemodules/builtin/audio_module.h"
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/stream_video_module.h"
#include "engine/filemodules/builtin/stream_video_parse.h"

#include "engine/control/scan/scan_context.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/containers/msgring.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"

#include <cstdio>
#include <initializer_list>

namespace {

constexpr uint32_t kMpegId = fm_code("mpeg");
constexpr int32_t kWidthAt = 40, kHeightAt = 44;
constexpr uint32_t kCutScore = 24;
constexpr int64_t kMinFileSize = 131072;

const FmModuleSettings kSettings = {
    "Movies/MPEG/M.mpg", "Built-in MPEG module",
    "MPEG starts",       "%lu",
    1073741824,          256,
    FM_CAT_MOVIES,       "MPEG",
};
const char *const kGlobs[] = {"*.mpg", "*.MPG", nullptr};

struct MpegModule {
    FilModule head;
    MpegState state;
};

MemBuf *g_skip_list = nullptr;  // the transport streams' type entry, made once

MpegState &state_of(FilModule *m) {
    return reinterpret_cast<MpegModule *>(m)->state;
}

void settings(FilModule *m) {
    FmInfoNode *node = img_settings(m, &kSettings);
    audio_own_max_file_size(m, node, kSettings.max_file_size);
    m->min_file_size =
        node
            ? int32_t(fm_property_define_int(node, fm_desc(FmProp::min_file_size), kMinFileSize, 0))
            : int32_t(kMinFileSize);
}

void reset(FilModule *m) {
    settings(m);
    img_zero_starts(m);
}

int start_test(FilModule *m) {
    if (!m || !m->enabled) return 0;
    int32_t length = 0;
    const uint8_t *block = cbr_block_view(img_fs(m), &length);
    if (!block) return 0;
    MpegState s = {};
    const uint32_t score = mpeg_signature(block, length, &s);
    if ((score & 0xFFFF) == 0) return 0;
    m->subtype = s.subtype;
    return cbr_accept_start(m, score);
}

void log_step(const char *step, int64_t pos) {
    msgring_printf("MPEG: %s @ %llx", step, (unsigned long long)pos);
}

int parse(FilModule *m) {
    SpanRecord *span = img_parse_span(m);
    if (!span) return -1;
    MpegState &s = state_of(m);
    s = MpegState{};
    const FmReader r = img_reader(m);
    log_step("mpeg_start_span", span->start);
    log_step("mpeg_parse0", span->start);
    const uint8_t *block = nullptr;
    const int32_t got = fmr_get_some(&r, span->start, fmr_piece(&r, span->start), &block);
    MpegWalk w = {span->start, 0};
    int rc = kVideoNotFound;
    if (got > 0 && (mpeg_signature(block, got, &s) & 0xFFFF) != 0) {
        const int64_t limit = fmr_limit(&r, span->start, m->max_file_size);
        int64_t next = limit;
        if (s.subtype == MPEG_PS2) {
            int64_t last = -1;
            const SpanRecord *cut =
                cbr_next_span(img_fs(m), g_skip_list, span->start, limit, kCutScore, &last, 0);
            if (cut) next = cut->start;
        }
        rc = mpeg_walk(&r, span->start, limit, next, m->min_file_size, &s, &w);
    }
    log_step("mpeg_end_span", w.pos);
    span->end = w.pos;
    if (rc == 0) {
        span->flags |= SPAN_END_FOUND;
        const int64_t fence = s.subtype == MPEG_PS2 ? span->start : w.pos;
        if (fence > m->fence) m->fence = fence;
    } else {
        span->flags |= SPAN_DAMAGED;
    }
    img_put_u32(span, kWidthAt, s.width);
    img_put_u32(span, kHeightAt, s.height);
    span->subtype = uint16_t(s.subtype);
    // A walk that covered no byte leaves nothing to keep.
    if (span->end > span->start) img_write_span(m);
    s = MpegState{};
    return rc;
}

int make_name(FilModule *m, SpanRecord *span) {
    char name[64];
    if (span->subtype == MPEG_TS)
        std::snprintf(name, sizeof name, "M%s.m2t", fm_file_number(m->folder, span));
    else
        std::snprintf(name, sizeof name, "M%ux%u-%s.mpg", img_get_u32(span, kWidthAt),
                      img_get_u32(span, kHeightAt), fm_file_number(m->folder, span));
    return img_add_file(m, span, name, 0);
}

void count(FilModule *m, MemBuf *list, void *arg) {
    // Starts alone; none of them has a reliable length.
    if (arg == nullptr) fm_count_starts(m, list, arg);
}

void name_globs(const FmCountElem *, MemBuf *patterns) {
    img_add_globs(patterns, kGlobs);
}

uint32_t head_score(const uint8_t *head, int64_t length) {
    MpegState s = {};
    return mpeg_signature(head, length, &s);
}

void classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    if (head_score(head, 1024) & 0xFFFF) img_add_category(m, list, "Movies/MPEG");
}

void classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    img_classify_sectors(m, reader, list, "Movies/MPEG", head_score);
}

}  // namespace

void mpeg_register(int phase, uint32_t fm_id) {
    if (phase != 0 || fm_id != kMpegId) return;
    FilModule *m = fm_register(kMpegId, sizeof(MpegModule));
    if (!m) return;
    FmTypeEntry *ts = fm_module_type_path(m, loc_str("Movies/MPEG/M.m2t"), MPEG_TS);
    for (const uint16_t subtype : {1, 2, 3, 5})
        fm_module_type_path(m, loc_str("Movies/MPEG/M.mpg"), subtype);
    if (!g_skip_list && ts && (g_skip_list = membuf_new()) != nullptr) {
        g_skip_list->element_size = int32_t(sizeof(FmTypeEntry *));
        membuf_append(g_skip_list, &ts, 1);
    }
    m->make_name = make_name;
    m->start_test = start_test;
    m->start_bytes = mpeg_start_bytes;
    m->parse = parse;
    m->parse_begin = img_zero_starts;
    m->reset = reset;
    m->count = count;
    m->name_globs = name_globs;
    m->classify_head = classify_head;
    m->classify_sectors = classify_sectors;
    m->reread_prefs = settings;
    settings(m);
}
