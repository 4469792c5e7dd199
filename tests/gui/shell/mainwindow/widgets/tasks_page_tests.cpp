// The task page offscreen: clicks, the veto, the drawn strip, the
// accessory beside the text and the strip's accessibility.
#include "VXCommon/foundation/vx_bundle.h"
#include "gui/shell/mainwindow/scan_types.h"
#include "gui/shell/mainwindow/widgets/operation_view_controller.h"
#include "gui/shell/mainwindow/widgets/tasks_selection_controller.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <memory>
#include <vector>

namespace {

// Stands in as the page's delegate and logs both sides of a selection: the question asked before
// it changes and the report after. Tests click the strip, then compare these logs with the page's
// scan type and description. With allow set to false the question is still logged but answered no,
// so a refused click can be told from one that never asked.
struct Recorder : SKTasksListDelegate {
    bool allow = true;
    std::vector<std::pair<uint64_t, unsigned>> asked;
    std::vector<unsigned> changed;
    bool taskSelectionShouldChangeTo(SKTasksSelectionController *, uint64_t type,
                                     unsigned count) override {
        asked.emplace_back(type, count);
        return allow;
    }
    void taskSelectionDidChange(SKTasksSelectionController *, unsigned count) override {
        changed.push_back(count);
    }
};

class TasksPage : public ::testing::Test {
  protected:
    // The stub descriptions are written and the bundle root is set before the page is built, so
    // whenever the page reads a description it finds the stubs. Each stub contains its own file
    // name, which lets a test tell from the text which one was loaded.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath("share/skarvel/tasks");
        for (const char *name :
             {"taskQuickScan", "taskDeepScan", "taskDeletedFilesScan", "taskClone", "taskNone"}) {
            QFile f(dir.path() + "/share/skarvel/tasks/" + name + ".html");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("<p>text of ") + name + "</p>");
        }
        VXBundle::setMainBundleRoot(dir.path());
        page = std::make_unique<SKTasksSelectionController>();
        page->setDelegate(&rec);
        page->view()->resize(900, 600);
        page->view()->show();
        strip()->grab();  // the item rectangles come from the first paint
    }
    SKTasksSelectionView *strip() { return page->tasksView(); }
    // Usable once the strip has been painted, which SetUp forces; before that an item has no
    // rectangle to take the centre of.
    QPoint centreOf(int i) { return strip()->itemRect(i).center(); }
    QImage shot() { return strip()->grab().toImage(); }

    // Members are destroyed in reverse order, so the page goes first, while the recorder it points
    // to and the directory of its texts still exist.
    QTemporaryDir dir;
    Recorder rec;
    std::unique_ptr<SKTasksSelectionController> page;
};

