// The promotion: its request, the parser's member rules, what is stored and
// when, the window size within the screen, and the weekly schedule, against
// a loopback server.
#include "gui/shell/web/promotion.h"

#include "VXCommon/foundation/vx_bundle.h"
#include "tests/gui/shell/web/web_test_support.h"
#include "tests/support/http_server.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace {

// The name is the last part of the path, in lower case and without spaces: "/opt/My Recovery App"
// gives myrecoveryapp. Serial and version are percent-encoded, so an & in the serial cannot begin
// a new parameter.
TEST(PromoRequest, AppNameSerialAndVersion) {
    struct Case {
        const char *executable, *serial, *version, *url;
    } cases[] = {
        {"/opt/x/bin/Skarvel", "", "4.0.0",
         "B?app=skarvel&os=linux&serial=&version=4.0.0"},
        {"/opt/My Recovery App", "a&b c", "4.0.0",
         "B?app=myrecoveryapp&os=linux&serial=a%26b%20c&version=4.0.0"},
        {"SKARVEL", "x#y=z?", "4.1 beta",
         "B?app=skarvel&os=linux&serial=x%23y%3Dz%3F&version=4.1%20beta"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.executable);
        EXPECT_EQ(VX::promo_request_url("B", c.executable, c.serial, c.version), c.url);
    }
}

// Numbers are cut to whole ones, so 640.9 gives 640, and a negative width gives 0 without failing
// the parse. A missing width or one written as a text does fail it. The two checkbox members are
// optional.
TEST(PromoParse, RequiredMembersAndTheirTypes) {
    struct Case {
        const char *json;
        bool ok;
        uint32_t width;
        const char *label;
        bool disable;
    } cases[] = {
        {R"({"title":"T","url":"https://e.test/p","width":640.9,"height":480,"key":"k"})", true,
         640, "", false},
        {R"({"title":"T","url":"u","width":1,"height":2,"key":"k","checkboxLabel":"Hide",)"
         R"("disableCheckbox":true})",
         true, 1, "Hide", true},
        // Only a boolean true disables the box.
        {R"({"title":"T","url":"u","width":1,"height":2,"key":"k","disableCheckbox":1})", true, 1,
         "", false},
        {R"({"title":"T","url":"u","width":-5,"height":2,"key":"k"})", true, 0, "", false},
        {R"({"title":"T","url":"u","height":2,"key":"k"})", false, 0, "", false},
        {R"({"title":"T","url":"u","width":"640","height":2,"key":"k"})", false, 0, "", false},
        {R"({"title":7,"url":"u","width":1,"height":2,"key":"k"})", false, 0, "", false},
        {R"(["title","url"])", false, 0, "", false},
        {R"({"title":"T",)", false, 0, "", false},
        {"", false, 0, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        VX::promo_info info;
        ASSERT_EQ(VX::promo_parse_response(c.json, strlen(c.json), info), c.ok);
        // After a refused answer the contents of info are not looked at.
        if (!c.ok) continue;
        EXPECT_EQ(info.title, "T");
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.key, "k");
        EXPECT_EQ(info.checkboxLabel, c.label);
        EXPECT_EQ(info.disableCheckbox, c.disable);
    }
}

