// Whether the maker's chat service has an agent online: polled every 5 s
// while the service is configured. "1" exactly means online; any other
// answer offline with polling going on; a failed request offline with
// polling stopped until the next start. The view shows the chat button
// while online and opens the chat page in the browser.
#pragma once

#include "gui/shell/web/web_settings.h"

#include <QObject>
#include <QTimer>
#include <QUrl>

class SKWebFetcher;

class SKChatStatus : public QObject {
    Q_OBJECT

  public:
    static constexpr int kIntervalMs = 5000;

    // Schedules the first check when the service is configured.
    SKChatStatus(const SKWebSettings &settings, SKWebFetcher *fetcher, QObject *parent = nullptr,
                 int intervalMs = kIntervalMs);

    bool configured() const { return statusUrl_.isValid() && pageUrl_.isValid(); }
    bool online() const { return online_; }
    bool polling() const { return timer_.isActive() || inFlight_; }
    // A status request is out.
    bool checking() const { return inFlight_; }
    QUrl chatPageUrl() const { return pageUrl_; }

    void scheduleCheck();
    void checkStatus();
    // Nothing when unchanged; else onlineChanged.
    void goOnline(bool online);

  signals:
    void onlineChanged(bool online);

  private:
    QUrl statusUrl_;  // holds the access key: never logged
    QUrl pageUrl_;
    SKWebFetcher *fetcher_;
    QTimer timer_;
    bool online_ = false;
    bool inFlight_ = false;
};
