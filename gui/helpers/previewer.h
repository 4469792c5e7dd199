// The application's side of the previewer link: serves "SkarvelPreviewer"
// to the one SKFilePreview it started (its token and its pid, nobody
// else), starts it, and starts it again when it dies.
#pragma once

#include "platform/link/registry.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <string>

class QProcess;
namespace sklink {
class Proxy;
class QtLink;
class Server;
}  // namespace sklink

class Previewer : public QObject {
    Q_OBJECT
  public:
    struct Setup {
        QString program;  // "" for the install's helper "SKFilePreview.app"
        QStringList arguments;
        sklink::Registry registry = sklink::Registry::user();
        double launchTimeout = 10.0;  // seconds for set_previewer_proxy:
    };
    explicit Previewer(Setup setup, QObject *parent = nullptr);
    ~Previewer() override;

    // 0 when the previewer called set_previewer_proxy: in time, 1 after the
    // time-out, -1 when the name cannot be registered or there is no
    // previewer to start.
    int launch_and_connect();

    bool launching() const { return launching_; }
    // The previewer's root object, null until it gave it.
    std::shared_ptr<sklink::Proxy> remote() const { return remote_; }
    qint64 previewerPid() const;

  signals:
    // The previewer asked the application to quit.
    void quitRequested();
    void relaunched(int status);

  private:
    void connection_died();
    void relaunch_after_crash();
    void closeLink();
    bool registerFor(pid_t pid, const std::string &token);
    void endProcess();

    Setup setup_;
    bool launching_ = false;
    std::shared_ptr<sklink::Server> server_;
    std::unique_ptr<sklink::QtLink> link_;
    std::shared_ptr<sklink::Proxy> remote_;
    QPointer<QProcess> process_;
};
