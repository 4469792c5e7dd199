// The application's side of the previewer link: serves "SkarvelPreviewer"
// to the one SKFilePreview it started (its token and its pid, nobody
// else), starts it, and starts it again when it dies.
#pragma once

#include "gui/helpers/preview_node.h"
#include "platform/link/registry.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>

class QProcess;
class QTimer;
class SKFPCache;
struct NewFileSelection;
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
        PreviewerDelegate *delegate = nullptr;  // the results browser (not owned)
        SKFPCache *cache = nullptr;             // nullptr: the shared cache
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

    // The results browser's selection changed: node (null for none) and the
    // number of selected nodes. Sends the previewer its selection code.
    void change_node_selection(std::shared_ptr<const PreviewNode> node, int n);
    void begin_preview_for_item(std::shared_ptr<const PreviewNode> node, bool delay);
    int64_t itemKeyref() const { return itemKeyref_; }
    int currentMode() const { return currentMode_; }
    // "SKFPMaxFileSize": larger files are recovered only on request.
    void setMaxFileSize(uint64_t bytes) { maxFileSize_ = bytes; }
    // The record for a node; false when the path does not fit (it is then
    // left out, never cut).
    static bool fill_selection(NewFileSelection *record, const PreviewNode &node,
                               const char *path);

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
    void display_file(int code, const PreviewNode *node, const QString &path);
    void load_preview_for_item(const PreviewNode &node, const QString &path);
    void kill_delay_timer();
    bool canPreview(const PreviewNode &node);

    Setup setup_;
    bool launching_ = false;
    std::shared_ptr<sklink::Server> server_;
    std::unique_ptr<sklink::QtLink> link_;
    std::shared_ptr<sklink::Proxy> remote_;
    QPointer<QProcess> process_;
    QTimer *delayTimer_ = nullptr;
    int currentMode_ = 0;
    int activePreviews_ = 0;
    int64_t itemKeyref_ = 0;
    uint64_t maxFileSize_ = 10485760;
};
