// Records of the found-file tree that the application decodes: one NodeInfo
// per node, one TreeInfo per subtree total. Little-endian, fixed layout.
#pragma once

#include <cstddef>
#include <cstdint>

// NodeInfo flags besides the selection state in bits 0-3.
enum : uint32_t {
    NI_SELECT_MASK = 0xf,
    NI_FOLDER = 0x10,
    NI_SYNTHETIC = 0x20,
    NI_GOOD = 0x40,
    NI_BAD = 0x80,
    NI_MARK = 0x200,
    NI_LINKED_FOLDER = 0x1000,
    NI_LINKED_FILE = 0x2000,
    NI_SCANNER_BIT16 = 0x4000,
    NI_SCANNER_BIT18 = 0x8000,
    NI_IN_QS_CAT = 0x10000,
    NI_FROM_JOURNAL = 0x20000,
    NI_FILE_LINK = 0x40000,
    NI_INVISIBLE = 0x80000,
    NI_COMPRESSED = 0x100000,
};

struct NodeInfo {
    int64_t keyref;
    int64_t parent_keyref;
    int64_t child_keyref;
    int64_t id;
    int64_t pid;
    int32_t media_id;
    uint32_t flags;
    int32_t n_children;
    uint32_t cat_grp;
    int64_t cat_start;
    int64_t start_block;
    uint32_t spare[2];
    uint32_t modified_date;
    uint32_t created_date;
    uint32_t access_date;
    uint32_t type_code;
    uint32_t creator_code;
    uint32_t inode_ref;
    int32_t rsize;
    uint32_t padding;
    int64_t dsize;
    char name[256];
    int32_t n_dextents;
    int32_t n_rextents;
};
static_assert(sizeof(NodeInfo) == 384);
static_assert(offsetof(NodeInfo, parent_keyref) == 8);
static_assert(offsetof(NodeInfo, child_keyref) == 16);
static_assert(offsetof(NodeInfo, id) == 24);
static_assert(offsetof(NodeInfo, pid) == 32);
static_assert(offsetof(NodeInfo, media_id) == 40);
static_assert(offsetof(NodeInfo, flags) == 44);
static_assert(offsetof(NodeInfo, n_children) == 48);
static_assert(offsetof(NodeInfo, cat_grp) == 52);
static_assert(offsetof(NodeInfo, cat_start) == 56);
static_assert(offsetof(NodeInfo, start_block) == 64);
static_assert(offsetof(NodeInfo, modified_date) == 80);
static_assert(offsetof(NodeInfo, created_date) == 84);
static_assert(offsetof(NodeInfo, access_date) == 88);
static_assert(offsetof(NodeInfo, type_code) == 92);
static_assert(offsetof(NodeInfo, creator_code) == 96);
static_assert(offsetof(NodeInfo, inode_ref) == 100);
static_assert(offsetof(NodeInfo, rsize) == 104);
static_assert(offsetof(NodeInfo, dsize) == 112);
static_assert(offsetof(NodeInfo, name) == 120);
static_assert(offsetof(NodeInfo, n_dextents) == 376);
static_assert(offsetof(NodeInfo, n_rextents) == 380);

struct TreeInfo {
    int64_t files;
    int64_t folders;
    int64_t bytes;
};
static_assert(sizeof(TreeInfo) == 24);
static_assert(offsetof(TreeInfo, folders) == 8);
static_assert(offsetof(TreeInfo, bytes) == 16);
