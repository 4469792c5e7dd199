// The StuffIt module ("sit "): classic StuffIt, StuffIt 5 and StuffIt X
// archives, their ends from the header's length (X: the next start).
#include "engine/filemodules/archives/archive_module.h"
#include "engine/filemodules/archives/archive_walks.h"

#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/membuf/membuf.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint32_t kFmId = fm_code("sit ");
constexpr int32_t kHeadRead = 128;

// The shared record comes first so that self() can turn a FilModule pointer into this type, and
// sit_register asks for sizeof(SitModule) bytes to make room for the rest. The two counters are
// kept apart here because start_test points head.starts at whichever one fits the archive it has
// just met.
struct SitModule {
    FilModule head;
    uint32_t archive_length;
    uint32_t *sit_starts;
    uint32_t *sitx_starts;
    FmFolder *folder;
};

SitModule *self(FilModule *m) {
    return reinterpret_cast<SitModule *>(m);
}

void settings(FilModule *m) {
    SitModule *s = self(m);
    const FmModuleSettings node = {"Archives/SIT/S.sit", "Built-in Stuffit module", "SIT starts",
                                   "%lu", 10485760, 0, FM_CAT_ARCHIVES, "SIT"};
    fm_module_read_settings(m, &node);
    // Kept as a private copy because start_test later redirects m->starts; without it the plain
    // SIT counter would be out of reach after a StuffIt X hit.
    s->sit_starts = m->starts;
    ArcKind x;
    const ArcKindSettings xs = {"Archives/SIT/S.sit", nullptr, "SITX starts", "%lu", 10485760};
    arc_read_kind(m, &xs, &x);
    s->sitx_starts = x.starts;
    s->folder = m->folder;
}

void zero_counters(FilModule *m) {
    SitModule *s = self(m);
    if (s->sit_starts) *s->sit_starts = 0;
    if (s->sitx_starts) *s->sitx_starts = 0;
}

void reset(FilModule *m) {
    settings(m);
    zero_counters(m);
}

// Marks the bytes allowed at one offset from a start, merged from the spellings SIT! and Stuf.
// Each position is judged alone, so a mix such as StT! passes as well and sit_signature has to
// settle it. A position outside 0 to 3 leaves flags untouched.
void start_bytes(int position, uint8_t *flags) {
    static const char *const kAllowed[4] = {"S", "It", "Tu", "!f"};
    if (position < 0 || position > 3) return;
    for (int v = 0; v < 256; ++v) flags[v] = 0;
    for (const char *c = kAllowed[position]; *c; ++c) flags[uint8_t(*c)] = 1;
}

uint32_t *counter_of(SitModule *s, int32_t kind) {
    return kind == kSitX ? s->sitx_starts : s->sit_starts;
}

int start_test(FilModule *m) {
    if (!m->enabled) return 0;
    int32_t length = 0;
    const uint8_t *block = cbr_block_view(img_fs(m), &length);
    if (!block) return 0;
    int32_t kind = 0;
    uint32_t archive_length = 0;
    const uint32_t score = sit_signature(block, length, &kind, &archive_length);
    // The low 16 bits of the score decide: the refusal 0x300000 has them at zero, while 0x300030
    // leaves 0x30.
    if (!(score & 0xFFFF)) return 0;
    m->subtype = kind;
    m->starts = counter_of(self(m), kind);
    return cbr_accept_start(m, score);
}

