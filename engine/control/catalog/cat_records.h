// Catalog records of one file system: the 144-byte key ("keys" file), the
// 224-byte extra record ("extra" file) and the selection counters. Stored
// little-endian, fixed layout.
#pragma once

#include <cstddef>
#include <cstdint>

// CatKey flags (offset 104).
enum : uint32_t {
    CK_FOLDER = 1u << 0,
    CK_HIDDEN = 1u << 1,
    CK_MARK = 1u << 2,
    CK_SYNTHETIC = 1u << 3,
    CK_ENGINE_MADE = 1u << 4,
    CK_SELECT_SHIFT = 5,
    CK_SELECT_MASK = 0xfu << 5,
    CK_GOOD = 1u << 9,
    CK_BAD = 1u << 10,
    CK_TRACED = 1u << 11,
    CK_RSRC_FORK = 1u << 13,
    CK_EMPTY = 1u << 14,
    CK_LINKED_FILE = 1u << 15,
    CK_SCANNER16 = 1u << 16,
    CK_LINKED_FOLDER = 1u << 17,
    CK_SCANNER18 = 1u << 18,
    CK_CACHE_ONLY = 1u << 19,
    CK_IN_QS_CAT = 1u << 21,
    CK_FROM_JOURNAL = 1u << 22,
    CK_FILE_LINK = 1u << 23,
    CK_INVISIBLE = 1u << 24,
    CK_COMPRESSED = 1u << 25,
};

// The selection state (0 none, 1 all, 2 partly, 3 mixed) kept in bits 5-8.
inline uint32_t ck_select_state(uint32_t flags) { return (flags & CK_SELECT_MASK) >> CK_SELECT_SHIFT; }

struct CatKey {
    int64_t id;
    int64_t pid;
    int64_t keynum;
    int64_t parent_keynum;
    int64_t child_keynum;
    int32_t n_children;
    uint32_t modified_date;
    int64_t cat_start;
    char name_prefix[4];
    uint32_t scanner60;
    uint8_t kind;
    uint8_t scanner65[3];
    uint32_t name_hash;
    int64_t start_block;
    int64_t name_offset;
    int64_t extra_index;
    int64_t total_size;
    uint32_t flags;
    uint32_t scanner108;
    int64_t link_keynum;
    char scanner120[8];
    uint32_t cat_grp;
    uint32_t scanner132;
    int64_t aux;
};
static_assert(sizeof(CatKey) == 144);
static_assert(offsetof(CatKey, pid) == 8);
static_assert(offsetof(CatKey, keynum) == 16);
static_assert(offsetof(CatKey, parent_keynum) == 24);
static_assert(offsetof(CatKey, child_keynum) == 32);
static_assert(offsetof(CatKey, n_children) == 40);
static_assert(offsetof(CatKey, modified_date) == 44);
static_assert(offsetof(CatKey, cat_start) == 48);
static_assert(offsetof(CatKey, name_prefix) == 56);
static_assert(offsetof(CatKey, kind) == 64);
static_assert(offsetof(CatKey, name_hash) == 68);
static_assert(offsetof(CatKey, start_block) == 72);
static_assert(offsetof(CatKey, name_offset) == 80);
static_assert(offsetof(CatKey, extra_index) == 88);
static_assert(offsetof(CatKey, total_size) == 96);
static_assert(offsetof(CatKey, flags) == 104);
static_assert(offsetof(CatKey, link_keynum) == 112);
static_assert(offsetof(CatKey, cat_grp) == 128);
static_assert(offsetof(CatKey, aux) == 136);

struct SKHFSPlusBSDInfo {
    uint32_t owner_id;
    uint32_t group_id;
    uint8_t admin_flags;
    uint8_t owner_flags;
    uint16_t file_mode;
    uint32_t special;
};
static_assert(sizeof(SKHFSPlusBSDInfo) == 16);

// The 176 bytes at offset 48 hold one of four forms (folder, file, two short
// forms) that the catalog code reads by offset.
struct CatExtra {
    uint16_t record_type;
    uint16_t pad2;
    uint32_t created_date;
    uint32_t date2;
    uint32_t access_date;
    SKHFSPlusBSDInfo bsd;
    uint32_t text_encoding;
    uint8_t extent_form;
    uint8_t reserved37[3];
    uint32_t scanner40[2];
    uint8_t form[176];
};
static_assert(sizeof(CatExtra) == 224);
static_assert(offsetof(CatExtra, created_date) == 4);
static_assert(offsetof(CatExtra, date2) == 8);
static_assert(offsetof(CatExtra, access_date) == 12);
static_assert(offsetof(CatExtra, bsd) == 16);
static_assert(offsetof(CatExtra, text_encoding) == 32);
static_assert(offsetof(CatExtra, extent_form) == 36);
static_assert(offsetof(CatExtra, scanner40) == 40);
static_assert(offsetof(CatExtra, form) == 48);

// Children of the last listing counted by selection state 0..3.
struct SelInfo {
    int32_t by_state[4];
};
static_assert(sizeof(SelInfo) == 16);
