/*
 * Owns the promotion, the upgrade check and the chat status, gives them one fetcher and forwards
 * the window's requests to them. A single-shot timer starts the first two after launch, while the
 * chat status is made on demand.
 */
#include "gui/shell/web/web_features.h"

#include "gui/core/base/app_delegate.h"
#include "gui/shell/web/chat_status.h"
#include "gui/shell/web/promotion.h"
#include "gui/shell/web/upgrade_notice.h"
#include "gui/shell/web/web_fetcher.h"

namespace {

void openOutside(const QUrl &url) {
    if (url.isValid() && SKAppDelegate::shared())
        SKAppDelegate::shared()->openURLOrShow(url.toString(QUrl::FullyEncoded));
}

}  // namespace

SKWebFeatures::SKWebFeatures(const SKWebSettings &settings, SKUserDefaults *store,
                             SKWebFetcher *fetcher, QObject *parent)
    : QObject(parent),
      settings_(settings),
      store_(store),
      fetcher_(fetcher ? fetcher : SKWebFetcher::shared()),
      promotion_(std::make_unique<SKPromotion>(settings, store, fetcher_)),
      upgrade_(std::make_unique<SKMajorUpgradeCheck>(settings, store, fetcher_)) {
    launchTimer_.setSingleShot(true);
    launchTimer_.setInterval(kLaunchDelayMs);
    connect(&launchTimer_, &QTimer::timeout, this, [this] {
        // Both are called even if only one is configured, as each checks that for itself.
        startMajorUpgradeDownloadCheck();
        showPromo();
    });
}

// Defined here, where the types held by the unique_ptr members are complete; the header only
// declares them.
SKWebFeatures::~SKWebFeatures() = default;

void SKWebFeatures::scheduleAfterLaunch() {
    if (promotion_->configured() || upgrade_->configured()) launchTimer_.start();
}

SKChatStatus *SKWebFeatures::chatController() {
    // The flag is separate from chat_ so that a null result is remembered too and the settings are
    // not checked again.
    if (!chatMade_) {
        chatMade_ = true;
        if (settings_.chatConfigured()) chat_ = std::make_unique<SKChatStatus>(settings_, fetcher_);
    }
    return chat_.get();
}

void SKWebFeatures::showPromo() {
    promotion_->fetchAndShowWithSerial(QString());
}

void SKWebFeatures::startMajorUpgradeDownloadCheck() {
    upgrade_->startMajorUpgradeDownloadCheck();
}

void SKWebFeatures::referAFriend() {
    openOutside(settings_.referUrl());
}

void SKWebFeatures::sendFeedback() {
    showSurveyWithCompletionHandler(nullptr);
}

void SKWebFeatures::showSurveyWithCompletionHandler(std::function<void(int)> handler) {
    openOutside(settings_.surveyPageUrl());
    // The handler gets 0 even when no page could be opened.
    if (handler) handler(0);
}
