// SKHelpViewer's root: registers "SKHelpViewer" on the link, serves
// showURL: to clients that present the launcher's token, and ends the
// program with the application (the first client's process, or its link).
#pragma once

#include "platform/link/registry.h"

#include <QObject>

#include <sys/types.h>
#include <memory>
#include <string>

class QSocketNotifier;
class VXDisplayHelpController;
namespace sklink {
class Connection;
class QtLink;
class Server;
class Value;
}  // namespace sklink

class SKHelpViewerMain : public QObject {
    Q_OBJECT
  public:
    SKHelpViewerMain(const QString &shareRoot, std::string token, sklink::Registry registry,
                     QObject *parent = nullptr);
    ~SKHelpViewerMain() override;

    // Creates the window's controller and registers the name; false, after
    // "Couldn't register name" in the log, when that fails.
    bool applicationDidFinishLaunching();

    VXDisplayHelpController *helpController() const { return helpController_.get(); }
    // The process whose end ends the viewer; 0 until a client connected.
    pid_t applicationPid() const { return appPid_; }

    void showURL(const sklink::Value &argument);

  signals:
    void terminate();

  private:
    void clientConnected(sklink::Connection &c);
    void endWithApplication(const char *why);

    QString shareRoot_;
    std::string token_;
    sklink::Registry registry_;
    std::unique_ptr<VXDisplayHelpController> helpController_;
    std::shared_ptr<sklink::Server> connection_;
    std::unique_ptr<sklink::QtLink> link_;
    sklink::Connection *appConnection_ = nullptr;
    pid_t appPid_ = 0;
    int pidfd_ = -1;
    QSocketNotifier *appWatch_ = nullptr;
    bool ending_ = false;
};
