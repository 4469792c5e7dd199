// A catalog of many synthetic nodes written through the catalog's writer,
// sorted by node id and by parent and name (renumbered), then linked by the
// parent-index pass; each phase timed. Afterwards the same keys are sorted
// in memory with std::sort by the parent-and-name comparison, in the same
// run, for the ratios (the sort alone, and the sort and the link pass
// together, which is what the catalog spends to reach that order). Peak
// memory is printed after the catalog phases and after the in-memory sort
// (in that order, so the first figure is the catalog's own). The in-memory result must equal the catalog's sorted and
// linked "keys" byte for byte (the keys are distinct under that order); a
// hash of "keys" after each sort and after linking lets runs of two builds
// be compared.
//
//   bench_catalog_sort [nodes] [sort buffer MB] [folder]
#include "engine/control/catalog/cat_sort.h"
#include "engine/control/catalog/catalog.h"
#include "engine/foundation/trace/trace.h"
#include "bench/bench_clock.h"
#include "tests/support/synthetic_catalog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/statvfs.h>

namespace {

using skbench::peak_kib;
using skbench::file_hash;
using skbench::seconds_since;

}  // namespace

int main(int argc, char **argv) {
    const int64_t nodes = argc > 1 ? atoll(argv[1]) : 10000000;
    const int64_t sort_mb = argc > 2 ? atoll(argv[2]) : 64;
    const std::string base = argc > 3 ? argv[3] : std::filesystem::temp_directory_path().string();
    if (nodes < 2 || sort_mb < 1 || sort_mb > 1024) {
        fprintf(stderr,
                "usage: bench_catalog_sort [nodes >= 2] [sort buffer MB 1..1024] [folder]\n");
        return 2;
    }
    // keys + extra + names, and the sort's scratch files (twice the keys).
    const double need = double(nodes) * (144 * 3 + 224 + 16) * 1.1;
    struct statvfs sv {};
    if (statvfs(base.c_str(), &sv) != 0) {
        perror(base.c_str());
        return 1;
    }
    const double have = double(sv.f_bavail) * double(sv.f_frsize);
    printf("free disk at %s: %.1f GB, needed about %.1f GB\n", base.c_str(), have / 1e9,
           need / 1e9);
    if (have < need) {
        fprintf(stderr, "not enough free disk for %lld nodes\n", (long long)nodes);
        return 1;
    }
    std::string folder = base + "/bench-catalog-XXXXXX";
    if (!mkdtemp(folder.data())) {
        perror("mkdtemp");
        return 1;
    }
    set_sort_size(int32_t(sort_mb << 20));
    printf("%lld nodes, sort buffer %lld MB, folder %s\n", (long long)nodes, (long long)sort_mb,
           folder.c_str());

    TempFiles *root = tf_new(nullptr, folder.c_str());
    int rc = 0;
    double t_sort3 = 0, t_link = 0;
    {
        sktest::SyntheticCatalog cat(root);
        FileSystem *fs = cat.fs();
        auto t = std::chrono::steady_clock::now();
        if (cat.begin() != 0 || cat.generate(nodes) != 0 || cat.end() != 0) {
            fprintf(stderr, "writing failed\n");
            rc = 1;
        }
        printf("write          %8.2f s  (%.0f nodes/s)\n", seconds_since(t),
               double(nodes) / seconds_since(t));
        t = std::chrono::steady_clock::now();
        if (rc == 0 && cat_sort(fs, CAT_ORDER_ID) != nodes) rc = 1;
        printf("sort by id     %8.2f s\n", seconds_since(t));
        const std::string keys_path = folder + "/HFS.1/keys";
        printf("keys hash after sort by id: %016llx\n", (unsigned long long)file_hash(keys_path));
        t = std::chrono::steady_clock::now();
        if (rc == 0 && cat_sort_with_options(fs, CAT_ORDER_PID_NAME, CAT_SORT_RENUMBER) != nodes)
            rc = 1;
        t_sort3 = seconds_since(t);
        printf("sort by parent and name, renumbered %8.2f s\n", t_sort3);
        printf("keys hash after sort by parent and name: %016llx\n",
               (unsigned long long)file_hash(keys_path));
        t = std::chrono::steady_clock::now();
        if (rc == 0 && cat_add_parent_indices(fs) != 0) rc = 1;
        t_link = seconds_since(t);
        printf("parent indices %8.2f s\n", t_link);
        cat_close(fs);
        printf("keys hash after linking: %016llx\n", (unsigned long long)file_hash(keys_path));
        printf("peak memory after the catalog phases: %ld MiB\n", peak_kib() / 1024);

        if (rc == 0) {
            // The same keys in memory, by the same comparison (names are
            // read from the catalog only on equal prefixes and hashes).
            std::vector<CatKey> keys(static_cast<size_t>(nodes));
            std::ifstream in(keys_path, std::ios::binary);
            in.read(reinterpret_cast<char *>(keys.data()), std::streamsize(nodes * sizeof(CatKey)));
            const uint64_t linked = file_hash(keys_path);
            std::shuffle(keys.begin(), keys.end(), std::mt19937_64(42));
            cat_open(fs, CAT_READ_NO_KEYS);
            sort_compare_fn compare = cat_key_comparator(CAT_ORDER_PID_NAME);
            t = std::chrono::steady_clock::now();
            std::sort(keys.begin(), keys.end(),
                      [&](const CatKey &a, const CatKey &b) { return compare(fs, &a, &b) < 0; });
            const double t_mem = seconds_since(t);
            cat_close(fs);
            printf("std::sort in memory by parent and name %8.2f s\n", t_mem);
            printf("ratio external / in memory: %.2f\n", t_mem > 0 ? t_sort3 / t_mem : 0.0);
            printf("ratio external sort and link / in memory: %.2f\n",
                   t_mem > 0 ? (t_sort3 + t_link) / t_mem : 0.0);
            printf("peak memory after the in-memory sort: %ld MiB\n", peak_kib() / 1024);
            std::ofstream(folder + "/mem-sorted", std::ios::binary)
                .write(reinterpret_cast<const char *>(keys.data()),
                       std::streamsize(nodes * sizeof(CatKey)));
            if (file_hash(folder + "/mem-sorted") != linked) {
                fprintf(stderr, "the catalog's keys differ from the in-memory sort\n");
                rc = 1;
            }
        }
    }
    tf_free(&root);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (rc != 0) fprintf(stderr, "a catalog phase failed\n");
    return rc;
}
