// The page frame and the page registry.
#include "VXCommon/controls/layout/vx_animation_helper.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/core/base/widgets/base_view_controller.h"
#include "gui/core/base/widgets/page_registry.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <string>
#include <vector>

namespace {

// A form as uic makes them.
struct FakeUi {
    // The label becomes a child of the widget handed in, which lets the test see which widget the
    // page used as its content.
    QLabel *label = nullptr;
    void setupUi(QWidget *w) { label = new QLabel("content", w); }
};

class TestPage : public SKBaseViewController {
  public:
    // The call sits in the constructor's body, where the member ui already exists; the base class
    // constructor would run too early for it.
    TestPage() { setupContent(ui); }
    FakeUi ui;
};

TEST(BaseViewController, TitleSubtitleAndImageGoToTheTitledPanel) {
    TestPage page;
    page.setTitle("Quick Scan");
    page.setSubtitle("Step 2");
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    page.setImage(icon);
    VXTitledArrowBackgroundView *inner = page.innerView();
    EXPECT_EQ(inner->parentWidget(), page.view());
    EXPECT_EQ(page.view()->size(), QSize(640, 480));
    EXPECT_EQ(inner->geometry(), QRect(0, 0, 640, 480));
    EXPECT_EQ(inner->arrowView()->titleField()->text(), "Quick Scan");
    EXPECT_EQ(inner->title(), "Step 2");
    ASSERT_TRUE(inner->arrowView()->imageView());
    EXPECT_EQ(page.contentView()->parentWidget(), inner);
    EXPECT_EQ(page.ui.label->parentWidget(), page.contentView());

    // Probes: the banner's band at its top left, the panel's grey below.
    page.view()->show();
    // The image starts out transparent, so a pixel the page failed to paint cannot pass for one of
    // the expected colours.
    QImage img(640, 480, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    page.view()->render(&img);
    EXPECT_EQ(img.pixelColor(5, 470).rgb(), QColor::fromRgbF(0.925, 0.925, 0.925).rgb());
    // The mask drops the alpha byte and compares only red, green and blue.
    EXPECT_EQ(img.pixelColor(5, 48).rgb() & 0xffffff, QColor(222, 228, 235).rgb() & 0xffffff);
    // The point (30, 25) falls well inside the 32 by 32 red icon, away from its blended edges.
    EXPECT_EQ(img.pixelColor(14 + 16, 4 + 16 + 5), QColor(Qt::red));  // the image in the band
}

TEST(BaseViewController, ContentFillsTheTopOrLeavesTheBanner) {
    TestPage page;
    // Inside the one-point border; the top 54 points free.
    EXPECT_EQ(VXFrameOf(page.contentView()), QRectF(1, 1, 638, 478 - 54));
    // Frames count y upward from the bottom, so a height of 424 starting at 1 leaves the 54 points
    // free at the top. Filling the top gives them back, and only the border's two points are
    // missing from 480.
    page.setContentViewFillsTop(true);
    EXPECT_EQ(VXFrameOf(page.contentView()), QRectF(1, 1, 638, 478));
    page.view()->resize(800, 600);
    page.view()->show();
    EXPECT_EQ(VXFrameOf(page.contentView()), QRectF(1, 1, 798, 598));
    // A QPointer turns null when its widget is destroyed, so this shows that the page deletes the
    // content it replaces.
    QPointer<QWidget> old = page.contentView();
    page.setContentView(new QWidget);
    EXPECT_TRUE(old.isNull());
}

TEST(PageRegistry, PagesByNameAndNoneForAnUnknownName) {
    SKPageRegistry registry;
    // The registry stores a factory, not a page. Registering in this local registry must not reach
    // the shared one, which the last line checks.
    registry.registerPage("tasks", [] { return std::make_unique<TestPage>(); });
    auto page = registry.makePage("tasks");
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->contentView());
    std::vector<std::string> log;
    VXSetLogSink([&](const char *l) { log.push_back(l); });
    // An unknown name gives a null page and exactly one log line that contains the name.
    EXPECT_FALSE(registry.makePage("nowhere"));
    VXSetLogSink({});
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("nowhere"), std::string::npos);
    EXPECT_FALSE(SKPageRegistry::shared().contains("tasks"));
}

}  // namespace
