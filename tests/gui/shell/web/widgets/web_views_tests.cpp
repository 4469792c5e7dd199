// The web features' views offscreen: the promotion window as the model
// hands it over and what closing it stores, the chat button coming and going
// in the menu bar, the upgrade notice's alert and its answer.
#include "gui/shell/web/chat_status.h"
#include "gui/shell/web/promotion.h"
#include "gui/shell/web/upgrade_notice.h"
#include "gui/shell/web/widgets/sk_chat_button.h"
#include "gui/shell/web/widgets/sk_promotion_window.h"
#include "gui/shell/web/widgets/sk_upgrade_notice_alert.h"
#include "tests/gui/shell/web/web_test_support.h"
#include "tests/support/recording_app_delegate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace {

// Works the promotion window, the chat button and the upgrade alert through their widgets and
// compares what reaches the store and the delegate. The models are driven by hand, through
// processResponseData(), goOnline() or a ready-made notice, because the CountingFetcher never
// answers. GoogleTest builds a new fixture for each test, so store, fetcher and delegate start
// fresh; the delegate is made the shared one before the test body and withdrawn after it. Widgets
// are found by object name or button text, so changing those in the views breaks the lookups here.
class WebViews : public ::testing::Test {
  protected:
    void SetUp() override { SKAppDelegate::setShared(&delegate); }
    void TearDown() override { SKAppDelegate::setShared(nullptr); }
    webtest::Store store;
    webtest::CountingFetcher counting;
    sktest::RecordingAppDelegate delegate;
};

// The model's answer opens the window, so it has to be looked up among the application's top-level
// widgets. Only a visible one counts: null after closing means that no window is showing, not that
// it has been deleted.
SKPromotionWindow *openPromotionWindow() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *p = qobject_cast<SKPromotionWindow *>(w); p && p->isVisible()) return p;
    return nullptr;
}

TEST_F(WebViews, PromotionWindowShowsTheAnswerAndClosingStoresTheBox) {
    SKWebSettings s;
    s.promoService = "https://promo.example.test";
    SKPromotion promo(s, store.get(), &counting);
    // The window must be attached before the response arrives. No events are served between the
    // response and the lookup, so it has to open while the response is being processed.
    SKPromotionWindow::attach(&promo);
    const QSize screen = QGuiApplication::primaryScreen()->availableSize();
    promo.processResponseData(R"({"title":"Spring news","url":"https://example.test/a?b=1&c=2",)"
                              R"("width":100000,"height":250,"key":"spring",)"
                              R"("checkboxLabel":"Never again","disableCheckbox":false})");
    SKPromotionWindow *w = openPromotionWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), "Spring news");
    // The response asks for a width of 100000, so this holds only if the window is cut down to the
    // screen.
    EXPECT_LE(w->width(), screen.width());
    auto *page = w->findChild<QLabel *>("page");
    ASSERT_NE(page, nullptr);
    // The label holds markup, so the address's "b=1&c=2" must appear in it as "b=1&amp;c=2".
    EXPECT_TRUE(page->text().contains("b=1&amp;c=2")) << page->text().toStdString();
    auto *box = w->findChild<QCheckBox *>("checkbox");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Never again");
    EXPECT_TRUE(box->isEnabled());

    emit page->linkActivated(page->text());
    ASSERT_EQ(delegate.calls.size(), 1);
    EXPECT_TRUE(delegate.calls[0].startsWith("openURLOrShow https://example.test/a?b=1"));

    // The box is read on closing, so it must be ticked first. The response's key "spring" becomes
    // "VXPromo_spring" in the store.
    box->setChecked(true);
    w->close();
    QApplication::processEvents();
    EXPECT_TRUE(store.get()->boolForKey("VXPromo_spring"));
    EXPECT_FALSE(promo.windowOpen());
    EXPECT_EQ(openPromotionWindow(), nullptr);
}

