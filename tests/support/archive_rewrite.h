// Reads a keyed archive back item by item (with the block each item lies
// in) and writes a copy with edits: an item dropped, given another value,
// its bytes patched, or another item put before it. Damaged archives for
// the readers' tests are made this way from ones our writer made.
#pragma once

#include "engine/foundation/archive/archive.h"
#include "engine/foundation/membuf/membuf.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace sktest {

// Lists the items and blocks of a keyed archive, and copies an archive item by item while applying
// edits. An edit addresses its item by name and by occurrence in the whole file, not within a
// block. The rewrite replays block starts and ends at their source positions and sends unedited
// items through emit_item. Listing and rewriting both return false when the source cannot be
// opened or has no block table.
struct ArchivedItem {
    std::string block;  // innermost block holding it ("" outside blocks)
    std::string name;
    char type;
    int64_t number;              // numbers
    std::vector<uint8_t> bytes;  // texts and byte blocks
};

struct ArchiveListing {
    std::vector<ArchivedItem> items;
    std::vector<std::string> blocks;  // in the order they were started
};

inline std::string block_name(const ArchiveBlockEntry &e) {
    return std::string(e.name, strnlen(e.name, sizeof e.name));
}

// Appends to out, so pass an empty listing; on failure out is left untouched.
inline bool list_archive(const std::string &path, ArchiveListing *out) {
    Archive *a = archive_new(path.c_str(), 1, 0);
    if (!a || !a->blocks) {
        archive_free(&a);
        return false;
    }
    auto *items = reinterpret_cast<ArchiveItem *>(a->items->data);
    auto *blocks = reinterpret_cast<ArchiveBlockEntry *>(a->blocks->data);
    for (int32_t b = 0; b < a->blocks->count; ++b) out->blocks.push_back(block_name(blocks[b]));
    for (int32_t i = 0; i < a->items->count; ++i) {
        ArchivedItem it;
        it.name = items[i].name;
        it.type = char(items[i].type);
        int16_t best = 0;
        // The deepest block around the item wins: with one block over items 0 to 9 at depth 1 and
        // one over items 3 and 4 at depth 2, item 4 gets the second. end_item is exclusive.
        for (int32_t b = 0; b < a->blocks->count; ++b)
            if (blocks[b].first_item <= i && i < blocks[b].end_item && blocks[b].depth > best) {
                best = blocks[b].depth;
                it.block = block_name(blocks[b]);
            }
        if (it.type == 's' || it.type == 'b')
            it.bytes.assign(items[i].value.bytes, items[i].value.bytes + items[i].size);
        else
            it.number = int64_t(items[i].value.bits);
        // Keeps the low 32 bits and their sign, so 0xFFFFFFFF reads as -1 and not as 4294967295.
        if (it.type == 'l') it.number = int32_t(items[i].value.bits);
        if (it.type == 'c') it.number = int8_t(items[i].value.bits);
        out->items.push_back(std::move(it));
    }
    archive_free(&a);
    return true;
}

// Occurrences count from 0: ArchiveEdit("x", 1) drops the second x. The constructor does not take
// bytes, patch or insert_name; the caller sets the one its op uses, and Patch needs a callable
// there.
struct ArchiveEdit {
    enum Op { Drop, Int, Long, Bytes, Patch, InsertBefore };
    ArchiveEdit(std::string n = "", int occ = 0, Op o = Drop, int64_t v = 0)
        : name(std::move(n)), occurrence(occ), op(o), value(v) {}
    std::string name;
    int occurrence = 0;  // the n-th item of that name in the file
    Op op = Drop;
    int64_t value = 0;
    std::vector<uint8_t> bytes;
    std::function<void(std::vector<uint8_t> &)> patch;
    std::string insert_name;  // InsertBefore: an int item of this name
};

