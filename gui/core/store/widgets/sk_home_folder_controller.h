// The main window's home-folder step: the candidate home folders (built on
// a worker thread, rebuilt whenever a local volume is mounted, unmounted,
// moved or renamed), "Other…" for any folder, and the choose and skip
// buttons of the window's status bar.
#pragma once

#include "gui/core/store/widgets/home_folder_choices_model.h"
#include "gui/core/base/widgets/base_view_controller.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>

#include <memory>

class QLabel;
class QPushButton;
class QTableView;
namespace Ui {
class HomeFolder;
}

class SKHomeFolderController : public SKBaseViewController {
    Q_OBJECT

  public:
    explicit SKHomeFolderController(QObject *parent = nullptr);
    ~SKHomeFolderController() override;

    // The window's two buttons (not owned): choose is disabled until a
    // choice is selected.
    void setChooseButton(QPushButton *choose, QPushButton *skip);
    void reloadPaths();
    void setPaths(const QStringList &paths);
    void addPath(const QString &path);
    void updateButtons();
    void deselectAll();
    void choose();
    void skip();

    bool loadingChoices() const { return loading_; }
    HomeFolderChoicesModel *choicesModel() const { return model_; }
    QTableView *tableView() const;
    QLabel *descField() const;
    // The folder panel of "Other…" while it is open, and the refusal shown
    // when the backend would not take the chosen folder (tests).
    QFileDialog *otherPanel() const { return panel_; }
    QMessageBox *refusalAlert() const { return alert_; }

    // Tests: put before every candidate pattern.
    static void setCandidateRootForTesting(const QString &root);

  signals:
    // After each background reload has been installed.
    void pathsReloaded();

  private:
    void reloadPathsFinished(const QStringList &paths, int generation);
    void selectionChanged();
    void openOtherPanel();
    static void volumesChanged(int kind, void *context);

    std::unique_ptr<Ui::HomeFolder> ui_;
    HomeFolderChoicesModel *model_;
    QPointer<QPushButton> chooseButton_, skipButton_;
    QPointer<QFileDialog> panel_;
    QPointer<QMessageBox> alert_;
    bool loading_ = false;
    int generation_ = 0;
};
