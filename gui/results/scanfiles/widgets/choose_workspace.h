// The chooser of the temporary storage location: every mounted local volume
// and the user's folders, verified for the scan about to start, in a
// sliding HUD sheet. The rows are built on a worker thread.
#pragma once

#include "VXCommon/controls/hud_alert/vx_hud_alert.h"
#include "VXCommon/controls/hud_alert/vx_hud_alert_views.h"
#include "gui/results/scanfiles/workspace_chooser.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QThreadPool>

#include <functional>
#include <memory>

class QMenu;
class QSocketNotifier;

namespace Ui {
class Workspace;
}

class WorkspaceLocationsModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit WorkspaceLocationsModel(const WorkspaceChooserModel *m, QObject *parent = nullptr)
        : QAbstractTableModel(parent), m_(m) {}
    void reload();
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;  // image, name, size
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

  private:
    const WorkspaceChooserModel *m_;
};

class ChooseWorkspace : public VXHUDAlertController {
    Q_OBJECT
  public:
    // Whether the current location verifies for the scan about to start.
    using CurrentVerifies = std::function<bool(const QString &path)>;
    static std::unique_ptr<ChooseWorkspace> alert(CurrentVerifies verifies = {});
    explicit ChooseWorkspace(CurrentVerifies verifies = {}, QObject *parent = nullptr);
    ~ChooseWorkspace() override;

    qint64 runModalForWindow(QWidget *parent, bool animate);
    void reloadLocations();
    QString selectedPath() const { return model_.selectedPath(); }
    // A folder from the panel; the list is rebuilt.
    void addCustomLocation(const QString &path);
    void removeFromList(int row);
    QMenu *menuForRow(int row);
    // Sets the chosen location on the workspace for Choose.
    void chooseAndClose(qint64 button);

    const WorkspaceChooserModel &model() const { return model_; }
    Ui::Workspace *ui() const { return ui_.get(); }
    QWidget *mainView() const { return view_; }

  signals:
    void locationsReloaded();
    void helpRequested(const QString &key);

  private:
    void install(const QList<WorkspaceLocation> &rows, const QString &remembered, quint64 generation);
    void selectionChanged();
    void watchMounts(bool on);

    std::unique_ptr<Ui::Workspace> ui_;
    QPointer<QWidget> view_;
    WorkspaceChooserModel model_;
    WorkspaceLocationsModel table_{&model_};
    CurrentVerifies verifies_;
    quint64 generation_ = 0;
    std::unique_ptr<QSocketNotifier> mounts_;
    int mountsFd_ = -1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Rebuilds read the workspace: the chooser waits for its own before it
    // goes, so none outlives what it reads.
    QThreadPool pool_;
};
