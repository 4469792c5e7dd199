// Opening and closing the catalog and the HFS side files by pass.
#include "engine/filesystems/hfs/hfs_fs.h"

#include "engine/control/catalog/catalog.h"
#include "engine/foundation/dataset/dataset.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/tempfiles/tempfiles.h"

#include <cstring>

namespace {

// -3 when what the side files still held could not be written.
int close_side_files(FileSystemHfs *fs) {
    // Both files are closed and freed even when the first one reports an error, so a -3 never
    // leaves a handle or a table open.
    int r = 0;
    for (File **f : {&fs->thread_fp, &fs->tnames_fp}) {
        if (!*f) continue;
        if (file_close_status(*f) != 0) r = -3;
        file_free(f);
    }
    ds_free(&fs->ds_inodes);
    ds_free(&fs->ds_pvt_dirs);
    return r;
}

// On failure one of the two files may already be open; the caller goes through fail_all, which
// closes whichever it finds.
bool open_threads(FileSystemHfs *fs, const char *mode) {
    fs->thread_fp = tf_open(fs->fs.folder, "thread", mode, FILE_TYPE_STDIO);
    fs->tnames_fp = tf_open(fs->fs.folder, "tnames", mode, FILE_TYPE_STDIO);
    // Appends go on at the end; the thread writer takes its name offsets
    // from the position.
    return fs->thread_fp && fs->tnames_fp && file_seek_from_end(fs->thread_fp, 0) == 0 &&
           file_seek_from_end(fs->tnames_fp, 0) == 0;
}

// Both 16-byte tables ordered by the u32 at byte 8.
int by_u32_at_8(void *, const void *a, const void *b) {
    // The fields are copied out because a record pointer need not be aligned for a u32. They are
    // compared rather than subtracted, since a u32 difference such as 1 - 0xFFFFFFFF would give
    // the wrong sign.
    uint32_t x, y;
    memcpy(&x, static_cast<const uint8_t *>(a) + 8, 4);
    memcpy(&y, static_cast<const uint8_t *>(b) + 8, 4);
    return x < y ? -1 : x > y ? 1 : 0;
}

DataSet *open_table(FileSystemHfs *fs, const char *name, const char *title, bool write) {
    DataSet *ds = ds_new_in_dir(fs->fs.folder, name, 0x200);
    if (!ds) return nullptr;
    ds_set_record_size(ds, 16);
    ds_set_title(ds, "%s", title);
    ds_set_compare(ds, by_u32_at_8, nullptr);
    if ((write ? ds_open_append(ds) : ds_open_cached(ds)) != 0) ds_free(&ds);
    return ds;
}

bool open_tables(FileSystemHfs *fs, bool write) {
    fs->ds_inodes = open_table(fs, "hfsp_inodes", "HFS+ iNodes", write);
    fs->ds_pvt_dirs = open_table(fs, "hfsp_pvt_dirs", "HFS+ private dirs", write);
    return fs->ds_inodes && fs->ds_pvt_dirs;
}

// Resetting the mode to 0 matters as much as the closing: with the refused mode left in place, a
// retry would match it and return 0 with nothing open.
int fail_all(FileSystemHfs *fs, bool note_errno) {
    close_side_files(fs);
    cat_close(&fs->fs);
    fs->fs.mode = 0;
    if (note_errno) add_error_errno(66);
    return -1;
}

}  // namespace

int hfs_cat_mode(FileSystemHfs *fs, int32_t mode) {
    FileSystem *base = &fs->fs;
    switch (mode) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 258:
        case 515:
        case 773:
            break;
        default:
            add_error(569);
            return -1;
    }
    // Asking for the current mode again keeps the open files and their positions. Mode 0 still
    // goes through, because a caller such as collect in hfs_compare.cpp opens the catalog with
    // cat_open directly.
    if (mode == base->mode && mode != 0) return 0;
    int closed = close_side_files(fs);
    if (mode == 0) {
        if (cat_close(base) != 0) closed = -3;
        base->mode = 0;
        return closed;
    }
    // Modes that share a catalog access differ in their side files: 2 also reopens the thread
    // files where 258 does not, and 515 also opens the two tables for appending where 3 opens
    // none.
    static const struct {
        int32_t mode, cat;
    } kCat[] = {{1, CAT_CREATE},   {2, CAT_APPEND},        {3, CAT_READ_CACHED},
                {258, CAT_APPEND}, {515, CAT_READ_CACHED}, {773, CAT_UPDATE_KEYS}};
    int32_t cat = 0;
    for (const auto &c : kCat)
        if (c.mode == mode) cat = c.cat;
    cat_close(base);
    const int r = cat_open(base, cat);
    if (r != 0) {
        if (mode == 2 || mode == 258) add_error_errno(66);
        base->mode = 0;
        return r;
    }
    base->mode = mode;
    // Mode 1 starts empty thread files ("w+"), while mode 2 keeps what an earlier run wrote
    // ("a+").
    if (mode == 1 && !open_threads(fs, "w+")) return fail_all(fs, false);
    if (mode == 2 && !open_threads(fs, "a+")) return fail_all(fs, true);
    if (mode == 515 && !open_tables(fs, true)) return fail_all(fs, false);
    if (mode == 773 && !open_tables(fs, false)) return fail_all(fs, false);
    return 0;
}
