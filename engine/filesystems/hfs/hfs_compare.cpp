// Comparing two HFS scans: the files of each with no equivalent (same data
// extents, or both empty and the same name) in the other.
#include "engine/filesystems/hfs/hfs_ops.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/control/catalog/cat_tree.h"
#include "engine/control/catalog/catalog.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/status/bestatus.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reduces the files of two catalogs to keys made of emptiness, name and extents, sorts both lists
// by one shared order and merges them to find the files that lack a partner. collect builds and
// sorts a list, hfs_compare_equiv_keys is the order used by both the sort and the merge, and
// print_list turns the leftover key numbers back into paths. Since paths are looked up only at the
// end, both catalogs have to stay open until the report is written. The exact comparison opens the
// catalogs the same way but leaves them registered as mode 3.
struct FileEntry {
    int64_t keynum;
    HfsEquivKey key;
};

int compare(const FileEntry &a, const FileEntry &b) {
    return hfs_compare_equiv_keys(a.key, b.key);
}

// Closes whatever mode the file system was in, then opens its catalog for cached reads and leaves
// it open for print_list. Folders are skipped; one unreadable key fails the whole collection,
// because a gap would show up as a false difference.
bool collect(FileSystem *fs, std::vector<FileEntry> *out) {
    hfs_cat_mode(hfs_of(fs), 0);
    if (cat_open(fs, CAT_READ_CACHED) != 0) return false;
    const int64_t n = cat_key_count(fs);
    for (int64_t i = 0; i < n; ++i) {
        const CatKey *k = cat_get_key_by_num(fs, i, 0);
        if (!k) return false;
        if (k->flags & CK_FOLDER) continue;
        // The key is copied so that the name and extra lookups below do not depend on the returned
        // pointer staying valid.
        const CatKey key = *k;
        FileEntry e{i, {(key.flags & CK_EMPTY) != 0, false, key.start_block, {}, {}}};
        char name[kCatNameMax + 1] = "";
        if (cat_get_name(fs, &key, name, sizeof name) >= 0) e.key.name = name;
        if (const CatExtra *x = cat_get_extra(fs, &key, 0)) {
            e.key.have_extra = true;
            // At most 16 extents take part, so two files that differ only from the 17th extent on
            // count as equivalent.
            const int m = std::min<int>(x->file.data_extents, 16);
            e.key.extents.assign(x->file.desc, x->file.desc + m);
        }
        out->push_back(std::move(e));
    }
    // The sort is stable, so files with equal keys stay in catalog order and the merge pairs them
    // off in that order.
    std::stable_sort(out->begin(), out->end(),
                     [](const FileEntry &a, const FileEntry &b) { return compare(a, b) < 0; });
    return true;
}

void print_list(FileSystem *fs, File *out, const std::vector<int64_t> &keynums) {
    for (int64_t kn : keynums) {
        const CatKey *k = cat_get_key_by_num(fs, kn, 0);
        // A key that cannot be read here costs one line of the report, not the report itself.
        if (!k) {
            file_printf(out, "Couldn't get key for keynum %llx\n", (unsigned long long)kn);
            continue;
        }
        char path[4096];
        if (cat_key_path(fs, k, path, sizeof path) < 0)
            file_printf(out, "Couldn't get path for keynum %llx\n", (unsigned long long)kn);
        else
            file_printf(out, "%s\n", path);
    }
    file_printf(out, "\n");
}

}  // namespace

