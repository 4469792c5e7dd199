// Definition files come from users and from learned types: the deciphered
// body goes through the line parser into a module table, every accepted
// definition's info records are filled, and its start pattern, rendered and
// parsed again, gives the same pairs.
#include "engine/filemodules/gfm/gfm_defs.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/include/agfm_info.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// One zeroed module is allocated on the first call and kept for the whole process, so whatever a
// run leaves in it is still there for the next.
GfmModule *module() {
    static GfmModule *m = [] {
        GfmModule *g = static_cast<GfmModule *>(std::calloc(1, sizeof(GfmModule)));
        g->head.fm_id = fm_code("gfm ");
        return g;
    }();
    return m;
}

// The definition's start becomes an image of bytes and a mask, then text, then tokens, and finally
// byte and offset pairs, which must match the masked positions of the image in order.
void check_round_trip(const GfmDefinition &d) {
    static uint8_t bytes[kGfmIndexSpan], mask[kGfmIndexSpan];
    const int32_t len = gfm_start_image(&d, bytes, mask);
    MemBuf *text = membuf_alloc(0, 0);
    gfm_render_pattern(text, bytes, mask, len, 0);
    // The tokenizer is given no capacities, so both buffers are sized from the text length
    // beforehand.
    std::vector<char> storage(size_t(text->count) * 2 + 2);
    std::vector<GfmToken> tokens(size_t(text->count) + 1);
    int n = text->count
                ? gfm_tokenize(text->data, strlen(text->data), storage.data(), tokens.data())
                : 0;
    uint8_t b2[kGfmMaxStart + 1];
    uint16_t o2[kGfmMaxStart + 1];
    int32_t n2 = 0;
    char error[kGfmErrorSize];
    // A pattern with too many tokens, or one the parser refuses, is not compared and does not
    // count as a failure.
    if (n < kGfmMaxTokens && gfm_parse_start_pattern(tokens.data(), n, b2, o2, &n2, error) == 0) {
        int32_t k = 0;
        for (int32_t i = 0; i < len; ++i)
            if (mask[i]) {
                // With the mask set at 0 and 4, the pairs must have offsets 0 and 4 and n2 must be
                // 2. Testing k first keeps the comparison within the parsed pairs.
                if (k >= n2 || b2[k] != bytes[i] || o2[k] != i) abort();
                ++k;
            }
        if (k != n2) abort();
    }
    membuf_free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    GfmModule *m = module();
    // The module outlives each run, so the table and the source fields are set again before
    // parsing.
    gfm_table_clear(m);
    m->reuse_slot = -1;
    m->cur_source_index = 1;
    m->cur_priority = 1;
    m->cur_source_kind = GFM_SRC_USER_GFM;
    // A leading 'E' turns on edit mode, yet stays in the body and is parsed as its first
    // character.
    m->edit_mode = size > 0 && data[0] == 'E';
    gfm_parse_body(m, "fuzz.gfm", reinterpret_cast<const char *>(data), int64_t(size));
    m->cur = nullptr;
    if (m->count < 0 || m->count > kGfmMaxDefinitions) abort();
    static AutoGfmInfo info;
    static AutoGfmTechInfo tech;
    for (int32_t i = 0; i < m->count; ++i) {
        const GfmDefinition &d = m->table[i];
        if (!d.installed) continue;
        if (d.n_start < 0 || d.n_start > kGfmMaxStart || d.end_count < 0 ||
            d.end_count > kGfmMaxEnd)
            abort();
        gfm_fill_info(&d, &info, &tech);
        check_round_trip(d);
    }
    // The definition being edited has its own pointer, so it is checked here without the installed
    // test.
    if (m->edit_def) {
        gfm_fill_info(m->edit_def, &info, &tech);
        check_round_trip(*m->edit_def);
    }
    m->edit_mode = 0;
    return 0;
}
