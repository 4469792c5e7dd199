// The Typelore window (AutoGFM.ui): samples dropped or chosen, the
// backend's verdict, the new type's names and the learned types. The
// content of the main window's learned-types step.
#pragma once

#include "gui/settings/gfm/auto_gfm_model.h"
#include "gui/core/base/widgets/base_view_controller.h"

#include <QPointer>
#include <QPushButton>

#include <memory>

class QLabel;
class QAbstractButton;
class QPushButton;
class QSortFilterProxyModel;
class SKCollapsibleView;

namespace Ui {
class AutoGFM;
}

class AutoGFM : public SKBaseViewController, public AutoGfmPrompts {
    Q_OBJECT
  public:
    // engine, gfm: the shared Backend's; prompts: the window's own alerts.
    explicit AutoGFM(AgfmEngine *engine = nullptr, GfmEngine *gfm = nullptr,
                     AutoGfmPrompts *prompts = nullptr, QObject *parent = nullptr);
    ~AutoGFM() override;
    // Registers the window as the main window's page "learnedTypes" (over
    // the shared Backend).
    static void registerPage();

    AutoGfmModel *model() const { return model_.get(); }
    Ui::AutoGFM *ui() const { return ui_.get(); }
    SKCollapsibleView *collapsibleView() const { return collapsible_; }
    QLabel *filesTableField() const { return hint_; }

    // Each time the step has appeared: a new learned type.
    void show();
    // Going back from the step: the type being learned is deleted.
    void cancel();
    void setBackButton(QAbstractButton *back) { back_ = back; }
    void addFiles(const QStringList &paths);

    void showTypeloreError(const QString &text) override;
    bool offerEnableModules(const QString &message, const QString &informative) override;
    void showFoldersNotSupported() override;

  protected:
    bool eventFilter(QObject *o, QEvent *e) override;

  private:
    void syncFromModel();
    void setButtons();
    void fieldsEdited();
    void showFilesTableField(bool show);
    QList<int> selectedSampleRows() const;
    void addAction();

    std::unique_ptr<Ui::AutoGFM> ui_;
    std::unique_ptr<BackendAgfmEngine> own_engine_;
    std::unique_ptr<AutoGfmModel> model_;
    std::unique_ptr<AgfmSamplesModel> samples_;
    std::unique_ptr<LearnedTypesModel> types_;
    QAbstractItemModel *samples_view_model_ = nullptr;
    SKCollapsibleView *collapsible_ = nullptr;
    QLabel *hint_ = nullptr;
    QPointer<QAbstractButton> back_;
    bool syncing_ = false;
};
