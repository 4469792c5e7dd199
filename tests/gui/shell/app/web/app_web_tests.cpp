// The maker's web features in the started application over the fake backend.
// With every address empty (as the build ships): for 10 s no request (a
// counting client shim; a loopback server sees nothing), no timer, no button,
// no window and no menu item. With every address at a loopback server: the
// promotion window and the upgrade alert over the main window, the chat
// button at the menu bar's right end, and the menu's pages opened through a
// fake "xdg-open" (the help viewer when it fails).
#include "tests/gui/shell/app/widgets/app_fixture.h"

#include "VXCommon/foundation/vx_bundle.h"
#include "gui/shell/web/chat_status.h"
#include "gui/shell/web/promotion.h"
#include "gui/shell/web/upgrade_notice.h"
#include "gui/shell/web/web_features.h"
#include "gui/shell/web/widgets/sk_chat_button.h"
#include "gui/shell/web/widgets/sk_promotion_window.h"
#include "tests/gui/shell/web/web_test_support.h"
#include "tests/support/http_server.h"
#include "tests/support/window_shots.h"

#include <QApplication>
#include <QCheckBox>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

namespace {

using sktest::AppFixture;

class AppWeb : public AppFixture {};

// Looks only at top-level widgets and leaves out hidden ones, so a window that was built but never
// shown, or has been closed, does not count. An empty list therefore means that the user sees no
// window of that class.
template <class W>
QList<W *> shown() {
    QList<W *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *x = qobject_cast<W *>(w); x && x->isVisible()) out << x;
    return out;
}

// Puts the given directory in front, so a program there is found before one of the same name
// elsewhere, while the rest of PATH stays usable. With "/tmp/a/bin" and a PATH of "/usr/bin" the
// result is "/tmp/a/bin:/usr/bin"; an unset PATH falls back to the two standard directories.
std::string pathWith(const std::filesystem::path &first) {
    const char *p = getenv("PATH");
    return first.string() + ":" + (p ? p : "/usr/bin:/bin");
}

