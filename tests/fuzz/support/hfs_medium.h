// The HFS fuzz targets scan their input as an image file: one scratch
// workspace per process, the engine's hooks and modules installed once, and
// per input a medium, a scan context and an HFS file system over it.
#pragma once

#include "engine/control/fs/file_system.h"
#include "engine/control/scan/scan_context.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filesystems/hfs/hfs_scan.h"
#include "engine/filesystems/startup/engine_startup.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/media/media/media.h"
#include "tests/fuzz/support/scratch_dir.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace skfuzz {

inline TempFiles *hfs_workspace() {
    static TempFiles *ws = [] {
        const std::string dir = fuzz_scratch_dir("fuzz-hfs");
        TempFiles *root = tf_new(nullptr, dir.c_str());
        tf_set_workspace(root);
        engine_install_hooks();
        fm_register_all(0);
        return root;
    }();
    return ws;
}

// The input as "image" in the workspace and an HFS file system over it.
struct HfsImage {
    Media *media = nullptr;
    ScanContext *scan = nullptr;
    FileSystem *fs = nullptr;

    HfsImage(const uint8_t *data, size_t size) {
        TempFiles *ws = hfs_workspace();
        std::string p = std::string(tf_root_path(ws)) + "/image";
        FILE *f = fopen(p.c_str(), "wb");
        if (!f) abort();
        if (size) fwrite(data, 1, size, f);
        fclose(f);
        media = media_new(p.c_str(), nullptr, MEDIA_ATTACH_FILE, MEDIA_UNLISTED);
        if (!media) return;
        scan = scx_new_prescan(media, ws);
        if (scan) fs = fs_create_by_type(scan, kHfsFsType);
    }
    ~HfsImage() {
        if (fs) fs_destroy(&fs);
        if (scan) scx_free(&scan);
        if (media) media_free(&media);
        bestatus()->abort_flag = 0;
        bestatus()->early_end_flag = 0;
    }
    FileSystemHfs *hfs() const { return fs ? hfs_of(fs) : nullptr; }
};

}  // namespace skfuzz
