// Where the HUD alert's panels go, as a pure function of sizes: the gap
// without description or accessory, panels left out, the icon's fit, the
// panel flush with the top and the style-1 container.
#include "VXCommon/controls/hud_alert/vx_hud_alert_layout.h"

#include <gtest/gtest.h>

namespace {

VXHUDAlertLayoutInput base() {
    VXHUDAlertLayoutInput in;
    in.originalWidth = 460;
    in.topHeight = 52;
    in.descriptionHeight = 56;
    in.suppressionHeight = 28;
    in.buttonsHeight = 48;
    in.anyButton = true;
    in.bounds = QRectF(0, 0, 800, 500);
    return in;
}

// The panels' stack, top to bottom, from the top panel's top edge.
double stackHeight(const VXHUDAlertLayout &l) {
    double bottom = l.top->y();
    for (const auto &f : {l.description, l.accessory, l.suppression, l.buttons})
        if (f) bottom = std::min(bottom, f->y());
    return l.top->y() + l.top->height() - bottom;
}

TEST(HUDAlertLayout, ThePanelHangsFromTheTopSixteenPointsFromTheOtherSides) {
    const VXHUDAlertLayout l = VXLayoutHUDAlert(base());
    EXPECT_EQ(l.internal, QRectF(16, 16, 768, 484));
    EXPECT_EQ(l.container, QRectF(0, 0, 768, 484));
    EXPECT_EQ(VXHUDAlertInsetBounds(QRectF(0, 0, 768, 484), 7), QRectF(7, 11, 754, 475));
    // The inset rect's top lies 2 points above the bounds.
    const QRectF five = VXHUDAlertInsetBounds(QRectF(0, 0, 100, 60), 5);
    EXPECT_EQ(five.y() + five.height(), 62);
}

TEST(HUDAlertLayout, NoDescriptionNorAccessoryLeavesATwentyPointGap) {
    const VXHUDAlertLayout l = VXLayoutHUDAlert(base());
    ASSERT_TRUE(l.top && l.buttons);
    EXPECT_FALSE(l.description);
    EXPECT_FALSE(l.accessory);
    EXPECT_EQ(l.top->y() - (l.buttons->y() + l.buttons->height()), 20);
    EXPECT_EQ(stackHeight(l), 52 + 20 + 48);

    VXHUDAlertLayoutInput in = base();
    in.hasDescription = true;
    const VXHUDAlertLayout d = VXLayoutHUDAlert(in);
    ASSERT_TRUE(d.description);
    EXPECT_EQ(d.description->y() + d.description->height(), d.top->y());
    EXPECT_EQ(d.buttons->y() + d.buttons->height(), d.description->y());
    EXPECT_EQ(stackHeight(d), 52 + 56 + 48);
}

TEST(HUDAlertLayout, PanelsStackInOrderAndShareTheTopPanelsColumn) {
    VXHUDAlertLayoutInput in = base();
    in.hasDescription = true;
    in.accessory = QSizeF(500, 90);
    in.showsSuppression = true;
    const VXHUDAlertLayout l = VXLayoutHUDAlert(in);
    const QRectF *order[] = {&*l.top, &*l.description, &*l.accessory, &*l.suppression, &*l.buttons};
    const double heights[] = {52, 56, 90, 28, 48};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(order[i]->x(), l.top->x());
        EXPECT_EQ(order[i]->width(), 500);  // the accessory is wider than the panels
        EXPECT_EQ(order[i]->height(), heights[i]);
        if (i) {
            EXPECT_EQ(order[i]->y() + order[i]->height(), order[i - 1]->y());
        }
    }
    // Centred in the internal view: (768 - 500) / 2, (484 - 274) / 2.
    EXPECT_EQ(l.top->x(), 134);
    EXPECT_EQ(l.buttons->y(), 105);
}

TEST(HUDAlertLayout, FourHiddenButtonsLeaveTheButtonPanelOut) {
    VXHUDAlertLayoutInput in = base();
    in.anyButton = false;
    const VXHUDAlertLayout l = VXLayoutHUDAlert(in);
    EXPECT_FALSE(l.buttons);
    EXPECT_EQ(stackHeight(l), 52);    // the 20-point gap follows the top panel
    EXPECT_EQ(l.top->y(), 206 + 20);  // floor((484 - 72) / 2), the gap below the top panel
}

TEST(HUDAlertLayout, TheIconShrinksInProportionAndNeverGrows) {
    struct Case {
        QSizeF icon, want;
    } cases[] = {
        {{64, 64}, {64, 64}},     // fits: kept
        {{16, 40}, {16, 40}},     // small: not enlarged
        {{600, 100}, {294, 49}},  // 460 + 600 > 754: 306 points given up, in proportion
        {{400, 400}, {294, 294}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.icon.width() << "x" << c.icon.height());
        VXHUDAlertLayoutInput in = base();
        in.icon = c.icon;
        const VXHUDAlertLayout l = VXLayoutHUDAlert(in);
        EXPECT_EQ(l.iconSize, c.want);
        ASSERT_TRUE(l.icon);
        EXPECT_EQ(l.icon->size(), c.want);
        // At the top left of the stack, the panels to its right.
        EXPECT_EQ(l.icon->y() + l.icon->height(), l.top->y() + l.top->height());
        EXPECT_EQ(l.top->x(), l.icon->x() + c.want.width());
        EXPECT_EQ(l.top->width(), 460);
    }
}

TEST(HUDAlertLayout, StyleOneCentresAContainerThenInsetsIt) {
    VXHUDAlertLayoutInput in = base();
    in.style = 1;
    const VXHUDAlertLayout l = VXLayoutHUDAlert(in);
    // R = (7, 11, 754, 475); the stack is 460 x 120.
    EXPECT_EQ(l.container, QRectF(7 + 147, 11 + 177, 460, 120));
    EXPECT_EQ(l.top->x(), 0);
    EXPECT_EQ(l.top->y() + l.top->height(), 120);
    EXPECT_EQ(l.containerFinal, QRectF(27, 31, 714, 435));
}

TEST(HUDAlertLayout, ATinySheetGivesNoNegativeSizes) {
    VXHUDAlertLayoutInput in = base();
    in.bounds = QRectF(0, 0, 20, 10);
    const VXHUDAlertLayout l = VXLayoutHUDAlert(in);
    EXPECT_GE(l.internal.width(), 0);
    EXPECT_GE(l.internal.height(), 0);
}

}  // namespace
