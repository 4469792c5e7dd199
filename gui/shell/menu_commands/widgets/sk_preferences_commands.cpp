/*
 * Builds the preferences window the first time it is asked for and shows that same one afterwards.
 * The help signals of the panes all lead to one callback, help_. The expert pane comes and goes
 * with expert mode, which is checked again at each show and whenever handleExpertPrefs is called.
 */
#include "gui/shell/menu_commands/widgets/sk_preferences_commands.h"

#include "VXCommon/controls/preferences/vx_preferences.h"
#include "gui/settings/gfm/widgets/expert_prefs.h"
#include "gui/settings/gfm/widgets/sk_file_previewer_preferences.h"
#include "gui/settings/prefs/widgets/sk2_general_prefs.h"
#include "gui/settings/prefs/widgets/sk2_gfm_prefs.h"
#include "gui/core/store/sk_user_defaults.h"

#include <QMainWindow>

SKPreferencesCommands::SKPreferencesCommands(std::function<bool()> expert, QObject *parent)
    : QObject(parent), expert_(std::move(expert)) {}

SKPreferencesCommands::~SKPreferencesCommands() = default;

bool SKPreferencesCommands::isExpert() const {
    return expert_ ? expert_() : SKUserDefaults::standardUserDefaults()->boolForKey("SKEnableExpertFeatures");
}

void SKPreferencesCommands::showPreferencesMenuAction() {
    if (!window_) {
        window_ = std::make_unique<VXPreferencesWindowController>(kToolbarIdentifier);
        panes_ << new SK2GeneralPrefs(nullptr, nullptr, this) << new SKFilePreviewerPreferences(this)
               << new SK2GFMPrefs(nullptr, nullptr, this);
        for (VXPreferencesItemViewController *p : panes_) {
            connectHelp(p);
            window_->addController(p);
        }
    }
    handleExpertPrefs();
    window_->showWindow();
}

void SKPreferencesCommands::connectHelp(VXPreferencesItemViewController *pane) {
    // help_ is read when the button is pressed, not when the pane is connected, so setHelp may
    // come after the window is built. Without a callback the press does nothing.
    auto show = [this](const QString &anchor) {
        if (help_) help_(anchor);
    };
    // Each pane class declares its own helpRequested, so the pane's real type must be found before
    // connecting.
    if (auto *p = qobject_cast<SK2GeneralPrefs *>(pane)) connect(p, &SK2GeneralPrefs::helpRequested, this, show);
    if (auto *p = qobject_cast<SKFilePreviewerPreferences *>(pane))
        connect(p, &SKFilePreviewerPreferences::helpRequested, this, show);
    if (auto *p = qobject_cast<SK2GFMPrefs *>(pane)) connect(p, &SK2GFMPrefs::helpRequested, this, show);
    if (auto *p = qobject_cast<ExpertPrefs *>(pane)) connect(p, &ExpertPrefs::helpRequested, this, show);
}

void SKPreferencesCommands::closePreferencesWindow() {
    if (window_ && window_->window()) window_->window()->close();
}

void SKPreferencesCommands::handleExpertPrefs() {
    if (!window_) return;
    if (isExpert()) {
        // Removing the pane leaves expertPrefs_ set, so turning expert mode on again adds the same
        // pane back without connecting its help a second time. A new pane is made only while the
        // pointer is null.
        if (!expertPrefs_) {
            expertPrefs_ = new ExpertPrefs(nullptr, nullptr, this);
            connectHelp(expertPrefs_);
        }
        if (!expertVisible_) {
            window_->addController(expertPrefs_);
            expertVisible_ = true;
        }
    } else if (expertPrefs_) {
        window_->removeController(expertPrefs_);
        expertVisible_ = false;
    }
}
