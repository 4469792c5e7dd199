// The "General" pane: expert features, the completion sounds and the reset
// of suppressed alerts. syncPopUp() also serves the Expert pane.
#pragma once

#include "VXCommon/controls/preferences/vx_preferences.h"
#include "gui/settings/prefs/sk_general_prefs_model.h"

#include <memory>

class QAbstractButton;
class QComboBox;

namespace Ui {
class PrefsGeneral;
}

class SK2GeneralPrefs : public VXPreferencesItemViewController, public SKGeneralPrefsPrompts {
    Q_OBJECT
  public:
    // prompts and player: the pane's own when none is given.
    explicit SK2GeneralPrefs(SKGeneralPrefsPrompts *prompts = nullptr,
                             SKSoundPlayer *player = nullptr, QObject *parent = nullptr);
    ~SK2GeneralPrefs() override;

    QString label() const override;
    QIcon icon() const override;
    QString identifier() const override { return QStringLiteral("SKGeneralPrefs"); }

    SKGeneralPrefsModel *model() const { return model_.get(); }
    Ui::PrefsGeneral *ui() const { return ui_.get(); }

    // Reads every control's setting again.
    void syncWithDefaults();
    // "None", then (when there are any) a separator and each sound.
    void populateSoundPopUp(QComboBox *popup);
    // Ticks the box, then does what the box does.
    void enableExpertMode();

    // Selects the item whose data (its tag) equals the integer stored under
    // key; with no such item the selection stays.
    static void syncPopUp(QComboBox *popup, const QString &key);
    static void syncButton(QAbstractButton *button, const QString &key);
    static void sendBoolPreference(QAbstractButton *button, const QString &key);

    bool showDiscardingScansWarning() override;

  signals:
    // The application delegate shows the help for key ("prefs_general").
    void helpRequested(const QString &key);

  private:
    void selectStoredSound(QComboBox *popup, const char *key);
    void soundChosen(QComboBox *popup, const char *key);

    std::unique_ptr<Ui::PrefsGeneral> ui_;
    std::unique_ptr<SKSoundPlayer> own_player_;
    std::unique_ptr<SKGeneralPrefsModel> model_;
};
