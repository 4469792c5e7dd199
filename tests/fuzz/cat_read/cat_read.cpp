// Catalog files of a saved scan are untrusted: whatever "keys", "extra",
// "names", "extents" and the saved sample indexes hold, the readers stay
// inside the files and answer names within their bounds.
//
// Input: four little-endian u16 lengths, then "keys", "extra", "names" and
// "extents" of those lengths, then the rest as 16-byte samples, used as the
// key index and as the extent index.
#include "engine/control/catalog/cat_sort.h"
#include "engine/control/catalog/catalog.h"
#include "engine/control/fs/file_system.h"
#include "engine/foundation/filecache/filecache.h"
#include "engine/foundation/sort/sort.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "tests/fuzz/support/catalog_files.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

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
    fs->name_encoding = data[0] & 1 ? 1 : 0;
    fs->n_keys_total =
        int64_t(len[0] / sizeof(CatKey)) + (data[1] & 3);  // may claim more than the file
    fs->id_root = 1;
    fs->id_catalog = 2;
    if (n_samples) {
        SortSample *a = static_cast<SortSample *>(calloc(n_samples, sizeof(SortSample)));
        SortSample *b = static_cast<SortSample *>(calloc(n_samples, sizeof(SortSample)));
        memcpy(a, data + pos, n_samples * sizeof(SortSample));
        memcpy(b, data + pos, n_samples * sizeof(SortSample));
        fs->key_index = reinterpret_cast<FsIndexElement *>(a);
        fs->n_key_index = uint32_t(n_samples);
        fs->ext_index = reinterpret_cast<FsIndexElement *>(b);
        fs->n_ext_index = uint32_t(n_samples);
    }
    if (cat_open(fs, CAT_READ_CACHED) == 0) {
        const int64_t n = cat_key_count(fs);
        if (n > int64_t(len[0] / sizeof(CatKey))) abort();
        for (int64_t i = 0; i < n && i < 64; i++) {
            CatKey *k = cat_get_key_by_num(fs, i, 1);
            if (!k) abort();
            char buf[256];
            const int r = cat_get_name(fs, k, buf, sizeof buf);
            if (r > 255 || (r >= 0 && strlen(buf) > size_t(r))) abort();
            char small[5];
            const int s = cat_get_name(fs, k, small, sizeof small);
            if (s > 4) abort();
            cat_get_extra(fs, k, int(i & 1));
            int64_t parent;
            cat_node_parent(fs, k->parent_keynum, &parent);
            cat_get_ext(fs, uint32_t(k->id), uint8_t(k->kind & 1), uint32_t(k->pid), 0);
            for (int order : {CAT_ORDER_ID, CAT_ORDER_PID_NAME}) {
                fs->sort = order;
                if (order == CAT_ORDER_ID)
                    cat_get_key_by_id(fs, k->id, 2);
                else
                    cat_find_entry(fs, k->pid, k->id, 2);
            }
        }
    }
    cat_close(fs);
    cat_free_indexes(fs);
    if (fs->key_cache) fc_free(&fs->key_cache);
    free(fs);
    return 0;
}
