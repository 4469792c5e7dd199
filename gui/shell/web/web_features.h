// The maker's web features as the main window controller uses them: the
// promotion and the upgrade notice 2 s after launch, the chat status made
// once for the main window, refer-a-friend and feedback (the survey page).
// Pages open in the user's browser through the application delegate. With
// nothing configured nothing is asked for, no timer runs, and the menu items
// and the chat button are not offered.
#pragma once

#include "gui/shell/web/web_settings.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class SKChatStatus;
class SKMajorUpgradeCheck;
class SKPromotion;
class SKUserDefaults;
class SKWebFetcher;

class SKWebFeatures : public QObject {
    Q_OBJECT

  public:
    static constexpr int kLaunchDelayMs = 2000;

    SKWebFeatures(const SKWebSettings &settings, SKUserDefaults *store,
                  SKWebFetcher *fetcher = nullptr, QObject *parent = nullptr);
    ~SKWebFeatures() override;

    const SKWebSettings &settings() const { return settings_; }

    // After launch: in 2 s the upgrade check and the promotion, only those
    // that are configured (no timer at all when neither is).
    void scheduleAfterLaunch();
    bool launchPending() const { return launchTimer_.isActive(); }

    // The main window's chat status, made on the first call and kept;
    // nullptr when the chat service is not configured.
    SKChatStatus *chatController();
    SKPromotion *promotion() { return promotion_.get(); }
    SKMajorUpgradeCheck *upgradeCheck() { return upgrade_.get(); }

    void showPromo();
    void startMajorUpgradeDownloadCheck();

    // Whether the menu offers the item.
    bool canReferAFriend() const { return settings_.referUrl().isValid(); }
    bool canSendFeedback() const { return settings_.surveyPageUrl().isValid(); }
    void referAFriend();
    void sendFeedback();
    // Opens the survey page in the browser; the handler runs at once (with
    // 0) since the page is not a sheet that ends later.
    void showSurveyWithCompletionHandler(std::function<void(int)> handler);

  private:
    SKWebSettings settings_;
    SKUserDefaults *store_;
    SKWebFetcher *fetcher_;
    std::unique_ptr<SKPromotion> promotion_;
    std::unique_ptr<SKMajorUpgradeCheck> upgrade_;
    std::unique_ptr<SKChatStatus> chat_;
    bool chatMade_ = false;
    QTimer launchTimer_;
};
