// The "hfs" block of a saved scan: the HFS file system's own fields, item by
// item, then the states of its files. A loaded block is untrusted: counts
// and sizes that index fixed arrays or drive reads are checked before any
// of it is taken.
#include "engine/filesystems/hfs/hfs_ops.h"

#include "engine/foundation/archive/archive.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// Saves the HFS file system's fields and open files to an archive block and restores them. One
// table, kItems, drives both directions: each entry names a field, its kind (L for 4 bytes, Q for
// 8, B for a byte run) and its place in FileSystemHfs, so saving and loading walk the same order.
// Four file states follow the items in a fixed order. Loading collects everything in a staged
// copy, checks it, and writes to the live object only after the items and files have all been
// read.
enum Kind : uint8_t { L, Q, B };

struct Item {
    const char *name;
    Kind kind;
    size_t offset;
    int32_t size;  // bytes, for B
};

#define HL(f) \
    { #f, L, offsetof(FileSystemHfs, f), 4 }
#define HQ(f) \
    { #f, Q, offsetof(FileSystemHfs, f), 8 }
#define HB(f, n) \
    { #f, B, offsetof(FileSystemHfs, f), n }

// The field names are written to the archive as item names, so renaming a member or changing a
// size here makes blocks saved earlier fail to load.
const Item kItems[] = {
    HL(n_threads),
    HL(last_trid),
    HL(hfs_type),
    HB(nodesize_count, 28),
    HL(nodesize),
    HL(node_code),
    HL(n_hfsp_extents_ovf),
    HL(n_hfs_extents_ovf),
    HB(n_hfsp_cat_records, 16),
    HB(n_hfs_cat_records, 16),
    HL(n_hfs_items),
    HL(n_hfsp_items),
    HL(doing_ncc),
    HL(embedded),
    HQ(root_folder_pos),
    HQ(hfs_vh_pos),
    HQ(hfsp_vh_pos),
    HQ(hfs_hdr_node_pos),
    HQ(hfs_root_pos),
    HQ(hfsp_start),
    HQ(hfs_start),
    HQ(hfs_part_start),
    HQ(hfs_part_size),
    HB(vh, 528),
    HB(mdb, 528),
    HL(alternate),
    HL(hfs_root_folder_flag),
    HB(hfs_root_folder_score, 4),
    HB(tmp_hfs_vol_name, 32),
    HB(hfs_vol_name, 32),
    HL(hfsp_root_folder_flag),
    HB(hfsp_root_folder_score, 4),
    HB(tmp_hfsp_vol_name, 512),
    HB(hfsp_vol_name, 512),
    HL(n_hfs_root_folders),
    HL(n_hfsp_root_folders),
    HL(hfsp_embedded),
    HQ(hfsp_embedded_offset),
    HQ(hfsp_embedded_vh_pos),
    HL(hfsp_block_size),
    HL(hfsp_offset),
    HL(hfs_block_size),
    HL(starts_alignment),
    HL(starts_block_size),
    HL(n_hdr_nodes),
    HL(n_hfsp_vhs),
    HL(n_hfs_vhs),
    HL(n_hfsp_pairs),
    HL(n_hfs_pairs),
    HL(n_pairs),
    HL(n_hfs_leafs),
    HL(n_hfsp_leafs),
    HQ(n_inode_files),
    HB(hfsp_bs_histogram, 24),
    HL(hfsp_primary_block_size),
    HL(hfsp_secondary_block_size),
    HB(hfs_bs_histogram, 256),
    HL(n_hfs_bs_histogram),
    HL(hfs_primary_block_size),
    HL(hfs_secondary_block_size),
    HL(ncc_n_volumes),
    HB(ncc_vh_pos, 64),
    HB(ncc_catpos, 64),
    HB(ncc_vol_type, 32),
    HB(bfc, 64),
    HQ(i_btree_node),
    HQ(start_block),
    HQ(stop_block),
    HQ(bn),
    HL(_hfs_archive_end),
};
// Trips when an entry is added or dropped, as a reminder that the saved layout changes with the
// table.
static_assert(sizeof kItems / sizeof kItems[0] == 70);

#undef HL
#undef HQ
#undef HB

// Keeps the earliest error. The second argument is evaluated before the call, so a step passed
// here runs even after a failure; this is how the block still gets closed.
int first(int rc, int next) {
    return rc != 0 ? rc : next;
}

template <class T>
T field(const std::vector<uint8_t> &staged, const char *name) {
    for (const Item &it : kItems)
        if (strcmp(it.name, name) == 0) {
            T v{};
            memcpy(&v, staged.data() + it.offset, sizeof v);
            return v;
        }
    return T{};
}

bool valid_node_size(int32_t n) {
    // Zero passes as well as powers of two from 512 up to kHfsMaxNode: 4096 is accepted and 3000
    // is not.
    return n == 0 || (n >= 512 && n <= kHfsMaxNode && (n & (n - 1)) == 0);
}

}  // namespace

int hfs_archive_save(FileSystem *base, Archive *a) {
    FileSystemHfs *fs = hfs_of(base);
    // The tail mark is the last item in the table, so finding it on load shows that the items
    // before it were read in step.
    fs->_hfs_archive_end = kHfsTail;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(fs);
    // The cursor is saved without its handle: no address of this process
    // goes into the user's workspace.
    File *const alloc = fs->bfc.alloc;
    // The cursor is saved as raw bytes, which would include this pointer. The item loop leaves by
    // break and not by return, so the handle is put back on failure too.
    fs->bfc.alloc = nullptr;
    int rc = archive_start_block(a, "hfs", 1);
    for (const Item &it : kItems) {
        if (rc != 0) break;
        if (it.kind == L) {
            int32_t v;
            memcpy(&v, p + it.offset, 4);
            rc = archive_int(a, it.name, v);
        } else if (it.kind == Q) {
            int64_t v;
            memcpy(&v, p + it.offset, 8);
            rc = archive_long(a, it.name, v);
        } else {
            rc = archive_bytes(a, it.name, p + it.offset, it.size);
        }
    }
    fs->bfc.alloc = alloc;
    // hfs_archive_load reads these back by position, since all four carry the same name "fp"; the
    // order must match there.
    File *files[4] = {fs->fp_hdr_node, fs->fp_hfsp_hdr, fs->fp_hfs_hdr, fs->bfc.alloc};
    for (File *f : files) rc = first(rc, archive_file_state_in_dir(a, "fp", f, base->folder));
    rc = first(rc, archive_end_block(a, "hfs"));
    return rc;
}

int hfs_archive_load(FileSystem *base, Archive *a) {
    FileSystemHfs *fs = hfs_of(base);
    if (archive_start_block(a, "hfs", 1) != 0) {
        archive_end_block(a, "hfs");
        return -1;
    }
    // Staged over a copy: nothing is taken unless the whole block is sound.
    std::vector<uint8_t> staged(sizeof(FileSystemHfs));
    // Staging starts from the live object and keeps its full size, so the offsets in kItems apply
    // to both.
    memcpy(staged.data(), fs, sizeof(FileSystemHfs));
    int rc = 0;
    for (const Item &it : kItems) {
        uint8_t *dst = staged.data() + it.offset;
        if (it.kind == L) {
            int32_t v = 0;
            if (unarchive_int(a, it.name, &v) != 0) rc = -1;
            memcpy(dst, &v, 4);
        } else if (it.kind == Q) {
            int64_t v = 0;
            if (unarchive_long(a, it.name, &v) != 0) rc = -1;
            memcpy(dst, &v, 8);
        } else {
            const void *data = nullptr;
            int32_t n = 0;
            // The length must match the table exactly, which keeps the copy inside its field; a
            // shorter run is refused too.
            if (unarchive_bytes_ref(a, it.name, &data, &n) != 0 || n != it.size)
                rc = -1;
            else
                memcpy(dst, data, size_t(n));
        }
        if (rc != 0) break;
    }
    if (rc == 0) {
        const int32_t volumes = field<int32_t>(staged, "ncc_n_volumes");
        const int32_t histogram = field<int32_t>(staged, "n_hfs_bs_histogram");
        // The limits themselves pass: 8 volumes and 32 histogram entries are accepted, 9 and 33
        // are not.
        if (field<uint32_t>(staged, "_hfs_archive_end") != kHfsTail || volumes < 0 || volumes > 8 ||
            histogram < 0 || histogram > 32 ||
            !valid_node_size(field<int32_t>(staged, "nodesize")) ||
            field<int32_t>(staged, "n_threads") < 0) {
            log_printf("hfs_archive_load: damaged \"hfs\" block");
            rc = -1;
        }
    }
    File *files[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int i = 0; i < 4 && rc == 0; ++i)
        if (unarchive_file_state_in_dir(a, "fp", &files[i], base->folder) != 0) rc = -1;
    archive_end_block(a, "hfs");
    if (rc != 0) {
        // Releases whatever was opened before the failure; the live object has not been touched
        // yet.
        for (File *&f : files) file_free(&f);
        return -1;
    }
    // Only the listed fields are copied. The rest of the staged bytes are a snapshot of the live
    // object, including its file pointers, and are left behind.
    for (const Item &it : kItems)
        memcpy(reinterpret_cast<uint8_t *>(fs) + it.offset, staged.data() + it.offset,
               it.kind == L   ? 4
               : it.kind == Q ? 8
                              : size_t(it.size));
    // The cursor's bytes held a handle of the process that saved them; the
    // scan reopens "alloc" by name.
    fs->bfc.alloc = nullptr;
    // Not part of the saved items, so it is reset here.
    fs->end_bits_pos = -1;
    File **slots[3] = {&fs->fp_hdr_node, &fs->fp_hfsp_hdr, &fs->fp_hfs_hdr};
    for (int i = 0; i < 3; ++i) {
        // The old file is freed before its slot takes over the loaded one, which the file system
        // owns from then on.
        file_free(slots[i]);
        *slots[i] = files[i];
    }
    // The fourth state had to be read to follow the saved sequence, but its file is not kept.
    file_free(&files[3]);
    return 0;
}