// The staged install tree with its information list's web addresses set.
class ConfiguredBundle {
  public:
    // Mirrors the stage by symbolic links and writes just the information list as a file of its
    // own, so the shared stage is not changed. The object has to exist before the application is
    // built, and stay until the test is done with it.
    ConfiguredBundle(const QString &root, const QMap<QString, QString> &values) {
        const QString stage = SKARVEL_BINARY_DIR "/stage";
        // Both share and share/skarvel must be real directories: if either were a link, the list
        // written below would land in the stage itself.
        QDir().mkpath(root + "/share/skarvel");
        for (const char *d : {"bin", "lib"}) QFile::link(stage + "/" + d, root + "/" + d);
        for (const QString &e : QDir(stage + "/share").entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
            if (e != "skarvel") QFile::link(stage + "/share/" + e, root + "/share/" + e);
        // The list is skipped here because opening a link of that name for writing would overwrite
        // the staged original.
        for (const QString &e :
             QDir(stage + "/share/skarvel").entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
            if (e != "Info.plist") QFile::link(stage + "/share/skarvel/" + e, root + "/share/skarvel/" + e);
        QFile in(stage + "/share/skarvel/Info.plist");
        in.open(QIODevice::ReadOnly);
        QString info = QString::fromUtf8(in.readAll());
        // Fills in a key only where an empty string element follows it, with any white space
        // between; a key that is absent or already has a value stays as it is. Escaping keeps the
        // XML well formed: "a=1&b=2" is written as "a=1&amp;b=2".
        for (auto it = values.begin(); it != values.end(); ++it)
            info.replace(QRegularExpression("<key>" + it.key() + "</key>\\s*<string></string>"),
                         "<key>" + it.key() + "</key><string>" + it.value().toHtmlEscaped() + "</string>");
        QFile out(root + "/share/skarvel/Info.plist");
        out.open(QIODevice::WriteOnly);
        out.write(info.toUtf8());
        out.close();
        // The root is switched after the file is closed, when its text is completely written out.
        VXBundle::setMainBundleRoot(root);
    }
    // The bundle root is a process-wide setting, so it goes back to the stage for the tests that
    // follow.
    ~ConfiguredBundle() { VXBundle::setMainBundleRoot(SKARVEL_BINARY_DIR "/stage"); }
};

TEST_F(AppWeb, NothingConfiguredMakesNoRequestNoTimerAndShowsNothing) {
    sktest::HttpServer server;
    ASSERT_TRUE(server.ok());
    webtest::CountingFetcher counting;
    // Installed before the application is made, so that requests during start-up are counted too.
    SKWebFetcher::setShared(&counting);
    webtest::FakeOpener opener(0);
    webtest::PathOverride path(pathWith(opener.bin));
    make(settings());
    ASSERT_TRUE(launchAndWaitReady());
    SKWebFeatures *web = app->webFeatures();
    ASSERT_TRUE(web);
    EXPECT_FALSE(web->settings().anyConfigured());
    EXPECT_FALSE(web->launchPending());
    // Ten seconds run past the 2 s of the promotion and the notice and the 5 s of the chat status,
    // so a timer started by mistake would have fired before the checks below.
    webtest::serveFor(10);
    EXPECT_EQ(counting.requests, 0);
    EXPECT_EQ(server.requests(), 0);
    EXPECT_FALSE(web->launchPending());
    EXPECT_FALSE(web->promotion()->scheduled());
    EXPECT_FALSE(web->upgradeCheck()->downloading());
    // Without an address the chat objects must not exist at all, which is stricter than a button
    // that is merely hidden.
    EXPECT_EQ(web->chatController(), nullptr);
    EXPECT_EQ(app->chatButton(), nullptr);
    EXPECT_EQ(app->menuBar()->cornerWidget(Qt::TopRightCorner), nullptr);
    // Hidden actions stay in the menu's action list, so they are filtered out to compare what the
    // user can see.
    QStringList help;
    for (QAction *a : app->menuTitled("Help")->actions())
        if (a->isVisible() && !a->isSeparator()) help << a->text();
    EXPECT_FALSE(help.contains("Refer a Friend\u2026")) << help.join('|').toStdString();
    EXPECT_FALSE(help.contains("Send Feedback\u2026"));
    EXPECT_TRUE(shown<SKPromotionWindow>().isEmpty());
    EXPECT_TRUE(shown<QMessageBox>().isEmpty());
    EXPECT_TRUE(opener.calls().isEmpty());
    // The counting fetcher lives on this test's stack, so the shared pointer must let go of it
    // before the function returns.
    SKWebFetcher::setShared(nullptr);
}

TEST_F(AppWeb, ConfiguredServicesShowOverTheMainWindowAndOpenOutside) {
    sktest::HttpServer server;
    ASSERT_TRUE(server.ok());
    // The string carries the whole query, and the request count below is asked for with the same
    // string, so a changed parameter or a new parameter order has to be followed here.
    const std::string promo = "/resources/promo/api.php?app=test_gui_shell_app_web&os=linux&serial=&version=4.0.0";
    server.route(promo, {200, R"({"title":"Skarvel 5 is here","url":"https://example.test/promo?x=1",)"
                              R"("width":480,"height":260,"key":"p5"})"});
    // CheckboxKey names the user default that must read true at the end, after the box was ticked
    // and Learn More clicked.
    server.route("/notice.plist",
                 {200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>Title</key><string>Skarvel 5</string>"
                       "<key>Message</key><string>A new major version is out.</string>"
                       "<key>CheckboxLabel</key><string>Don't tell me again</string>"
                       "<key>CheckboxKey</key><string>SKSeenSkarvel5</string>"
                       "<key>LearnMoreURL</key><string>https://example.test/skarvel5</string>"
                       "</dict></plist>"});
    // The akey value must equal the SKChatAccessKey put into the bundle below; the reply "1" is
    // the one with which the chat button is expected to appear.
    const std::string chat = "/quorbit-chat/ajax/status.php?akey=k3y0000001&deptid=0";
    server.route(chat, {200, "1"});
    // The server has to be running by now, because its address is written into the list that the
    // application will read.
    ConfiguredBundle bundle(root + "/bundle",
                            {{"VXPromoServiceURL", QString::fromStdString(server.url(""))},
                             {"MajorUpgradeURL", QString::fromStdString(server.url("/notice.plist"))},
                             {"SKChatOrigin", QString::fromStdString(server.url(""))},
                             {"SKChatAccessKey", "k3y0000001"},
                             {"SKChatPage", "chat.php"},
                             {"ReferURL", "https://example.test/refer?from=app"},
                             {"SKSurveySite", "https://www.example.test"}});
    webtest::FakeOpener opener(0);
    // Held by pointer so that the override can be ended and replaced in the middle of the test.
    auto path = std::make_unique<webtest::PathOverride>(pathWith(opener.bin));
    QList<QUrl> helpPages;
    SKApplicationController::Hooks h = hooks();
    // Collects the pages instead of opening a viewer. The controller is built by hand here, since
    // the hook must be passed to its constructor.
    h.helpViewer = [&](const QUrl &u) { helpPages << u; };
    const BackendSettings s = settings();
    adopt(std::make_unique<SKApplicationController>(s, h), s);
    ASSERT_TRUE(launchAndWaitReady());
    SKWebFeatures *web = app->webFeatures();
    ASSERT_TRUE(web);

    // The menu's pages, in the browser.
    QAction *refer = app->actionWithTag(SKMenuTable::kReferTag);
    QAction *feedback = app->actionWithTag(SKMenuTable::kFeedbackTag);
    ASSERT_TRUE(refer && feedback);
    EXPECT_EQ(refer->text(), "Refer a Friend\u2026");
    EXPECT_EQ(feedback->text(), "Send Feedback\u2026");
    EXPECT_TRUE(refer->isVisible() && feedback->isVisible());
    // Brings the enabled states up to date before they are checked; triggering a disabled action
    // would do nothing.
    app->validateMenus();
    ASSERT_TRUE(refer->isEnabled() && feedback->isEnabled());
    // One at a time: two openers started together record in either order.
    refer->trigger();
    ASSERT_TRUE(webtest::serveUntil([&] { return opener.calls().size() == 1; }, 10));
    feedback->trigger();
    ASSERT_TRUE(webtest::serveUntil([&] { return opener.calls().size() == 2; }, 10));
    EXPECT_EQ(opener.calls(), (QStringList{"1|https://example.test/refer?from=app",
                                           "1|https://www.example.test/skarvel-survey/"}));

    // After 2 s the promotion and the notice; the chat status in 5 s.
    ASSERT_TRUE(webtest::serveUntil(
        [&] {
            return !shown<SKPromotionWindow>().isEmpty() && !shown<QMessageBox>().isEmpty() &&
                   app->chatButton() && app->chatButton()->button()->isVisible();
        },
        20));
    // The promotion and the notice must be fetched exactly once, while the chat status may be
    // asked for repeatedly during the wait.
    EXPECT_EQ(server.requests(promo), 1);
    EXPECT_EQ(server.requests("/notice.plist"), 1);
    EXPECT_GE(server.requests(chat), 1);
    QPushButton *chatButton = app->chatButton()->button();
    EXPECT_EQ(app->menuBar()->cornerWidget(Qt::TopRightCorner), chatButton);
    EXPECT_EQ(chatButton->text(), "Questions? Chat Now!");
    // At the right end, past the last menu.
    const QRect last = app->menuBar()->actionGeometry(app->menuBar()->actions().last());
    // Both rectangles are in the menu bar's coordinates, as the button is its child.
    // QRect::right() is left + width - 1, so a last menu at 100 with width 50 ends at 149 and a
    // button starting at 150 passes.
    EXPECT_GT(chatButton->geometry().left(), last.right());
    // Leaves a small margin for the style: in a bar 800 wide the button must reach at least 776.
    EXPECT_GE(chatButton->geometry().right(), app->menuBar()->width() - 24);

    SKPromotionWindow *promoWindow = shown<SKPromotionWindow>().first();
    EXPECT_EQ(promoWindow->windowTitle(), "Skarvel 5 is here");
    QMessageBox *alert = shown<QMessageBox>().first();
    EXPECT_EQ(alert->text(), "Skarvel 5");
    EXPECT_EQ(alert->informativeText(), "A new major version is out.");
    ASSERT_TRUE(alert->checkBox());
    EXPECT_EQ(alert->checkBox()->text(), "Don't tell me again");
    EXPECT_EQ(alert->parentWidget(), app->mainWindow());
    EXPECT_EQ(promoWindow->parentWidget(), app->mainWindow());
    // Keeps the event loop running briefly so that pending layout and painting can finish before
    // the windows are grabbed.
    QTest::qWait(200);
    EXPECT_FALSE(sktest::grab_window(app->mainWindow(), "app_web_main_window").isNull());
    EXPECT_FALSE(sktest::grab_window(promoWindow, "app_web_promotion_window").isNull());

    // Learn More with the box ticked: the page outside, never again.
    alert->checkBox()->setChecked(true);
    QPushButton *learn = nullptr;
    for (QAbstractButton *b : alert->buttons())
        if (b->text() == "Learn More") learn = qobject_cast<QPushButton *>(b);
    ASSERT_TRUE(learn);
    learn->click();
    ASSERT_TRUE(webtest::serveUntil([&] { return opener.calls().size() == 3; }, 10));
    // Clicked only after the third page was recorded, which fixes the order compared below; mid(2)
    // skips the two menu pages.
    chatButton->click();
    ASSERT_TRUE(webtest::serveUntil([&] { return opener.calls().size() == 4; }, 10));
    EXPECT_EQ(opener.calls().mid(2),
              (QStringList{"1|https://example.test/skarvel5",
                           "1|" + QString::fromStdString(server.url("/quorbit-chat/chat.php"))}));
    SKUserDefaults *ud = SKUserDefaults::standardUserDefaults();
    EXPECT_TRUE(ud->boolForKey("SKSeenSkarvel5"));
    promoWindow->close();
    // The name ends in the "key" of the promotion's JSON, "p5". Merely closing the window must
    // store nothing under it.
    EXPECT_FALSE(ud->objectForKey("VXPromo_p5").isValid());

    // A desktop without a browser: the page goes to the help viewer.
    webtest::FakeOpener failing(3);
    // The old override must end first. Assignment alone would build the new one before destroying
    // the old one, whose clean-up would then run last, and pathWith would still read the old PATH.
    path.reset();
    path = std::make_unique<webtest::PathOverride>(pathWith(failing.bin));
    app->validateMenus();
    refer->trigger();
    ASSERT_TRUE(webtest::serveUntil([&] { return !helpPages.isEmpty(); }, 10));
    EXPECT_EQ(failing.calls(), QStringList{"1|https://example.test/refer?from=app"});
    // The list has been collecting since the launch, so this single entry also shows that none of
    // the earlier pages went to the help viewer.
    EXPECT_EQ(helpPages, QList<QUrl>{QUrl("https://example.test/refer?from=app")});
}

}  // namespace
