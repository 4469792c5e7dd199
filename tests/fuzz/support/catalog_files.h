// The catalog fuzz targets write their input as a file system's catalog
// files ("keys", "extra", "names", "extents") into one scratch folder per
// process.
#pragma once

#include "engine/foundation/tempfiles/tempfiles.h"
#include "tests/fuzz/support/scratch_dir.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

TempFiles *folder() {
    static TempFiles *node = [] {
        TempFiles *root = tf_new(nullptr, fuzz_scratch_dir("fuzz-catalog").c_str());
        return tf_new(root, "HFS.1");
    }();
    return node;
}

void put(const char *name, const uint8_t *p, size_t n) {
    char path[1024];
    if (tf_path_into(folder(), name, path, sizeof path) != 0) abort();
    FILE *f = fopen(path, "wb");
    if (!f) abort();
    if (n) fwrite(p, 1, n, f);
    fclose(f);
}

}  // namespace
