// External merge sort against an in-memory std::sort of the same records:
// 4 million 144-byte records (a catalog key's size) from a file, sorted by
// the k-way engine with a 64 MB run buffer. Prints the times and ratios
// against std::sort alone and against std::sort with the file read before
// and the sorted file written after. The engine is given the order's prefix
// (parent, kind and four name bytes) as the catalog gives its own; "plain"
// sorts with the comparison alone.
//
//   bench_external_sort [records] [buffer MB] [folder] [plain]
#include "engine/foundation/sort/sort.h"
#include "engine/foundation/sort/sort_report.h"
#include "engine/foundation/tempfiles/tempfiles.h"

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

namespace {

struct Key144 {
    uint64_t parent;
    uint32_t kind;
    uint32_t name_length;
    char name[128];
};
static_assert(sizeof(Key144) == 144);

int32_t compare_keys(void *, const void *a, const void *b) {
    const Key144 *x = static_cast<const Key144 *>(a), *y = static_cast<const Key144 *>(b);
    if (x->parent != y->parent) return x->parent < y->parent ? -1 : 1;
    if (x->kind != y->kind) return x->kind < y->kind ? -1 : 1;
    return memcmp(x->name, y->name, 16);
}

void prefix_keys(const void *r, uint64_t w[2]) {
    const Key144 *k = static_cast<const Key144 *>(r);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(k->name);
    w[0] = k->parent;
    w[1] = uint64_t(k->kind) << 32 | uint64_t(b[0]) << 24 | uint64_t(b[1]) << 16 |
           uint64_t(b[2]) << 8 | b[3];
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void quiet(const char *) {}

}  // namespace

int main(int argc, char **argv) {
    const size_t n = argc > 1 ? size_t(atoll(argv[1])) : 4000000;
    const int64_t buffer_mb = argc > 2 ? atoll(argv[2]) : 64;
    std::string base = argc > 3 ? argv[3] : "/tmp";
    const bool plain = argc > 4 && strcmp(argv[4], "plain") == 0;
    std::string tmpl = base + "/bench-sort-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = tmpl;
    TempFiles *node = tf_new(nullptr, dir.c_str());
    if (!node) return 1;
    sort_set_report_hook(quiet);

    std::vector<Key144> keys(n);
    std::mt19937_64 rng(12345);
    for (size_t i = 0; i < n; i++) {
        Key144 &k = keys[i];
        memset(&k, 0, sizeof k);
        k.parent = rng() % (n / 8 + 1);  // many keys share a parent
        k.kind = uint32_t(rng() % 3);
        k.name_length = 16;
        for (int c = 0; c < 16; c++) k.name[c] = char('a' + rng() % 26);
    }
    {
        std::ofstream out(dir / "keys", std::ios::binary);
        out.write(reinterpret_cast<const char *>(keys.data()), std::streamsize(n * sizeof(Key144)));
    }

    const int64_t buffer_bytes = buffer_mb << 20;
    std::vector<char> items(static_cast<size_t>(buffer_bytes));
    SortSpec sort_spec{};
    sort_spec.items = items.data();
    sort_spec.buffer_records = int32_t(buffer_bytes / int64_t(sizeof(Key144)));
    sort_spec.count = int64_t(n);
    sort_spec.record_size = sizeof(Key144);
    sort_spec.compare = compare_keys;
    if (!plain) sort_spec.prefix_of = prefix_keys;
    sort_spec.dir = node;
    snprintf(sort_spec.title, sizeof sort_spec.title, "bench");
    auto t0 = std::chrono::steady_clock::now();
    const int64_t written = ds_sort_file(&sort_spec, "keys", "sorted");
    const double external = seconds_since(t0);
    if (written != int64_t(n)) {
        fprintf(stderr, "external sort failed: %lld\n", (long long)written);
        return 1;
    }

    // The same records from their file, sorted in memory, written out.
    std::ofstream(dir / "keys2", std::ios::binary)
        .write(reinterpret_cast<const char *>(keys.data()), std::streamsize(n * sizeof(Key144)));
    keys.clear();
    keys.shrink_to_fit();
    const auto t_file = std::chrono::steady_clock::now();
    keys.resize(n);
    std::ifstream(dir / "keys2", std::ios::binary)
        .read(reinterpret_cast<char *>(keys.data()), std::streamsize(n * sizeof(Key144)));
    t0 = std::chrono::steady_clock::now();
    std::sort(keys.begin(), keys.end(),
              [](const Key144 &a, const Key144 &b) { return compare_keys(nullptr, &a, &b) < 0; });
    const double in_memory = seconds_since(t0);
    std::ofstream(dir / "sorted2", std::ios::binary)
        .write(reinterpret_cast<const char *>(keys.data()), std::streamsize(n * sizeof(Key144)));
    const double with_files = seconds_since(t_file);

    // The sorted file must hold the same bytes (records that compare equal
    // are equal here, so any correct order gives one file).
    std::ifstream in(dir / "sorted", std::ios::binary);
    Key144 k;
    for (size_t i = 0; i < n; i++) {
        in.read(reinterpret_cast<char *>(&k), sizeof k);
        if (!in || memcmp(&k, &keys[i], sizeof k) != 0) {
            fprintf(stderr, "sorted file differs at record %zu\n", i);
            return 1;
        }
    }
    if (in.peek() != std::ifstream::traits_type::eof()) {
        fprintf(stderr, "sorted file is longer than its input\n");
        return 1;
    }
    printf("records: %zu x %zu bytes, buffer %lld MB (%d records per run), %s\n", n, sizeof(Key144),
           (long long)buffer_mb, sort_spec.buffer_records,
           plain ? "comparison alone" : "with prefixes");
    printf("external sort:              %.3f s\n", external);
    printf("std::sort:                  %.3f s (ratio %.2f)\n", in_memory, external / in_memory);
    printf("read, std::sort and write:  %.3f s (ratio %.2f)\n", with_files, external / with_files);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    tf_free(&node);
    return 0;
}
