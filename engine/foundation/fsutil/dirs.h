// Paths and folders: joining, existence, folder chains given to the real
// user, removing trees (never through a link), listings, working folders.
#pragma once

#include <cstddef>
#include <cstdint>

struct MemBuf;

constexpr size_t kPathBufSize = 1024;

// folder, "/" (when name is not empty) and name into buf, always
// NUL-terminated; -1 when anything had to be cut. An empty or null folder
// gives the name alone, a null name the folder alone.
int path_join(char *buf, size_t size, const char *folder, const char *name);
int path_exists(const char *path);        // stat succeeds
int path_exists_lstat(const char *path);  // lstat succeeds (dangling links too)

// Makes every missing folder of path (0755, given to the real user); with
// last_is_file the last component is not made. 0, -1 (path longer than 1023
// characters) or -4.
int make_dirs(const char *path, int last_is_file);
int make_dir_path(const char *path);
int make_parent_dirs(const char *path);

// Makes sure the working folder exists, is a folder and takes a test file;
// then gives it mode 0700 and the real user. 0 or -4.
int check_work_dir(const char *path);
// 0 when the folder exists and the effective user may write in it; 1 when
// it is missing but its nearest existing parent passes; -1 otherwise.
int check_dir_writable(const char *path);
// 1 when the volume holding path is not mounted read-only.
int volume_is_writable(const char *path);

// Removes everything below the folder, then the folder. Links are removed,
// never followed. 0 or -1.
int remove_tree(const char *path);
// 0 also when the folder cannot be opened.
int remove_tree_contents(const char *path);
// Removes everything below the open folder dfd, which it consumes (closes).
// Links are removed, never followed. 0 or -1.
int remove_tree_contents_fd(int dfd);
// Unlinks the entries of a flat folder and removes it; failures are traced.
void remove_dir_files(const char *path);

// Appends glob's matches of pattern to a pointer list. "pattern|suffix":
// the "|" is dropped for the glob, the suffix is cut off each new match
// that ends with it, and the new matches are sorted and freed of repeats.
void glob_append(MemBuf *list, const char *pattern);
MemBuf *glob_list(const char *pattern);

enum : uint32_t {
    DIR_LIST_NAMES = 1,  // names only, else "folder/name"
    DIR_LIST_DOTS = 2,   // also "." and ".."
};
// Appends the folder's entries, those matching the basic regular
// expression when one is given.
void dir_list(MemBuf *list, const char *folder, const char *regex, uint32_t flags);
MemBuf *dir_list_new(const char *folder, const char *regex, uint32_t flags);
