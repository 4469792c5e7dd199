// The major-upgrade notice: which notices are offered, what the answer
// stores and opens, fetched into memory from a loopback server.
#include "gui/shell/web/upgrade_notice.h"

#include "tests/gui/shell/web/web_test_support.h"
#include "tests/support/http_server.h"
#include "tests/support/recording_app_delegate.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace {

// Builds property lists from key/value maps, serves them from the fixture's server and checks
// which of them SKMajorUpgradeCheck turns into a notice. The map supplies the entries, so a test
// can drop or blank one and leave the rest as they were; values go in unescaped and must hold no
// XML markup. The fixture's store lasts for a whole test, so a value written there affects the
// downloads after it. Answers are tested without a download, on a notice parsed directly.
std::string notice(const std::map<std::string, std::string> &entries) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
    for (const auto &[k, v] : entries) s += "<key>" + k + "</key><string>" + v + "</string>";
    return s + "</dict></plist>";
}

std::map<std::string, std::string> full() {
    return {{"Title", "Skarvel 5"},
            {"Message", "A new major version is out."},
            {"CheckboxLabel", "Do not tell me again"},
            {"CheckboxKey", "SKUpgrade5Seen"},
            {"LearnMoreURL", "https://example.test/skarvel5"}};
}

class UpgradeNoticeTest : public ::testing::Test {
  protected:
    webtest::Store store;
    sktest::HttpServer server;
    SKWebSettings settings() {
        SKWebSettings s;
        s.majorUpgradeURL = QString::fromStdString(server.url("/notice.plist"));
        return s;
    }
    // The notices offered for one answer of the server.
    QList<SKUpgradeNotice> offered(int status, const std::string &body) {
        server.route("/notice.plist", {status, body});
        // With a null fetcher the check makes real requests, which is how they reach the loopback
        // server.
        SKMajorUpgradeCheck check(settings(), store.get(), nullptr);
        QSignalSpy spy(&check, &SKMajorUpgradeCheck::showNotice);
        const int before = server.requests();
        check.startMajorUpgradeDownloadCheck();
        // The server outlives each call, so the count is compared with the one before: after three
        // downloads the next is done at 4. Both conditions are needed, as the server can count a
        // request before its reply has been read, and an idle check alone would not prove that one
        // was made.
        EXPECT_TRUE(webtest::serveUntil(
            [&] { return server.requests() == before + 1 && !check.downloading(); }));
        QList<SKUpgradeNotice> out;
        for (const auto &args : spy) out << args.at(0).value<SKUpgradeNotice>();
        return out;
    }
};

TEST_F(UpgradeNoticeTest, OnlyACompleteNoticeNotYetSuppressedIsOffered) {
    const auto shown = offered(200, notice(full()));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].title, "Skarvel 5");
    EXPECT_EQ(shown[0].checkboxLabel, "Do not tell me again");

    for (const char *entry : {"Title", "Message", "CheckboxLabel", "CheckboxKey", "LearnMoreURL"}) {
        SCOPED_TRACE(entry);
        auto missing = full();
        missing.erase(entry);
        EXPECT_TRUE(offered(200, notice(missing)).isEmpty());
        auto empty = full();
        empty[entry] = "";
        EXPECT_TRUE(offered(200, notice(empty)).isEmpty());
    }
    // The body is complete, so the status alone must turn it down.
    EXPECT_TRUE(offered(404, notice(full())).isEmpty());
    EXPECT_TRUE(offered(200, "not a property list").isEmpty());
    EXPECT_TRUE(offered(200, "<plist><array><string>x</string></array></plist>").isEmpty());

    // Any value under the key means never, whatever it is.
    store.get()->setBool(false, "SKUpgrade5Seen");
    // This notice was offered at the top of the test, so the stored false makes the difference. It
    // has to come last because it silences the key for the rest of the test.
    EXPECT_TRUE(offered(200, notice(full())).isEmpty());
}

TEST_F(UpgradeNoticeTest, TheAnswerStoresTheBoxAndOpensLearnMore) {
    sktest::RecordingAppDelegate delegate;
    SKAppDelegate::setShared(&delegate);
    SKMajorUpgradeCheck check(settings(), store.get(), nullptr);
    SKUpgradeNotice n;
    // The two calls build equal strings, so the size of one fits the data of the other, and both
    // temporaries last until the parse returns.
    ASSERT_TRUE(sk_parse_upgrade_notice(notice(full()).data(), notice(full()).size(), &n));
    check.answer(n, false, false);
    // The key must stay absent, since even a stored false would suppress the notice.
    EXPECT_TRUE(store.get()->objectForKey("SKUpgrade5Seen").isNull());
    EXPECT_TRUE(delegate.calls.isEmpty());
    check.answer(n, true, true);
    EXPECT_TRUE(store.get()->boolForKey("SKUpgrade5Seen"));
    EXPECT_EQ(delegate.calls, QStringList{"openURLOrShow https://example.test/skarvel5"});
    // A page that is no web address is not opened.
    n.learnMoreURL = "file:///etc/passwd";
    check.answer(n, true, false);
    EXPECT_EQ(delegate.calls.size(), 1);
    SKAppDelegate::setShared(nullptr);
}

TEST(UpgradeNotice, NotConfiguredAsksNothing) {
    webtest::CountingFetcher counting;
    for (const char *url : {"", "not an address", "file:///tmp/notice.plist"}) {
        SKWebSettings s;
        s.majorUpgradeURL = url;
        SKMajorUpgradeCheck check(s, nullptr, &counting);
        check.startMajorUpgradeDownloadCheck();
        EXPECT_FALSE(check.downloading());
    }
    EXPECT_EQ(counting.requests, 0);
}

}  // namespace
