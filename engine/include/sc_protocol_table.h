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
};

// Served by the backend to the previewer (joined with the table above).
inline constexpr ScMethod kBackendProtocolForPreviewer[] = {
    {"validate:", "I", false},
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
};