TEST_F(TasksPage, ClicksSelectAskAndReport) {
    // 999 is the scan type reported while nothing is selected, and the same number is passed to
    // the delegate when a click deselects.
    EXPECT_EQ(page->selectedScanType(), 999u);
    EXPECT_EQ(page->shownDescription(), "taskNone");
    ASSERT_FALSE(strip()->itemRect(1).isEmpty());

    // Strip positions are not scan types: across these tests, positions 0, 1, 2 and 3 give types
    // 1, 3, 2 and 5. Here position 1 must give type 3, asked with a click count of 1.
    QTest::mouseClick(strip(), Qt::LeftButton, Qt::NoModifier, centreOf(1));
    EXPECT_EQ(page->selectedScanType(), 3u);
    EXPECT_EQ(page->shownDescription(), "taskDeepScan");
    EXPECT_TRUE(page->descriptionView()->toPlainText().contains("text of taskDeepScan"));
    ASSERT_FALSE(rec.asked.empty());
    EXPECT_EQ(rec.asked.back(), (std::pair<uint64_t, unsigned>{3, 1}));

    // Ctrl+click on the selected task deselects, asking with no scan type.
    QTest::mouseClick(strip(), Qt::LeftButton, Qt::ControlModifier, centreOf(1));
    EXPECT_EQ(rec.asked.back(), (std::pair<uint64_t, unsigned>{999, 1}));
    EXPECT_EQ(strip()->selection(), -1);
    EXPECT_EQ(page->shownDescription(), "taskNone");
    EXPECT_TRUE(page->descriptionView()->toPlainText().contains("text of taskNone"));

    // The two clicks of a double click may leave several entries, so just the last of each log is
    // compared: type 5 with a count of 2.
    QTest::mouseDClick(strip(), Qt::LeftButton, Qt::NoModifier, centreOf(3));
    EXPECT_EQ(rec.asked.back(), (std::pair<uint64_t, unsigned>{5, 2}));
    EXPECT_EQ(rec.changed.back(), 2u);
    EXPECT_EQ(page->selectedScanType(), 5u);

    // Outside every item nothing is asked.
    const size_t n = rec.asked.size();
    // The point lies inside the strip but in its margin, so the strip gets the click and has to
    // ignore it itself.
    QTest::mouseClick(strip(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_EQ(rec.asked.size(), n);
}

TEST_F(TasksPage, AVetoChangesNothing) {
    QTest::mouseClick(strip(), Qt::LeftButton, Qt::NoModifier, centreOf(0));
    rec.allow = false;
    // The first click was allowed and may have logged changes, so the count is taken after it. The
    // refused click on position 2 must still ask, with type 2, while type 1, its text and this
    // count stay as they were.
    const size_t changes = rec.changed.size();
    QTest::mouseClick(strip(), Qt::LeftButton, Qt::NoModifier, centreOf(2));
    EXPECT_EQ(rec.asked.back().first, 2u);
    EXPECT_EQ(page->selectedScanType(), 1u);
    EXPECT_EQ(page->shownDescription(), "taskQuickScan");
    EXPECT_EQ(rec.changed.size(), changes);
}

TEST_F(TasksPage, DisabledIconsWashOutButTheSelectedStaysWhole) {
    strip()->setSelectedIndex(0, 1);
    const QImage on = shot();
    page->setEnabled(false);
    const QImage off = shot();
    // Clicks are ignored while disabled.
    const size_t n = rec.asked.size();
    QTest::mouseClick(strip(), Qt::LeftButton, Qt::NoModifier, centreOf(2));
    EXPECT_EQ(rec.asked.size(), n);

    const int imageTop = SKTasksSelectionView::kBgMargin;
    // Samples the middle of the icon and not of the whole item: x comes from the item's rectangle,
    // y is half an image height below the strip's top margin.
    auto probe = [&](int i) {
        const QRect r = strip()->itemRect(i);
        return QPoint(r.center().x(), imageTop + SKTasksSelectionView::kImageSize / 2);
    };
    EXPECT_EQ(on.pixel(probe(0)), off.pixel(probe(0))) << "the selected icon changed";
    for (int i = 1; i < 4; i++) {
        const QColor a = on.pixelColor(probe(i)), b = off.pixelColor(probe(i));
        // Washing out moves a colour towards white, so the disabled pixel must be strictly
        // lighter; an icon drawn the same in both states fails.
        EXPECT_GT(b.lightness(), a.lightness()) << i;
    }
}

TEST_F(TasksPage, TriangleUnderTheSelectionOnly) {
    const int base = strip()->itemBandHeight();
    const QColor gray = QColor::fromRgbF(0.6f, 0.6f, 0.6f);
    // The pointer's gray is 0.6 of full, or 153 per channel. A difference of 2 is accepted, so 151
    // to 155 pass.
    auto isGray = [&](const QImage &img, int x, int y) {
        const QColor c = img.pixelColor(x, y);
        return std::abs(c.red() - gray.red()) <= 2 && std::abs(c.green() - gray.green()) <= 2 &&
               std::abs(c.blue() - gray.blue()) <= 2;
    };
    const QImage none = shot();
    for (int i = 0; i < 4; i++) EXPECT_FALSE(isGray(none, centreOf(i).x(), base + 3)) << i;

    for (int sel : {0, 2, 3}) {
        strip()->setSelectedIndex(sel, 1);
        const QImage img = shot();
        const QRect r = strip()->itemRect(sel);
        // QRect::center() rounds down for an even width: with x 0 and width 200 it gives 99, while
        // this gives 100, the axis the offsets below are measured from.
        const int cx = r.x() + r.width() / 2;
        EXPECT_TRUE(isGray(img, cx, base + 10)) << "apex under " << sel;
        EXPECT_TRUE(isGray(img, cx - 12, base + 1)) << sel;
        EXPECT_TRUE(isGray(img, cx + 12, base + 1)) << sel;
        // The triangle is 30 wide at the top, 15 to either side of the axis. One row below the
        // band, 12 out is therefore still gray and 18 out is background.
        EXPECT_FALSE(isGray(img, cx - 18, base + 1)) << "wider than 30 under " << sel;
        EXPECT_FALSE(isGray(img, cx + 18, base + 1)) << sel;
        EXPECT_FALSE(isGray(img, cx, base + SKTasksSelectionView::kTriangleHeight + 2)) << sel;
    }
}

TEST_F(TasksPage, AccessoryEndsTheText210Early) {
    const QRect r = strip()->descriptionRect().adjusted(10, 10, -10, -10);
    EXPECT_EQ(page->descriptionView()->geometry(), r);
    auto owned = std::make_unique<QWidget>();
    QWidget *accessory = owned.get();
    accessory->resize(200, 50);
    page->setBottomView(accessory);
    // The 210 is the accessory's width of 200 plus a gap of 10. QRect::right() is the last column
    // inside, so the text ends at right - 210, the accessory starts at right - 199, and ten
    // columns stay free between them.
    EXPECT_EQ(page->descriptionView()->geometry().right(), r.right() - 210);
    EXPECT_EQ(accessory->geometry(), QRect(r.right() + 1 - 200, r.y(), 200, r.height()));
    // Removing the accessory must give the text its full width back and leave the widget without a
    // parent, because the unique_ptr here still owns it.
    page->setBottomView(nullptr);
    EXPECT_EQ(page->descriptionView()->geometry(), r);
    EXPECT_EQ(accessory->parentWidget(), nullptr) << "the owner keeps the accessory";
}

TEST_F(TasksPage, AccessibilityGivesFourRadioButtons) {
    QAccessibleInterface *group = QAccessible::queryAccessibleInterface(strip());
    ASSERT_NE(group, nullptr);
    ASSERT_GE(group->childCount(), 4);
    for (int i = 0; i < 4; i++) {
        QAccessibleInterface *c = group->child(i);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->role(), QAccessible::RadioButton);
        EXPECT_EQ(c->text(QAccessible::Name), strip()->titleAt(i));
        EXPECT_FALSE(c->state().checked);
        EXPECT_EQ(group->indexOfChild(c), i);
    }
    // The delegate would now refuse anything it was asked. That the press still selects position
    // 2, scan type 2, with an empty log shows that this route does not go through the question.
    rec.allow = false;
    QAccessibleInterface *deleted = group->child(2);
    ASSERT_NE(deleted->actionInterface(), nullptr);
    EXPECT_TRUE(deleted->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::pressAction()));
    deleted->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(rec.asked.empty()) << "the press asked the delegate";
    EXPECT_EQ(page->selectedScanType(), 2u);
    EXPECT_TRUE(deleted->state().checked);
    EXPECT_FALSE(group->child(0)->state().checked);
}

}  // namespace

namespace {

TEST(OperationPage, ShowsTheTaskAndTheElapsedLine) {
    SKOperationViewController page;
    page.operationTextField()->setText("Deep Scan");
    page.setElapsedTime("Elapsed time: 1:05");
    EXPECT_EQ(page.elapsedTimeField()->text(), "Elapsed time: 1:05");
    EXPECT_EQ(page.operationTextField()->palette().color(QPalette::WindowText), QColor(70, 75, 90));
    // The label must also be found by its object name inside the content view, and be the same
    // widget the accessor returns.
    EXPECT_EQ(page.contentView()->findChild<QLabel *>("elapsedTimeField"), page.elapsedTimeField());
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    page.setOperationImage(icon);
    EXPECT_FALSE(page.operationImageView()->pixmap().isNull());
}

}  // namespace
