// A Deep Scan whose block pass is open, for the HFS module's slots: the
// reconstruction and the HFS file system attached over a small blank medium
// once per process; each input is handed in as the block at a position.
#pragma once

#include "engine/control/scan/scan_context.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filesystems/hfs/hfs_deep.h"
#include "engine/filesystems/startup/engine_startup.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/media/media/media.h"
#include "tests/fuzz/support/scratch_dir.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace skfuzz {

constexpr int64_t kDeepMediumSize = 4 << 20;

struct HfsDeepScan {
    Media *media = nullptr;
    ScanContext *scan = nullptr;
    FilModule *module = nullptr;
    std::string path;  // the medium's file

    HfsDeepScan() {
        const std::string dir = fuzz_scratch_dir("fuzz-hfs-deep");
        TempFiles *root = tf_new(nullptr, dir.c_str());
        tf_set_workspace(root);
        engine_install_hooks();
        fm_init(0);
        fm_register_all(0);
        path = dir + "/medium.img";
        const std::string &p = path;
        FILE *f = fopen(p.c_str(), "wb");
        if (!f || ftruncate(fileno(f), kDeepMediumSize) != 0) abort();
        fclose(f);
        media = media_new(p.c_str(), "image", MEDIA_ATTACH_FILE, MEDIA_UNLISTED);
        scan = media ? scx_new_scan(SCAN_DEEP, media, root) : nullptr;
        if (!scan || !scan->cbr) abort();
        fm_attach_scan(scan);
        cbr_scan_reset(scan->cbr);
        cbr_scan_begin(scan->cbr);
        module = fm_find(fm_code("hfs "));
        if (!module || !module->fs) abort();
    }
    FileSystemHfs *hfs() const { return hfs_of(module->fs); }
    // The block test on bytes as the block at pos.
    int test_block(const uint8_t *data, size_t size, int64_t pos) {
        media->data = const_cast<uint8_t *>(data);
        media->max_read_got = int32_t(size);
        media->data_pos = pos;
        memset(cbr_current_span(scan->cbr), 0, sizeof(SpanRecord));
        module->cand_start = module->cand_pos = pos;
        const int r = module->start_test(module);
        media->data = nullptr;
        return r;
    }
};

}  // namespace skfuzz
