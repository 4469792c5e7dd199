// The finishing pass of an HFS catalog (the post_process slot) and its
// steps, for tests.
#pragma once

#include "engine/filesystems/hfs/hfs_fs.h"

#include <cstdint>
#include <vector>

// An inode file or a directory-link target folder by its link number.
struct LinkTarget {
    uint32_t number;
    int64_t keynum;
};

// 0, or -1 error, -3 a failed workspace write, -5 aborted.
int hfs_initial_pass(FileSystem *fs);
int hfs_initial_pass_keys(FileSystem *fs);
int hfs_reduce_threads(FileSystemHfs *fs);
// Number purged, or -1 / -3.
int hfs_purge_true_duplicates(FileSystem *fs);
// Number of conflicts, or -1 / -5.
int hfs_renumber_duplicate_ids(FileSystem *fs, int counting);
int hfs_find_orphans(FileSystemHfs *fs, int use_threads);
int hfs_add_parent_indices(FileSystemHfs *fs, std::vector<LinkTarget> *inodes,
                           std::vector<LinkTarget> *dirs);
int hfs_resolve_links(FileSystemHfs *fs, const std::vector<LinkTarget> &inodes,
                      const std::vector<LinkTarget> &dirs);
