#include "engine/foundation/sort/sort.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/tempfiles/tempfiles.h"

#include <cstdlib>

int32_t merge_sorted_files(MergeSet *set) {
    if (!set || set->count < 1 || set->count > kSortMaxWays || !set->callback) return -1;
    File *files[kSortMaxWays] = {};
    void *buffers[kSortMaxWays] = {};
    bool ended[kSortMaxWays] = {};
    const int n = set->count;
    int32_t result = -1;
    bool ready = true;
    for (int i = 0; i < n && ready; i++) {
        MergeInput &in = set->inputs[i];
        in.record = nullptr;
        if (in.record_size < 1 || !in.name) {
            ready = false;
            break;
        }
        files[i] = tf_open(set->dir, in.name, "r", FILE_TYPE_STDIO);
        buffers[i] = malloc(size_t(in.record_size));
        if (!files[i] || !buffers[i]) {
            log_printf("merge: can't open %s", in.name);
            ready = false;
        }
    }
    bool advance[kSortMaxWays];
    for (int i = 0; i < n; i++) advance[i] = true;
    bool failed = false;
    while (ready) {
        for (int i = 0; i < n; i++) {
            MergeInput &in = set->inputs[i];
            if (!advance[i] || ended[i]) continue;
            const int32_t got = file_read(files[i], buffers[i], in.record_size);
            if (got != 0 && got != in.record_size) {
                // A failed read or a cut record is not the end of the input.
                log_printf("merge: can't read %s", in.name);
                add_error(36);
                failed = true;
                break;
            }
            if (got == 0) {
                ended[i] = true;
                free(buffers[i]);
                buffers[i] = nullptr;
                in.record = nullptr;
            } else {
                in.record = buffers[i];
            }
        }
        if (failed) break;
        result = set->callback(set);
        if (result <= 0) break;
        bool any = false;
        for (int i = 0; i < n; i++) {
            advance[i] = (result >> i & 1) && set->inputs[i].record;
            any = any || advance[i];
        }
        // Nothing moves: the callback would see the same records forever.
        if (!any) break;
    }
    for (int i = 0; i < n; i++) {
        file_free(&files[i]);
        free(buffers[i]);
        set->inputs[i].record = nullptr;
    }
    return ready && !failed ? result : -1;
}
