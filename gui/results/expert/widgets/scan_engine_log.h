// The engine log window: the backend's current or previous log (a tab
// each, one text view), reloaded when the window becomes active, the tab
// changes or the workspace moves, and saved as a copy.
#pragma once

#include <QWidget>

#include <memory>

class SKWorkspace;
namespace Ui {
class ScanLog;
}

class ScanEngineLog : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char *kAutosaveName = "ScanEngineLogWindow";

    // The one window, made on first use over SKWorkspace::workspace().
    static ScanEngineLog *sharedLog();
    // workspace: not owned; null: SKWorkspace::workspace() at each use.
    explicit ScanEngineLog(SKWorkspace *workspace = nullptr, QWidget *parent = nullptr);
    ~ScanEngineLog() override;

    void showWindow();
    void refreshContents();
    // Copies the selected tab's log to path; false (after the error alert
    // unless quiet) when that fails.
    bool saveTo(const QString &path, bool quiet = false);
    Ui::ScanLog *form() const { return ui_.get(); }

  public slots:
    void reload();
    void saveAs();

  protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

  private:
    SKWorkspace *workspace() const;
    std::unique_ptr<Ui::ScanLog> ui_;
    SKWorkspace *workspace_;
};
