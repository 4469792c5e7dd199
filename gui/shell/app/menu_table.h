// The menu bar as one table (menu, title, tag, action, shortcut) and the
// rule that enables each item by its tag.
#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

#include <cstdint>

struct SKMenuEntry {
    const char *menu;    // the top-level menu's title
    const char *title;   // empty: a separator
    int tag;
    const char *action;  // the controller's action name
    // Qt's standard key of the command (UnknownKey: none); resolved by the
    // menu bar, since only a GUI application knows the platform's keys.
    QKeySequence::StandardKey shortcut = QKeySequence::UnknownKey;
};

namespace SKMenuTable {
// The menus in their order, then every item.
const QList<const char *> &menus();
const QList<SKMenuEntry> &entries();
constexpr int kExpertMenuTag = 4000, kDriveMenuTag = 1000;
// The web items, shown only where their page is configured.
constexpr int kReferTag = 7006, kFeedbackTag = 7007;
}  // namespace SKMenuTable

// What validation reads of the application.
struct SKMenuState {
    bool appReady = false;
    bool modal = false;
    bool animating = false;
    bool recoveryEnvironment = false;
    bool backendIdle = true;
    int step = 999;
    bool hasSource = false;
    bool sourceIsVolume = false;
    bool sourceMounted = false;
    int completedScans = 0;
    int selectedMedia = 0;
    bool browserExists = false;
    bool browserRecoverEnabled = false;
    bool browserValidates = false;
    bool activeScanItem = false;
    int selectedBrowserItems = 0;
    bool selectedIsFolder = false;
    bool selectedHasRsrcFork = false;
    // The active scan's saved medium can be matched to media present.
    bool scanHasMediaChoices = false;
    uint64_t fsKeyref = 0;
};

bool sk_validate_menu_item(int tag, const SKMenuState &s);
