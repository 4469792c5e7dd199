// The status box under the task list: the current storage location's icon,
// name and free space or refusal, a check or a cross, and "Change…".
#pragma once

#include "gui/results/scanfiles/workspace_chooser.h"
#include "gui/results/scanfiles/widgets/auto_workspace_views.h"

#include <QObject>

#include <functional>
#include <memory>

namespace Ui {
class AutoWorkspace;
}

class SKAutoWorkspaceViewController : public QObject {
    Q_OBJECT
  public:
    // `record` gives the current location's record, verified for the scan
    // about to start; the default asks the shared workspace.
    using RecordSource = std::function<std::optional<WorkspaceLocation>()>;
    explicit SKAutoWorkspaceViewController(RecordSource record = {}, QObject *parent = nullptr);
    ~SKAutoWorkspaceViewController() override;

    QWidget *view() const { return view_.get(); }
    void update();
    bool currentWorkspaceIsValid() const { return status_.currentWorkspaceIsValid(); }
    Ui::AutoWorkspace *ui() const { return ui_.get(); }
    SKAutoWorkspaceChooseButton *changeButton() const { return change_; }

  protected:
    bool eventFilter(QObject *o, QEvent *e) override;

  signals:
    void SKAutoWorkspaceValidationChangedNotification();
    // The main window's runChooseWorkspace.
    void chooseRequested();

  private:
    std::unique_ptr<Ui::AutoWorkspace> ui_;
    std::unique_ptr<QWidget> view_;
    SKAutoWorkspaceChooseButton *change_ = nullptr;
    AutoWorkspaceStatus status_;
    RecordSource record_;
};
