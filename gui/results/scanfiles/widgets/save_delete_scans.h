// The Manage Scans view: the workspace's scans with the location and its
// free space, and saving, loading, deleting and resuming them. The panels
// it asks through (file panels, the delete confirmation) are hooks so that
// tests can answer them.
#pragma once

#include "gui/results/scanfiles/scan_file_session.h"
#include "gui/settings/workspace/scans_table_model.h"

#include <QWidget>

#include <functional>
#include <memory>

class QAction;

namespace Ui {
class ManageScans;
}

class SaveDeleteScans : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char *kSuppressDeleteKey = "SKSuppressDeleteScansAlert";

    struct Hooks {
        // The save panel with the proposed name; empty when cancelled.
        std::function<QString(const QString &proposed)> savePath;
        // The open panel and the import window: the file and the scans to load.
        std::function<std::pair<QString, ScanList>()> scansToLoad;
        // The confirmation for `count` scans; `suppress` set when its box was checked.
        std::function<bool(int count, bool *suppress)> confirmDelete;
        std::function<void(const QStringList &errors)> showErrors;
        std::function<void(qint64 button)> close;  // 0 done, 1 cancel, 5 resume
    };

    // The file panels, the import window and message boxes over this view.
    Hooks defaultHooks();

    explicit SaveDeleteScans(ScanFileBackend *backend = nullptr, QWidget *parent = nullptr);
    ~SaveDeleteScans() override;

    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }
    void setCanResumeScans(bool can) { canResume_ = can; updateUI(); }
    void setDoneButtonTitle(const QString &title);
    void setCancelButtonTitle(const QString &title);  // empty hides it
    void setQuitting(bool quitting) { quitting_ = quitting; }
    bool quitting() const { return quitting_; }

    void refresh();
    void updateUI();
    void save_action();
    void load_scan_file_action();
    void delete_action();
    void resume_action();
    void done_action();
    void cancel_action();
    void deleteAllCompletedOrAbortedScans();
    bool runDeleteAlertIfNecessary(int count);

    ScanPtr resume_scan_info() const;
    bool cancelled() const { return cancelled_; }
    ScanFileSession &session() { return session_; }
    Ui::ManageScans *ui() const { return ui_.get(); }
    QAction *saveMenuItem() const { return save_; }
    QAction *deleteMenuItem() const { return delete_; }

  signals:
    void processingStateChanged(int32_t state);
    void beep();

  private:
    QList<int> selectedRows() const;
    ScanList selectedScans() const;
    void enableUI(bool enabled);

    std::unique_ptr<Ui::ManageScans> ui_;
    ScansTableModel model_;
    ScanFileSession session_;
    Hooks hooks_;
    QAction *save_ = nullptr, *load_ = nullptr, *delete_ = nullptr, *resume_ = nullptr;
    bool canResume_ = false, quitting_ = false, cancelled_ = false, suppressRefresh_ = false;
    int resumeRow_ = -1;
    bool progressStarted_ = false;
};
