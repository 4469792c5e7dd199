// One dispatcher per operation slot: the slot's answer, or the fixed value
// for a slot the module left empty.
#include "engine/control/fs/file_system.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/misc/arith.h"

// Expands to the dispatcher's whole return statement, so nothing placed after it would run, and
// the enclosing function must name its first parameter fs. A null file system gets the same answer
// as a null slot. __VA_OPT__ drops the comma when the slot takes nothing more: FS_CALL(root_count,
// 0) calls fs->ops.root_count(fs).
#define FS_CALL(slot, empty, ...) \
    return (fs && fs->ops.slot) ? fs->ops.slot(fs __VA_OPT__(, ) __VA_ARGS__) : (empty)

// The empty value here is 0, so a caller cannot tell a module without this slot from one whose
// function returned 0. Slots with -1 as the empty value keep that case apart from a result of 0.
int fs_post_process(FileSystem *fs) { FS_CALL(post_process, 0); }
int fs_extract_fork(FileSystem *fs, File *out, CatKey *key, CatExtra *extra, int32_t fork, const char *name,
                    int32_t *problems) {
    FS_CALL(extract_fork, -1, out, key, extra, fork, name, problems);
}
int fs_recognise(FileSystem *fs) { FS_CALL(recognise, 0); }
int fs_recognise_loose(FileSystem *fs) { FS_CALL(recognise_loose, 0); }
int fs_deleted_scan(FileSystem *fs) { FS_CALL(deleted_scan, -1); }
int fs_quick_scan(FileSystem *fs) { FS_CALL(quick_scan, -1); }
int fs_select_node(FileSystem *fs, int64_t keynum, int32_t value) { FS_CALL(select_node, -1, keynum, value); }
int fs_select_list(FileSystem *fs, const int64_t *keynums, int32_t count, int32_t value) {
    FS_CALL(select_list, -1, keynums, count, value);
}
int fs_update_root_selection(FileSystem *fs) { FS_CALL(update_root_selection, -1); }
int fs_get_root_children(FileSystem *fs, int64_t keynum, int64_t **out) { FS_CALL(get_root_children, -1, keynum, out); }
int fs_node_parent(FileSystem *fs, int64_t keynum, int64_t *parent) { FS_CALL(node_parent, -1, keynum, parent); }
int fs_unselect_all(FileSystem *fs) { FS_CALL(unselect_all, 0); }
int fs_root_count(FileSystem *fs) { FS_CALL(root_count, 0); }
int fs_children_info(FileSystem *fs, int64_t keynum, MemBuf *out) { FS_CALL(children_info, -1, keynum, out); }
int fs_tree_info_selected(FileSystem *fs, TreeInfo *info) { FS_CALL(tree_info_selected, -1, info); }
int fs_tree_info_list(FileSystem *fs, const int64_t *keynums, int32_t count, TreeInfo *info) {
    FS_CALL(tree_info_list, -1, keynums, count, info);
}
int64_t fs_fork_start(FileSystem *fs, int64_t keynum, int32_t fork) { FS_CALL(fork_start, -1, keynum, fork); }
// Null is the empty answer for the slots that return a MemBuf, so the caller must test the pointer
// before using it.
MemBuf *fs_file_extents(FileSystem *fs, int64_t keynum, int32_t fork) {
    FS_CALL(file_extents, nullptr, keynum, fork);
}
// Calls slot 28, which the operations table names root_keyrefs; the two names belong to one
// operation.
int64_t fs_root_keynum(FileSystem *fs) { FS_CALL(root_keyrefs, -1); }
int fs_get_current_abl(FileSystem *fs, int32_t *size, int64_t *offset) { FS_CALL(get_current_abl, -1, size, offset); }
MemBuf *fs_abl_info(FileSystem *fs) { FS_CALL(abl_info, nullptr); }
int fs_volume_name(FileSystem *fs, char *buf, int32_t size) { FS_CALL(volume_name, -1, buf, size); }
int fs_save_to_scan_file(FileSystem *fs, FileArchWriter *writer) { FS_CALL(save_to_scan_file, 0, writer); }
// A module without archive items of its own leaves the slot null: this call then writes nothing to
// the archive and still answers 0.
int fs_module_archive_save(FileSystem *fs, Archive *a) { FS_CALL(archive_save, 0, a); }
int fs_module_archive_load(FileSystem *fs, Archive *a) { FS_CALL(archive_load, 0, a); }
int fs_get_children_keynums(FileSystem *fs, int64_t keynum, int64_t **out, int32_t flags) {
    FS_CALL(get_children_keynums, -1, keynum, out, flags);
}
// Written out by hand because FS_CALL returns a value and this slot has none.
void fs_settings_changed(FileSystem *fs) {
    if (fs && fs->ops.settings_changed) fs->ops.settings_changed(fs);
}
int fs_compare_nodes(FileSystem *fs, int64_t a, int64_t b, int32_t mode) { FS_CALL(compare_nodes, 0, a, b, mode); }
int fs_compare_exact(FileSystem *fs, FileSystem *other, int32_t mode, TempFiles *ws, int32_t index, MemBuf *report,
                     File *out) {
    FS_CALL(compare_exact, -1, other, mode, ws, index, report, out);
}
int fs_compare_equiv(FileSystem *fs, FileSystem *other, int32_t mode, TempFiles *ws, int32_t index, MemBuf *report,
                     File *out) {
    FS_CALL(compare_equiv, -1, other, mode, ws, index, report, out);
}
int fs_check_catalog(FileSystem *fs, int32_t mode, MemBuf *report) { FS_CALL(check_catalog, 0, mode, report); }
MemBuf *fs_xattr_list(FileSystem *fs, int64_t keynum) { FS_CALL(xattr_list, nullptr, keynum); }
int fs_xattr_restore(FileSystem *fs, CatKey *key, CatExtra *extra, const char *path) {
    FS_CALL(xattr_restore, -1, key, extra, path);
}
int fs_compressed_info(FileSystem *fs, int64_t keynum, int64_t *out, int64_t word) {
    FS_CALL(compressed_info, -1, keynum, out, word);
}

