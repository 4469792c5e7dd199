// Result files and keyref files of search sets are read back from the
// workspace: whatever they hold, the reader stops at the stream's end or
// refuses it, a keyref file made from a result file is whole and ascending,
// and an intersection of damaged keyref files is refused or stays within
// the smaller set.
//
// Input: one byte of mode, then a u16 length of the first part; the first
// part is set 1's file and the rest set 2's. Mode bit 0: the parts are
// keyref files and are intersected; else the first part is a result file,
// read back and turned into a keyref file.
#include "engine/control/search/search.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "tests/fuzz/support/scratch_dir.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

TempFiles *root() {
    static TempFiles *node = [] {
        return tf_new(nullptr, fuzz_scratch_dir("fuzz-search").c_str());
    }();
    return node;
}

void put(const char *name, const uint8_t *p, size_t n) {
    char path[1024];
    if (tf_path_into(root(), name, path, sizeof path) != 0) abort();
    FILE *f = fopen(path, "wb");
    if (!f) abort();
    if (n) fwrite(p, 1, n, f);
    fclose(f);
}

std::string read_all(const char *name) {
    char path[1024];
    if (tf_path_into(root(), name, path, sizeof path) != 0) abort();
    std::string s;
    FILE *f = fopen(path, "rb");
    if (!f) return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

int count_record(void *arg, const SearchResult *r) {
    if (r->node.name[255] || r->parent_name[255]) abort();  // names always end
    ++*static_cast<int64_t *>(arg);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const uint8_t mode = data[0];
    size_t first = size_t(data[1]) | size_t(data[2]) << 8;
    data += 3;
    size -= 3;
    if (first > size) first = size;
    search_remove_set(root(), 1);
    search_remove_set(root(), 2);
    tf_unlink(root(), "comb.out");
    if (mode & 1) {
        put("search.1", nullptr, 0);
        put("search.2", nullptr, 0);
        put("search.1.kr", data, first);
        put("search.2.kr", data + first, size - first);
        MemBuf *sets = membuf_new();
        sets->element_size = 4;
        const int32_t numbers[2] = {1, 2};
        membuf_append(sets, numbers, 2);
        const int r = comb_intersection(root(), sets, 0);
        membuf_free(sets);
        const size_t smaller = first < size - first ? first : size - first;
        if (r > 0 && size_t(r) * 8 > smaller) abort();
        if (r >= 0 && search_check_keyrefs(read_all("comb.out").data(), read_all("comb.out").size()) != r)
            abort();
        return 0;
    }
    put("search.1", data, first);
    char path[1024];
    if (tf_path_into(root(), "search.1", path, sizeof path) != 0) abort();
    int64_t records = 0;
    const int read = search_read_results(path, count_record, &records);
    const int made = search_make_keyref_file(root(), 1);
    if ((read == 0) != (made == 0)) abort();
    if (made == 0) {
        const std::string kr = read_all("search.1.kr");
        const int64_t n = search_check_keyrefs(kr.data(), kr.size());
        if (n < 0 || n > records) abort();
    }
    return 0;
}
