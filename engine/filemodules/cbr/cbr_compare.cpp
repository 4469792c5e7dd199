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

constexpr uint32_t kNamedFlag = 0x4000;

struct Item {
    int64_t keynum;
    bool named;
    bool has_extra;
    bool extent;  // a single run of a rebuilt file
    std::string name;
    uint64_t size;
    int64_t start;
    int64_t count;
};

// The equivalence order: named keys first (by name), then size, start and
// sector count; a key without its extra record equals anything unnamed.
int compare_equiv(const Item &a, const Item &b) {
    if (a.named != b.named) return a.named ? -1 : 1;
    if (a.named) {
        const int r = a.name.compare(b.name);
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    if (!a.has_extra || !b.has_extra) return 0;
    if (!a.extent || !b.extent) {
        log_printf("%s: doesn't currently work on non-CBR files", "compare_keys_for_equiv2");
        return -1;
    }
    if (a.size != b.size) return a.size < b.size ? -1 : 1;
    if (a.start != b.start) return a.start < b.start ? -1 : 1;
    if (a.count != b.count) return a.count < b.count ? -1 : 1;
    return 0;
}

std::vector<Item> collect(FileSystem *fs, BeStatus *b) {
    std::vector<Item> items;
    const int64_t n = fs->key_cache ? fs->key_cache->count : 0;
    for (int64_t kn = 0; kn < n; ++kn) {
        b->progress += 1;
        const CatKey *key = cat_get_key_by_num(fs, kn, 0);
        if (!key || (key->flags & CK_FOLDER)) continue;
        Item it{};
        it.keynum = kn;
        it.named = (key->flags & kNamedFlag) != 0;
        if (it.named) {
            char name[kCatNameMax + 1];
            if (cat_get_name(fs, key, name, sizeof name) >= 0) it.name = name;
        }
        const CatExtra *extra = cat_get_extra(fs, key, 0);
        it.has_extra = extra != nullptr;
        if (extra) {
            it.size = extra->file.data_size;
            it.extent = cbr_extra_extent(extra, &it.start, &it.count);
        }
        items.push_back(std::move(it));
    }
    // A strict order for sorting; the merge then uses the equivalence order.
    std::stable_sort(items.begin(), items.end(), [](const Item &x, const Item &y) {
        if (x.named != y.named) return x.named;
        if (x.named) return x.name < y.name;
        if (x.has_extra != y.has_extra) return !x.has_extra;
        if (x.extent != y.extent) return !x.extent;
        if (x.size != y.size) return x.size < y.size;
        if (x.start != y.start) return x.start < y.start;
        return x.count < y.count;
    });
    return items;
}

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
    b->max_progress = (fs->key_cache ? fs->key_cache->count : 0) +
                      (other->key_cache ? other->key_cache->count : 0);
    bestatus_set_progress_fmt(loc_str("Processed %p of %P keys"));
    const std::vector<Item> a = collect(fs, b);
    const std::vector<Item> c = collect(other, b);
    std::vector<const Item *> only_a, only_b;
    size_t i = 0, j = 0;
    while (i < a.size() && j < c.size()) {
        const int r = compare_equiv(a[i], c[j]);
        if (r == 0) {
            ++i;
            ++j;
        } else if (r < 0) {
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
