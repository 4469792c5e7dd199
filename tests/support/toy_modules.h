// Toy content modules for the reconstruction's tests: each finds files that
// begin with its magic bytes. Files of "length" modules carry their length
// and name in a 32-byte head ("TOYA", u32 length, u32 flags (bit 0:
// damaged), char name[20]); files of "next" modules end where the next
// strong start begins. Registered through the module list like real ones.
#pragma once

#include "engine/control/filmodule/fil_module.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/control/scan/scan_context.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/media/media/media.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace sktest {

enum ToyParse : int32_t { TOY_LENGTH, TOY_NEXT, TOY_REJECT };

struct ToySpec {
    const char *code = "toya";
    std::string magic = "TOYA";  // empty: every block is a candidate
    bool start_bytes = true;     // fill the start_bytes slot from the magic
    std::string alt_magic;       // a second form of start (start_bytes_alt), empty: none
    bool ask_after_start = false;  // asks for the block after each start it accepts
    int32_t quiet_blocks = 0;      // after each test, not asked for that many blocks
    uint32_t score = 0x200020;   // 0 in the low half: every start refused
    ToyParse parse = TOY_LENGTH;
    int32_t category = FM_CAT_MISC;
    const char *folder = "Toy";
    int32_t is_generic = 0, is_fs = 0, always_on = 0;
    int64_t max_size = 1 << 20;  // limit of a "next" file
    bool keep = true;            // false: accepted spans lack the keep flag
};

struct ToyModule {
    FilModule head;
    ToySpec shape;
    int64_t start_tests = 0;
    int64_t parses = 0;
    int64_t suspend_after = 0;  // asks for a suspend after that many parses
    int64_t abort_after = 0;    // sets the abort flag after that many parses
    bool suspend_at_parse_end = false;
};

constexpr int kMaxToys = 70;

// Toy n's magic at n, its second form at kMaxToys + n.
inline std::array<std::string, 2 * kMaxToys> &toy_magics() {
    static std::array<std::string, 2 * kMaxToys> m;
    return m;
}

template <int N>
void toy_start_bytes(int position, uint8_t *flags) {
    const std::string &magic = toy_magics()[N];
    if (size_t(position) >= magic.size()) return;
    for (int v = 0; v < 256; ++v) flags[v] = uint8_t(v) == uint8_t(magic[size_t(position)]);
}

template <size_t... I>
constexpr std::array<fm_start_bytes_fn, sizeof...(I)> toy_start_table(std::index_sequence<I...>) {
    return {toy_start_bytes<int(I)>...};
}

inline fm_start_bytes_fn toy_start_bytes_for(int n) {
    static constexpr auto table = toy_start_table(std::make_index_sequence<2 * kMaxToys>{});
    return n >= 0 && n < 2 * kMaxToys ? table[size_t(n)] : nullptr;
}

inline int &toy_count() {
    static int n = 0;
    return n;
}

inline uint32_t toy_u32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline int toy_start_test(FilModule *m) {
    auto *t = reinterpret_cast<ToyModule *>(m);
    t->start_tests += 1;
    int32_t len = 0;
    const uint8_t *view = cbr_block_view(m->scan ? m->scan->cbr : nullptr, &len);
    if (!view) return 0;
    auto is = [&](const std::string &magic) {
        return size_t(len) >= magic.size() && std::memcmp(view, magic.data(), magic.size()) == 0;
    };
    m->ask_next = 0;
    if (t->shape.quiet_blocks) m->quiet_until = m->cand_start + int64_t(512) * t->shape.quiet_blocks;
    if (!is(t->shape.magic) && (t->shape.alt_magic.empty() || !is(t->shape.alt_magic))) return 0;
    const int accepted = cbr_accept_start(m, t->shape.score);
    m->ask_next = accepted && t->shape.ask_after_start;
    return accepted;
}

