// Opening a page in the browser through the desktop's opener found on PATH: a
// fake "xdg-open" records what it is given and answers as a desktop with or
// without a browser would; where it fails or is missing the page goes to the
// fallback (the help viewer), and nothing but a web address is handed out.
#include "gui/shell/web/url_opener.h"

#include "tests/gui/shell/web/web_test_support.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

TEST(URLOpener, TheDesktopsOpenerOrTheFallback) {
    const QUrl page("https://example.test/refer?a=b c&x=1#top");
    const QString passed = page.toString(QUrl::FullyEncoded);
    struct Case {
        const char *what;
        int exitCode;
        bool missing;
        bool reachesOpener, fallsBack;
    } cases[] = {
        {"a browser opens it", 0, false, true, false},
        {"no browser (xdg-open's 3)", 3, false, true, true},
        {"the opener dies", -1, false, true, true},
        {"no opener on PATH", 0, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        webtest::FakeOpener fake(c.exitCode, c.missing);
        webtest::PathOverride path(fake.bin.string());
        SKURLOpener opener;
        QList<QUrl> fallen;
        opener.setFallback([&](const QUrl &u) { fallen << u; });
        EXPECT_TRUE(opener.open(page));
        ASSERT_TRUE(webtest::serveUntil([&] { return opener.running() == 0; }, 10));
        // One argument, the address as it was asked for.
        EXPECT_EQ(fake.calls(), c.reachesOpener ? QStringList{"1|" + passed} : QStringList{});
        EXPECT_EQ(fallen, c.fallsBack ? QList<QUrl>{page} : QList<QUrl>{});
    }
}

TEST(URLOpener, OnlyWebAddressesLeaveTheApplication) {
    webtest::FakeOpener fake(0);
    webtest::PathOverride path(fake.bin.string());
    SKURLOpener opener;
    int fallen = 0;
    opener.setFallback([&](const QUrl &) { fallen++; });
    for (const char *u : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.test/",
                          "x-scheme-handler:run", "https://", "", "/usr/bin/xterm"}) {
        SCOPED_TRACE(u);
        EXPECT_FALSE(opener.open(QUrl(u)));
    }
    EXPECT_EQ(opener.running(), 0);
    EXPECT_TRUE(fake.calls().isEmpty());
    EXPECT_EQ(fallen, 0);
}

}  // namespace
