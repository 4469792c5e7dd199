// The support side of the main window controller: the menu's "Send Support
// Info…" and details-panel commands, what every support log collects from
// the backend, and the crash reporter made after the first drive list. The
// menu and the start-up connect to these; the service's address is a
// setting (empty: no support item and no crash reporter).
#pragma once

#include "gui/core/backend/backend.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QSettings;
class VXCrashReporter;
class VXDetailsPanelController;
class VXSupportInfo;
class VXSupportLog;

class SKSupportActions : public QObject {
    Q_OBJECT

  public:
    static constexpr const char *kSamplerPath = "/usr/bin/eu-stack";

    explicit SKSupportActions(QObject *parent = nullptr);
    ~SKSupportActions() override;

    // The backend whose logs and sample go along; default: the shared proxy.
    void setBackend(Backend *backend) { backend_ = backend; }
    Backend *backend() const;
    // The support-log service's address (the setting's value).
    static void setServiceAddress(const QString &address);
    static QString serviceAddress();
    // Whether the menu shows "Send Support Info…".
    static bool supportItemWanted() { return !serviceAddress().isEmpty(); }

    // The support log also collects the backend's and the previewer's log
    // lines, crash reports and samples, the engine's two logs and the
    // backend's own stack sample.
    void configureSupportLog(VXSupportLog *log);

    // Made once, after the first drive list; shows itself when there are
    // new reports. Null without a service address and in the recovery
    // environment. defaults: the user's settings, not owned.
    VXCrashReporter *startCrashReporter(QSettings *defaults);

    VXSupportInfo *supportInfo() const { return supportInfo_.get(); }
    VXDetailsPanelController *detailsPanel() const { return detailsPanel_.get(); }
    VXCrashReporter *crashReporter() const { return crashReporter_.get(); }

  public slots:
    // Made and configured on first use; centred and shown each time.
    void sendSupportInfo();
    // Made on first use; shown each time.
    void showInspectorAction();

  private:
    QPointer<Backend> backend_;
    std::unique_ptr<VXSupportInfo> supportInfo_;
    std::unique_ptr<VXDetailsPanelController> detailsPanel_;
    std::unique_ptr<VXCrashReporter> crashReporter_;
};
