// The definition-file sources view (ManageGFMFiles.ui): every source with
// its switch, the add and delete buttons. The first tab of the Expert pane.
#pragma once

#include "gui/settings/gfm/gfm_sources_model.h"

#include <QWidget>

#include <memory>

namespace Ui {
class ManageGFMFiles;
}

class GFMFileController : public QWidget, public GfmSourcesPrompts {
    Q_OBJECT
  public:
    // engine: the shared Backend's; prompts: the view's own alerts and
    // open panel (tests answer them).
    explicit GFMFileController(GfmEngine *engine = nullptr, GfmSourcesPrompts *prompts = nullptr,
                               QWidget *parent = nullptr);
    ~GFMFileController() override;

    GfmSourcesModel *model() const { return model_.get(); }
    Ui::ManageGFMFiles *ui() const { return ui_.get(); }
    QList<int> selectedRows() const;

    void showHomeDirAlert() override;
    QString chooseDefinitionsFile(const QString &folder) override;
    void showCouldNotAdd(const QString &path, const QString &why) override;
    bool showDisableWarning() override;

  private:
    void selectionChanged();

    std::unique_ptr<Ui::ManageGFMFiles> ui_;
    std::unique_ptr<GfmSourcesModel> model_;
};