TEST_F(WebViews, PromotionBoxDefaultsAndCanBeDisabled) {
    SKWebSettings s;
    s.promoService = "https://promo.example.test";
    SKPromotion promo(s, store.get(), &counting);
    SKPromotionWindow::attach(&promo);
    promo.processResponseData(
        R"({"title":"T","url":"https://example.test/","width":300,"height":200,"key":"k",)"
        R"("disableCheckbox":true})");
    SKPromotionWindow *w = openPromotionWindow();
    ASSERT_NE(w, nullptr);
    auto *box = w->findChild<QCheckBox *>("checkbox");
    // The response carries no checkboxLabel, so the window supplies its own text.
    EXPECT_EQ(box->text(), "Do not show this again");
    EXPECT_FALSE(box->isEnabled());
    w->close();
    QApplication::processEvents();
    // Closing with the box clear must leave the key absent; boolForKey() could not tell that from
    // a stored false.
    EXPECT_TRUE(store.get()->objectForKey("VXPromo_k").isNull());
}

TEST_F(WebViews, ChatButtonIsInTheMenuBarWhileOnline) {
    SKWebSettings s;
    s.chatOrigin = "https://chat.example.test";
    s.chatAccessKey = "abc123def4";
    s.chatPage = "chat.php";
    SKChatStatus status(s, &counting, nullptr, 60000);
    QMainWindow window;
    window.menuBar()->addMenu("File");
    window.show();
    SKChatButtonController chat(&status, window.menuBar());
    EXPECT_EQ(window.menuBar()->cornerWidget(Qt::TopRightCorner), nullptr);
    status.goOnline(true);
    ASSERT_EQ(window.menuBar()->cornerWidget(Qt::TopRightCorner), chat.button());
    // Checked apart from the corner widget because Qt leaves a child added to an already visible
    // parent hidden until it is shown.
    EXPECT_TRUE(chat.button()->isVisible());
    EXPECT_EQ(chat.button()->text(), "Questions? Chat Now!");
    QTest::mouseClick(chat.button(), Qt::LeftButton);
    EXPECT_EQ(delegate.calls,
              QStringList{"openURLOrShow https://chat.example.test/quorbit-chat/chat.php"});
    // The button is still used after it has left the menu bar, so the controller must keep it
    // alive while offline and be able to put it back.
    status.goOnline(false);
    EXPECT_EQ(window.menuBar()->cornerWidget(Qt::TopRightCorner), nullptr);
    EXPECT_FALSE(chat.button()->isVisible());
    status.goOnline(true);
    EXPECT_EQ(window.menuBar()->cornerWidget(Qt::TopRightCorner), chat.button());
}

TEST_F(WebViews, UpgradeAlertAnswersTheModel) {
    SKWebSettings s;
    s.majorUpgradeURL = "https://example.test/notice.plist";
    SKMajorUpgradeCheck check(s, store.get(), &counting);
    // The fields are filled by position and all are texts, so a changed order in SKUpgradeNotice
    // would compile and mix them up.
    SKUpgradeNotice n{"Skarvel 5", "A new major version.", "Do not tell me again",
                      "SKUpgrade5Seen", "https://example.test/5"};
    // Store and delegate are shared by both cases, so the order matters: the tick stored by the
    // second would make the first find true where it expects false.
    struct Case {
        bool learnMore, tick;
    } cases[] = {{false, false}, {true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.learnMore);
        QMessageBox *box = SKUpgradeNoticeAlert::make(&check, n, nullptr);
        // open() returns at once, where exec() would block here until the box was answered.
        box->open();
        EXPECT_EQ(box->text(), "Skarvel 5");
        EXPECT_EQ(box->informativeText(), "A new major version.");
        ASSERT_NE(box->checkBox(), nullptr);
        EXPECT_EQ(box->checkBox()->text(), "Do not tell me again");
        box->checkBox()->setChecked(c.tick);
        // The text must match exactly; a renamed button leaves this null and stops the test below.
        QPushButton *button = nullptr;
        for (QAbstractButton *b : box->buttons())
            if (b->text() == (c.learnMore ? "Learn More" : "Cancel"))
                button = qobject_cast<QPushButton *>(b);
        ASSERT_NE(button, nullptr);
        button->click();
        QApplication::processEvents();
        EXPECT_EQ(store.get()->boolForKey("SKUpgrade5Seen"), c.tick);
        EXPECT_EQ(delegate.calls.size(), c.learnMore ? 1 : 0);
    }
    EXPECT_EQ(delegate.calls, QStringList{"openURLOrShow https://example.test/5"});
}

}  // namespace