int fs_tree_info(FileSystem *fs, int64_t keynum, TreeInfo *info, int32_t flags) {
    // The totals are added to what info already holds, so the caller must initialise it: 3 files
    // there and 5 selected give 8. This path ignores keynum. The test is for equality, so flags of
    // 3, or a null info, go to the module's slot instead.
    if (fs && info && flags == 1) {
        info->files += fs->selected.files;
        info->folders += fs->selected.folders;
        // Signed overflow is undefined in C++, so the byte sum goes through the wrapping helper.
        info->bytes = wrap_add64(info->bytes, fs->selected.bytes);
        return 0;
    }
    FS_CALL(tree_info, -1, keynum, info, flags);
}

int fs_set_abl_set(FileSystem *fs, int32_t index) {
    if (!fs) return -1;
    // A module that fills the slot takes over completely: current_abl_set is then not written
    // here, and the module's result is the answer. The same holds for the two setters below and
    // their user_abl fields.
    if (fs->ops.set_abl_set) return fs->ops.set_abl_set(fs, index);
    fs->current_abl_set = index;
    return 0;
}

int fs_set_abl_block_size(FileSystem *fs, int32_t size) {
    if (!fs) return -1;
    // Logged before the slot is called, so the log shows the request even when the module turns it
    // down.
    log_printf("Setting user ABL block size to %d bytes", size);
    if (fs->ops.set_abl_block_size) return fs->ops.set_abl_block_size(fs, size);
    fs->user_abl.block_size = size;
    return 0;
}

int fs_set_abl_offset(FileSystem *fs, int64_t offset) {
    if (!fs) return -1;
    // The cast matches the %llx format whatever type int64_t is on the platform. A negative offset
    // shows as its two's complement, so -1 prints as 0xffffffffffffffff.
    log_printf("Setting user ABL offset to 0x%llx bytes", static_cast<unsigned long long>(offset));
    if (fs->ops.set_abl_offset) return fs->ops.set_abl_offset(fs, offset);
    fs->user_abl.offset = offset;
    return 0;
}
