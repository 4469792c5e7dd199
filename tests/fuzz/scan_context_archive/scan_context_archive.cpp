// A scan's "context" in a workspace or a scan file may come from anyone:
// whatever its bytes, loading it into a slot gives a known readiness, an
// incompatible scan keeps no file systems, and those a scan keeps have
// distinct indexes of registered types.
#include "engine/control/fs/file_system.h"
#include "engine/control/scan/scan_context.h"
#include "engine/control/scanlist/scan_list.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "tests/support/fake_fs_modules.h"
#include "tests/fuzz/support/scratch_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

sktest::FakeModule g_fat{"FAT", "MSDOS Filesystem"};
sktest::FakeModule g_ntfs{"NTFS", "NTFS Filesystem"};
TempFiles *g_root = nullptr;
std::string g_scan;

void put(const std::string &path, const void *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && fwrite(data, 1, size, f) != size) std::abort();
    fclose(f);
}

// A workspace with the key files a loaded scan of two file systems reads.
void set_up() {
    std::string ws = fuzz_scratch_dir("skfuzz") + "/SkarvelWorkspace";
    g_scan = ws + "/Scan.01";
    mkdir(ws.c_str(), 0700);
    mkdir(g_scan.c_str(), 0700);
    g_root = tf_new(nullptr, ws.c_str());
    tf_set_workspace(g_root);
    sktest::install_fake_module_hooks();
    g_fat.archive_items = true;
    fs_register_type(sktest::as_module(&g_fat), 4);
    fs_register_type(sktest::as_module(&g_ntfs), 5);
    CatKey key{};
    key.flags = CK_FOLDER;
    TreeInfo t{1, 1, 1};
    put(g_scan + "/key", &key, sizeof key);
    for (const char *fs : {"/FAT.1", "/NTFS.2"}) {
        mkdir((g_scan + fs).c_str(), 0700);
        put(g_scan + fs + "/key", &key, sizeof key);
        put(g_scan + fs + "/treeinfo", &t, sizeof t);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!g_root) set_up();
    put(g_scan + "/context", data, size);
    ScanContext *c = scx_load_slot(g_root, 1);
    if (!c) std::abort();
    if (c->readiness < SCX_BAD || c->readiness > SCX_INCOMPATIBLE) std::abort();
    // (Readiness 0 with file systems is a scan whose medium block did not read.)
    if (c->readiness == SCX_INCOMPATIBLE && scx_fs_count(c) != 0) std::abort();
    bool seen[256] = {};
    for (int32_t i = 0; i < scx_fs_count(c); ++i) {
        FileSystem *fs = scx_fs_at(c, i);
        if (fs->index < 1 || fs->index > 255 || seen[fs->index] || !fs_type_entry(fs->fs_type))
            std::abort();
        seen[fs->index] = true;
    }
    scx_free(&c);
    return 0;
}
