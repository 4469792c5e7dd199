// Recovery of catalog nodes: a measuring walk, a free-space check and a
// copying walk that writes found folders and files into the user's folder.
// Everything is made relative to the open descriptor of its parent folder
// with O_NOFOLLOW / O_EXCL, so names and link targets from the medium can
// never place anything outside the destination. Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct FileSystem;

// The module's recovery settings (the module stores them here when the
// settings are read; the defaults are those of a fresh installation).
struct CatRecoverSettings {
    int32_t make_items_visible = 1;
    int32_t clear_lock = 1;
    int32_t sim_rsrc_fork = 1;
    int32_t perm_promote = 2;
    int32_t chown = 1;
    int32_t bad_color = 6;
    int32_t omit_empty_files = 0;
    int32_t cat_debug = 0;
};
void cat_recover_set_settings(const CatRecoverSettings &s);
const CatRecoverSettings &cat_recover_settings();

// Free bytes for the destination (which may not exist yet); null restores
// the default (the nearest existing folder's volume).
typedef int64_t (*cat_free_bytes_fn)(const char *path);
void cat_recover_set_free_bytes(cat_free_bytes_fn fn);

// 0, -1, -5 (aborted), -11 (not enough space) or the first error. The
// target is the folder the user chose: it is made and entered as the real
// user names it. Every folder below it that the walk makes or enters is made
// here, or stood there owned by the real user (or root) and writable by
// nobody else; anything else stops the recovery before a byte is written,
// and nothing that stood there is given away. In a destination that is not
// the real user's own or that others may write, what is recovered is
// private to the real user.
int cat_recover_selected(FileSystem *fs, const char *target);
// As cat_recover_selected into target, a folder below the chosen folder
// dest ("dest/Scan 1/Found Files"): the folders between are made or checked
// as those of the walk are.
int cat_recover_selected_below(FileSystem *fs, const char *dest, const char *target);
int cat_recover_list(FileSystem *fs, const int64_t *keynums, int32_t count, const char *target);
int cat_recover_for_preview(FileSystem *fs, int64_t keynum, const char *target);
int cat_recover_subtree(FileSystem *fs, int64_t keynum, const char *target);

// A name from the medium made safe as one entry of a folder: one leading
// "." dropped when make_visible; "/" replaced by "_"; "", "." or ".." becomes
// the digits of id. Length of out.
size_t cat_recover_safe_name(const char *name, int64_t id, bool make_visible, char *out,
                             size_t size);

// Fills the recovery slots of a catalog-based file system's operations.
struct FileSystemOps;
void cat_recover_install(FileSystemOps *ops);
