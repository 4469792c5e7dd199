/*
 * Connects the engine's layers by handing function pointers to the setters of the layers that call
 * through them. engine_install_hooks runs the install steps in turn: file-module hooks,
 * file-system module hooks, scan and media hooks, the device report, the module registrations and
 * the HFS tables. The small module_ functions between them are the targets of the file-system
 * table, and most of them guard against a null module or an empty slot. The settings last read for
 * each module are kept in one list, which module_store_settings writes and two lookups read.
 */
#include "engine/filesystems/startup/engine_startup.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/control/filmodule/fil_module.h"
#include "engine/control/fmhooks/fm_hooks.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/fs/fs_settings.h"
#include "engine/control/fshelp/fs_helpers.h"
#include "engine/control/scan/scan_context.h"
#include "engine/control/scanarch/scan_archive.h"
#include "engine/control/suspend/suspend.h"
#include "engine/filemodules/agfm/agfm.h"
#include "engine/filemodules/archives/archive_module.h"
#include "engine/filemodules/builtin/audio_module.h"
#include "engine/filemodules/builtin/docfile_modules.h"
#include "engine/filemodules/builtin/fm_hfs_hooks.h"
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/mail_modules.h"
#include "engine/filemodules/builtin/misc_modules.h"
#include "engine/filemodules/builtin/raw_module.h"
#include "engine/filemodules/builtin/stream_video_module.h"
#include "engine/filemodules/builtin/video_module.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/gfm/gfm_module.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filesystems/fat/fat_fs.h"
#include "engine/filesystems/hfs/hfs_fs.h"
#include "engine/filesystems/hfs/hfs_hooks.h"
#include "engine/filesystems/hfs/hfs_scan.h"
#include "engine/filesystems/ntfs/ntfs_fs.h"
#include "engine/foundation/fmsrc/fm_src.h"
#include "engine/foundation/settings/prefs.h"
#include "engine/foundation/sort/sort_report.h"
#include "engine/media/ablcal/autocal.h"
#include "engine/media/devlist/device_list.h"
#include "engine/media/diskutil/diskutil.h"
#include "engine/media/media/media_hooks.h"
#include "engine/media/readahead/readahead.h"
#include "engine/media/report/media_report.h"

#include <vector>