inline int toy_parse(FilModule *m) {
    auto *t = reinterpret_cast<ToyModule *>(m);
    t->parses += 1;
    if (t->suspend_after > 0 && t->parses == t->suspend_after) bestatus()->suspend_flag = 1;
    if (t->abort_after > 0 && t->parses == t->abort_after) bestatus()->abort_flag = 1;
    FileSystem *fs = m->scan ? m->scan->cbr : nullptr;
    SpanRecord *span = cbr_current_span(fs);
    if (!span) return 1;
    const int64_t start = m->cand_start;
    int64_t end = 0;
    uint8_t flags = t->shape.keep ? SPAN_KEEP : 0;
    if (t->shape.parse == TOY_REJECT) return 1;
    if (t->shape.parse == TOY_LENGTH) {
        const uint8_t *head = nullptr;
        if (cbr_read(fs, start, 32, &head) != 0) return 1;
        const uint32_t length = toy_u32(head + 4);
        if (length < 32) return 1;
        end = start + length;
        flags |= SPAN_END_FOUND;
        if (toy_u32(head + 8) & 1) flags |= SPAN_DAMAGED;
        char name[21] = {};
        std::memcpy(name, head + 12, 20);
        if (name[0]) {
            const int64_t off = cbr_name_add(fs, name);
            if (off > 0) {
                const uint32_t o = uint32_t(off);
                std::memcpy(span->payload + 4, &o, 4);
            }
        }
    } else {
        int64_t last = -1;
        const int64_t limit = start + t->shape.max_size;
        const SpanRecord *next = cbr_next_span(fs, nullptr, start, limit, 0x200020, &last, 0);
        end = next ? next->start : limit;
        const int64_t size = media_get_size(m->scan->media);
        if (end > size) end = size;
    }
    span->end = end;
    span->flags = flags;
    if (end > m->fence) m->fence = end;
    cbr_write_span(fs);
    return 0;
}

inline void toy_parse_end(FilModule *m, int) {
    auto *t = reinterpret_cast<ToyModule *>(m);
    if (t->suspend_at_parse_end) bestatus()->suspend_flag = 1;
}

inline int toy_make_name(FilModule *m, SpanRecord *span) {
    FileSystem *fs = m->scan ? m->scan->cbr : nullptr;
    uint32_t off = 0;
    std::memcpy(&off, span->payload + 4, 4);
    char name[64] = {};
    if (off == 0 || cbr_name_get(fs, off, name, sizeof name) != 0 || !name[0])
        std::snprintf(name, sizeof name, "%s", fm_file_number(m->folder, span));
    std::string full = std::string(name) + ".toy";
    return fm_folder_add_entry(m->folder, full.c_str(), span, 0100644);
}

// Registers a toy (after "cbr " and any others); NULL when the list refuses.
inline ToyModule *toy_register(const ToySpec &shape) {
    const int n = toy_count();
    if (n >= kMaxToys) return nullptr;
    const char *c = shape.code;
    const uint32_t code = uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 |
                          uint32_t(uint8_t(c[2])) << 8 | uint32_t(uint8_t(c[3]));
    auto *t = reinterpret_cast<ToyModule *>(fm_register(code, sizeof(ToyModule)));
    if (!t) return nullptr;
    new (&t->shape) ToySpec(shape);
    toy_magics()[size_t(n)] = shape.magic;
    toy_magics()[size_t(kMaxToys + n)] = shape.alt_magic;
    toy_count() = n + 1;
    FilModule *m = &t->head;
    m->is_generic = shape.is_generic;
    m->is_fs = shape.is_fs;
    m->always_on = shape.always_on;
    m->enabled = 1;
    m->start_test = toy_start_test;
    m->parse = toy_parse;
    m->parse_end = toy_parse_end;
    m->make_name = toy_make_name;
    if (shape.start_bytes && !shape.magic.empty()) m->start_bytes = toy_start_bytes_for(n);
    if (shape.start_bytes && !shape.alt_magic.empty())
        m->start_bytes_alt = toy_start_bytes_for(kMaxToys + n);
    FmFolder *cat = fm_folder_category(shape.category);
    m->folder = cat && shape.folder ? fm_folder_child(cat, shape.folder, 1) : cat;
    return t;
}

// Before fm_registry_clear: the shapes hold strings.
inline void toy_forget_all() {
    for (FilModule *m = fm_list_head(); m; m = m->next)
        if (m->start_test == toy_start_test) reinterpret_cast<ToyModule *>(m)->shape.~ToySpec();
    toy_count() = 0;
}

// A toy file of the length modules: head and payload bytes.
inline std::string toy_file(const std::string &magic, uint32_t length, const std::string &name,
                            bool damaged = false, char fill = 'd') {
    std::string f(length < 32 ? 32 : length, fill);
    std::memcpy(f.data(), magic.data(), magic.size() < 4 ? magic.size() : 4);
    std::memcpy(f.data() + 4, &length, 4);
    const uint32_t flags = damaged ? 1 : 0;
    std::memcpy(f.data() + 8, &flags, 4);
    std::memset(f.data() + 12, 0, 20);
    std::memcpy(f.data() + 12, name.data(), name.size() < 19 ? name.size() : 19);
    return f;
}

}  // namespace sktest
