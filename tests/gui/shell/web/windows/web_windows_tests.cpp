// On a real X server: the chat button stands at the right end of the menu
// bar while online and is gone after, and the promotion window fits the
// screen with its link and box; both are kept as screenshots.
#include "gui/shell/web/chat_status.h"
#include "gui/shell/web/promotion.h"
#include "gui/shell/web/widgets/sk_chat_button.h"
#include "gui/shell/web/widgets/sk_promotion_window.h"
#include "tests/gui/shell/web/web_test_support.h"
#include "tests/support/window_shots.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace {

// Shows both views in real windows and checks where they stand, how large they are and whether
// they can be seen. The chat status is switched by hand and the promotion comes from a fixed
// response, with a CountingFetcher in place of the network. Positions and sizes are read only
// after the window has been exposed, since they may still change before that.
TEST(WebWindows, ChatButtonAtTheMenuBarsRightEnd) {
    webtest::CountingFetcher counting;
    SKWebSettings s;
    s.chatOrigin = "https://chat.example.test";
    s.chatAccessKey = "abc123def4";
    s.chatPage = "chat.php";
    SKChatStatus status(s, &counting, nullptr, 60000);
    QMainWindow window;
    window.setWindowTitle("Skarvel");
    window.menuBar()->addMenu("File");
    window.menuBar()->addMenu("Help");
    window.resize(700, 300);
    SKChatButtonController chat(&status, window.menuBar());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    status.goOnline(true);
    // Putting the button in changes the menu bar's layout, and serving events for a while lets
    // that settle before the position is read.
    QTest::qWait(200);
    QPushButton *b = chat.button();
    ASSERT_TRUE(b->isVisible());
    // mapTo() requires the menu bar to be an ancestor of the button, which holds only while it is
    // in the bar. With a bar 700 wide, its left edge must lie beyond 350.
    const QRect inBar(b->mapTo(window.menuBar(), QPoint(0, 0)), b->size());
    EXPECT_GT(inBar.left(), window.menuBar()->width() / 2);
    // QRect::right() is left + width - 1, so a button ending flush with a bar of 700 gives 699.
    EXPECT_LE(inBar.right(), window.menuBar()->width());
    EXPECT_FALSE(sktest::grab_window(&window, "web_chat_button_online").isNull());
    status.goOnline(false);
    QTest::qWait(200);
    EXPECT_FALSE(b->isVisible());
    sktest::grab_window(&window, "web_chat_button_offline");
}

TEST(WebWindows, PromotionWindowFitsTheScreen) {
    webtest::Store store;
    webtest::CountingFetcher counting;
    SKWebSettings s;
    s.promoService = "https://promo.example.test";
    SKPromotion promo(s, store.get(), &counting);
    SKPromotionWindow::attach(&promo);
    promo.processResponseData(R"({"title":"Skarvel news","url":"https://example.test/news",)"
                              R"("width":9000,"height":240,"key":"news"})");
    SKPromotionWindow *w = nullptr;
    for (QWidget *t : QApplication::topLevelWidgets())
        if (auto *p = qobject_cast<SKPromotionWindow *>(t)) w = p;
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    const QRect screen = w->screen()->availableGeometry();
    // The response asks for 9000. frameGeometry() includes the window manager's borders, so the
    // whole frame is held to the width of the screen it stands on, plus 2.
    EXPECT_LE(w->frameGeometry().width(), screen.width() + 2);
    EXPECT_TRUE(w->findChild<QCheckBox *>("checkbox")->isVisible());
    EXPECT_TRUE(w->findChild<QLabel *>("page")->isVisible());
    EXPECT_FALSE(sktest::grab_window(w, "web_promotion_window").isNull());
    w->close();
}

}  // namespace
