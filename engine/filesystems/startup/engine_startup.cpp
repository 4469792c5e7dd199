#include "engine/filesystems/startup/engine_startup.h"

#include "engine/control/fmhooks/fm_hooks.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/foundation/fmsrc/fm_src.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/fshelp/fs_helpers.h"
#include "engine/filesystems/hfs/hfs_fs.h"
#include "engine/media/ablcal/autocal.h"
#include "engine/media/media/media_hooks.h"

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
    fm_set_register_fn(fm_code("hfs "), hfs_register);
}

// The volume-header scores go to the media layer (partition maps, RAID
// search) and the HFS module's name to the calibration's settings.
void install_hfs_hooks() {
    static const MediaFsHooks media = {
        .probe_media = fs_probe_media,
        .hfsp_vh_score = hfsp_vh_score,
        .hfs_mdb_score = hfs_mdb_score,
        .log_backtrace = log_backtrace,
    };
    media_set_fs_hooks(&media);
    static const AutocalHooks autocal = {
        .hfs_module_name = hfs_module_name,
        .status_report = fe_status_text,
    };
    autocal_set_hooks(&autocal);
}

}  // namespace

void engine_install_hooks() {
    install_fm_hooks();
    install_module_registrations();
    install_hfs_hooks();
}
