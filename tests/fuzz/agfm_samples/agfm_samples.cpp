// Learned types read their samples' bytes and the application's lists: the
// sample list is checked, then 0 to 4 samples cut from the input are
// analysed from memory (head, tail, self-search, variants, end search), the
// patterns rendered, the start pattern read back, and the definition text
// parsed as the module would load it.
#include "engine/filemodules/agfm/agfm.h"
#include "engine/filemodules/gfm/gfm_defs.h"
#include "engine/foundation/membuf/membuf.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Memory {
    std::vector<std::vector<uint8_t>> files;
};

int mem_open(void *ctx, const AgfmSample &s) {
    auto *m = static_cast<Memory *>(ctx);
    return s.serial >= 0 && size_t(s.serial) < m->files.size() ? s.serial : -2;
}
int64_t mem_read(void *ctx, int h, uint8_t *buf, int64_t n, int64_t off) {
    const std::vector<uint8_t> &f = static_cast<Memory *>(ctx)->files[size_t(h)];
    if (off < 0 || n < 0) abort();
    if (off >= int64_t(f.size())) return 0;
    const int64_t got = std::min<int64_t>(n, int64_t(f.size()) - off);
    std::memcpy(buf, f.data() + off, size_t(got));
    return got;
}
void mem_close(void *, int) {}

GfmModule *module() {
    static GfmModule *m = [] {
        auto *g = static_cast<GfmModule *>(std::calloc(1, sizeof(GfmModule)));
        g->head.fm_id = fm_code("gfm ");
        return g;
    }();
    return m;
}

int32_t start_pairs(const char *text) {
    const size_t len = std::strlen(text);
    std::vector<char> storage(len * 2 + 2);
    std::vector<GfmToken> tokens(len + 1);
    const int n = len ? gfm_tokenize(text, len, storage.data(), tokens.data()) : 0;
    uint8_t b[kGfmMaxStart + 1];
    uint16_t o[kGfmMaxStart + 1];
    int32_t count = 0;
    char error[kGfmErrorSize];
    if (n >= kGfmMaxTokens || gfm_parse_start_pattern(tokens.data(), n, b, o, &count, error) != 0)
        return -1;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    agfm_check_sample_list(data, int64_t(size));
    if (size < 1) return 0;
    Memory mem;
    const int n = data[0] % 5;
    size_t pos = 1;
    for (int i = 0; i < n && pos + 2 <= size; ++i) {
        const size_t want = size_t(data[pos]) << 4 | (data[pos + 1] & 0x0F);
        pos += 2;
        const size_t take = std::min(want, size - pos);
        mem.files.emplace_back(data + pos, data + pos + take);
        pos += take;
    }
    static Agfm a;
    a = Agfm{};
    a.tech.matching = size > 1 ? data[1] % 3 : 1;
    for (size_t i = 0; i < mem.files.size(); ++i) {
        const std::vector<uint8_t> &f = mem.files[i];
        if (f.size() < size_t(kAgfmMinSampleBytes)) continue;
        AgfmSample s;
        s.serial = int32_t(i);
        s.size = int64_t(f.size());
        s.head_len = int32_t(std::min<size_t>(f.size(), kAgfmHeadBytes));
        s.tail_len = s.head_len;
        std::memcpy(s.head, f.data(), size_t(s.head_len));
        std::memcpy(s.tail + kAgfmHeadBytes - s.tail_len, f.data() + f.size() - size_t(s.tail_len),
                    size_t(s.tail_len));
        s.digest[0] = uint8_t(f.size());
        a.samples.push_back(s);
    }
    const AgfmReader reader = {&mem, mem_open, mem_read, mem_close};
    agfm_analyze(&a, reader);
    if (a.start_len < 0 || a.start_len > kAgfmHeadBytes || a.end_len < 0 ||
        a.end_len > kAgfmHeadBytes)
        abort();
    for (int level = 0; level < 3; ++level) {
        a.tech.matching = level;
        agfm_render_patterns(&a);
        int32_t want = 0;
        for (uint8_t m : a.variants[level].mask) want += m != 0;
        const int32_t got = start_pairs(a.tech.start_pattern);
        if (want > 0 && got != want) abort();
    }
    const std::string text = agfm_definition_text(&a, "Sun Dec 27 08:00:00 2026\n");
    GfmModule *m = module();
    gfm_table_clear(m);
    m->reuse_slot = -1;
    m->cur_source_index = 1;
    m->cur_priority = 2;
    m->cur_source_kind = GFM_SRC_AGFM;
    gfm_parse_body(m, "fuzz.agfm", text.data(), int64_t(text.size()));
    m->cur = nullptr;
    return 0;
}
