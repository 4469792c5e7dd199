// Comparing the rebuilt files of two scans: a file counts as the same when
// it has the same size and lies at the same place of the medium.
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/cbr/cbr_internal.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/control/catalog/cat_tree.h"
#include "engine/control/catalog/catalog.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/filecache/filecache.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/status/bestatus.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Builds one sorted list of file keys per catalog, then walks the two lists in step and reports
// the keys that found no partner on the other side. One comparison function serves both the sort
// and the walk, so a change to its order affects both at once. Named keys are matched by name
// alone, the others by size, start and count from their extra record. Both catalogs must stay open
// until the paths are written, since the lists hold key numbers and not paths.
constexpr uint32_t kNamedFlag = 0x4000;

struct Item {
    int64_t keynum;
    CbrEquivKey key;
};

std::vector<Item> collect(FileSystem *fs, BeStatus *b) {
    std::vector<Item> items;
    const int64_t n = fs->key_cache ? fs->key_cache->count : 0;
    for (int64_t kn = 0; kn < n; ++kn) {
        // Counted before folders are skipped, so that progress can reach the maximum, which is the
        // sum of both key counts.
        b->progress += 1;
        const CatKey *key = cat_get_key_by_num(fs, kn, 0);
        if (!key || (key->flags & CK_FOLDER)) continue;
        Item it{};
        it.keynum = kn;
        CbrEquivKey &k = it.key;
        k.named = (key->flags & kNamedFlag) != 0;
        if (k.named) {
            char name[kCatNameMax + 1];
            // If the name can't be read, the key stays named with an empty name, and so compares
            // equal to other such keys.
            if (cat_get_name(fs, key, name, sizeof name) >= 0) k.name = name;
        }
        const CatExtra *extra = k.named ? nullptr : cat_get_extra(fs, key, 0);
        k.has_extra = extra != nullptr;
        if (extra) {
            k.size = extra->file.data_size;
            k.extent = cbr_extra_extent(extra, &k.start, &k.count);
            if (!k.extent)
                log_printf("%s: doesn't currently work on non-CBR files",
                           "compare_keys_for_equiv2");
        }
        items.push_back(std::move(it));
    }
    // The merge walks both sides with the same order, so it must sort by it.
    std::stable_sort(items.begin(), items.end(), [](const Item &x, const Item &y) {
        // Being stable, the sort leaves equal keys in key number order; when one side has more of
        // them, its later ones are reported.
        return cbr_compare_equiv(x.key, y.key) < 0;
    });
    return items;
}

// Writes one line per item, a message taking the place of a path that can't be had. The order is
// that of the merge, not alphabetical by path.
void list_paths(FileSystem *fs, const std::vector<const Item *> &only, File *out) {
    char path[4096];
    for (const Item *it : only) {
        const CatKey *key = cat_get_key_by_num(fs, it->keynum, 0);
        if (!key) {
            file_printf(out, "Couldn't get key for keynum %llx\n", (unsigned long long)it->keynum);
        } else if (cat_key_path(fs, key, path, int32_t(sizeof path)) < 0) {
            file_printf(out, "Couldn't get path for keynum %llx\n", (unsigned long long)it->keynum);
        } else {
            file_printf(out, "%s\n", path);
        }
    }
    file_printf(out, "\n");
}

}  // namespace

int cbr_compare_equiv(const CbrEquivKey &a, const CbrEquivKey &b) {
    // Named keys sort before all unnamed ones, so the two kinds never match.
    if (a.named != b.named) return a.named ? -1 : 1;
    if (a.named) {
        const int r = a.name.compare(b.name);
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    // A key whose extra record failed to read cannot be told equal to one
    // that has its extra: "equal to anything" would be no order at all.
    const int rank_a = !a.has_extra ? 0 : !a.extent ? 1 : 2;
    const int rank_b = !b.has_extra ? 0 : !b.extent ? 1 : 2;
    if (rank_a != rank_b) return rank_a < rank_b ? -1 : 1;
    // Two keys that both lack an extra record do compare equal, and pair off in the merge.
    if (rank_a == 0) return 0;
    if (a.size != b.size) return a.size < b.size ? -1 : 1;
    // Without an extent there is no place to compare, so equal size is enough here.
    if (rank_a == 1) return 0;
    if (a.start != b.start) return a.start < b.start ? -1 : 1;
    if (a.count != b.count) return a.count < b.count ? -1 : 1;
    return 0;
}

int cbr_compare_report(FileSystem *fs, FileSystem *other, int32_t, TempFiles *, int32_t, MemBuf *,
                       File *out) {
    if (!fs || !other || fs->module != other->module || !cbr_fs(fs) || !cbr_fs(other)) return -15;
    if (!out) return -1;
    const std::string a_name = fs_full_name(fs);
    const std::string b_name = fs_full_name(other);
    log_printf("Comparing %s with %s", a_name.c_str(), b_name.c_str());
    fe_status(0, loc_str_format("Comparing %s with %s"), a_name.c_str(), b_name.c_str());
    cat_close(fs);
    cat_close(other);
    if (cat_open(fs, CAT_READ_CACHED) != 0 || cat_open(other, CAT_READ_CACHED) != 0) {
        file_printf(out, "Couldn't open dataset\n");
        cat_close(fs);
        cat_close(other);
        return -1;
    }
    BeStatus *b = bestatus();
    b->progress = 0;
    // The key counts are read only after both catalogs have been opened again.
    b->max_progress = (fs->key_cache ? fs->key_cache->count : 0) +
                      (other->key_cache ? other->key_cache->count : 0);
    bestatus_set_progress_fmt(loc_str("Processed %p of %P keys"));
    const std::vector<Item> a = collect(fs, b);
    const std::vector<Item> c = collect(other, b);
    std::vector<const Item *> only_a, only_b;
    size_t i = 0, j = 0;
    // Equal keys pair one to one. With sizes 100, 100, 200 against 100, 300 (other fields equal),
    // the first 100s pair, the second 100 and the 200 go to only_a, and the 300 is left for the
    // tail loop into only_b.
    while (i < a.size() && j < c.size()) {
        const int r = cbr_compare_equiv(a[i].key, c[j].key);
        if (r == 0) {
            ++i;
            ++j;
        } else if (r < 0) {
            // The pointers stay valid because neither list changes after it is built.
            only_a.push_back(&a[i++]);
        } else {
            only_b.push_back(&c[j++]);
        }
    }
    for (; i < a.size(); ++i) only_a.push_back(&a[i]);
    for (; j < c.size(); ++j) only_b.push_back(&c[j]);
    file_printf(out, "\n\n\t\tEquivalent comparison of %s vs %s\n", a_name.c_str(), b_name.c_str());
    file_printf(out, "\nFiles in %s with no equivalent in %s:\n\n", a_name.c_str(), b_name.c_str());
    list_paths(fs, only_a, out);
    file_printf(out, "\nFiles in %s with no equivalent in %s:\n\n", b_name.c_str(), a_name.c_str());
    list_paths(other, only_b, out);
    file_printf(out, "\n\n");
    cat_close(fs);
    cat_close(other);
    return 0;
}
