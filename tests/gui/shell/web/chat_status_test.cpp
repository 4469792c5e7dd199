// The chat status: what each answer does to the button and to the polling,
// against a loopback server; nothing without a configured service.
#include "gui/shell/web/chat_status.h"

#include "tests/gui/shell/web/web_test_support.h"
#include "tests/support/http_server.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace {

// The akey here has to equal the key set in chatAt(), or the route would not match the request.
const char *kStatusPath = "/quorbit-chat/ajax/status.php?akey=k3y0000001&deptid=0";

// Gives settings that count as configured; the tests below spoil one field at a time.
SKWebSettings chatAt(const std::string &origin) {
    SKWebSettings s;
    s.chatOrigin = QString::fromStdString(origin);
    s.chatAccessKey = "k3y0000001";
    s.chatPage = "chat.php";
    return s;
}

TEST(ChatStatus, AnswersShowKeepAndRemoveTheButton) {
    sktest::HttpServer server;
    // Checks are driven one by one here; the timer would wait a minute.
    SKChatStatus chat(chatAt(server.url("")), nullptr, nullptr, 60000);
    EXPECT_EQ(chat.chatPageUrl().toString().toStdString(), server.url("/quorbit-chat/chat.php"));
    QSignalSpy changes(&chat, &SKChatStatus::onlineChanged);
    // The number of changes is a running total. After "0" it stays at 2 for "1\n" and "\xff",
    // since only the exact answer "1" means online and offline is already shown.
    struct Step {
        const char *body;
        bool online;
        int changes;
    } steps[] = {{"1", true, 1}, {"1", true, 1}, {"0", false, 2},
                 {"1\n", false, 2}, {"\xff", false, 2}, {"1", true, 3}};
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.body);
        server.route(kStatusPath, {200, s.body});
        chat.checkStatus();
        // Waits for both conditions, because the server counts a request before the client has
        // dealt with the answer.
        ASSERT_TRUE(
            webtest::serveUntil([&] { return server.requests() == n + 1 && !chat.checking(); }));
        EXPECT_TRUE(chat.polling());
        n++;
        EXPECT_EQ(chat.online(), s.online);
        EXPECT_EQ(changes.count(), s.changes);
    }
}

TEST(ChatStatus, PollsEveryIntervalAndStopsWhenTheServerIsDown) {
    auto server = std::make_unique<sktest::HttpServer>();
    server->route(kStatusPath, {200, "1"});
    SKChatStatus chat(chatAt(server->url("")), nullptr, nullptr, 50);
    ASSERT_TRUE(chat.polling());
    // Nobody calls checkStatus() in this test, so the three requests come from the object's own
    // polling.
    ASSERT_TRUE(webtest::serveUntil([&] { return server->requests() >= 3; }));
    EXPECT_TRUE(chat.online());
    const std::string origin = server->url("");
    server.reset();  // nothing listens there any more
    ASSERT_TRUE(webtest::serveUntil([&] { return !chat.online(); }));
    EXPECT_FALSE(chat.polling());
    // Six intervals of 50 ms, in which polling must not start again.
    webtest::serveFor(0.3);
    EXPECT_FALSE(chat.polling());
}

TEST(ChatStatus, NotConfiguredAsksNothing) {
    webtest::CountingFetcher counting;
    SKWebSettings bad = chatAt("https://chat.example.test");
    bad.chatAccessKey = "KEY&deptid";  // not ten lower-case letters and digits
    SKWebSettings noPage = chatAt("https://chat.example.test");
    noPage.chatPage = "../../etc";
    // No settings at all, a malformed key, a page name with a path in it, and a scheme that is not
    // for the web. Each is tried by the timer's short interval and by a direct call.
    for (const SKWebSettings &s : {SKWebSettings(), bad, noPage, chatAt("ftp://x.test")}) {
        SKChatStatus chat(s, &counting, nullptr, 10);
        EXPECT_FALSE(chat.configured());
        EXPECT_FALSE(chat.polling());
        chat.checkStatus();
        webtest::serveFor(0.05);
    }
    EXPECT_EQ(counting.requests, 0);
}

}  // namespace
