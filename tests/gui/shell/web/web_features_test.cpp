// The web features as start-up and the menu use them: with nothing
// configured no request, no timer and nothing offered for 10 s; configured,
// the launch step runs both checks after 2 s and the menu's pages open in the
// browser through the delegate.
#include "gui/shell/web/web_features.h"

#include "VXCommon/foundation/vx_bundle.h"
#include "gui/shell/web/chat_status.h"
#include "gui/shell/web/promotion.h"
#include "gui/shell/web/upgrade_notice.h"
#include "tests/gui/shell/web/web_test_support.h"
#include "tests/support/recording_app_delegate.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <filesystem>
#include <fstream>

namespace {

TEST(WebFeatures, TheBuildConfiguresNoService) {
    const SKWebSettings shipped = SKWebSettings::fromBundle(VXBundle(SKARVEL_BINARY_DIR "/stage"));
    EXPECT_FALSE(shipped.anyConfigured());
    EXPECT_FALSE(shipped.chatConfigured());
}

TEST(WebSettings, ReadFromTheInformationListAndOnlyWebAddressesCount) {
    sktest::TempDir dir("skweb");
    // An ofstream creates no folders, so the path has to exist before the list is written.
    std::filesystem::create_directories(dir.path() / "share/skarvel");
    // The stream is a temporary that is destroyed at the end of this statement, so the list is
    // flushed and closed before fromBundle() reads it.
    std::ofstream(dir.path() / "share/skarvel/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>ReferURL</key><string>https://example.test/refer</string>"
           "<key>SKSurveySite</key><string>https://www.example.test</string>"
           "<key>SKChatOrigin</key><string>https://chat.example.test/</string>"
           "<key>SKChatAccessKey</key><string>abc123def4</string>"
           "<key>SKChatPage</key><string>chat.php</string></dict></plist>";
    const SKWebSettings s = SKWebSettings::fromBundle(VXBundle(dir.path().c_str()));
    EXPECT_EQ(s.referUrl(), QUrl("https://example.test/refer"));
    // The site is given without a closing slash here and with one in the refer and feedback test;
    // both give the same address, with a single slash before skarvel-survey.
    EXPECT_EQ(s.surveyPageUrl(), QUrl("https://www.example.test/skarvel-survey/"));
    EXPECT_EQ(s.chatStatusUrl(),
              QUrl("https://chat.example.test/quorbit-chat/ajax/status.php?akey=abc123def4&deptid=0"));
    // The list has no entry for the upgrade notice, and a missing entry reads as an invalid
    // address.
    EXPECT_FALSE(s.majorUpgradeUrl().isValid());

    struct Case {
        const char *text;
        bool web;
    } cases[] = {{"https://e.test/x", true}, {"http://127.0.0.1:8080/", true},
                 {" https://e.test ", true}, {"ftp://e.test/", false},
                 {"file:///etc/passwd", false}, {"e.test/x", false},
                 {"https://", false}, {"javascript:alert(1)", false}, {"", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SKWebSettings::webAddress(c.text).isValid(), c.web);
    }
}

TEST(WebFeatures, NothingConfiguredCostsNothing) {
    webtest::Store store;
    webtest::CountingFetcher counting;
    sktest::RecordingAppDelegate delegate;
    SKAppDelegate::setShared(&delegate);
    // The store's folder is new and holds no information list, so a bundle read from it leaves the
    // services unconfigured.
    SKWebFeatures web(SKWebSettings::fromBundle(VXBundle(store.dir.path().c_str())), store.get(),
                      &counting);
    EXPECT_FALSE(web.settings().anyConfigured());
    web.scheduleAfterLaunch();
    EXPECT_FALSE(web.launchPending());
    EXPECT_EQ(web.chatController(), nullptr);
    EXPECT_FALSE(web.canReferAFriend());
    EXPECT_FALSE(web.canSendFeedback());
    // These calls go round the launch step, so each must find out for itself that its service is
    // not configured.
    web.showPromo();
    web.startMajorUpgradeDownloadCheck();
    web.promotion()->scheduledFetchAndShowWithSerial("s");
    web.referAFriend();
    int handled = 0;
    web.showSurveyWithCompletionHandler([&](int) { handled++; });
    // Ten seconds outlast the two-second launch delay, so a timer started by mistake would fire
    // and be counted.
    webtest::serveFor(10);
    EXPECT_EQ(counting.requests, 0);
    EXPECT_FALSE(web.launchPending());
    EXPECT_FALSE(web.promotion()->scheduled());
    EXPECT_TRUE(delegate.calls.isEmpty());
    EXPECT_EQ(handled, 1);  // the caller is never left waiting
    SKAppDelegate::setShared(nullptr);
}

TEST(WebFeatures, LaunchStepAsksAfterTwoSeconds) {
    webtest::Store store;
    webtest::CountingFetcher counting;
    SKWebSettings s;
    s.promoService = "https://promo.example.test";
    s.majorUpgradeURL = "https://example.test/notice.plist";
    SKWebFeatures web(s, store.get(), &counting);
    // The clock starts before the step is scheduled, so the time measured cannot come out shorter
    // than the delay.
    QElapsedTimer clock;
    clock.start();
    web.scheduleAfterLaunch();
    ASSERT_TRUE(web.launchPending());
    // One request is for the promotion and one for the upgrade notice.
    ASSERT_TRUE(webtest::serveUntil([&] { return counting.requests == 2; }, 10));
    // The bound lies 100 ms under two seconds, which is the 5% by which a coarse Qt timer may fire
    // early.
    EXPECT_GE(clock.elapsed(), 1900);
    EXPECT_FALSE(web.launchPending());
}

TEST(WebFeatures, ChatControllerIsMadeOnceWhenConfigured) {
    webtest::Store store;
    webtest::CountingFetcher counting;
    SKWebSettings s;
    s.chatOrigin = "https://chat.example.test";
    s.chatAccessKey = "abc123def4";
    s.chatPage = "chat.php";
    SKWebFeatures web(s, store.get(), &counting);
    SKChatStatus *chat = web.chatController();
    ASSERT_NE(chat, nullptr);
    // The same pointer comes back, so callers share one controller and its polling.
    EXPECT_EQ(web.chatController(), chat);
    EXPECT_TRUE(chat->polling());
    EXPECT_EQ(chat->chatPageUrl(), QUrl("https://chat.example.test/quorbit-chat/chat.php"));
}

TEST(WebFeatures, ReferAndFeedbackOpenTheConfiguredPages) {
    webtest::Store store;
    sktest::RecordingAppDelegate delegate;
    SKAppDelegate::setShared(&delegate);
    SKWebSettings s;
    s.referURL = "https://example.test/refer?from=app";
    s.surveySite = "https://www.example.test/";
    SKWebFeatures web(s, store.get(), nullptr);
    EXPECT_TRUE(web.canReferAFriend());
    EXPECT_TRUE(web.canSendFeedback());
    web.referAFriend();
    web.sendFeedback();
    // Starting at -1 shows that the handler ran and gave 0; no events are served in between, so it
    // must run before the call returns.
    int response = -1;
    web.showSurveyWithCompletionHandler([&](int r) { response = r; });
    EXPECT_EQ(response, 0);
    EXPECT_EQ(delegate.calls, (QStringList{"openURLOrShow https://example.test/refer?from=app",
                                           "openURLOrShow https://www.example.test/skarvel-survey/",
                                           "openURLOrShow https://www.example.test/skarvel-survey/"}));
    SKAppDelegate::setShared(nullptr);
}

}  // namespace