// The search goes on behind the inserted text: "aaa" with "aa" for "a" ends as six letters instead
// of growing forever. Starting at 2, "a-b-c" keeps the dash at index 1 and loses the one at 3. An
// empty search text or a start past the end changes nothing and returns false.
TEST(PromoReplaceAll, GoesOnAfterEachReplacement) {
    struct Case {
        const char *subject, *search, *replacement;
        size_t start;
        bool replaced;
        const char *result;
    } cases[] = {
        {"a-b-c", "-", "--", 0, true, "a--b--c"},
        {"aaa", "a", "aa", 0, true, "aaaaaa"},
        {"a-b-c", "-", "", 2, true, "a-bc"},
        {"abc", "x", "y", 0, false, "abc"},
        {"abc", "", "y", 0, false, "abc"},
        {"abc", "c", "d", 9, false, "abc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.subject);
        std::string s = c.subject;
        EXPECT_EQ(VX::replace_all(s, c.search, c.replacement, c.start), c.replaced);
        EXPECT_EQ(s, c.result);
    }
}

// Each test gets a fresh store and server. The promotion is handed the store's pointer, and as a
// local of the test body it is gone before the fixture's members are.
class PromotionTest : public ::testing::Test {
  protected:
    webtest::Store store;
    sktest::HttpServer server;
    SKWebSettings settings() {
        SKWebSettings s;
        s.promoService = QString::fromStdString(server.url(""));
        return s;
    }
    // The exact path for the executable Skarvel and the serial "a&b c". Tests that want an answer
    // must use both, since name and serial are part of the route.
    std::string requestPath() {
        return "/resources/promo/api.php?app=skarvel&os=linux&serial=a%26b%20c&version=" +
               VXBundle::mainBundle().marketingVersionString().toStdString();
    }
    // The width of 2000 is larger than the screen the first test sets, while the height fits.
    // There is no checkboxLabel, so the default text must appear.
    const char *answer = R"({"title":"News","url":"https://example.test/promo","width":2000,)"
                         R"("height":300,"key":"spring"})";
};

TEST_F(PromotionTest, ShowsAnAnswerWithinTheScreenAndStoresTheBoxOnlyWhenOn) {
    server.route(requestPath(), {200, answer});
    SKPromotion promo(settings(), store.get(), nullptr);
    promo.setExecutablePath("/usr/bin/Skarvel");
    // Stands in for the real screen: 2000 by 300 within 1024 by 700 becomes 1024 by 300, each side
    // being limited by itself.
    promo.setAvailableSize([] { return QSize(1024, 700); });
    QSignalSpy shown(&promo, &SKPromotion::showPromotion);
    promo.fetchAndShowWithSerial("a&b c");
    ASSERT_TRUE(webtest::serveUntil([&] { return shown.count() == 1; }));
    EXPECT_EQ(server.requests(requestPath()), 1);
    const auto p = shown.at(0).at(0).value<SKPromoPresentation>();
    EXPECT_EQ(p.title, "News");
    EXPECT_EQ(p.url, QUrl("https://example.test/promo"));
    EXPECT_EQ(p.size, QSize(1024, 300));
    EXPECT_EQ(p.checkboxLabel, "Do not show this again");
    EXPECT_TRUE(p.checkboxEnabled);
    EXPECT_TRUE(store.get()->objectForKey("VXPromoLastCheck").toDateTime().isValid());

    // While the window is open nothing more is asked.
    promo.fetchAndShowWithSerial("a&b c");
    webtest::serveFor(0.3);
    // Counts requests to any path, so the second call made none at all.
    EXPECT_EQ(server.requests(), 1);

    // Closed with the box off: nothing stored, and it shows again.
    promo.windowWillClose(false);
    // The name in the store is "VXPromo_" followed by the key of the answer, here spring, so each
    // promotion is dismissed separately.
    EXPECT_TRUE(store.get()->objectForKey("VXPromo_spring").isNull());
    promo.fetchAndShowWithSerial("a&b c");
    ASSERT_TRUE(webtest::serveUntil([&] { return shown.count() == 2; }));
    promo.windowWillClose(true);
    EXPECT_TRUE(store.get()->boolForKey("VXPromo_spring"));

    // Dismissed for good: asked, but not shown.
    promo.fetchAndShowWithSerial("a&b c");
    // The third request is still made, because the key that tells whether this promotion was
    // dismissed comes only with the answer.
    ASSERT_TRUE(webtest::serveUntil([&] { return server.requests() == 3; }));
    // The request is counted before its answer is handled, so the client gets time in which it
    // could wrongly show the window.
    webtest::serveFor(0.3);
    EXPECT_EQ(shown.count(), 2);
}

// Bad JSON and a page with a file: address show nothing but still store the time of the check, as
// the service did answer with bytes. The empty body and the 404 page leave it unset.
TEST_F(PromotionTest, FailuresShowNothingAndKeepTheLastCheck) {
    struct Case {
        const char *what;
        int status;
        const char *body;
    } cases[] = {
        {"empty answer", 200, ""},
        {"error page", 404, "not here"},
        {"bad json", 200, "{nope"},
        {"page not on the web", 200,
         R"({"title":"T","url":"file:///etc/passwd","width":1,"height":1,"key":"k"})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A store for each case, or the time stored by one would hide that the next one stored
        // none.
        webtest::Store fresh;
        server.route(requestPath(), {c.status, c.body});
        SKPromotion promo(settings(), fresh.get(), nullptr);
        promo.setExecutablePath("/usr/bin/Skarvel");
        QSignalSpy shown(&promo, &SKPromotion::showPromotion);
        // The server is shared by all cases and its count goes on, so each case measures from
        // where it begins.
        const int before = server.requests();
        promo.fetchAndShowWithSerial("a&b c");
        ASSERT_TRUE(webtest::serveUntil([&] { return server.requests() == before + 1; }));
        webtest::serveFor(0.3);
        EXPECT_EQ(shown.count(), 0);
        EXPECT_FALSE(promo.windowOpen());
        // Only the service's answer with bytes counts as a check.
        EXPECT_EQ(fresh.get()->objectForKey("VXPromoLastCheck").isNull(),
                  *c.body == 0 || c.status != 200);
    }
}

TEST_F(PromotionTest, TurnedOffOrNotConfiguredAsksNothing) {
    webtest::CountingFetcher counting;
    // This switch stops both the direct and the scheduled fetch, even though the settings name a
    // service.
    store.get()->setBool(true, "VXPromoIgnoreAll");
    SKPromotion off(settings(), store.get(), &counting);
    off.fetchAndShowWithSerial("s");
    off.scheduledFetchAndShowWithSerial("s");
    // Default settings have no service address, so there is nothing to schedule either.
    SKPromotion none(SKWebSettings(), store.get(), &counting);
    none.fetchAndShowWithSerial("s");
    none.scheduledFetchAndShowWithSerial("s");
    EXPECT_EQ(counting.requests, 0);
    EXPECT_FALSE(none.scheduled());
}

// A week is 604800 seconds. Six days ago leaves 86400, plus one second; exactly a week ago is
// already due and gets 0, without the extra second. A last check in the future counts as one made
// just now, so a clock set back delays the fetch by 604801 seconds at most.
TEST(PromoSchedule, NextFetchAWeekAndASecondAfterTheLastCheck) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    struct Case {
        const char *what;
        QDateTime last;
        qint64 delayMs;
    } cases[] = {
        {"never checked", QDateTime(), 0},
        {"6 days ago", now.addDays(-6), (86400 + 1) * 1000LL},
        {"exactly a week ago", now.addSecs(-604800), 0},
        {"a month ago", now.addDays(-30), 0},
        {"just now", now, 604801 * 1000LL},
        {"in the future", now.addDays(3), 604801 * 1000LL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SKPromotion::nextFetchDelayMs(c.last, now), c.delayMs);
    }
}

TEST_F(PromotionTest, ScheduleWaitsForTheWeekThenFetchesAndRestarts) {
    webtest::CountingFetcher counting;
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    // Six days back leaves a day and a second to wait, so the first call must only set the timer.
    store.get()->setObject(now.addDays(-6), "VXPromoLastCheck");
    SKPromotion promo(settings(), store.get(), &counting);
    // The fixed clock makes the delay exact, but the timer itself runs in real time; hence the
    // tolerance of one second below.
    promo.setClock([&] { return now; });
    promo.scheduledFetchAndShowWithSerial("s");
    EXPECT_EQ(counting.requests, 0);
    ASSERT_TRUE(promo.scheduled());
    EXPECT_NEAR(double(promo.scheduledInMs()), (86400 + 1) * 1000.0, 1000.0);
    // The same serial again changes nothing; another one starts over.
    promo.scheduledFetchAndShowWithSerial("s");
    EXPECT_EQ(counting.requests, 0);
    // Now more than a week old, so the call with the new serial finds the fetch due and makes it
    // at once. The wait after it is a full week and a second again.
    store.get()->setObject(now.addDays(-8), "VXPromoLastCheck");
    promo.scheduledFetchAndShowWithSerial("t");
    EXPECT_EQ(counting.requests, 1);
    EXPECT_NEAR(double(promo.scheduledInMs()), 604801 * 1000.0, 1000.0);
}

}  // namespace
