// The add and remove button images and the collapsible view.
#include "VXCommon/controls/layout/vx_animation_helper.h"
#include "gui/core/base/widgets/collapsible_view.h"
#include "gui/core/base/widgets/sk_images.h"

#include <gtest/gtest.h>

namespace {

const QColor kInk(16, 16, 16);

TEST(SKImages, PlusMinusAndTheNarrowMinus) {
    const QImage plus = SKImageNamed("addButton");
    const QImage minus = SKImageNamed("removeButton");
    const QImage narrow = SKImageNamed("removeButton2");
    ASSERT_EQ(plus.size(), QSize(23, 21));
    EXPECT_EQ(minus.size(), QSize(23, 21));
    EXPECT_EQ(narrow.size(), QSize(22, 21));
    EXPECT_TRUE(SKImageNamed("other").isNull());
    // The bar at y-up (8, 9, 8, 2) is rows 10 and 11; the upright's top at
    // y-up 13 is row 7.
    for (const QImage *img : {&plus, &minus}) {
        // The bar covers columns 8 to 15, so the two probes are its opposite corners. In a 21-row
        // image, y-up 9 with height 2 starts at row 21 - 9 - 2 = 10.
        EXPECT_EQ(img->pixelColor(8, 10), kInk);
        EXPECT_EQ(img->pixelColor(15, 11), kInk);
    }
    // Only the plus has the upright, so this pixel tells the two images apart.
    EXPECT_EQ(plus.pixelColor(11, 7), kInk);
    EXPECT_NE(minus.pixelColor(11, 7), kInk);
    EXPECT_EQ(narrow.pixelColor(7, 10), kInk);                // shifted one column left
    EXPECT_EQ(plus.pixelColor(5, 5), QColor(250, 250, 250));  // the lighter upper half
    EXPECT_EQ(plus.pixelColor(5, 15), QColor(230, 230, 230));
    EXPECT_EQ(plus.pixelColor(0, 10), QColor(150, 150, 150));  // the frame
}

TEST(SKCollapsibleView, CollapsedAndExpandedLayouts) {
    SKCollapsibleView v;
    v.resize(300, 200);
    auto *top = new QWidget;
    auto *bottom = new QWidget;
    // The bottom view's own height of 40 is what the expanded layout keeps; its width is stretched
    // to the container.
    bottom->resize(50, 40);
    v.setTopView(top);
    v.setBottomView(bottom);
    // Without this the container would be hidden, and isVisible would be false for its children in
    // either state.
    v.show();
    EXPECT_TRUE(v.isCollapsed());
    EXPECT_FALSE(bottom->isVisible());
    EXPECT_EQ(VXFrameOf(top), QRectF(0, 0, 300, 200));
    v.expand();
    EXPECT_TRUE(bottom->isVisible());
    // With y counted upward the bottom view lies at 0 to 40 and the top view gets the rest: 200 -
    // 40 = 160, and 260 after the resize to 300.
    EXPECT_EQ(VXFrameOf(bottom), QRectF(0, 0, 300, 40));
    EXPECT_EQ(VXFrameOf(top), QRectF(0, 40, 300, 160));
    v.resize(400, 300);
    EXPECT_EQ(VXFrameOf(top), QRectF(0, 40, 400, 260));
    v.collapse();
    EXPECT_FALSE(bottom->isVisible());
    EXPECT_EQ(VXFrameOf(top), QRectF(0, 0, 400, 300));
    // Replacing the top view destroys the old one, so callers must not keep a plain pointer to it.
    QPointer<QWidget> old = top;
    v.setTopView(new QWidget);
    EXPECT_TRUE(old.isNull());
}

}  // namespace
