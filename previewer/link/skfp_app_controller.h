// The previewer's link with the application: connects to
// "SkarvelPreviewer" with the launcher's token, serves PreviewerProtocol to
// it, passes its calls to the window and the window's requests back. The
// process lives as long as this link.
#pragma once

#include "platform/link/registry.h"
#include "previewer/link/skfp_window_control.h"

#include <QObject>

#include <memory>
#include <string>

namespace sklink {
class Connection;
class Proxy;
class QtLink;
class Servant;
}  // namespace sklink

class SKFPAppController : public QObject, public SKFPWindowDelegate {
    Q_OBJECT
  public:
    SKFPAppController(SKFPWindowControl *window, std::string token, sklink::Registry registry,
                      QObject *parent = nullptr);
    ~SKFPAppController() override;

    // Connects (every 10 ms for at most 5 s) and gives the application this
    // controller. False when that failed (logged): the process is to end.
    bool applicationDidFinishLaunching();

    void beginRecovery(int64_t keyref) override;
    void beginPreview(int64_t keyref) override;
    QByteArray file_data(int64_t keyref, int64_t offset, int32_t length, int32_t fork) override;
    void updateMode(int mode) override;
    void quit() override;
    void hidePreviewWindow() override;

    bool connected() const;

  signals:
    // The application's connection ended: the process ends.
    void terminate();

  private:
    void connection_died();

    SKFPWindowControl *window_;
    std::string token_;
    sklink::Registry registry_;
    std::shared_ptr<sklink::Servant> servant_;
    std::shared_ptr<sklink::Connection> connection_;
    std::shared_ptr<sklink::Proxy> sk3_;
    std::unique_ptr<sklink::QtLink> link_;
    bool ending_ = false;
};
