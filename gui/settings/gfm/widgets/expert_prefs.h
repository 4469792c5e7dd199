// The "Expert" pane (PrefsExpert.ui): the definition-file sources and the
// conflicts in two tabs, and what happens to scans and file marks at quit.
// Not selectable while the engine works.
#pragma once

#include "VXCommon/controls/preferences/vx_preferences.h"
#include "gui/settings/gfm/gfm_engine.h"
#include "gui/settings/gfm/gfm_sources_model.h"

#include <memory>

class FM_Conflicts;
class GFMFileController;

namespace Ui {
class PrefsExpert;
}

class ExpertPrefs : public VXPreferencesItemViewController {
    Q_OBJECT
  public:
    // engine: the shared Backend's; prompts: the sources view's own.
    explicit ExpertPrefs(GfmEngine *engine = nullptr, GfmSourcesPrompts *prompts = nullptr,
                         QObject *parent = nullptr);
    ~ExpertPrefs() override;

    QString label() const override;
    QIcon icon() const override;
    QString identifier() const override { return QStringLiteral("SKExpertPrefs"); }
    // Only while the engine is idle.
    bool validateToolbarItem() const override;

    Ui::PrefsExpert *ui() const { return ui_.get(); }
    GFMFileController *gfmFileControl() const { return gfm_file_control_; }
    FM_Conflicts *fmConflictsControl() const { return fm_conflicts_control_; }

  signals:
    // The application delegate shows the help for key ("expert_prefs").
    void helpRequested(const QString &key);

  private:
    void storeTag(class QComboBox *popup, const char *key);

    std::unique_ptr<Ui::PrefsExpert> ui_;
    GfmEngine *engine_;
    GFMFileController *gfm_file_control_ = nullptr;
    FM_Conflicts *fm_conflicts_control_ = nullptr;
};
