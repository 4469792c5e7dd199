// keyref: the one 64-bit value that names a scan, a file system of a scan,
// or a node of a file system's catalog. Bits 56-59 the scan slot, 52-55 the
// file-system type (ignored by lookups), 40-51 the fs index, 0-39 the keynum.
#pragma once

#include <cstdint>
#include <vector>

struct FileSystem;
struct MemBuf;
struct NodeInfo;
struct ScanContext;

constexpr int64_t kKeyrefAllScans = -2;
constexpr int64_t kKeyrefInvalid = -1;
constexpr int64_t kKeynumMask = 0xFFFFFFFFFFLL;

// Reserved keynums (low 40 bits).
constexpr int64_t kKnInvalid = 0xFFFFFFFFFFLL;
constexpr int64_t kKnScan = 0xFFFFFFFFFDLL;
constexpr int64_t kKnFsRoot = 0xFFFFFFFFFCLL;
constexpr int64_t kKnCatalog = 0xFFFFFFFFFBLL;
constexpr int64_t kKnOrphans = 0xFFFFFFFFFALL;
constexpr int64_t kKnCbr = 0xFFFFFFFFF9LL;

inline int keyref_slot(int64_t kr) { return int((uint64_t(kr) >> 56) & 0xf); }
inline int keyref_fs_type(int64_t kr) { return int((uint64_t(kr) >> 52) & 0xf); }
inline int keyref_fs_index(int64_t kr) { return int((uint64_t(kr) >> 40) & 0xff); }
inline int64_t keyref_keynum(int64_t kr) { return kr & kKeynumMask; }
// 1 when kr names a scan: slot bits set and the low 40 bits, signed, are -3.
int keyref_is_scan(int64_t kr);

int64_t scx_keyref(const ScanContext *c);
int64_t scx_keyref_prefix(const ScanContext *c);
int64_t fs_keyref_prefix(const FileSystem *fs);
int64_t fs_keyref_prefix_untyped(const FileSystem *fs);
int64_t fs_keyref(const FileSystem *fs, int64_t keynum);
int64_t fs_keyref_untyped(const FileSystem *fs, int64_t keynum);
int64_t fs_root_keyref(FileSystem *fs);
FileSystem *fs_find_by_keyref(int64_t keyref);

int fs_node_info_by_keyref(int64_t keyref, NodeInfo *out);
int fs_children_info_by_keyref(int64_t keyref, MemBuf *out);
MemBuf *fs_node_info_list(MemBuf *keyrefs);

// The largest page of a folder's children one request may ask for.
constexpr int32_t kMaxChildrenPage = 2000;

// The folder listed last and its children's keyrefs in listing order, so
// that the next pages of a big folder do not walk it again.
struct FolderCursor {
    int64_t keyref = 0;
    const FileSystem *fs = nullptr;
    int64_t n_keys = -1;
    std::vector<int64_t> keyrefs;
};

// Up to count records of keyref's children from index start, in the order
// of fs_children_info_by_keyref, into out. Answers the total child count,
// or the failure: -15 for start < 0 or count outside 1..kMaxChildrenPage,
// the lookup's failure for an unknown keyref, -1 for a file. A start past
// the end gives no records and the total. start 0 always walks the folder
// afresh (an ordinary catalog folder through its child links, without
// building every record); later pages of the cursor's folder reuse its list.
int fs_children_page_by_keyref(int64_t keyref, int32_t start, int32_t count, MemBuf *out,
                               FolderCursor *cursor);
