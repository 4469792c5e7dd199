/*
 * Holds the main menu as static data and decides which of its items are enabled. The two halves
 * meet only in the integer tag: each command row in entries() carries one, and
 * sk_validate_menu_item() tests the same numbers against a state passed in by the caller. It keeps
 * nothing between calls, so its answer is only as fresh as that state. Its early returns run from
 * the most general rule to the per-tag switch, and their order is part of the result.
 */
#include "gui/shell/app/menu_table.h"

namespace SKMenuTable {

// The titles here must match the first field of the rows in entries() letter for letter. The list
// is built on the first call, and the reference stays good until the program exits.
const QList<const char *> &menus() {
    static const QList<const char *> m{"Skarvel", "File", "Edit", "Drive", "Expert", "Window", "Help"};
    return m;
}

// Each row gives menu title, item title, tag, action name and standard shortcut, with UnknownKey
// where there is none. Rows with an empty title, tag 0 and a null action divide groups. Changing a
// tag here means changing its case in sk_validate_menu_item() too.
const QList<SKMenuEntry> &entries() {
    static const QList<SKMenuEntry> e{
        {"Skarvel", "About Skarvel", 10, "showAboutWindow", QKeySequence::UnknownKey},
        {"Skarvel", "Preferences\u2026", 20, "showPreferencesMenuAction", QKeySequence::Preferences},
        {"Skarvel", "", 0, nullptr, QKeySequence::UnknownKey},
        {"Skarvel", "Quit Skarvel", 6002, "terminate", QKeySequence::Quit},
        {"File", "Manage Scans\u2026", 40, "manage_scans_action", QKeySequence::UnknownKey},
        {"File", "Change Temporary Storage Location\u2026", 4050, "chooseWorkspace", QKeySequence::UnknownKey},
        {"File", "Refresh Drives", 1200, "menu_rescan_for_devices_action", QKeySequence::Refresh},
        {"File", "Add File as Scan Target\u2026", 4020, "add_file_action", QKeySequence::UnknownKey},
        {"File", "Load File Modules\u2026", 4030, "load_gfm_file_action", QKeySequence::UnknownKey},
        {"File", "Learn New File Types\u2026", 5005, "showAutoGFM", QKeySequence::UnknownKey},
        {"File", "Recover\u2026", 1010, "recoverFilesAction", QKeySequence::UnknownKey},
        {"File", "", 0, nullptr, QKeySequence::UnknownKey},
        {"File", "Close", 7005, "performClose", QKeySequence::Close},
        {"Edit", "Find\u2026", 2100, "find", QKeySequence::Find},
        {"Edit", "Mark Selected Files", 2080, "markItemsAction", QKeySequence::UnknownKey},
        {"Edit", "Unmark Selected Files", 2090, "unmarkItemsAction", QKeySequence::UnknownKey},
        {"Edit", "Unmark All Files", 2091, "unmark_all_files", QKeySequence::UnknownKey},
        {"Drive", "Mount", 1090, "mount_action", QKeySequence::UnknownKey},
        {"Drive", "Unmount", 1050, "unmount_action", QKeySequence::UnknownKey},
        {"Drive", "Eject", 1060, "eject_action", QKeySequence::UnknownKey},
        {"Expert", "Go to Block\u2026", 3030, "newBlockNumWindowMenuAction", QKeySequence::UnknownKey},
        {"Expert", "Show Data Fork Blocks", 3010, "newDataWindowMenuAction", QKeySequence::UnknownKey},
        {"Expert", "Show Resource Fork Blocks", 3020, "newRsrcWindowMenuAction", QKeySequence::UnknownKey},
        {"Expert", "Allocation Block Layout\u2026", 4010, "allocationBlockLayoutMenuAction", QKeySequence::UnknownKey},
        {"Expert", "Choose Drive or Volume for Scan\u2026", 4012, "choose_media_for_scan_action",
         QKeySequence::UnknownKey},
        {"Window", "Welcome", 7004, "showOverview", QKeySequence::UnknownKey},
        {"Window", "Scan Engine Log", 4015, "showScanLog", QKeySequence::UnknownKey},
        {"Window", "Details", 4130, "showInspectorAction", QKeySequence::UnknownKey},
        {"Help", "Skarvel Help Contents", 7002, "showHelpMenuAction", QKeySequence::UnknownKey},
        {"Help", "Skarvel Help", 7001, "showHelpForCurrentStep", QKeySequence::HelpContents},
        {"Help", "How-To Guides", 7008, "howToGuides", QKeySequence::UnknownKey},
        {"Help", "Send Support Information\u2026", 7003, "sendSupportInfo", QKeySequence::UnknownKey},
        {"Help", "Refer a Friend\u2026", 7006, "referAFriend", QKeySequence::UnknownKey},
        {"Help", "Send Feedback\u2026", 7007, "sendFeedback", QKeySequence::UnknownKey},
    };
    return e;
}

}  // namespace SKMenuTable

