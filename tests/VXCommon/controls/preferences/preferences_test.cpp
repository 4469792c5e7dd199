// The preferences window: one pane or several, switching keeps the top
// edge, narrow panes centred, removing panes, resizable panes' minimum, the
// saved positions, enabling and the close notice.
#include "VXCommon/controls/preferences/vx_preferences.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolBar>

#include <memory>

namespace {

class Pane : public VXPreferencesItemViewController {
  public:
    Pane(QString label, QSize size, bool resizable = false)
        : label_(std::move(label)), resizable_(resizable) {
        auto *v = new QWidget;
        v->resize(size);
        setView(v);
    }
    QString label() const override { return label_; }
    bool canResizeWindow() const override { return resizable_; }
    bool validateToolbarItem() const override { return enabled; }
    void willSelect() override { ++selects; }
    void windowWillClose() override { ++closes; }
    bool enabled = true;
    int selects = 0, closes = 0;

  private:
    QString label_;
    bool resizable_;
};

struct Prefs : testing::Test {
    QTemporaryDir dir;
    QSettings settings{dir.filePath("prefs.ini"), QSettings::IniFormat};
    std::unique_ptr<VXPreferencesWindowController> make(const QString &id, unsigned options = 0) {
        return std::make_unique<VXPreferencesWindowController>(id, options, &settings);
    }
};

TEST_F(Prefs, OnePaneHidesTheToolbarAndIsCalledPreferences) {
    auto pc = make("SK3Preferences");
    Pane general("General", {400, 300});
    pc->addController(&general);
    pc->showWindow();
    EXPECT_TRUE(pc->toolbar()->isHidden());
    EXPECT_EQ(pc->window()->windowTitle(), "Preferences");
    EXPECT_EQ(pc->selectedController(), &general);
    EXPECT_EQ(general.selects, 1);
    // A second pane: the toolbar shows and the title is the pane's label.
    Pane scans("Scans", {400, 300});
    pc->addController(&scans);
    pc->selectController(&scans);
    EXPECT_FALSE(pc->toolbar()->isHidden());
    EXPECT_EQ(pc->window()->windowTitle(), "Scans");
    EXPECT_EQ(pc->controllers(), (QList<VXPreferencesItemViewController *>{&general, &scans}));
    ASSERT_EQ(pc->toolbarItems().size(), 2);
    EXPECT_EQ(pc->toolbarItems()[1]->itemIdentifier(), scans.identifier());
    EXPECT_NE(general.identifier(), scans.identifier());
    EXPECT_TRUE(pc->toolbarItems()[1]->isChecked());
    EXPECT_FALSE(pc->toolbarItems()[0]->isChecked());
}

// Choosing the pane on show again (its toolbar item clicked twice) keeps
// its view in the window.
TEST_F(Prefs, ChoosingTheShownPaneAgainKeepsItsView) {
    auto pc = make("SK3Preferences");
    Pane a("General", {400, 300}), b("Scans", {420, 200});
    pc->addController(&a);
    pc->addController(&b);
    pc->showWindow();
    QPointer<QWidget> view = a.view();
    pc->selectController(&a);
    ASSERT_FALSE(view.isNull());
    EXPECT_EQ(view->parentWidget(), pc->container());
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(pc->selectedController(), &a);
}

TEST_F(Prefs, RemovingTheSelectedPaneShowsTheFirstAndTheOnlyOneStays) {
    auto pc = make("SK3Preferences");
    Pane a("General", {400, 300}), b("Scans", {420, 200}), c("Expert", {380, 250});
    for (Pane *p : {&a, &b, &c}) pc->addController(p);
    pc->showWindow();
    pc->selectController(&c);
    pc->removeController(&c);
    EXPECT_EQ(pc->selectedController(), &a);
    EXPECT_EQ(a.view()->parentWidget(), pc->container());
    EXPECT_EQ(c.view()->parentWidget(), nullptr);  // the pane keeps its view
    EXPECT_EQ(pc->controllers().size(), 2);
    pc->removeController(&c);  // no longer there: ignored
    pc->selectController(&c);
    EXPECT_EQ(pc->selectedController(), &a);

    // Removing the selected first pane shows the one that stays.
    pc->removeController(&a);
    EXPECT_EQ(pc->selectedController(), &b);
    // The only pane left goes, its view stays in the window.
    pc->removeController(&b);
    EXPECT_TRUE(pc->controllers().isEmpty());
    EXPECT_EQ(b.view()->parentWidget(), pc->container());
}

TEST_F(Prefs, ANarrowPaneIsCentredInTheMinimumWidth) {
    auto pc = make("SK3Preferences");
    Pane a("General settings", {40, 100}), b("Recovery destination", {40, 120});
    pc->addController(&a);
    pc->addController(&b);
    const double min = pc->minimumViewWidth();
    EXPECT_GT(min, 64);
    EXPECT_EQ(min, std::ceil(min));
    pc->showWindow();
    EXPECT_EQ(pc->contentSize(), QSize(int(min), 100));
    EXPECT_EQ(a.view()->geometry(), QRect(int(std::floor((min - 40) / 2)), 0, 40, 100));
}

TEST_F(Prefs, SwitchingKeepsTheTopEdge) {
    auto pc = make("SK3Preferences");
    Pane small("General", {600, 300}), tall("Scans", {600, 500});
    pc->addController(&small);
    pc->addController(&tall);
    pc->showWindow();
    QApplication::processEvents();
    const QRect before = pc->window()->geometry();
    pc->selectController(&tall);
    QApplication::processEvents();
    const QRect after = pc->window()->geometry();
    EXPECT_EQ(after.top(), before.top());
    EXPECT_EQ(after.left(), before.left());
    EXPECT_EQ(after.height() - before.height(), 200);
    EXPECT_EQ(pc->contentSize(), QSize(600, 500));
}

TEST_F(Prefs, AResizablePaneRecordsItsOriginalSizeOnce) {
    auto pc = make("SK3Preferences", VXPreferencesWindowController::Resizable);
    Pane fixed("General", {500, 300}), grow("Log", {500, 260}, true);
    pc->addController(&fixed);
    pc->addController(&grow);
    pc->showWindow();
    EXPECT_FALSE(pc->isResizable());
    EXPECT_EQ(pc->window()->minimumSize(), pc->window()->maximumSize());
    pc->selectController(&grow);
    EXPECT_TRUE(pc->isResizable());
    EXPECT_EQ(grow.viewOriginalSize(), QSizeF(500, 260));
    ASSERT_TRUE(pc->minimumContentSize());
    EXPECT_EQ(*pc->minimumContentSize(), QSizeF(500, 260));
    grow.view()->resize(700, 400);
    pc->selectController(&fixed);
    pc->selectController(&grow);
    EXPECT_EQ(grow.viewOriginalSize(), QSizeF(500, 260));
    EXPECT_EQ(*pc->minimumContentSize(), QSizeF(500, 260));
    // Without the option no pane makes the window resizable.
    auto plain = make("Other");
    Pane g2("Log", {500, 260}, true), f2("General", {500, 300});
    plain->addController(&g2);
    plain->addController(&f2);
    plain->showWindow();
    EXPECT_FALSE(plain->isResizable());
    EXPECT_TRUE(g2.viewOriginalSize().isNull());
}

TEST_F(Prefs, TwoIdentifiersKeepTwoPositions) {
    auto one = make("SK3Preferences"), two = make("SKFPPreferences");
    EXPECT_EQ(one->windowPositionKey(), "VXPrefWindow-SK3Preferences");
    Pane a("General", {300, 200}), b("Viewer", {300, 200});
    one->addController(&a);
    two->addController(&b);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    one->window()->move(screen.x() + 40, screen.y() + 60);
    two->window()->move(screen.x() + 200, screen.y() + 90);
    one->saveWindowPosition();
    two->saveWindowPosition();
    EXPECT_EQ(settings.value("VXPrefWindow-SK3Preferences").toString(), "{40, 60}");
    EXPECT_EQ(settings.value("VXPrefWindow-SKFPPreferences").toString(), "{200, 90}");
    // A new window of each identifier opens where its own was.
    auto again = make("SKFPPreferences");
    Pane c("Viewer", {300, 200});
    again->addController(&c);
    again->showWindow();
    EXPECT_EQ(again->window()->frameGeometry().topLeft(),
              QPoint(screen.x() + 200, screen.y() + 90));
}

TEST_F(Prefs, AMissingOrBrokenPositionLeavesTheWindowCentred) {
    settings.setValue("VXPrefWindow-SK3Preferences", "garbage");
    auto pc = make("SK3Preferences");
    Pane a("General", {300, 200});
    pc->addController(&a);
    pc->showWindow();
    const QRect avail = pc->window()->screen()->availableGeometry();
    EXPECT_NEAR(pc->window()->frameGeometry().center().x(), avail.center().x(), 4);
}

TEST_F(Prefs, ItemsFollowTheirPanesAndClosingTellsEveryPane) {
    auto pc = make("SK3Preferences");
    Pane a("General", {300, 200}), b("Expert", {300, 200});
    b.enabled = false;
    pc->addController(&a);
    pc->addController(&b);
    pc->showWindow();
    EXPECT_TRUE(pc->toolbarItems()[0]->isEnabled());
    EXPECT_FALSE(pc->toolbarItems()[1]->isEnabled());
    pc->window()->close();
    EXPECT_EQ(a.closes, 1);
    EXPECT_EQ(b.closes, 1);
}

TEST_F(Prefs, APaneWithoutAViewGivesAnEmptyContainer) {
    auto pc = make("SK3Preferences");
    Pane a("General", {300, 200});
    a.setView(nullptr);
    pc->addController(&a);
    pc->showWindow();
    EXPECT_EQ(pc->contentSize(), QSize(int(pc->minimumViewWidth()), 0));
}

}  // namespace
