// The selectors of the backend's connection, declared once for both sides:
// what the application may send to the backend's root object, and what the
// backend sends back to the application's report receiver and completion
// targets. Argument codes, one per colon: i int32, I uint32, q int64,
// b bool, s string, y bytes, a array, m dictionary, * any value, o object.
// Out-parameters travel as nil and come back in the answer.
#pragma once

#include <cstddef>

struct ScMethod {
    const char *selector;
    const char *args;
    bool oneway;
};

// Served by the backend (the application's calls to it).
inline constexpr ScMethod kScProtocolForUi[] = {
    {"validate:", "I", false}, {"be_state", "", false},          {"ready_to_respond", "", false},
    {"error_list", "", false}, {"set_ui_proxy:", "o", false},    {"set_ui_pid:", "i", false},
    {"abort_scan", "", true},  {"abort_erase", "", true},        {"abort_clone", "", true},
    {"early_end", "", true},   {"node_select_all:", "i", false}, {"quit:", "i", true},
    // Device list and media parameters.
    {"refresh_device_list_async:", "o", true},
    {"fetch_devices:", "o", true},
    {"n_devs", "", false},
    {"device:dev:", "i*", false},
    {"add_file_scan_target:", "s", false},
    {"remove_file_scan_target:", "s", false},
    {"set_fs_type:for_media:", "ii", false},
    {"get_media_params:", "i", false},
    {"set_media_params:", "y", false},
    {"mount:", "s", false},
    {"unmount:", "s", false},
    {"eject:", "s", false},
    {"rename_volume:name:", "ss", false},
    // Asynchronous commands: oneway, the completion goes to the target.
    {"start_scan:type:proxy:", "iio", true},
    {"resume_scan:proxy:", "qo", true},
    {"recover_scan:proxy:", "qo", true},
    {"recover_list:proxy:", "yo", true},
    {"node_info_with_keyref_async:proxy:", "qo", true},
    {"node_info_list_async:proxy:", "yo", true},
    {"node_children_info_async:proxy:", "qo", true},
    {"node_children_page:start:count:proxy:", "qiio", true},
    {"node_select:value:proxy:", "yio", true},
    {"node_select_list:value:proxy:", "yio", true},
    {"search_list:by_name:criteria:result:proxy:", "ysIio", true},
    {"search_list:by_size:to:criteria:result:proxy:", "yqqIio", true},
    {"search_list:by_date:to:criteria:result:proxy:", "yqqIio", true},
    {"comb_search:operation:result:options:proxy:", "yiiio", true},
    {"scan_op:operation:result:options:proxy:", "yiiio", true},
    {"save_scan_file:keyrefs:proxy:", "syo", true},
    {"load_scans_from_file:keyrefs:proxy:", "syo", true},
    {"tree_info:flags:proxy:", "qio", true},
    {"tree_info_selected:", "o", true},
    {"tree_info_list:proxy:", "yo", true},
    {"start_clone:destination:proxy:", "iio", true},
    {"start_clone:to_file:proxy:", "iso", true},
    {"start_format:name:proxy:", "iso", true},
    {"start_format_with_path:name:whole:proxy:", "ssbo", true},
    {"start_add_agfm_files:list:proxy:", "iyo", true},
    {"start_wayfold:appPath:formatPartition:version:wf3URL:proxy:", "ssbiso", false},
    // Nodes and file data.
    {"node_info_with_keyref:", "q", false},
    {"node_info_list:", "y", false},
    {"node_children_info:", "q", false},
    {"node_parent:parent:", "q*", false},
    {"fork_start:fork:", "qi", false},
    {"file_data:offset:length:fork:", "qqii", false},
    {"file_extents:fork:", "qi", false},
    {"media_data:start:length:", "iqi", false},
    {"extended_attributes_for_keyref:", "q", false},
    {"compressed_info_for_keyref:", "q", false},
    {"root_keyrefs", "", false},
    {"tree_info_selected", "", false},
    // Scans.
    {"scans_info", "", false},
    {"scans_info_from_file:", "s", false},
    {"get_resume_info_for_scan:", "q", false},
    {"delete_scan:", "q", false},
    {"delete_all_scans", "", false},
    {"is_scan_slot_available", "", false},
    {"get_scans_readiness", "", false},
    {"get_media_choices_for_scan:show_all:", "qb", false},
    {"get_media_info:", "i", false},
    {"get_archived_media_info_for_scan:", "q", false},
    {"set_media:for_scan:", "iq", false},
    {"done_with_preview_file:", "q", true},
    {"set_recovery_dir:", "s", false},
    // Settings and file modules.
    {"reread_prefs", "", false},
    {"set_default_prefs:", "b", false},
    {"get_fm_info:", "i", false},
    {"set_fm_property:to_value:test:", "s*i", false},
    {"set_fm_enable:to_value:", "sb", false},
    {"get_fm_sources:", "i", false},
    {"set_fm_source:enabled:", "ii", false},
    {"delete_sources_by_index:", "y", false},
    {"load_gfm_file:overwrite:", "*i", false},
    {"make_gfms_from_files:", "*", false},
    {"set_force_all_types:", "i", false},
    {"get_fm_conflicts", "", false},
    {"enable_fm:enable:", "si", false},
    {"fms_auto_disabled:", "i", false},
    {"generate_tables:", "*", false},
    // Learned file types.
    {"new_agfm", "", false},
    {"set_agfm_info:info:", "iy", false},
    {"get_agfm_info:", "i", false},
    {"get_agfm_edit:", "s", false},
    {"get_gfm_info_by_fmpath:", "s", false},
    {"delete_agfm:", "i", false},
    {"save_agfm:", "i", false},
    {"add_agfm_files:list:", "iy", false},
    {"remove_agfm_files:list:", "iy", false},
    {"last_agfm_error_immediate:", "i", false},
    {"set_agfm_matching:value:", "ii", false},
    {"enable_agfm:fms:", "ia", false},
    // Block-size calibration.
    {"abl_info:", "q", false},
    {"current_abl_set:", "q", false},
    {"get_current_abl:", "q", false},
    {"set_abl_set:keyref:", "iq", false},
    {"set_abl:block_size:keyref:", "iiq", false},
    {"set_abl:offset:keyref:", "iqq", false},
    {"set_user_abl_block_size:offset:keyref:", "iqq", false},
    // RAID sets.
    {"add_raid_set:block_size:type:name:", "yiis", false},
    {"set_raid_set:block_size:type:name:", "yiis", false},
    {"delete_raid_set_by_name:", "s", false},
    {"get_raid_info:", "s", false},
    {"set_raid_info:data:", "sy", false},
    // Workspace, log and system.
    {"set_workspace_location:", "*", false},
    {"get_workspace_location", "", false},
    {"set_home_dir:", "s", false},
    {"get_log_filename_immediate:", "i", false},
    {"belog:", "s", false},
    {"make_file_listing:options:", "si", false},
    {"clone_target_list_for_source:flags:", "ii", false},
    {"runTaskAtPath:withArguments:", "sa", false},
    {"isRecoveryDisk:", "s", false},
};

