// Tree totals and selection over a synthetic catalog (folders of a few to a
// few thousand children, depth up to 30), written, sorted by parent and
// name and linked first. Timed: the root's tree totals, selecting the root,
// unselecting it; then, in the same run, a plain depth-first walk of the
// same tree held in memory as vectors of child indices, for the ratios.
// Peak memory and the key cache's counters are printed after each phase
// (the catalog's first, so its figures are its own), and a hash of "keys"
// after selecting and after unselecting, for comparing two builds.
//
//   bench_catalog_walk [nodes] [folder]
#include "engine/control/catalog/cat_sort.h"
#include "engine/control/catalog/cat_tree.h"
#include "engine/control/catalog/catalog.h"
#include "engine/control/fs/file_system.h"
#include "engine/foundation/filecache/filecache.h"
#include "bench/bench_clock.h"
#include "tests/support/synthetic_catalog.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/statvfs.h>

namespace {

using skbench::peak_kib;
using skbench::file_hash;
using skbench::seconds_since;

// The tree: node 0 is the catalog root; parent[i] < i never holds in
// general (children are made when their folder is taken from the stack).
struct Tree {
    std::vector<int32_t> parent;
    std::vector<uint8_t> folder;
    std::vector<uint32_t> size;
    std::vector<std::vector<int32_t>> kids;
    int max_depth = 0;
};

uint64_t next_random(uint64_t &s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

// Makes the nodes in order, calling emit(index, parent, is_folder, size);
// only the stack of folders still to fill is held. Returns the depth.
template <class Emit>
int generate(int64_t n, Emit emit) {
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    int64_t made = 1;
    int max_depth = 0;
    emit(int32_t(0), int32_t(-1), true, uint32_t(0));
    std::vector<std::pair<int32_t, int>> stack{{0, 0}};
    while (!stack.empty() && made < n) {
        const auto [f, depth] = stack.back();
        stack.pop_back();
        if (depth > max_depth) max_depth = depth;
        // Log-uniform between 3 and 3,000 children.
        const double u = double(next_random(seed) % 1000000) / 1e6;
        int64_t k = int64_t(3.0 * std::pow(1000.0, u));
        if (k > n - made) k = n - made;
        for (int64_t c = 0; c < k; c++) {
            const int32_t id = int32_t(made++);
            const bool is_folder = depth < 30 && next_random(seed) % 10 == 0;
            emit(id, f, is_folder, is_folder ? uint32_t(0) : uint32_t(next_random(seed) % 100000));
            if (is_folder) stack.push_back({id, depth + 1});
        }
    }
    return max_depth;
}

Tree make_tree(int64_t n) {
    Tree t;
    t.max_depth = generate(n, [&](int32_t id, int32_t parent, bool is_folder, uint32_t size) {
        t.parent.push_back(parent);
        t.folder.push_back(is_folder);
        t.size.push_back(size);
        t.kids.emplace_back();
        if (parent >= 0) t.kids[size_t(parent)].push_back(id);
    });
    return t;
}

struct Totals {
    int64_t files = 0, folders = 0, bytes = 0;
};

void walk(const Tree &t, int32_t node, Totals &out) {
    if (t.folder[size_t(node)]) {
        out.folders++;
        for (int32_t c : t.kids[size_t(node)]) walk(t, c, out);
    } else {
        out.files++;
        out.bytes += t.size[size_t(node)];
    }
}

}  // namespace

int main(int argc, char **argv) {
    const int64_t nodes = argc > 1 ? atoll(argv[1]) : 1000000;
    const std::string base = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
    if (nodes < 2 || nodes > INT32_MAX / 2) {
        fprintf(stderr, "usage: bench_catalog_walk [nodes >= 2] [folder]\n");
        return 2;
    }
    const double need = double(nodes) * (144 * 3 + 224 + 16) * 1.1;
    struct statvfs sv {};
    if (statvfs(base.c_str(), &sv) != 0) {
        perror(base.c_str());
        return 1;
    }
    if (double(sv.f_bavail) * double(sv.f_frsize) < need) {
        fprintf(stderr, "not enough free disk at %s (about %.1f GB needed)\n", base.c_str(),
                need / 1e9);
        return 1;
    }
    std::string folder = base + "/bench-walk-XXXXXX";
    if (!mkdtemp(folder.data())) {
        perror("mkdtemp");
        return 1;
    }
    printf("%lld nodes, folder %s\n", (long long)nodes, folder.c_str());

    TempFiles *root = tf_new(nullptr, folder.c_str());
    int rc = 0;
    double t_totals = 0, t_select = 0, t_unselect = 0;
    Totals cat_totals;
    {
        sktest::SyntheticCatalog cat(root);
        FileSystem *fs = cat.fs();
        fs->ops.update_root_selection = [](FileSystem *) { return 0; };
        auto t = std::chrono::steady_clock::now();
        // Node i has id 16 + i; the root is the catalog root (id 2).
        auto id_of = [](int32_t i) { return i == 0 ? int64_t(2) : int64_t(16) + i; };
        bool ok = cat.begin() == 0;
        char name[32];
        const int depth =
            generate(nodes, [&](int32_t i, int32_t parent, bool is_folder, uint32_t size) {
                if (!ok) return;
                snprintf(name, sizeof name, "n%d", i);
                const int64_t pid = i == 0 ? 1 : id_of(parent);
                if (is_folder) {
                    ok = cat.folder(id_of(i), pid, name) == 0;
                } else {
                    sktest::SynthFile f;
                    f.id = id_of(i);
                    f.pid = pid;
                    f.name = name;
                    f.data_size = size;
                    f.start = size ? int64_t(i) * 16 : -1;
                    ok = cat.file(f) == 0;
                }
            });
        printf("depth %d\n", depth);
        ok = ok && cat.end() == 0 &&
             cat_sort_with_options(fs, CAT_ORDER_PID_NAME, CAT_SORT_RENUMBER) > 0 &&
             cat_add_parent_indices(fs) == 0 && cat_open(fs, CAT_READ_CACHED) == 0;
        printf("catalog written, sorted and linked: %.2f s\n", seconds_since(t));
        if (!ok) {
            fprintf(stderr, "catalog set-up failed\n");
            rc = 1;
        } else {
            // The key cache's counters over each phase.
            const FileCache *kc = fs->key_cache;
            int64_t seen[3] = {kc->accesses, kc->misses, kc->write_backs};
            auto cache_line = [&]() {
                printf("  key cache: %lld accesses, %lld misses, %lld write-backs\n",
                       (long long)(kc->accesses - seen[0]), (long long)(kc->misses - seen[1]),
                       (long long)(kc->write_backs - seen[2]));
                seen[0] = kc->accesses;
                seen[1] = kc->misses;
                seen[2] = kc->write_backs;
            };
            TreeInfo ti{};
            t = std::chrono::steady_clock::now();
            const int r1 = cat_tree_info(fs, kCatKnCatalog, &ti, 0);
            t_totals = seconds_since(t);
            cat_totals = {ti.files, ti.folders, ti.bytes};
            printf("tree totals: %.3f s (%d): %lld files, %lld folders, %lld bytes; peak %ld KiB\n",
                   t_totals, r1, (long long)ti.files, (long long)ti.folders, (long long)ti.bytes,
                   peak_kib());
            cache_line();
            t = std::chrono::steady_clock::now();
            const int r2 = cat_select_keynum(fs, kCatKnCatalog, 1);
            t_select = seconds_since(t);
            printf("select root: %.3f s (%d): %lld files, %lld folders selected; peak %ld KiB\n",
                   t_select, r2, (long long)fs->selected.files, (long long)fs->selected.folders,
                   peak_kib());
            cache_line();
            // What the selection left in "keys", for comparing two builds
            // (the unselection then starts from a closed cache).
            cat_close(fs);
            printf("keys hash after selecting: %016llx\n",
                   (unsigned long long)file_hash(folder + "/HFS.1/keys"));
            t = std::chrono::steady_clock::now();
            const int r3 = cat_select_keynum(fs, kCatKnCatalog, 0);
            t_unselect = seconds_since(t);
            printf("unselect root: %.3f s (%d): %lld files selected; peak %ld KiB\n", t_unselect,
                   r3, (long long)fs->selected.files, peak_kib());
            cache_line();
            if (r1 || r2 || r3) rc = 1;
            cat_close(fs);
            printf("keys hash after unselecting: %016llx\n",
                   (unsigned long long)file_hash(folder + "/HFS.1/keys"));
        }
    }
    tf_free(&root);
    std::filesystem::remove_all(folder);

    const Tree tree = make_tree(nodes);
    Totals mem;
    auto t = std::chrono::steady_clock::now();
    walk(tree, 0, mem);
    const double t_mem = seconds_since(t);
    printf("in-memory walk: %.3f s: %lld files, %lld folders, %lld bytes; peak %ld KiB\n", t_mem,
           (long long)mem.files, (long long)mem.folders, (long long)mem.bytes, peak_kib());
    if (rc == 0 && (mem.files != cat_totals.files || mem.folders != cat_totals.folders ||
                    mem.bytes != cat_totals.bytes)) {
        fprintf(stderr, "totals differ from the in-memory walk\n");
        rc = 1;
    }
    if (t_mem > 0)
        printf("ratios to the in-memory walk: totals %.1f, select %.1f, unselect %.1f\n",
               t_totals / t_mem, t_select / t_mem, t_unselect / t_mem);
    return rc;
}
