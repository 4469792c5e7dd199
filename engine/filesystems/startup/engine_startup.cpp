#include "engine/filesystems/startup/engine_startup.h"

#include "engine/control/fmhooks/fm_hooks.h"
#include "engine/control/scan/scan_context.h"
#include "engine/control/scanarch/scan_archive.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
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

void install_module_registrations() {
    // The file-system modules ("fat ", "ntfs", "hfs ") and the content
    // modules set their entries here as they are built:
    // fm_set_register_fn(fm_code("hfs "), hfs_register);
}

void install_scan_hooks() { scx_set_context_writer(scx_write_context); }

}  // namespace

void engine_install_hooks() {
    install_fm_hooks();
    install_scan_hooks();
    install_module_registrations();
}
