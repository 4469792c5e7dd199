// Catalog records of one file system: the 144-byte key ("keys" file), the
// 224-byte extra record ("extra" file), the 96-byte overflow extent record
// ("extents"), the file locations ("locs") and the selection counters.
// Stored little-endian, fixed layout. A name entry in "names" is a length
// byte L, L bytes and a zero byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little);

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
inline uint32_t ck_select_state(uint32_t flags) {
    return (flags & CK_SELECT_MASK) >> CK_SELECT_SHIFT;
}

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

// Forms of the 176 bytes at offset 48 of CatExtra. Offsets in the comments
// are those within the whole record.

// Folder: Finder information kept in its on-disk big-endian order.
struct CatFolderForm {
    uint8_t dinfo[16];   // 48: window rect, flags, location, reserved
    uint8_t dxinfo[16];  // 64: scroll, open chain, script, flags, comment, put-away
    uint8_t rest[144];
};
static_assert(sizeof(CatFolderForm) == 176);

struct CatDescriptor {
    uint32_t start_block;
    uint32_t block_count;
};
static_assert(sizeof(CatDescriptor) == 8);

// A single run in 512-byte blocks (extent form bit 0).
struct CatRun {
    int64_t start;
    int64_t length;
};
static_assert(sizeof(CatRun) == 16);

// File: SKFInfo in host order, SKFXInfo in on-disk big-endian order.
struct CatFileForm {
    uint32_t type_code;     // 48
    uint32_t creator_code;  // 52
    uint16_t finder_flags;  // 56
    int16_t location[2];    // 58
    int16_t folder;         // 62
    uint8_t fxinfo[16];     // 64
    uint64_t data_size;     // 80
    uint32_t rsrc_size;     // 88
    uint8_t data_extents;   // 92
    uint8_t rsrc_extents;   // 93
    uint16_t scanner94;     // 94
    union {                 // 96
        CatDescriptor desc[16];
        CatRun run;
    };
};
static_assert(sizeof(CatFileForm) == 176);

struct CatShortFormA {
    char name[14];  // 48
    uint8_t pad[2];
    uint32_t value;  // 64
    uint8_t rest[156];
};
static_assert(sizeof(CatShortFormA) == 176);

// Cluster-based entries (kind 4).
struct CatShortFormB {
    char name[14];  // 48
    uint8_t pad[2];
    uint32_t access_date;    // 64
    uint32_t size;           // 68
    uint32_t first_cluster;  // 72
    uint8_t value76;         // 76
    uint8_t pad77[3];
    CatDescriptor desc[16];  // 80
    uint8_t rest[16];
};
static_assert(sizeof(CatShortFormB) == 176);

// CatExtra.extent_form bit 0: one CatRun at 96, else up to 16 descriptors.
enum : uint8_t { CE_EXTENT_RUN = 1 };

// The 176 bytes at offset 48 hold one of four forms (folder, file, two short
// forms), chosen by the key's kind and folder flag.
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
    union {
        uint8_t form[176];
        CatFolderForm folder;
        CatFileForm file;
        CatShortFormA short_a;
        CatShortFormB short_b;
    };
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
static_assert(offsetof(CatExtra, folder.dxinfo) == 64);
static_assert(offsetof(CatExtra, file.creator_code) == 52);
static_assert(offsetof(CatExtra, file.finder_flags) == 56);
static_assert(offsetof(CatExtra, file.folder) == 62);
static_assert(offsetof(CatExtra, file.fxinfo) == 64);
static_assert(offsetof(CatExtra, file.data_size) == 80);
static_assert(offsetof(CatExtra, file.rsrc_size) == 88);
static_assert(offsetof(CatExtra, file.data_extents) == 92);
static_assert(offsetof(CatExtra, file.rsrc_extents) == 93);
static_assert(offsetof(CatExtra, file.desc) == 96);
static_assert(offsetof(CatExtra, file.run) == 96);
static_assert(offsetof(CatExtra, short_a.value) == 64);
static_assert(offsetof(CatExtra, short_b.access_date) == 64);
static_assert(offsetof(CatExtra, short_b.size) == 68);
static_assert(offsetof(CatExtra, short_b.first_cluster) == 72);
static_assert(offsetof(CatExtra, short_b.value76) == 76);
static_assert(offsetof(CatExtra, short_b.desc) == 80);

// Overflow extent record ("extents").
struct CatExtentRec {
    uint32_t file_id;
    uint32_t first_block;  // first file block the record covers
    uint8_t fork;          // 0 data, 1 resource
    uint8_t n_extents;     // 0 to 8
    uint8_t zero10[2];
    CatDescriptor ext[8];
    uint8_t zero76[20];
};
static_assert(sizeof(CatExtentRec) == 96);
static_assert(offsetof(CatExtentRec, first_block) == 4);
static_assert(offsetof(CatExtentRec, fork) == 8);
static_assert(offsetof(CatExtentRec, n_extents) == 9);
static_assert(offsetof(CatExtentRec, ext) == 12);
static_assert(offsetof(CatExtentRec, zero76) == 76);

// "locs": where each file starts, sorted by start then keynum.
struct CatLocRec {
    int64_t start;
    int64_t keynum;
};
static_assert(sizeof(CatLocRec) == 16);

// A catalog area read by the quick scan (the "rqs" table, sorted by start).
struct CatQsArea {
    int64_t start;
    int32_t length;
    int32_t spare;
};
static_assert(sizeof(CatQsArea) == 16);
static_assert(offsetof(CatQsArea, length) == 8);

// Children of the last listing counted by selection state 0..3.
struct SelInfo {
    int32_t by_state[4];
};
static_assert(sizeof(SelInfo) == 16);
