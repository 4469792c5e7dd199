/*
 * Polls the chat service with a one-shot timer: scheduleCheck() arms it, checkStatus() sends the
 * request, and the answer updates the state and arms it again. The interval therefore counts from
 * the answer: with 5 s and a reply after 2 s, requests start 7 s apart.
 */
#include "gui/shell/web/chat_status.h"

#include "gui/shell/web/web_fetcher.h"

#include <QStringDecoder>

SKChatStatus::SKChatStatus(const SKWebSettings &settings, SKWebFetcher *fetcher, QObject *parent,
                           int intervalMs)
    : QObject(parent),
      statusUrl_(settings.chatStatusUrl()),
      pageUrl_(settings.chatPageUrl()),
      fetcher_(fetcher ? fetcher : SKWebFetcher::shared()) {
    timer_.setSingleShot(true);
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, &SKChatStatus::checkStatus);
    if (configured()) scheduleCheck();
}

void SKChatStatus::scheduleCheck() {
    if (!configured()) return;
    timer_.start();
}

void SKChatStatus::checkStatus() {
    if (!configured() || inFlight_) return;
    inFlight_ = true;
    fetcher_->get(statusUrl_, 60, this, [this](const SKWebReply &reply) {
        inFlight_ = false;
        // Returning without scheduleCheck() is what stops the polling here.
        if (reply.transportFailed) {
            goOnline(false);
            return;
        }
        // Any answer counts, an error page too: it is not "1".
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(reply.body);
        // The comparison is exact, so "1" followed by a newline is offline, as is invalid UTF-8.
        const bool online = !utf8.hasError() && text == QLatin1String("1");
        goOnline(online);
        scheduleCheck();
    });
}

void SKChatStatus::goOnline(bool online) {
    if (online == online_) return;
    // Set before the signal, so slots that call online() see the new state.
    online_ = online;
    emit onlineChanged(online);
}
