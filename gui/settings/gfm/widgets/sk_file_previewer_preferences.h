// The "Preview" pane (SKFilePreviewerPreferenceView.ui): the previewer's
// settings in the settings store, which the previewer link forwards. The
// size limit is entered in megabytes.
#pragma once

#include "VXCommon/controls/preferences/vx_preferences.h"

#include <memory>

namespace Ui {
class SKFilePreviewerPreferenceView;
}

class SKFilePreviewerPreferences : public VXPreferencesItemViewController {
    Q_OBJECT
  public:
    explicit SKFilePreviewerPreferences(QObject *parent = nullptr);
    ~SKFilePreviewerPreferences() override;

    QString label() const override;
    QIcon icon() const override;
    QString identifier() const override { return QStringLiteral("SKFilePreviewerPrefs"); }

    Ui::SKFilePreviewerPreferenceView *ui() const { return ui_.get(); }
    // The controls from the store.
    void syncWithDefaults();

  signals:
    // The application delegate shows the help for key ("prefs_preview").
    void helpRequested(const QString &key);

  private:
    std::unique_ptr<Ui::SKFilePreviewerPreferenceView> ui_;
};
