#include "engine/foundation/dataset/dataset.h"

#include "engine/foundation/dataset/dataset_internal.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/sort/sort.h"
#include "engine/foundation/tempfiles/tempfiles.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The pooled "sort" buffer (or the provider's), with its usable bytes.
MemBuf *shared_sort_buffer(int64_t *bytes) {
    *bytes = 0;
    if (sort_buffer_provider_fn provider = sort_buffer_provider()) {
        MemBuf *mb = provider();
        if (mb) *bytes = int64_t(mb->count) * (mb->element_size > 0 ? mb->element_size : 1);
        return mb;
    }
    MemBuf *mb = membuf_get_tagged("sort", 1);
    if (!mb) return nullptr;
    const int64_t size = sort_buffer_size();
    if (membuf_reserve(mb, size) != 0) {
        membuf_free(mb);
        return nullptr;
    }
    mb->element_size = 1;
    mb->count = int32_t(size);
    *bytes = size;
    return mb;
}

// The folder for the scratch files: the table's node, else its file's.
std::string scratch_folder(const DataSet *ds) {
    if (ds->dir && ds->dir->path && !ds->own_path) return ds->dir->path;
    std::string p = ds->path;
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

}  // namespace

int ds_sort_titled(DataSet *ds, const char *title, uint32_t options) {
    if (!ds) return -1;
    if (ds_close_step(ds, true) != 0) return -1;
    if (ds->count < 2) return 0;
    if (!ds->compare) return -1;
    options |= ds->flags;
    SortSpec sort_spec{};
    MemBuf *shared = nullptr;
    const int32_t rs = ds_record_size(ds);
    int64_t bytes = 0;
    if (options & DS_SORT_SHARED_BUFFER) {
        shared = shared_sort_buffer(&bytes);
        if (!shared) return -1;
        sort_spec.items = shared->data;
    } else {
        if (membuf_reserve(ds->buffer, kDsBufferSize) != 0) return -1;
        bytes = kDsBufferSize;
        sort_spec.items = ds->buffer->data;
    }
    const int64_t records = bytes / rs;
    sort_spec.buffer_records = records > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(records);
    sort_spec.count = ds->count;
    sort_spec.record_size = rs;
    sort_spec.compare = ds->compare;
    sort_spec.user_data = ds->user_data;
    sort_spec.dir = ds->dir;
    snprintf(sort_spec.title, sizeof sort_spec.title, "%s", title ? title : "");
    if (options & DS_SORT_DROP_DUPLICATES) sort_spec.flags |= SORT_DROP_DUPLICATES;
    // The output is the input's own file.
    sort_spec.flags |= SORT_KEEP_INPUT;
    const std::string folder = scratch_folder(ds);
    const int64_t r = sort_paths(&sort_spec, 0, folder.c_str(), ds->path, ds->path);
    if (shared) membuf_free(shared);
    ds->buffer->count = 0;
    if (r < 0) return int(r);
    ds->count = r;
    return 0;
}

int ds_sort(DataSet *ds, uint32_t options) {
    if (!ds) return -1;
    char title[128];
    snprintf(title, sizeof title, loc_str("Sorting %s"), ds->title[0] ? ds->title : ds->name);
    return ds_sort_titled(ds, title, options);
}
