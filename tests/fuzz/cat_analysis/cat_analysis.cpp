// The whole-catalog analyses over catalog files of a saved scan, which are
// untrusted: whatever "keys", "extra", "names" and the sample index hold,
// hiding, pattern lists and calibration items stay inside the files and
// write only whole records.
//
// Input: four little-endian u16 lengths, then "keys", "extra", "names" and
// "extents" of those lengths, then the rest as 16-byte samples of the key
// index.
#include "engine/control/catalog/cat_analysis.h"
#include "engine/control/catalog/cat_sort.h"
#include "engine/control/catalog/catalog.h"
#include "engine/control/fs/file_system.h"
#include "engine/foundation/filecache/filecache.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/sort/sort.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "tests/fuzz/support/catalog_files.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void whole_records(const char *name, int64_t size) {
    const int64_t bytes = tf_file_size(folder(), name);
    if (bytes > 0 && bytes % size != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8) return 0;
    size_t len[4];
    for (int i = 0; i < 4; i++) len[i] = size_t(data[2 * i]) | size_t(data[2 * i + 1]) << 8;
    size_t pos = 8;
    const char *names[4] = {"keys", "extra", "names", "extents"};
    for (int i = 0; i < 4; i++) {
        const size_t n = len[i] < size - pos ? len[i] : size - pos;
        put(names[i], data + pos, n);
        pos += n;
    }
    const size_t n_samples = (size - pos) / sizeof(SortSample);

    FileSystem *fs = static_cast<FileSystem *>(calloc(1, sizeof(FileSystem)));
    fs->folder = folder();
    fs->n_keys_total = int64_t(len[0] / sizeof(CatKey));
    fs->id_root = 1;
    fs->id_catalog = 2;
    fs->verbose = data[0] & 1;
    if (n_samples) {
        SortSample *a = static_cast<SortSample *>(calloc(n_samples, sizeof(SortSample)));
        memcpy(a, data + pos, n_samples * sizeof(SortSample));
        fs->key_index = reinterpret_cast<FsIndexElement *>(a);
        fs->n_key_index = uint32_t(n_samples);
    }
    fs->sort = CAT_ORDER_PID_NAME;
    cat_hide_duplicate_names(fs);
    cat_hide_empty_directories(fs);
    MemBuf *patterns = membuf_new();
    patterns->element_size = 6;
    membuf_append(patterns, "*.jpg\0README", 2);  // the second slot has no terminator
    if (cat_make_matching_name_list(fs, patterns, "dc1", data[1], data[2] & 1) >= 0)
        whole_records("dc1", sizeof(CatNameMatch));
    membuf_free(patterns);
    if (cat_autocal_prep(fs) == 0) {
        whole_records("calibration", sizeof(CatCalItem));
        const auto *items = static_cast<const CatCalItem *>(fs->calibration);
        if (fs->n_cal > uint32_t(kCatCalMaxItems)) abort();
        for (uint32_t i = 1; i < fs->n_cal; i++)
            if (items[i - 1].size >= items[i].size) abort();
    }
    cat_close(fs);
    cat_free_calibration(fs);
    cat_free_indexes(fs);
    if (fs->key_cache) fc_free(&fs->key_cache);
    free(fs);
    return 0;
}
