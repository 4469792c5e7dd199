// The type index: file-type paths ("Images/JPEG/J.jpg", "Images/JPEG",
// "Images") to the sorted set of type keys (fm_id << 16 | subtype) of the
// modules that make files of that type. A span whose key lies in a path a
// module lists in its type_paths may lie inside that module's files.
#pragma once

#include <cstdint>

struct FilModule;
struct FmInfoNode;
struct MemBuf;

struct FmTypeEntry {
    const char *path;  // owned by the index
    MemBuf *keys;      // sorted uint64 type keys, no duplicates
};

enum : uint32_t { FM_TYPE_WITH_PARENTS = 1 };

// The entry of path, made when missing; a non-zero key joins its key set;
// with FM_TYPE_WITH_PARENTS the same for every parent path. NULL for a key
// whose fm_id is all ones, whose subtype is 0xFFFF, or whose fm_id is 0 with
// a non-zero subtype, and for a path beyond the registry's limits (more than
// 6 components, an empty or over-63-byte component): refused, never cut.
FmTypeEntry *fm_add_type_path(const char *path, uint64_t key, uint32_t flags);
// The entry or NULL; nothing is made.
FmTypeEntry *fm_type_entry_find(const char *path);
// 1 when the entry's key set holds key.
int fm_type_entry_has_key(const FmTypeEntry *entry, uint64_t key);
// The first entry of list (a MemBuf of FmTypeEntry pointers) holding key.
FmTypeEntry *fm_type_entry_match(uint64_t key, const MemBuf *list);

// The settings node "File Modules/<type path>" (the path localized by the
// caller), with the type path and its parents registered without a key.
// NULL when the path is refused.
FmInfoNode *fm_module_node(const char *type_path);
// The module makes files of that path: key fm_id << 16 | subtype, parents too.
FmTypeEntry *fm_module_type_path(FilModule *m, const char *type_path, uint16_t subtype);
// Spans of that path may lie inside the module's files.
FmTypeEntry *fm_module_embedded_path(FilModule *m, const char *type_path);
