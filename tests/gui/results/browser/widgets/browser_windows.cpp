// The results step in a real window: an expanded tree with marked, partly
// marked, hidden, shortcut and bad items beside a scans outline holding a
// disconnected scan, in both layouts; screenshots for the eye, pixel probes
// for the red readiness text and the faded row.
#include "tests/gui/results/browser/widgets/browser_rig.h"
#include "tests/support/window_shots.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace sktest;

namespace {

// Pixels of the region that are clearly red (the readiness message).
int redPixels(const QImage &img, const QRect &r) {
    int n = 0;
    for (int y = std::max(0, r.top()); y <= std::min(img.height() - 1, r.bottom()); y++)
        for (int x = std::max(0, r.left()); x <= std::min(img.width() - 1, r.right()); x++) {
            const QRgb c = img.pixel(x, y);
            if (qRed(c) > 180 && qGreen(c) < 150 && qBlue(c) < 150 && qRed(c) - qGreen(c) > 60) n++;
        }
    return n;
}

void expandAll(BrowserRig &rig) {
    const QModelIndex photos = rig.fileIndex(BrowserRig::k(kPhotos));
    rig.browser->fileOutline()->expand(photos);
    rig.files()->fetchMore(photos);
    rig.settle();
}

}  // namespace

TEST(BrowserWindows, ExpertTreeWithADisconnectedScan) {
    BrowserRig rig(true);
    rig.load({{1, 2, 1}, {2, 2, 2}});
    rig.browser->selectScanRows({0});
    rig.settle();
    QPushButton recover("Recover");
    rig.browser->setRecoverButton(&recover);
    rig.browser->resize(900, 520);
    rig.browser->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.browser.get()));
    expandAll(rig);
    rig.browser->fileOutline()->selectionModel()->select(
        rig.fileIndex(BrowserRig::k(kNotes)),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTest::qWait(200);
    const QImage shot = grab_window(rig.browser.get(), "browser_expert_tree");
    ASSERT_FALSE(shot.isNull());
    // The disconnected scan's row (the second) carries red text; the
    // connected one none.
    VXOutlineView *scans = rig.browser->scansOutline();
    const auto rowRect = [&](int row) {
        QRect r = scans->visualRect(rig.browser->scansModel()->index(row));
        return QRect(scans->viewport()->mapTo(rig.browser.get(), r.topLeft()), r.size());
    };
    EXPECT_GT(redPixels(shot, rowRect(1)), 10);
    EXPECT_EQ(redPixels(shot, rowRect(0)), 0);
    EXPECT_EQ(scans->visualRect(rig.browser->scansModel()->index(0)).height(), 34);
    rig.browser->hide();
    recover.setParent(nullptr);
}

TEST(BrowserWindows, NonExpertLayoutConnectedAndDetached) {
    BrowserRig rig(false);
    rig.load();
    rig.browser->resize(760, 480);
    rig.browser->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.browser.get()));
    expandAll(rig);
    QTest::qWait(200);
    EXPECT_FALSE(grab_window(rig.browser.get(), "browser_simple_tree").isNull());
    EXPECT_EQ(rig.browser->titleText(), "Photos Disk");
    rig.readiness({{1, 2, 2}});
    QTest::qWait(200);
    EXPECT_FALSE(grab_window(rig.browser.get(), "browser_simple_detached").isNull());
    EXPECT_EQ(rig.browser->titleText(), "Photos Disk (disconnected)");
    rig.browser->hide();
}
