// The preferences window of the Preferences item: made on first use with
// the General, Preview and scan-engine panes, and the Expert pane while
// expert mode is on.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class VXPreferencesItemViewController;
class VXPreferencesWindowController;

class SKPreferencesCommands : public QObject {
    Q_OBJECT
  public:
    static constexpr const char *kToolbarIdentifier = "SK3Preferences";

    // expert: whether expert mode is on (the setting by default).
    explicit SKPreferencesCommands(std::function<bool()> expert = {}, QObject *parent = nullptr);
    ~SKPreferencesCommands() override;

    // Where a pane's help button goes (the help book's anchor).
    void setHelp(std::function<void(const QString &anchor)> help) { help_ = std::move(help); }

    void showPreferencesMenuAction();
    void closePreferencesWindow();
    // Adds or removes the Expert pane to follow expert mode; nothing until
    // the window exists.
    void handleExpertPrefs();
    VXPreferencesWindowController *preferencesWindowController() const { return window_.get(); }
    bool expertPrefsVisible() const { return expertVisible_; }

  private:
    bool isExpert() const;
    void connectHelp(VXPreferencesItemViewController *pane);
    std::function<void(const QString &)> help_;

    std::function<bool()> expert_;
    std::unique_ptr<VXPreferencesWindowController> window_;
    QList<VXPreferencesItemViewController *> panes_;
    QPointer<VXPreferencesItemViewController> expertPrefs_;
    bool expertVisible_ = false;
};