// Empty files sort first and are ordered by name; the others are ordered by start block and then
// extents, their names playing no part. The sort and the merge both rely on this being a
// consistent order, so a new criterion has to give opposite signs when a and b are swapped.
int hfs_compare_equiv_keys(const HfsEquivKey &a, const HfsEquivKey &b) {
    if (a.empty != b.empty) return a.empty ? -1 : 1;
    if (a.empty) {
        const int r = a.name.compare(b.name);
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    // A file whose extra record failed to read cannot be told equal to one
    // that has its extra: "equal to anything" would be no order at all.
    if (a.have_extra != b.have_extra) return a.have_extra ? 1 : -1;
    if (!a.have_extra) return 0;
    if (a.start != b.start) return a.start < b.start ? -1 : 1;
    const size_t n = std::min(a.extents.size(), b.extents.size());
    for (size_t i = 0; i < n; ++i) {
        if (a.extents[i].start_block != b.extents[i].start_block)
            return a.extents[i].start_block < b.extents[i].start_block ? -1 : 1;
        if (a.extents[i].block_count != b.extents[i].block_count)
            return a.extents[i].block_count < b.extents[i].block_count ? -1 : 1;
    }
    // When one extent list is the beginning of the other, the shorter sorts first: {10+4} comes
    // before {10+4, 50+2}.
    if (a.extents.size() != b.extents.size()) return a.extents.size() < b.extents.size() ? -1 : 1;
    return 0;
}

int hfs_compare_equiv(FileSystem *fs, FileSystem *other, int32_t, TempFiles *, int32_t, MemBuf *,
                      File *out) {
    if (!fs || !other || !out) return -1;
    if (fs->module != other->module) return -15;
    const std::string a_name = fs_full_name(fs), b_name = fs_full_name(other);
    log_printf("Comparing %s with %s", a_name.c_str(), b_name.c_str());
    fe_status(0, loc_str_format("Comparing %s with %s"), a_name.c_str(), b_name.c_str());
    std::vector<FileEntry> a, b;
    if (!collect(fs, &a) || !collect(other, &b)) return -1;
    std::vector<int64_t> only_a, only_b;
    size_t i = 0, j = 0;
    // The smaller head has no partner and is listed; equal heads are dropped as a pair. With keys
    // 1, 3, 3 against 2, 3 the first list keeps 1 and one 3, and the second keeps 2, so duplicates
    // match one for one.
    while (i < a.size() || j < b.size()) {
        if (j == b.size()) {
            only_a.push_back(a[i++].keynum);
        } else if (i == a.size()) {
            only_b.push_back(b[j++].keynum);
        } else {
            const int c = compare(a[i], b[j]);
            if (c < 0)
                only_a.push_back(a[i++].keynum);
            else if (c > 0)
                only_b.push_back(b[j++].keynum);
            else
                ++i, ++j;
        }
    }
    file_printf(out, "\n\n\t\tEquivalent comparison of %s vs %s\n", a_name.c_str(), b_name.c_str());
    file_printf(out, "\nFiles in %s with no equivalent in %s:\n\n", a_name.c_str(), b_name.c_str());
    print_list(fs, out, only_a);
    file_printf(out, "\nFiles in %s with no equivalent in %s:\n\n", b_name.c_str(), a_name.c_str());
    print_list(other, out, only_b);
    file_printf(out, "\n\n");
    bestatus()->progress = 0;
    fe_status_text("");
    return 0;
}

int hfs_compare_exact(FileSystem *fs, FileSystem *other, int32_t, TempFiles *, int32_t, MemBuf *,
                      File *) {
    if (!fs || !other) return -1;
    if (fs->module != other->module) return -15;
    const std::string a_name = fs_full_name(fs), b_name = fs_full_name(other);
    log_printf("Comparing %s with %s", a_name.c_str(), b_name.c_str());
    fe_status(0, loc_str_format("Comparing %s with %s"), a_name.c_str(), b_name.c_str());
    BeStatus *st = bestatus();
    st->max_progress = fs->n_keys_total + other->n_keys_total;
    st->progress = 0;
    bestatus_set_progress_fmt(loc_str("Processed %p of %P keys"));
    for (FileSystem *f : {fs, other}) {
        hfs_cat_mode(hfs_of(f), 0);
        if (const int r = cat_open(f, CAT_READ_CACHED); r != 0) return r;
        // cat_open was called without hfs_cat_mode, so the mode is recorded by hand; a later
        // request for mode 3 then finds the catalog already open.
        f->mode = 3;
    }
    const int64_t n = cat_key_count(fs);
    for (int64_t i = 0; i < n; ++i) {
        if (!cat_get_key_by_num(fs, i, 0)) break;
        // Progress is updated once in 4096 keys.
        if ((i & 0xFFF) == 0) st->progress = i;
    }
    st->progress = 0;
    fe_status_text("");
    return 0;
}
