// The status bar: its drawer layout rules, then the bar driven through the
// layout manager's blocks in a real widget tree.
#include "VXCommon/controls/buttons/vx_textured_button.h"
#include "VXCommon/controls/layout/vx_layout_manager.h"
#include "VXCommon/controls/statusbar/vx_status_bar_manager.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>

#include <memory>

namespace {

// Checks the status bar through plain layout and colour functions, through widgets rendered into
// images, and through a live bar in an 800 x 500 window. The live tests share a fixture whose
// layout manager hands out the bar's manager. Content and drawer changes go between
// beginAnimations and commitAnimations, and frames are read after the commit. Frames and drawer
// positions count y upwards from the parent's bottom edge, while pixels and mouse positions count
// it downwards.
struct DrawerCase {
    const char *name;
    std::vector<VXDrawerItem> items;
    bool left;
    // One lower left corner per item, in item order. Two 23-high buttons stand at 50 and 19, so
    // the first item is the upper one and 50 - 19 - 23 = 8 points lie between them.
    std::vector<QPointF> origins;
};

TEST(DrawerLayout, ItemsTakeTheirPlaces) {
    const VXDrawerItem button{{103, 23}, true, true};
    const VXDrawerItem tall{{103, 30}, true, true};
    // Narrower than a button, so its x shows the centring: 18 + (103 - 60) / 2 = 39.5. Alone in
    // the 96-high bar it stands at (96 - 20) / 2 = 38.
    const VXDrawerItem label{{60, 20}, false, false};
    // Three buttons take 69 of the 96 points, and the remaining 27 make four equal gaps of 6.75,
    // above, between and below them.
    const DrawerCase cases[] = {
        {"one button", {button}, false, {{18, 19}}},
        {"one button, left", {button}, true, {{29, 19}}},
        {"two buttons", {button, button}, false, {{18, 50}, {18, 19}}},
        {"one 30-high button goes by the general rule", {tall}, false, {{18, 16}}},
        {"a label is centred", {label}, false, {{39.5, 38}}},
        {"button and label", {button, label}, false, {{18, 16}, {39.5, 38}}},
        {"three buttons spaced evenly",
         {button, button, button},
         false,
         {{18, 96 - 6.75 - 23}, {18, 96 - 2 * 6.75 - 46}, {18, 6.75}}},
    };
    for (const DrawerCase &c : cases) {
        const std::vector<QPointF> got = VXDrawerLayout(c.items, c.left);
        // A wrong count has to end the test here, because the loop below indexes both vectors by
        // the same i.
        ASSERT_EQ(got.size(), c.origins.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_DOUBLE_EQ(got[i].x(), c.origins[i].x()) << c.name << " " << i;
            EXPECT_DOUBLE_EQ(got[i].y(), c.origins[i].y()) << c.name << " " << i;
        }
    }
}

TEST(StatusBarViews, TheTopShadowIsBlurredInFromAboveTheEdge) {
    const double w = 400, h = 96;
    // The expected values fit a Gaussian edge with a deviation of 7.5 points: one point above the
    // edge gives 0.553 (1 / 7.5 deviations), seven points below it 0.176, and three points inside
    // the band's end 0.655 of the full value.
    struct Case {
        const char *name;
        double x, y, alpha, tolerance;
    } cases[] = {
        {"its edge lies one point down", 200, 1, 0.5, 1e-9},
        {"darker above it", 200, 0, 0.553, 0.001},
        {"fading with depth", 200, 8, 0.176, 0.001},
        {"gone three blurs down", 200, 25, 0.0, 0.001},
        {"lighter at the side: the band ends 3 points out", 0, 1, 0.5 * 0.655, 0.001},
        {"the same at the other side", w, 1, 0.5 * 0.655, 0.001},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(VXTopShadowAlpha(c.x, c.y, w, h), c.alpha, c.tolerance) << c.name;

    // Drawn: the top rows of the bar are darkened, those below 3 blurs not.
    VXStatusBarMidView bar;
    bar.resize(int(w), int(h));
    // A new QImage holds undefined pixels, so it is filled before the widget is rendered into it.
    QImage img(bar.size(), QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    bar.render(&img);
    VXStatusBarMidView plain;
    // The reference differs from the first bar only in having no shadow, so any difference between
    // the two images comes from the shadow.
    plain.setHideShadow(true);
    plain.resize(bar.size());
    QImage ref(bar.size(), QImage::Format_ARGB32);
    ref.fill(Qt::transparent);
    plain.render(&ref);
    // The red channel stands for brightness. A black shadow of alpha 0.553 leaves about 0.45 of
    // the plain bar's value, just under the half asked for here.
    EXPECT_LT(qRed(img.pixel(200, 0)), qRed(ref.pixel(200, 0)) * 0.5);
    EXPECT_LT(qRed(img.pixel(200, 8)), qRed(ref.pixel(200, 8)));
    EXPECT_GT(qRed(img.pixel(200, 8)), qRed(img.pixel(200, 0)));
    EXPECT_LT(qRed(img.pixel(200, 0)), qRed(img.pixel(0, 0)));
    EXPECT_EQ(img.pixel(200, 40), ref.pixel(200, 40));
    EXPECT_EQ(img.pixel(200, 95), ref.pixel(200, 95));
}

// Each test gets a fresh window and layout manager. An ASSERT that fails in SetUp keeps the test
// body from running, so the bodies use sb_ without checking it.
class StatusBar : public ::testing::Test {
  protected:
    void SetUp() override {
        window_.resize(800, 500);
        window_.show();
        lm_ = std::make_unique<VXLayoutManager>(&window_, VXLayoutManager::WithStatusBar{});
        sb_ = lm_->statusBarManager();
        ASSERT_TRUE(sb_);
    }
    // Runs one content change as a complete block. For either drawer, nullopt leaves it as it is,
    // while an empty list closes it.
    void change(QWidget *content, const VXStatusBarManager::Items &l,
                const VXStatusBarManager::Items &r) {
        lm_->beginAnimations();
        sb_->setStatusContent(content, l, r, true);
        lm_->commitAnimations();
    }
    // A frame y up in its parent.
    static QRectF frame(QWidget *w) { return VXFrameOf(w); }
    // Declared before lm_ and therefore destroyed after it, so the window outlives the layout
    // manager that was given its address.
    QWidget window_;
    std::unique_ptr<VXLayoutManager> lm_;
    // Borrowed from lm_ and valid only as long as lm_ is.
    VXStatusBarManager *sb_ = nullptr;
};

TEST_F(StatusBar, BarAndContainerShareTheWindow) {
    EXPECT_EQ(frame(sb_->statusbarView()), QRectF(0, 0, 800, 96));
    // The bar keeps its 96 points at the bottom and the container takes the rest: 500 - 96 = 404,
    // then 600 - 96 = 504 after the resize.
    EXPECT_EQ(frame(lm_->container()), QRectF(0, 96, 800, 404));
    window_.resize(900, 600);
    EXPECT_EQ(frame(sb_->statusbarView()), QRectF(0, 0, 900, 96));
    EXPECT_EQ(frame(lm_->container()), QRectF(0, 96, 900, 504));
}

TEST_F(StatusBar, HelpWithAClosedLeftAndTwoButtonsOnTheRight) {
    // The test owns both buttons even while a drawer is their parent. They are deleted before the
    // fixture's window, and a deleted QWidget leaves its parent's child list, so nothing is
    // deleted twice.
    std::unique_ptr<VXTexturedButton> a(VXStatusBarManager::createStatusBarButtonWithTitle("A"));
    std::unique_ptr<VXTexturedButton> b(VXStatusBarManager::createStatusBarButtonWithTitle("B"));
    EXPECT_EQ(a->size(), QSize(103, 23));
    EXPECT_EQ(
        std::unique_ptr<VXTexturedButton>(VXStatusBarManager::createStatusBarButtonWithHeight(true))
            ->size(),
        QSize(103, 64));
    // Counts the blocks that report a finished layout. The lambda runs directly inside the emit,
    // so the count can be read as soon as the commit returns.
    int posted = 0;
    QObject::connect(lm_.get(), &VXLayoutManager::VXLayoutManagerDidFinishLayoutNotification,
                     [&] { ++posted; });
    lm_->beginAnimations();
    sb_->setHelp("Pick a drive.", QList<QWidget *>{}, QList<QWidget *>{a.get(), b.get()}, true);
    lm_->commitAnimations();
    EXPECT_EQ(posted, 1);
    // An empty list closes the left drawer, which leaves 25 points of the bar to it, while the
    // open right drawer takes 135.
    EXPECT_EQ(frame(sb_->leftDrawer()).x(), -125);
    EXPECT_EQ(frame(sb_->rightDrawer()).x(), 800 - 135);
    EXPECT_EQ(a->parentWidget(), sb_->rightDrawer());
    EXPECT_EQ(frame(a.get()).topLeft(), QPointF(18, 50));
    EXPECT_EQ(frame(b.get()).topLeft(), QPointF(18, 19));
    // The help fills what the drawers leave: it starts at 25 and is 800 - 25 - 135 = 640 wide.
    EXPECT_EQ(frame(sb_->helpView()), QRectF(25, 0, 800 - 160, 96));
    EXPECT_EQ(sb_->helpTextView()->text(), "Pick a drive.");

    // The same content again with the same drawers adds nothing.
    lm_->beginAnimations();
    // Here nullopt matters: empty lists would close the right drawer and give the block something
    // to do. The count staying at 1 shows that a block without changes posts no notification.
    sb_->setStatusContent(sb_->helpView(), std::nullopt, std::nullopt, true);
    lm_->commitAnimations();
    EXPECT_EQ(posted, 1);

    // Closing the right drawer: its buttons stay until the block is applied.
    lm_->beginAnimations();
    sb_->setStatusContent(sb_->helpView(), std::nullopt, QList<QWidget *>{}, true);
    EXPECT_EQ(a->parentWidget(), sb_->rightDrawer());
    lm_->commitAnimations();
    // The button is only detached, not deleted, so its unique_ptr still owns a live widget.
    EXPECT_EQ(a->parentWidget(), nullptr);
    EXPECT_EQ(frame(sb_->rightDrawer()).x(), 800 - 25);
    EXPECT_EQ(frame(sb_->helpView()), QRectF(25, 0, 800 - 50, 96));
}

TEST_F(StatusBar, NilContentTakesTheCurrentOneOut) {
    QWidget content;
    // A size unlike the final one, so the frame below must come from the bar: 800 less 25 for each
    // closed drawer, and the full 96 high.
    content.resize(10, 40);
    change(&content, std::nullopt, std::nullopt);
    EXPECT_EQ(content.parentWidget(), sb_->statusbarView());
    EXPECT_EQ(sb_->currentContent(), &content);
    EXPECT_EQ(frame(&content), QRectF(25, 0, 750, 96));
    change(nullptr, std::nullopt, std::nullopt);
    // Content that is taken out loses its parent but is not deleted, which is what lets it live on
    // the stack here.
    EXPECT_EQ(content.parentWidget(), nullptr);
    EXPECT_EQ(sb_->currentContent(), nullptr);
}

TEST_F(StatusBar, NilHelpShowsAnEmptyText) {
    sb_->setHelp("Something");
    sb_->setHelp(QString());
    // QString compares a null string equal to an empty one, so this accepts either.
    EXPECT_EQ(sb_->helpTextView()->text(), "");
    // isVisibleTo asks whether the button would show if the help view did, so the answer does not
    // depend on the help view being in the bar.
    EXPECT_FALSE(sb_->helpButton()->isVisibleTo(sb_->helpView()));
    sb_->setHelpButtonHidden(false);
    EXPECT_TRUE(sb_->helpButton()->isVisibleTo(sb_->helpView()));
}

TEST_F(StatusBar, AClickedHelpLinkReachesTheLinkDelegate) {
    sb_->setHelpRichText("Read <a href=\"skarvel:howto\">the guide</a> first.");
    VXStatusTextField *field = sb_->helpTextView();
    EXPECT_EQ(field->text(), "Read the guide first.");
    const QList<VXLinkRun> runs = VXLinkRuns(field->document());
    // Guards the front() call below, which needs at least one run.
    ASSERT_EQ(runs.size(), 1);
    QList<QUrl> clicked;
    QObject::connect(sb_, &VXStatusBarManager::statusBarManagerDidClickLinkURL,
                     [&](VXStatusBarManager *m, const QUrl &u) {
                         EXPECT_EQ(m, sb_);
                         clicked.append(u);
                     });
    // The centre of the link's first rectangle, in the field's own coordinates, as the mouse
    // event's local position needs.
    const QPointF at = runs.front().rects.front().center();
    // A click is a press followed by a release at the same spot. Qt's buttons() leaves out the
    // button just released, hence NoButton for the second event.
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(t, at, field->mapToGlobal(at), Qt::LeftButton,
                      t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(field, &e);
    }
    EXPECT_EQ(clicked, QList<QUrl>{QUrl("skarvel:howto")});
}

TEST(TexturedButton, LooksFollowStateAndWindowActivity) {
    const VXTexturedLook normal = VXTexturedLookFor(false, false, true, false);
    const VXTexturedLook inactive = VXTexturedLookFor(false, false, true, true);
    EXPECT_EQ(normal.bottom, QColor::fromRgbF(0.6627, 0.6627, 0.6627));
    EXPECT_EQ(inactive.bottom, QColor::fromRgbF(0.7804, 0.7804, 0.7804));
    EXPECT_EQ(inactive.border, QColor::fromRgbF(0.6549, 0.6549, 0.6549));
    // A shown on state keeps its dark look in an inactive window.
    EXPECT_EQ(VXTexturedLookFor(true, false, true, true).top,
              QColor::fromRgbF(0.3686, 0.3686, 0.3686));
    EXPECT_EQ(VXTexturedLookFor(false, true, true, false).top,
              QColor::fromRgbF(0.6461, 0.6461, 0.6461));
    // With the third flag false the inactive bottom colour is used, although the second flag is
    // set and the window counts as active.
    EXPECT_EQ(VXTexturedLookFor(false, true, false, false).bottom, inactive.bottom);

    // An inactive (hidden, unfocused) button draws the inactive gradient.
    VXTexturedButton button;
    button.resize(103, 23);
    QImage img(103, 23, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    button.render(&img);
    // Row 20 of 23 is near the bottom but not at the gradient's end, so the tolerance allows for
    // the remaining colour step.
    const QColor mid = img.pixelColor(50, 20);
    EXPECT_NEAR(mid.redF(), 0.7804, 0.06) << mid.name().toStdString();
}

}  // namespace
