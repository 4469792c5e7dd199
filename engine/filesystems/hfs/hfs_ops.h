// The operations of an HFS file system (its FileSystemOps slots).
#pragma once

#include "engine/filesystems/hfs/hfs_fs.h"

#include <cstdint>
#include <string>
#include <vector>

struct Archive;
struct TempFiles;
struct FileArchWriter;

void hfs_fill_ops(FileSystemOps *ops);

// An overflow-extent record of the fork's blocks from first_block, in one of
// two result slots; null when none.
const CatExtentRec *hfs_find_ext_record(FileSystem *fs, uint32_t file_id, int fork,
                                        uint32_t first_block, int slot);
// 0, -7 no medium, -18 an extent outside the medium, -34 read error (the
// rest written), -35 extents missing, -3 write failure, -5 aborted.
int hfs_extract_fork(FileSystem *fs, File *out, CatKey *key, CatExtra *extra, int32_t fork,
                     const char *name, int32_t *damaged);
int hfs_recognise(FileSystem *fs);
int hfs_apt_fs(FileSystem *fs);
int hfs_recover_scan(FileSystem *fs, const char *dest);
int hfs_root_count(FileSystem *fs);
int hfs_select_node(FileSystem *fs, int64_t keynum, int32_t state);
int hfs_select_siblings(FileSystem *fs, MemBuf *keyrefs, int32_t state, int32_t count);
int hfs_update_root_selection(FileSystem *fs);
int hfs_get_root_children(FileSystem *fs, int64_t keynum, int64_t **out);
int hfs_node_parent(FileSystem *fs, int64_t keynum, int64_t *parent);
int hfs_get_children_keynums(FileSystem *fs, int64_t pid, int64_t **out, int32_t flags);
int hfs_node_info(FileSystem *fs, int64_t keynum, NodeInfo *out);
int hfs_children_info(FileSystem *fs, int64_t keynum, MemBuf *out);
int hfs_tree_info(FileSystem *fs, int64_t keynum, TreeInfo *info, int32_t flags);
MemBuf *hfs_file_extents(FileSystem *fs, int64_t keynum, int32_t fork);
int hfs_compare_nodes(FileSystem *fs, int64_t a, int64_t b, int32_t mode);
int hfs_save_to_scan_file(FileSystem *fs, FileArchWriter *w);
int hfs_check_catalog(FileSystem *fs, int32_t mode, MemBuf *report);
MemBuf *hfs_xattr_list(FileSystem *fs, int64_t keynum);
int hfs_xattr_restore(FileSystem *fs, CatKey *key, CatExtra *extra, const char *path);
// out[0] stored size, out[1] uncompressed size.
int hfs_compressed_info(FileSystem *fs, int64_t keynum, int64_t *out, int64_t word);
// The "hfs" block: 0 or the first failing item's code; loading -1 for a
// block that is missing, damaged or of another item list.
int hfs_archive_save(FileSystem *fs, Archive *a);
int hfs_archive_load(FileSystem *fs, Archive *a);
// What the equivalence order of two scans' files looks at.
struct HfsEquivKey {
    bool empty = false;       // catalog flag 0x4000: compared by name alone
    bool have_extra = false;  // false: its extra record could not be read
    int64_t start = 0;
    std::string name;
    std::vector<CatDescriptor> extents;
};
// A strict weak order (negative, 0, positive) used both to sort and to merge:
// files without data first, by name; then files whose extra record is
// missing, all equivalent to each other and to nothing else; then by start
// block and the data extents pairwise, the shorter list first.
int hfs_compare_equiv_keys(const HfsEquivKey &a, const HfsEquivKey &b);
// The files of each scan with no equivalent in the other, written to out.
int hfs_compare_equiv(FileSystem *fs, FileSystem *other, int32_t mode, TempFiles *ws, int32_t index,
                      MemBuf *report, File *out);
// Both catalogs opened for reading and the first one walked: 0, -15 for
// file systems of different modules.
int hfs_compare_exact(FileSystem *fs, FileSystem *other, int32_t mode, TempFiles *ws, int32_t index,
                      MemBuf *report, File *out);
