// Offers, once, the crash reports of the application's programs written in
// the last day: the user adds an address and a comment and sends them with
// a support log, or dismisses them. Either way they are not offered again.
#pragma once

#include "VXCommon/support/vx_crash_reports.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QSettings;
class VXSupportLog;
namespace Ui {
class CrashReporter;
}

class VXCrashReporter : public QObject {
    Q_OBJECT

  public:
    enum { CancelTag = 0, SendTag = 1 };
    // defaults holds the offered reports and the last address; not owned.
    explicit VXCrashReporter(QSettings *defaults, QObject *parent = nullptr);
    ~VXCrashReporter() override;

    VXSupportLog *supportLog() const { return supportLog_; }
    QWidget *window() const { return window_; }
    Ui::CrashReporter *ui() const { return ui_.get(); }
    // Where reports are looked for (tests); the default is the user's
    // DiagnosticReports folder and the system's crash folder.
    void setReportFolders(const QStringList &folders) { folders_ = folders; }
    const QList<VXCrashReport> &existingCrashReports() const {
        return reports_.existingCrashReports();
    }
    // Null until loaded.
    const std::optional<QList<VXCrashReport>> &newCrashReports() const { return newReports_; }
    bool isNewReport(const VXCrashReport &report) const;

  public slots:
    // The first call loads in the background and calls again when done; a
    // loaded list with reports shows the window.
    void showWindowIfNewCrashReportsExists();
    void buttonAction(int tag);
    void sendCrashReport();
    void enableUI(bool enable);
    // Records the new reports as offered, then closes the window.
    void close();

  signals:
    void loaded();

  private:
    bool eventFilter(QObject *watched, QEvent *event) override;

    std::unique_ptr<Ui::CrashReporter> ui_;
    QPointer<QWidget> window_;
    VXSupportLog *supportLog_;
    VXCrashReports reports_;
    std::optional<QList<VXCrashReport>> newReports_;
    QStringList folders_;
    bool loading_ = false;
    bool closing_ = false;
};
