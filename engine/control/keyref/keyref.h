// keyref: the one 64-bit value that names a scan, a file system of a scan,
// or a node of a file system's catalog. Bits 56-59 the scan slot, 52-55 the
// file-system type (ignored by lookups), 40-51 the fs index, 0-39 the keynum.
#pragma once

#include <cstdint>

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