namespace {

void gfm_enable_fm_hook(const char *fm_path, int enable, int test) {
    // An adapter whose plain void signature fits the gfm_enable_fm slot of the hook table.
    gfm_enable_fm(fm_path, enable, test);
}

void install_fm_hooks() {
    // Static, so the address passed to engine_set_fm_hooks stays valid after this function
    // returns.
    static FmHooks hooks;
    // Starts from an empty table on every call, so a slot not assigned below holds its default and
    // nothing from an earlier call.
    hooks = FmHooks{};
    hooks.init = fm_init;
    hooks.register_all = fm_register_all;
    hooks.define_folder_props = fm_define_folder_props;
    hooks.set_cbr_name = cbr_set_name;
    hooks.set_force_all_types = fm_set_force_all_types;
    hooks.force_all_types = fm_force_all_types;
    // The reconstructed-files module's quit writes the settings file; the
    // definition files and learned types add their slots here.
    hooks.quit = cbr_quit;
    // This slot covers the cbr module alone. The function that rereads the settings of all modules
    // is installed separately, after the table.
    hooks.reread_prefs = cbr_reread_prefs;
    hooks.attach_scan = fm_attach_scan;
    hooks.scan_reset = cbr_scan_reset;
    hooks.scan_begin = cbr_scan_begin;
    hooks.detect_starts = cbr_detect_starts;
    hooks.scan_end = cbr_scan_end;
    hooks.post_scan_all = fm_post_scan_all;
    hooks.gfm_load_file = gfm_load_file;
    hooks.gfm_delete_sources = gfm_delete_sources;
    hooks.gfm_get_fm_conflicts = gfm_get_fm_conflicts;
    hooks.gfm_enable_fm = gfm_enable_fm_hook;
    hooks.gfm_fms_auto_disabled = gfm_fms_auto_disabled;
    hooks.gfm_get_info_by_fmpath = gfm_get_info_by_fmpath;
    hooks.gfm_from_samples = gfm_sample_common_bytes;
    hooks.agfm_init = agfm_init;
    hooks.agfm_new = agfm_new;
    // From here most agfm slots take the _by_id variants, whose names differ from the slots they
    // fill, so check the pairing when adding one.
    hooks.agfm_set_info = agfm_set_info_by_id;
    hooks.agfm_get_info = agfm_get_info_by_id;
    hooks.agfm_get_edit = agfm_get_edit;
    hooks.agfm_delete = agfm_delete_by_id;
    hooks.agfm_save = agfm_save_by_id;
    hooks.agfm_add_files = agfm_add_files_by_id;
    hooks.agfm_remove_files = agfm_remove_files_by_id;
    hooks.agfm_last_error = agfm_last_error_by_id;
    hooks.agfm_set_matching = agfm_set_matching_by_id;
    hooks.agfm_enable_fms = agfm_enable_fms_by_id;
    engine_set_fm_hooks(&hooks);
    fm_set_reread_prefs_hook(fm_reread_prefs_all_modules);
}

// The file-system layer makes and finds a module's file systems through
// the module record's slots.
FileSystem *module_create_fs(FilModule *m, ScanContext *scan, FsTypeEntry *entry, int32_t index) {
    // Content modules may leave create_fs empty, which gives null here. For the "ntfs" module the
    // call lands in ntfs_create_fs.
    return m && m->create_fs ? m->create_fs(scan, entry, index) : nullptr;
}
int module_init_fs(FilModule *m, FileSystem *fs) {
    // A missing module or slot gives 0; otherwise the slot's own result is passed on, as
    // ntfs_init_fs passes on that of fs_attach.
    return m && m->init_fs ? m->init_fs(fs) : 0;
}
FileSystem *module_current_fs(FilModule *m) {
    // The current file system is a single pointer in the module record, so setting another one
    // replaces it for everyone who asks through this module.
    return m ? m->fs : nullptr;
}
void module_set_current_fs(FilModule *m, FileSystem *fs) {
    if (m) m->fs = fs;
}
int32_t module_copy_size(FilModule *m) {
    return m ? m->copy_size : 0;
}

// The settings the file systems of each module read last (fs_read_settings):
// the file systems of one type share them, as they share the module record.
struct ModuleSettings {
    // The key, compared by address. The record is not owned here, so it has to outlive its entry,
    // which is never removed.
    const FilModule *module;
    FsModuleSettings settings;
};
std::vector<ModuleSettings> &module_settings() {
    // Local to the function, so the list is built on first use and does not depend on the order in
    // which static objects are initialised.
    static std::vector<ModuleSettings> all;
    return all;
}
void module_store_settings(FilModule *m, const FsModuleSettings *s) {
    if (!m || !s) return;
    // copy_size is kept twice, in the module record for module_copy_size and in the list with the
    // other settings. Changing it in one place only would let the two disagree.
    m->copy_size = s->copy_size;
    for (ModuleSettings &e : module_settings())
        if (e.module == m) {
            // An existing entry is overwritten, so there is at most one per module and the lookups
            // can stop at the first match. Storing twice for one module leaves one entry with the
            // second values.
            e.settings = *s;
            return;
        }
    module_settings().push_back({m, *s});
}
// Recovered items to log per recovery; the setting's default before any was read.
int32_t module_log_recovered(FilModule *m) {
    for (const ModuleSettings &e : module_settings())
        if (e.module == m) return e.settings.log_recovered;
    // Also the answer for a null module, since module_store_settings never adds an entry for one.
    return 16;
}

const FsModuleSettings *module_settings_of(FilModule *m) {
    // The result points into the list. Storing settings for the same module changes them in place,
    // but adding another module may move the entries, so do not hold the pointer across a store.
    for (const ModuleSettings &e : module_settings())
        if (e.module == m) return &e.settings;
    // Null means that nothing was stored for this module yet, whereas module_log_recovered answers
    // the same case with a default number.
    return nullptr;
}

void install_fs_module_hooks() {
    // Value-initialised, so a slot left out below is null. Unlike the FmHooks table this one is a
    // local variable, and its address ends with this function.
    FsModuleHooks hooks{};
    hooks.store_settings = module_store_settings;
    hooks.log_recovered = module_log_recovered;
    hooks.create_fs = module_create_fs;
    hooks.init_fs = module_init_fs;
    hooks.current_fs = module_current_fs;
    hooks.set_current_fs = module_set_current_fs;
    hooks.copy_size = module_copy_size;
    hooks.settings = module_settings_of;
    fs_set_module_hooks(&hooks);
}

void install_module_registrations() {
    // The file-system modules ("fat ", "ntfs", "hfs ") and the content
    // modules set their entries here as they are built.
    fm_set_register_fn(kGfmFmId, gfm_register);
    fm_set_register_fn(fm_code("fat "), fat_register);
    fm_set_register_fn(fm_code("ntfs"), ntfs_register);
    fm_set_register_fn(fm_code("hfs "), hfs_register);
    fm_set_register_fn(fm_code("jpeg"), jpeg_register);
    fm_set_register_fn(fm_code("png "), png_register);
    fm_set_register_fn(fm_code("gif "), gif_register);
    fm_set_register_fn(fm_code("ico "), ico_register);
    fm_set_register_fn(fm_code("psd "), psd_register);
    fm_set_register_fn(fm_code("pict"), pict_register);
    fm_set_register_fn(fm_code("wav "), wav_register);
    fm_set_register_fn(fm_code("OggS"), ogg_register);
    fm_set_register_fn(fm_code("mp3 "), mp3_register);
    fm_set_register_fn(fm_code("endb"), endb_register);
    fm_set_register_fn(fm_code("emlx"), emlx_register);
    fm_set_register_fn(fm_code("eml "), eml_register);
    fm_set_register_fn(fm_code("sqlt"), sqlt_register);
    fm_set_register_fn(fm_code("indd"), indd_register);
    fm_set_register_fn(fm_code("acad"), acad_register);
    fm_set_register_fn(fm_code("pano"), pano_register);
    fm_set_register_fn(fm_code("qcph"), qcph_register);
    fm_set_register_fn(fm_code("qbw "), qbw_register);
    fm_set_register_fn(fm_code("zip "), zip_register);
    fm_set_register_fn(fm_code("sit "), sit_register);
    fm_set_register_fn(fm_code("pkzp"), pkzp_register);
    fm_set_register_fn(fm_code("tiff"), tiff_register);
    fm_set_register_fn(fm_code("x3f "), x3f_register);
    fm_set_register_fn(fm_code("mrw "), mrw_register);
    fm_set_register_fn(fm_code("crw "), crw_register);
    fm_set_register_fn(fm_code("qtim"), qtim_register);
    fm_set_register_fn(fm_code("riff"), riff_register);
    fm_set_register_fn(fm_code("avi "), avi_register);
    fm_set_register_fn(fm_code("r3d "), r3d_register);
    fm_set_register_fn(fm_code("mxf "), mxf_register);
    fm_set_register_fn(fm_code("mpeg"), mpeg_register);
    fm_set_register_fn(fm_code("m2ts"), m2ts_register);
    fm_set_register_fn(fm_code("dv  "), dv_register);
    fm_set_register_fn(fm_code("ole "), ole_register);
    fm_set_register_fn(fm_code("text"), text_register);
    fm_set_register_fn(fm_code("bpl "), bpl_register);
    fm_set_register_fn(fm_code("misc"), misc_register);
    fm_set_register_fn(fm_code("etc "), etc_register);
    fm_set_register_fn(fm_code("dmg "), dmg_register);
    fm_set_register_fn(fm_code("rsrc"), rsrc_register);
    fm_set_register_fn(fm_code("pef "), pef_register);
    fm_set_register_fn(fm_code("nfs "), nfs_register);
}

// The system-file and disk-image modules reach the HFS scanner through their
// table; the scanner's block test reaches the system-file module through its.
void install_hfs_module_hooks() {
    // Both tables are static because their addresses are handed over and must outlast this call.
    // Each names its slots, so a reordering of fields cannot silently swap two functions.
    static const FmHfsHooks fm = {
        .hfsp_vh_score = hfsp_vh_score,
        .hfsp_swap_extents = hfsp_swap_extents,
        .hfs_extent_offset = hfs_extent_offset,
        .hfsp_found_journal = hfsp_found_journal,
    };
    fm_set_hfs_hooks(&fm);
    static const HfsScanHooks scan = {.etc_start_from_hfs = etc_start_from_hfs};
    hfs_set_scan_hooks(&scan);
}

void install_scan_hooks() {
    scx_set_context_writer(scx_write_context);
}

void install_media_hooks() {
    // Filled by position: the status text function must stay first and the slow-read report
    // second, in the order of the structure's fields.
    static const MediaReportHooks report = {fe_status_text, fe_slow_media_read};
    media_report_set_hooks(&report);
    // The same fe_status_text also serves the media reports above and the calibration below, so a
    // change to its signature touches all three.
    sort_set_report_hook(fe_status_text);
    rd_set_suspending_hook(sr_is_suspending);
    // The volume-header scores go to the media layer (partition maps, RAID
    // search) and the HFS module's name to the calibration's settings.
    static const MediaFsHooks fs = {
        .probe_media = fs_probe_media,
        .hfsp_vh_score = hfsp_vh_score,
        .hfs_mdb_score = hfs_mdb_score,
        .log_backtrace = log_backtrace,
    };
    media_set_fs_hooks(&fs);
    static const AutocalHooks autocal = {
        .hfs_module_name = hfs_module_name,
        .status_report = fe_status_text,
    };
    autocal_set_hooks(&autocal);
    // Whether a disk is in use is answered by the scan contexts, which the disk utility layer
    // reaches only through this pointer.
    diskutil_set_in_use_check(scx_disk_in_use);
}

}  // namespace

// The device report is the one hook supplied by the caller; the others are fixed functions of the
// engine. The install functions are private to this place and called nowhere else, so a new group
// of hooks takes effect only once it is added to this list.
void engine_install_hooks(void (*device_report)(int32_t level, const char *text)) {
    install_fm_hooks();
    install_fs_module_hooks();
    install_scan_hooks();
    install_media_hooks();
    device_list_set_report(device_report);
    install_module_registrations();
    install_hfs_module_hooks();
}
