// A typed table of the workspace: the input's first line is the column
// layout, the rest the table. Every column lies inside the record and its
// name is a plain file name; the named columns split into their own files
// hold, for binary records, each whole record's bytes of that column, and
// for text, one value per number in turn; the table itself stays as it
// was; the plot has a point per pair of values.
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/recstream/recstream.h"
#include "engine/media/ablcal/ttab.h"
#include "tests/fuzz/support/scratch_dir.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

void put(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

std::string slurp(const std::string &path) {
    std::string out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return out;
}

// Numbers of a text table read whole (no NUL, every line within the buffer).
bool count_tokens(const std::string &text, size_t longest, size_t *count) {
    if (text.find('\0') != std::string::npos) return false;
    *count = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (next - at >= longest) return false;
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        while (!line.empty() && strchr(" \t\r\n", line.back())) line.pop_back();
        for (size_t i = 0; i < line.size();) {
            const size_t s = line.find_first_not_of(" \t", i);
            if (s == std::string::npos) break;
            const size_t e = line.find_first_of(" \t", s);
            ++*count;
            i = e == std::string::npos ? line.size() : e;
        }
        at = next;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string dir = fuzz_scratch_dir("typed_table");
    static const std::string table = dir + "/table";
    if (size > (256u << 10)) return 0;
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t nl = input.find('\n');
    if (nl == std::string::npos || nl > 1024) return 0;
    const std::string layout = input.substr(0, nl).c_str();
    const std::string body = input.substr(nl + 1);
    put(table, body);
    clear_engine_errors();
    const int32_t per = int32_t(layout.size() % 7) + 2;
    TypedTable *t = ttab_open(table.c_str(), layout.c_str(), per);
    if (!t) return 0;
    const int32_t record = t->input->buffer->element_size;
    std::vector<const char *> names;
    std::set<std::string> seen;
    for (int i = 0; i < t->n_columns; i++) {
        const TtabColumn &c = t->columns[i];
        const std::string name(c.name, strnlen(c.name, sizeof c.name));
        if (name.empty() || name.size() == sizeof c.name || name.find('/') != std::string::npos ||
            name == "." || name == ".." || c.type < 0 || c.type >= kTtabTypes)
            abort();
        if (!t->text && (c.offset < 0 || c.offset + ttab_types[c.type].size > record)) abort();
        if (names.size() < size_t(kTtabSelected) && seen.insert(name).second)
            names.push_back(c.name);
    }
    if (names.empty()) {
        ttab_free(&t);
        return 0;
    }
    std::vector<std::string> chosen(names.begin(), names.end());
    const int rc = ttab_split_names(t, names.data(), int(names.size()));
    // A column named as the table itself must not replace it.
    if (slurp(table) != body) abort();
    if (rc == 0 && !t->text) {
        const size_t records = body.size() / size_t(record);
        for (size_t k = 0; k < chosen.size(); k++) {
            const TtabColumn &c = t->columns[t->selected[k]];
            const size_t n = size_t(ttab_types[c.type].size);
            std::string want;
            for (size_t r = 0; r < records; r++) want += body.substr(r * size_t(record) + size_t(c.offset), n);
            if (slurp(dir + "/" + chosen[k]) != want) abort();
        }
    } else if (rc == 0) {
        size_t tokens = 0;
        if (count_tokens(body, size_t(per), &tokens)) {
            for (size_t k = 0; k < chosen.size(); k++) {
                const TtabColumn &c = t->columns[t->selected[k]];
                const size_t n = size_t(ttab_types[c.type].size);
                const size_t values = tokens > k ? (tokens - k + chosen.size() - 1) / chosen.size() : 0;
                if (slurp(dir + "/" + chosen[k]).size() != values * n) abort();
            }
        }
    }
    if (rc == 0) {
        const size_t y = names.size() > 1 ? 1 : 0;
        Plot *plot = ttab_plot(t, names[0], names[y]);
        if (!plot) abort();
        auto values = [&](size_t k) {
            const TtabColumn &c = t->columns[t->selected[k]];
            return slurp(dir + "/" + chosen[k]).size() / size_t(ttab_types[c.type].size);
        };
        if (size_t(plot->points->count) != std::min(values(0), values(y))) abort();
        ttab_plot_free(plot);
    }
    ttab_free(&t);
    for (const std::string &name : chosen) std::remove((dir + "/" + name).c_str());
    return 0;
}