inline int emit_item(Archive *w, const ArchiveItem &it) {
    switch (it.type) {
        case 'c':
            return archive_char(w, it.name, int8_t(it.value.bits));
        case 'h':
            return archive_short(w, it.name, int16_t(it.value.bits));
        case 'l':
            return archive_int(w, it.name, int32_t(it.value.bits));
        case 'q':
            return archive_long(w, it.name, int64_t(it.value.bits));
        case 's':
            return archive_string(w, it.name, reinterpret_cast<const char *>(it.value.bytes));
        case 'b':
            return archive_bytes(w, it.name, it.value.bytes, it.size);
        default:
            return -1;
    }
}

inline bool rewrite_archive(const std::string &src, const std::string &dst,
                            const std::vector<ArchiveEdit> &edits) {
    Archive *a = archive_new(src.c_str(), 1, 0);
    if (!a || !a->blocks) {
        archive_free(&a);
        return false;
    }
    Archive *w = archive_new(dst.c_str(), 0, 0);
    auto *items = reinterpret_cast<ArchiveItem *>(a->items->data);
    auto *blocks = reinterpret_cast<ArchiveBlockEntry *>(a->blocks->data);
    const int32_t n = a->items->count, nb = a->blocks->count;
    std::vector<std::pair<std::string, int>> seen;
    // Returns how often the name came before and counts it: 0, 1, 2 for three items of one name.
    // It must run once for each source item, edited or not.
    auto occurrence = [&](const std::string &name) {
        for (auto &p : seen)
            if (p.first == name) return p.second++;
        seen.push_back({name, 1});
        return 0;
    };
    bool ok = w != nullptr;
    // The extra pass at i == n starts the empty blocks that lie after the last item.
    for (int32_t i = 0; ok && i <= n; ++i) {
        for (int32_t b = 0; b < nb; ++b) {
            if (blocks[b].first_item != i) continue;
            archive_start_block(w, block_name(blocks[b]).c_str(), blocks[b].flag);
            // An empty block holds no item after which the loop below could close it, so it ends
            // right here.
            if (blocks[b].end_item == i) archive_end_block(w, block_name(blocks[b]).c_str());
        }
        if (i == n) break;
        const ArchiveItem &it = items[i];
        const int k = occurrence(it.name);
        const ArchiveEdit *e = nullptr;
        // There is no break: when two edits address the same item, the last one wins.
        for (auto &x : edits)
            if (x.name == it.name && x.occurrence == k) e = &x;
        if (!e) {
            ok = emit_item(w, it) == 0;
        } else {
            switch (e->op) {
                case ArchiveEdit::Drop:
                    break;
                case ArchiveEdit::Int:
                    ok = archive_int(w, it.name, int32_t(e->value)) == 0;
                    break;
                case ArchiveEdit::Long:
                    ok = archive_long(w, it.name, e->value) == 0;
                    break;
                case ArchiveEdit::Bytes:
                    ok = archive_bytes(w, it.name, e->bytes.data(), int32_t(e->bytes.size())) == 0;
                    break;
                // A number hands patch an empty vector, and whatever patch leaves is written as a
                // byte block, even for a text.
                case ArchiveEdit::Patch: {
                    std::vector<uint8_t> v;
                    if (it.type == 's' || it.type == 'b')
                        v.assign(it.value.bytes, it.value.bytes + it.size);
                    e->patch(v);
                    ok = archive_bytes(w, it.name, v.data(), int32_t(v.size())) == 0;
                    break;
                }
                case ArchiveEdit::InsertBefore:
                    ok = archive_int(w, e->insert_name.c_str(), 0) == 0 && emit_item(w, it) == 0;
                    break;
            }
        }
        // Runs backwards so that nested blocks close before the block around them. Blocks starting
        // at i + 1 are empty and are left to the next pass. Positions are those of the source, so
        // a block still closes when its last item was dropped.
        for (int32_t b = nb - 1; b >= 0; --b)
            if (blocks[b].end_item == i + 1 && blocks[b].first_item != i + 1)
                archive_end_block(w, block_name(blocks[b]).c_str());
    }
    archive_free(&w);
    archive_free(&a);
    return ok;
}

}  // namespace sktest
