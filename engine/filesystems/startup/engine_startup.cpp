#include "engine/filesystems/startup/engine_startup.h"

#include "engine/control/filmodule/fil_module.h"
#include "engine/control/fmhooks/fm_hooks.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/scan/scan_context.h"
#include "engine/control/scanarch/scan_archive.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filesystems/fat/fat_fs.h"
#include "engine/filesystems/ntfs/ntfs_fs.h"
#include "engine/foundation/fmsrc/fm_src.h"

namespace {

void install_fm_hooks() {
    static const FmHooks hooks = {
        .init = fm_init,
        .register_all = fm_register_all,
        .define_folder_props = fm_define_folder_props,
        .set_cbr_name = cbr_set_name,
        .set_force_all_types = fm_set_force_all_types,
    };
    engine_set_fm_hooks(&hooks);
    fm_set_reread_prefs_hook(fm_reread_prefs_all_modules);
}

// The file-system layer makes and finds a module's file systems through
// the module record's slots.
FileSystem *module_create_fs(FilModule *m, ScanContext *scan, FsTypeEntry *entry, int32_t index) {
    return m && m->create_fs ? m->create_fs(scan, entry, index) : nullptr;
}
int module_init_fs(FilModule *m, FileSystem *fs) {
    return m && m->init_fs ? m->init_fs(fs) : 0;
}
FileSystem *module_current_fs(FilModule *m) {
    return m ? m->fs : nullptr;
}
void module_set_current_fs(FilModule *m, FileSystem *fs) {
    if (m) m->fs = fs;
}
int32_t module_copy_size(FilModule *m) {
    return m ? m->copy_size : 0;
}

void install_fs_module_hooks() {
    FsModuleHooks hooks{};
    hooks.create_fs = module_create_fs;
    hooks.init_fs = module_init_fs;
    hooks.current_fs = module_current_fs;
    hooks.set_current_fs = module_set_current_fs;
    hooks.copy_size = module_copy_size;
    fs_set_module_hooks(&hooks);
}

void install_module_registrations() {
    // The file-system modules ("fat ", "ntfs", "hfs ") and the content
    // modules set their entries here as they are built.
    fm_set_register_fn(fm_code("fat "), fat_register);
    fm_set_register_fn(fm_code("ntfs"), ntfs_register);
}

void install_scan_hooks() { scx_set_context_writer(scx_write_context); }

}  // namespace

void engine_install_hooks() {
    install_fm_hooks();
    install_fs_module_hooks();
    install_scan_hooks();
    install_module_registrations();
}