// Served by the backend to the previewer (joined with the table above).
inline constexpr ScMethod kBackendProtocolForPreviewer[] = {
    {"validate:", "I", false},
    {"recover_file_for_preview_async:proxy:", "qo", true},
};

// Served by the application's report receiver. Reports are oneway; an
// alert waits for the button chosen, without a reply time-out.
inline constexpr ScMethod kUiProtocol[] = {
    {"report:level:", "si", true},
    {"error:", "s", true},
    {"anomalous_conditions:", "s", true},
    {"alert:", "s", true},
    {"alert_title:msg:defbutn:altbutn:otherbutn:", "sssss", false},
    {"notify:", "s", true},
    {"slow_media_read_detected:offset:duration:", "sqI", true},
    {"set_scans_readiness:", "y", true},
    {"test_function:", "i", true},
    // Completions of the device-list commands.
    {"add_device:", "y", true},
    {"refresh_device_list_complete:", "i", true},
    // Completions of the other asynchronous commands.
    {"scan_complete:n_keys:", "iq", true},
    {"recover_complete:info:", "iy", true},
    {"recover_for_preview_complete:", "y", true},
    {"node_info_complete:status:", "yi", true},
    {"node_select_complete:", "i", true},
    {"search_complete:count:set:", "iii", true},
    {"scan_op_complete:set:msg:", "iis", true},
    {"save_scan_file_complete:", "i", true},
    {"load_scans_from_file_complete:", "i", true},
    {"tree_info_complete:status:", "yi", true},
    {"clone_complete:", "i", true},
    {"format_complete:msg:", "is", true},
    {"add_agfm_files_complete:", "y", true},
    {"wayfold_complete:message:", "is", true},
};
