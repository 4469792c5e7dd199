// The whole-catalog analyses over a synthetic catalog of many nodes with
// repeating names: duplicate names hidden, empty folders hidden, a name
// pattern list and the calibration items; each phase timed, peak memory
// printed at the end.
//
//   bench_catalog_analysis [nodes] [names repeat every] [folder]
#include "engine/control/catalog/cat_analysis.h"
#include "engine/control/catalog/cat_sort.h"
#include "engine/control/catalog/catalog.h"
#include "engine/foundation/membuf/membuf.h"
#include "tests/support/synthetic_catalog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Peak resident memory in KiB from the kernel's "VmHWM:" line; the 6 skips that label and atol()
// the blanks after it. Without such a line it returns -1, which main's division prints as 0 MiB.
long peak_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return atol(line.c_str() + 6);
    return -1;
}

}  // namespace

int main(int argc, char **argv) {
    const int64_t nodes = argc > 1 ? atoll(argv[1]) : 2000000;
    const int dup = argc > 2 ? atoi(argv[2]) : 1000;
    const std::string base = argc > 3 ? argv[3] : std::filesystem::temp_directory_path().string();
    if (nodes < 2 || dup < 0) {
        fprintf(stderr,
                "usage: bench_catalog_analysis [nodes >= 2] [names repeat every] [folder]\n");
        return 2;
    }
    std::string folder = base + "/bench-catalog-analysis-XXXXXX";
    // mkdtemp() replaces the six X's in place, so folder then holds the real path that is used and
    // finally removed.
    if (!mkdtemp(folder.data())) {
        perror("mkdtemp");
        return 1;
    }
    printf("%lld nodes, names repeat every %d, folder %s\n", (long long)nodes, dup, folder.c_str());
    TempFiles *root = tf_new(nullptr, folder.c_str());
    int rc = 0;
    {
        // Built on root, so this block ends its life before tf_free() below.
        sktest::SyntheticCatalog cat(root);
        FileSystem *fs = cat.fs();
        // The steps run in order and stop at the first failure: write, sort by parent and name,
        // link. The sort must return exactly the number of nodes.
        if (cat.begin() != 0 || cat.generate(nodes, 16, dup) != 0 || cat.end() != 0 ||
            cat_sort_with_options(fs, CAT_ORDER_PID_NAME, CAT_SORT_RENUMBER) != nodes ||
            cat_add_parent_indices(fs) != 0) {
            fprintf(stderr, "making the catalog failed\n");
            rc = 1;
        }
        auto t = std::chrono::steady_clock::now();
        // After a failed set-up the analyses are skipped and report -1. Otherwise they share one
        // catalog, each starting from what the one before left.
        int64_t r = rc ? -1 : cat_hide_duplicate_names(fs);
        printf("duplicate names  %8.2f s  (%lld hidden)\n", seconds_since(t), (long long)r);
        t = std::chrono::steady_clock::now();
        r = rc ? -1 : cat_hide_empty_directories(fs);
        printf("empty folders    %8.2f s  (%lld hidden)\n", seconds_since(t), (long long)r);
        MemBuf *patterns = membuf_new();
        patterns->element_size = 8;
        // Two entries of 8 bytes, as element_size says: 2 characters and 6 zero bytes each.
        membuf_append(patterns, "n1\0\0\0\0\0\0n2\0\0\0\0\0\0", 2);
        t = std::chrono::steady_clock::now();
        r = rc ? -1 : cat_make_matching_name_list(fs, patterns, "dc1", 512, 1);
        printf("name list        %8.2f s  (%lld records)\n", seconds_since(t), (long long)r);
        membuf_free(patterns);
        t = std::chrono::steady_clock::now();
        r = rc ? -1 : cat_autocal_prep(fs);
        // n_cal is read here, before the calibration is freed below.
        printf("calibration      %8.2f s  (%u items)\n", seconds_since(t), fs->n_cal);
        cat_close(fs);
        cat_free_calibration(fs);
    }
    // A high-water mark, so it includes making the catalog and does not drop when the catalog is
    // closed.
    printf("peak memory: %ld MiB\n", peak_kib() / 1024);
    tf_free(&root);
    std::error_code ec;
    // With an error code passed, a failed removal neither throws nor changes the exit status.
    std::filesystem::remove_all(folder, ec);
    return rc;
}
