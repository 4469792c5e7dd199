// The application's side of the previewer link: serves "SkarvelPreviewer"
// to the one SKFilePreview it started (its token and its pid, nobody
// else), starts it, and starts it again when it dies.
#pragma once

#include "gui/core/helpers/preview_node.h"
#include "platform/link/registry.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class Backend;
class QProcess;
class QTimer;
class SKFPCache;
class SKUserDefaults;
struct NewFileSelection;
namespace sklink {
class Proxy;
class Servant;
struct Result;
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
        double launchTimeout = 10.0;            // seconds for set_previewer_proxy:
        PreviewerDelegate *delegate = nullptr;  // the results browser (not owned)
        SKFPCache *cache = nullptr;             // nullptr: the shared cache
        Backend *backend = nullptr;             // recovers and reads for the previewer
        SKUserDefaults *settings = nullptr;     // nullptr: the shared settings store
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
    // "SKFPMaxFileSize": larger files are recovered only on request. Read
    // from the settings store when the previewer connects and whenever the
    // setting changes.
    void setMaxFileSize(uint64_t bytes) { maxFileSize_ = bytes; }
    uint64_t maxFileSize() const { return maxFileSize_; }
    // Sends the previewer its six settings (updatePreferences:).
    void updatePrefs();
    // The settings the previewer is sent, with their defaults for keys the
    // store does not hold.
    static QVariantMap previewerSettings(const SKUserDefaults &store);
    // The record for a node; false when the path does not fit (it is then
    // left out, never cut).
    // The previewer's requests (UiProtocolForPreviewer).
    void recoverFileForPreviewAsync(int64_t keyref);
    // The previewer asks for the preview of a results node at once.
    void begin_preview_for_keyref(int64_t keyref);
    void doneWithPreviewFile(int64_t keyref);
    sklink::Result file_data(int64_t keyref, int64_t offset, int32_t length, int32_t fork);
    // The backend's answer to a preview recovery (one PreviewResult).
    void recover_for_preview_complete(const std::vector<uint8_t> &data);

    bool is_suspect(int64_t keyref) const { return kr_suspect_.count(keyref) != 0; }
    // The keyrefs whose preview files the backend holds for the previewer.
    const std::set<int64_t> &previewFiles() const { return kr_preview_; }
    int activePreviews() const { return activePreviews_; }
    // The most the engine reads in one file_data: call.
    static constexpr int32_t kMaxFileDataLength = 16 << 20;

    static bool fill_selection(NewFileSelection *record, const PreviewNode &node, const char *path);

  signals:
    // The previewer asked the application to quit.
    void quitRequested();
    void relaunched(int status);
    // "SKFPMaxFileSize" changed: the shown preview is to be made again.
    void SKRefreshPreviewNotification();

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
    SKUserDefaults &settings() const;
    void watchSettings();
    void settingChanged(const QString &key);

    Setup setup_;
    bool launching_ = false;
    std::shared_ptr<sklink::Server> server_;
    std::unique_ptr<sklink::QtLink> link_;
    std::shared_ptr<sklink::Proxy> remote_;
    QPointer<QProcess> process_;
    SKFPCache &cache() const;

    QTimer *delayTimer_ = nullptr;
    std::shared_ptr<sklink::Servant> backendReceiver_;
    std::shared_ptr<const PreviewNode> lastNode_;
    std::set<int64_t> kr_preview_, kr_suspect_;
    int currentMode_ = 0;
    int activePreviews_ = 0;
    int64_t itemKeyref_ = 0;
    uint64_t maxFileSize_ = 10485760;
    bool watching_ = false;
};
