// The "Scan Engine" pane: the registry's nodes in an outline, the selected
// node's properties in a table whose Value column edits each row as its
// type asks, the help text, where the node came from and the set-here box.
#pragma once

#include "VXCommon/controls/preferences/vx_preferences.h"
#include "gui/settings/prefs/fm_item_models.h"
#include "gui/settings/prefs/sk_gfm_prefs_model.h"

#include <QPointer>

#include <memory>

namespace Ui {
class PrefsGFM;
}

class SK2GFMPrefs : public VXPreferencesItemViewController, public FmPrefsPrompts {
    Q_OBJECT
  public:
    // engine: the shared Backend's when none is given. prompts: the pane's
    // own alerts when none is given (tests answer them).
    explicit SK2GFMPrefs(FmPrefsEngine *engine = nullptr, FmPrefsPrompts *prompts = nullptr,
                         QObject *parent = nullptr);
    ~SK2GFMPrefs() override;

    QString label() const override;
    QIcon icon() const override;
    QString identifier() const override { return QStringLiteral("SKGFMPrefs"); }
    // Only while the engine is idle.
    bool validateToolbarItem() const override;
    // Commits a value being typed.
    void windowWillClose() override;

    SKGFMPrefsModel *model() const { return model_.get(); }
    FmNodeTreeModel *treeModel() const { return tree_.get(); }
    FmPropertiesModel *propertiesModel() const { return props_.get(); }
    Ui::PrefsGFM *ui() const { return ui_.get(); }
    // Shows the node (expanding its ancestors) as if the user selected it.
    void selectNodeWithPath(const QString &path);

    void showBusyWarning() override;
    bool confirmExclusion() override;
    void showEditError(int code) override;
    bool confirmReset() override;

  signals:
    // The application delegate shows the help for key ("prefs_engine").
    void helpRequested(const QString &key);

  private:
    void nodeSelectionChanged();
    void rowSelectionChanged();
    void minusButtonAction(bool checked);
    void afterReload();
    int selectedRow() const;

    std::unique_ptr<Ui::PrefsGFM> ui_;
    std::unique_ptr<FmPrefsEngine> own_engine_;
    FmPrefsPrompts *prompts_;
    std::unique_ptr<SKGFMPrefsModel> model_;
    std::unique_ptr<FmNodeTreeModel> tree_;
    std::unique_ptr<FmPropertiesModel> props_;
};
