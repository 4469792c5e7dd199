/*
 * Maps type paths to entries holding the keys of the modules that claim them, in one hash table
 * made on first use. fm_add_type_path enters a path and, on request, its parents; the find and
 * match functions only look up. The functions that take a module build its key or link an entry to
 * it, and fm_module_node also fetches the settings node of a path.
 */
#include "engine/filemodules/typeindex/fm_type_index.h"

#include "engine/control/filmodule/fil_module.h"
#include "engine/foundation/hash/hash_table.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t kExpectedTypes = 200;
constexpr int32_t kModuleNodeKind = 4;

HashTable *g_index = nullptr;

int compare_keys(const void *a, const void *b) {
    const uint64_t x = *static_cast<const uint64_t *>(a);
    const uint64_t y = *static_cast<const uint64_t *>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// A key is a 32-bit code above a 16-bit subtype: 0x6A7065670001 splits into 0x6A706567 and 1. All
// ones in either part is refused, as is a subtype without a code. Key 0 passes and means "add the
// path without a key".
bool key_valid(uint64_t key) {
    const uint32_t fm_id = uint32_t(key >> 16);
    const uint32_t subtype = uint32_t(key & 0xFFFF);
    if (key >> 48) return false;
    if (fm_id == 0xFFFFFFFFu || subtype == 0xFFFF) return false;
    return !(fm_id == 0 && subtype != 0);
}

HashTable *index_table() {
    if (!g_index)
        g_index = htab_new(htab_prime_size(kExpectedTypes), 1,
                           int32_t(sizeof(HashEntry) + sizeof(FmTypeEntry)));
    return g_index;
}

FmTypeEntry *add_one(const char *path, uint64_t key) {
    HashTable *table = index_table();
    HashEntry *he = htab_lookup(table, path, 1);
    if (!he) return nullptr;
    auto *entry = static_cast<FmTypeEntry *>(htab_payload(he));
    // Null keys mark an entry not yet set up. path points at the hash entry's key, not at the
    // caller's buffer, which is reused for the parents.
    if (!entry->keys) {
        entry->path = he->key;
        entry->keys = membuf_new();
        entry->keys->element_size = sizeof(uint64_t);
        entry->keys->compare = compare_keys;
    }
    if (key) membuf_find_or_insert(entry->keys, &key);
    return entry;
}

}  // namespace

FmTypeEntry *fm_add_type_path(const char *path, uint64_t key, uint32_t flags) {
    if (!path || !key_valid(key)) return nullptr;
    char parts[kFmPathComponents][kFmNameSize];
    const int n = fm_path_split(path, parts, kFmPathComponents);
    if (n <= 0) return nullptr;
    char joined[kFmPathSize];
    if (fm_path_join(parts, n, joined, sizeof joined) < 0) return nullptr;
    FmTypeEntry *entry = add_one(joined, key);
    if (!entry || !(flags & FM_TYPE_WITH_PARENTS)) return entry;
    // "Images/JPEG/J.jpg" also enters "Images/JPEG" and "Images" with the same key, so a parent
    // matches too. If a parent fails the answer is null, but the entries already made stay.
    for (int k = n - 1; k >= 1; --k) {
        if (fm_path_join(parts, k, joined, sizeof joined) < 0 || !add_one(joined, key))
            return nullptr;
    }
    return entry;
}

FmTypeEntry *fm_type_entry_find(const char *path) {
    if (!g_index || !path) return nullptr;
    HashEntry *he = htab_lookup(g_index, path, 0);
    return he ? static_cast<FmTypeEntry *>(htab_payload(he)) : nullptr;
}

int fm_type_entry_has_key(const FmTypeEntry *entry, uint64_t key) {
    return entry && entry->keys && membuf_bsearch_index(entry->keys, &key) >= 0;
}

FmTypeEntry *fm_type_entry_match(uint64_t key, const MemBuf *list) {
    if (!list) return nullptr;
    auto *entries = reinterpret_cast<FmTypeEntry *const *>(list->data);
    // When several entries hold the key, the first in list order wins.
    for (int32_t i = 0; i < list->count; ++i)
        if (fm_type_entry_has_key(entries[i], key)) return entries[i];
    return nullptr;
}

FmInfoNode *fm_module_node(const char *type_path) {
    if (!type_path || !fm_add_type_path(type_path, 0, FM_TYPE_WITH_PARENTS)) return nullptr;
    char path[kFmPathSize + kFmNameSize];
    const int n = std::snprintf(path, sizeof path, "%s/%s", loc_str("File Modules"), type_path);
    if (n < 0 || size_t(n) >= sizeof path) return nullptr;
    return fm_node_get(path, kModuleNodeKind);
}

FmTypeEntry *fm_module_type_path(FilModule *m, const char *type_path, uint16_t subtype) {
    if (!m) return nullptr;
    return fm_add_type_path(type_path, fm_type_key(m->fm_id, subtype), FM_TYPE_WITH_PARENTS);
}

FmTypeEntry *fm_module_embedded_path(FilModule *m, const char *type_path) {
    if (!m) return nullptr;
    // With key 0 the entry gains no key; the module is tied to it through its own type_paths list,
    // whose borrowed pointers have the form fm_type_entry_match reads.
    FmTypeEntry *entry = fm_add_type_path(type_path, 0, 0);
    if (!entry) return nullptr;
    if (!m->type_paths) {
        m->type_paths = membuf_new();
        m->type_paths->element_size = sizeof(FmTypeEntry *);
    }
    membuf_append(m->type_paths, &entry, 1);
    return entry;
}