int parse(FilModule *m) {
    SitModule *s = self(m);
    SpanRecord *span = arc_parse_span(m);
    if (!span) return -1;
    const FmReader r = img_reader(m);
    const int64_t start = span->start;
    const uint8_t *b = nullptr;
    const int32_t got = fmr_get_some(&r, start, kHeadRead, &b);
    if (got < 0) return got;
    int32_t kind = 0;
    uint32_t archive_length = 0;
    // The count really read goes in, so a start with fewer than 91 bytes behind it is refused
    // here.
    if (!(sit_signature(b, got, &kind, &archive_length) & 0xFFFF)) return kArcRefused;
    s->archive_length = archive_length;
    const int64_t fence = start + got;
    cbr_raise_fence(img_fs(m), fence);
    if (fence > m->fence) m->fence = fence;
    int64_t end = 0;
    if (kind == kSitX) {
        // The StuffIt X signature yields no length, so the file runs up to the limit unless
        // another start lies inside it: with start 4096 and the next start at 20480, end becomes
        // 20480.
        end = fmr_limit(&r, start, m->max_file_size);
        int64_t next = -1, next_end = -1;
        if (arc_next_start(m, nullptr, start, end, &next, &next_end) && next > start && next < end)
            end = next;
    } else {
        // The 32-bit length is widened before the addition. Start 4096 and length 20000 give end
        // 24096; on a medium of 20480 bytes that is cut to 20480 and the span is marked as
        // damaged.
        end = start + int64_t(archive_length);
        // A length past the medium cannot be extracted whole.
        if (end > r.size) {
            end = r.size;
            span->flags |= SPAN_DAMAGED;
        }
        // A header length of zero ends up here, since end then equals start.
        if (end <= start) return kArcRefused;
    }
    span->end = end;
    span->subtype = uint16_t(kind);
    cbr_write_span(img_fs(m));
    // Counted only after the span is written, so refused candidates do not raise the number.
    fm_count_start(counter_of(s, kind));
    return 0;
}

int make_name(FilModule *m, SpanRecord *span) {
    SitModule *s = self(m);
    char generated[96];
    std::snprintf(generated, sizeof generated, "S-%s.%s", fm_file_number(s->folder, span),
                  span->subtype == kSitX ? "sitx" : "sit");
    return arc_add_file(m, s->folder, span, generated);
}

void count(FilModule *m, MemBuf *list, void *arg) {
    SitModule *s = self(m);
    // With flag 1 (reliable lengths) StuffIt X is left out.
    const intptr_t flag = reinterpret_cast<intptr_t>(arg);
    uint32_t sum = s->sit_starts ? *s->sit_starts : 0;
    if (flag == 0 && s->sitx_starts) sum += *s->sitx_starts;
    if (sum == 0 || !list) return;
    const FmCountElem e = {m, 0, sum};
    membuf_append(list, &e, 1);
}

void name_globs(const FmCountElem *, MemBuf *patterns) {
    for (const char *g : {"*.sit", "*.SIT", "*.sitx", "*.SITX"}) arc_add_glob(patterns, g);
}

// Drops the kind and length that sit_signature reports, which gives the plain yes or no that
// arc_classify_sectors takes as its callback.
int head_test(const uint8_t *h, int64_t length) {
    int32_t kind = 0;
    uint32_t n = 0;
    return (sit_signature(h, length, &kind, &n) & 0xFFFF) != 0;
}

void classify_head(FilModule *m, const uint8_t *head, MemBuf *list) {
    // The caller has to supply at least 512 readable bytes, as that length is promised to the
    // signature test.
    if (head_test(head, 512)) arc_add_category(list, "Archives/SIT", !m->enabled);
}

void classify_sectors(FilModule *m, Media *reader, MemBuf *list, void *) {
    arc_classify_sectors(reader, list, "Archives/SIT", !m->enabled, head_test);
}

}  // namespace

void sit_register(int phase, uint32_t fm_id) {
    if (phase != 0 || fm_id != kFmId) return;
    FilModule *m = fm_register(kFmId, sizeof(SitModule));
    if (!m) return;
    m->make_name = make_name;
    m->start_test = start_test;
    m->parse = parse;
    m->parse_begin = zero_counters;
    m->reset = reset;
    m->start_bytes = start_bytes;
    m->count = count;
    m->name_globs = name_globs;
    m->classify_head = classify_head;
    m->classify_sectors = classify_sectors;
    m->reread_prefs = settings;
    for (int k = 0; k <= 3; ++k) fm_module_type_path(m, "Archives/SIT/S.sit", uint16_t(k));
    settings(m);
}