bool sk_validate_menu_item(int t, const SKMenuState &s) {
    // Answered before any state is read, so these stay enabled during a modal window or a busy
    // backend.
    if (t == 10 || t == 6002 || t == 7001 || t == 7003) return true;
    // Also ahead of the readiness test: only the recovery environment turns this one off.
    if (t == 110) return !s.recoveryEnvironment;
    if (!s.appReady || s.modal || s.animating) return false;
    if (t == 100) return false;
    // A busy backend leaves just these two, besides the tags settled above. Tag 7005, for example,
    // is true in the switch but false here until the backend is idle.
    if (!s.backendIdle) return t == 4015 || t == 4130;
    const bool browse = s.step == 10;
    switch (t) {
    case 20:
    case 40:
    case 7005: return true;
    case 1010: return browse && s.browserRecoverEnabled;
    case 1040: return false;
    // Mirrors 1090: at step 3 with a volume as source, sourceMounted enables exactly one of the
    // two. Tag 1060 asks for neither a volume nor a mount.
    case 1050: return s.step == 3 && s.hasSource && s.sourceIsVolume && s.sourceMounted;
    case 1060: return s.step == 3 && s.hasSource;
    case 1090: return s.step == 3 && s.hasSource && s.sourceIsVolume && !s.sourceMounted;
    case 1100: return s.completedScans > 0;
    case 1200:
    case 4020: return s.step == 3;
    case 1300: return !s.recoveryEnvironment && s.step != 13;
    // The browser's own rule: marking the selection needs one.
    case 2080:
    case 2090: return s.browserExists && browse && s.browserValidates && s.selectedBrowserItems > 0;
    // Needs no selection, unlike the two tags above: with selectedBrowserItems at 0 this can be
    // true while 2080 and 2090 are false.
    case 2091: return s.browserExists && browse && s.browserValidates;
    case 2100: return browse && s.activeScanItem;
    case 3010: return browse && s.selectedBrowserItems == 1 && !s.selectedIsFolder;
    // Adds the resource fork to the rule for 3010. Two selected items disable both, since each
    // wants exactly one.
    case 3020: return browse && s.selectedBrowserItems == 1 && !s.selectedIsFolder && s.selectedHasRsrcFork;
    case 3030: return s.hasSource;
    case 4010: return s.fsKeyref != 0;
    case 4012: return s.activeScanItem && s.scanHasMediaChoices;
    // With 4110 this splits the selection count at step 3: one medium enables 4060, two or more
    // enable 4110, none enables neither.
    case 4060: return s.selectedMedia == 1 && s.step == 3;
    case 4110: return s.selectedMedia >= 2 && s.step == 3;
    // Only the source list has a drive or volume to erase.
    case 4140: return s.step == 3 && (s.hasSource || s.selectedMedia > 0);
    case 5002: return s.step != 3 && s.step != 4 && s.step != 5;
    case 5003: return s.step != 6 && s.hasSource;
    case 5004: return s.step != 10 && s.step != 11 && s.completedScans > 0;
    case 5005: return s.step != 7;
    case 7004: return s.step != 2;
    // A new tag without its own case lands here, enabled whenever the application is ready,
    // nothing is modal or animating and the backend is idle. Add a case if it depends on the step
    // or the selection.
    default: return true;  // 5001, 5006 to 5999, 4015, 4050, 4100, 4130 and any other
    }
}
