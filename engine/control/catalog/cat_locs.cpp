// "locs": the start and keynum of every file of a catalog, sorted by start,
// for finding which file holds a block of the medium.
#include "engine/control/bridge/fe_report.h"
#include "engine/control/catalog/cat_sort.h"
#include "engine/control/fs/file_system.h"
#include "engine/foundation/dataset/dataset.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"

#include <cstring>

namespace {

int32_t locs_order(void *, const void *pa, const void *pb) {
    const CatLocRec *a = static_cast<const CatLocRec *>(pa),
                    *b = static_cast<const CatLocRec *>(pb);
    if (a->start != b->start) return a->start < b->start ? -1 : 1;
    return a->keynum < b->keynum ? -1 : a->keynum > b->keynum ? 1 : 0;
}

}  // namespace

int fs_make_file_locations(FileSystem *fs) {
    if (!fs) return -1;
    log_printf("Creating %s locs", fs_full_name(fs));
    BeStatus *st = bestatus();
    st->max_progress = fs->n_keys_total;
    st->progress = 0;
    fe_status(0, loc_str_format("Creating %s file locations"), fs_display_name(fs));
    File *keys = tf_open(fs->folder, "keys", "rb", FILE_TYPE_STDIO);
    if (!keys) return -1;
    DataSet *locs = ds_new_in_dir(fs->folder, "locs", DS_SORT_SHARED_BUFFER);
    int r = -1;
    if (locs && ds_set_record_size(locs, int32_t(sizeof(CatLocRec))) == 0 &&
        ds_open_write(locs) == 0) {
        ds_set_compare(locs, locs_order, nullptr);
        r = 0;
        CatKey key;
        int64_t n = 0;
        while (file_read_full(keys, &key, int32_t(sizeof key)) == 0) {
            if ((++n & 0xFFF) == 0) st->progress = n;
            if (key.flags & CK_FOLDER) continue;
            const CatLocRec rec{key.start_block, key.keynum};
            if (!ds_append(locs, &rec)) {
                r = -1;
                break;
            }
        }
        if (r == 0 && (ds_close(locs) != 0 || ds_sort(locs, 0) != 0)) r = -1;
    }
    ds_free(&locs);
    file_free(&keys);
    return r;
}
