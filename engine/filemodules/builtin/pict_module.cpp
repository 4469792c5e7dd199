// The PICT module ("pict"): version-2 picture headers after a 512-byte zero
// header. Pictures have no end of their own: one ends at the next found
// start or at its size limit.
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/image_parse.h"

#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"

#include <cstring>

namespace {

constexpr int32_t kKindAt = 36;  // payload: which start the block was
constexpr int64_t kHeader = 512;

struct PictModule {
    ImgModule head;
    int32_t previous_zero;     // the previous block tested began with 512 zero bytes
    int32_t previous_started;  // and started a picture whose header is in this block
};

const FmModuleSettings kSettings = {
    "Images/PICT/PICT.pct",
    "Built-in PICT module",
    "PICT_starts",
    "%u",
    1048576,
    0,
    FM_CAT_IMAGES,
    "PICT",
};

const char *const kGlobs[] = {"*.pct", "*.PCT", nullptr};

int start_test(FilModule *m) {
    if (!m->enabled) return 0;
    auto *p = reinterpret_cast<PictModule *>(m);
    int32_t length = 0;
    const uint8_t *block = cbr_block_view(img_fs(m), &length);
    if (!block) return 0;
    int32_t kind = pict_start_kind(block, length, p->previous_zero);
    // A block that began with the zero header and the picture header has
    // started the picture already.
    if (kind == kPictHeaderBefore && (p->previous_started || m->cand_start < kHeader))
        kind = kPictNone;
    p->previous_zero = pict_zero_head(block, length);
    p->previous_started = kind == kPictHeaderInside;
    // After a zero header the next block may hold the picture header at
    // its start, whatever its first bytes.
    m->ask_next = p->previous_zero;
    if (kind == kPictNone) return 0;
    SpanRecord *span = cbr_current_span(img_fs(m));
    if (!span) return 0;
    img_put_u32(span, kKindAt, uint32_t(kind));
    return cbr_accept_start(m, kPictScore);
}

int parse(FilModule *m) {
    SpanRecord *span = cbr_current_span(img_fs(m));
    if (!span) return -1;
    const int32_t kind = int32_t(img_get_u32(span, kKindAt));
    const int64_t block = m->cand_start;
    img_parse_span(m);
    if (kind == kPictHeaderBefore) span->start = block - kHeader;
    const FmReader r = img_reader(m);
    const int64_t limit = fmr_limit(&r, span->start, m->max_file_size);
    const int64_t next = m->max_file_size > 0 ? img_next_start(m, block, limit) : -1;
    const int64_t end = pict_end(&r, span->start, m->max_file_size, next);
    if (end <= span->start) return 1;
    span->end = end;
    if (end > m->fence) m->fence = end;
    img_write_span(m);
    return 0;
}

// Otherwise a start lies in a block that begins with the zero header.
void start_bytes(int position, uint8_t *flags) {
    if (position < 0 || position > 7) return;
    std::memset(flags, 0, 256);
    flags[0] = 1;
}

// A file's head holds its zero header and the picture header after it.
uint32_t head_score(const uint8_t *head, int64_t length) {
    return pict_start_kind(head, length, 0) == kPictHeaderInside ? kPictScore : 0;
}

const ImgModuleDesc kPict = {
    .fm_id = fm_code("pict"),
    .settings = &kSettings,
    .record_size = sizeof(PictModule),
    .class_path = "Images/PICT",
    .globs = kGlobs,
    .name_prefix = "P",
    .name_extension = "pct",
    .name_has_size = 0,
    .with_reset = 0,
    .with_count = 0,
    .head = head_score,
    .start_bytes = start_bytes,
    .start_test = start_test,
    .parse = parse,
};

}  // namespace

void pict_register(int phase, uint32_t fm_id) {
    img_register_module(phase, fm_id, &kPict);
}
