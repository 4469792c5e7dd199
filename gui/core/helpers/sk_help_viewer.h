// The link to the help viewer: starts SKHelpViewer on demand with a token of
// its own, connects to it from a thread of the link's own and hands it the
// address of each page, so that a slow or hung viewer never holds up the
// window.
#pragma once

#include "platform/link/connection.h"
#include "platform/link/registry.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class QProcess;

class SKHelpViewer : public QObject {
    Q_OBJECT
  public:
    struct Setup {
        QString program;  // "" for the install's helper "SKHelpViewer.app"
        QStringList arguments;
        sklink::Registry registry = sklink::Registry::user();
        sklink::Retry retry = sklink::kHelpViewerRetry;  // its `within` is the give-up time
    };
    explicit SKHelpViewer(QObject *parent = nullptr);
    explicit SKHelpViewer(Setup setup, QObject *parent = nullptr);
    ~SKHelpViewer() override;

    // NO while the viewer starts (the page is dropped), when it cannot be
    // started, and on the first page of a start (the link's thread shows
    // it once connected); YES when a connected viewer is handed the page.
    bool loadURL(const QUrl &url);
    // Ends the viewer this link started (by its process, never by name) and
    // the link's thread.
    void quit();

    bool waitingForLaunch() const { return waitingForLaunch_; }
    bool helpViewerRunning() const { return helpViewerRunning_; }

  private:
    void helpThread(std::string firstURL, std::string token);
    void endThread();
    void endProcess();

    Setup setup_;
    std::atomic<bool> waitingForLaunch_{false};
    std::atomic<bool> helpViewerRunning_{false};
    std::atomic<bool> cancelled_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::deque<std::string> pending_;  // addresses for the link's thread, in order
    QPointer<QProcess> process_;
};
