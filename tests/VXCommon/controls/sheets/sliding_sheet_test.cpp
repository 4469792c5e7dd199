// Sliding sheets over a window's content: the modal run's results, closing
// with and without the slide, quitting, following the parent's size, and
// the input the run keeps away from the window below.
#include "VXCommon/controls/sheets/vx_sliding_sheet.h"
#include "VXCommon/controls/views/vx_image_views.h"
#include "VXCommon/foundation/vx_cfuncs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

struct RecordingDelegate : VXSlidingSheetCloseDelegate {
    std::vector<std::pair<VXSlidingSheetController *, qint64>> calls;
    void slidingSheetDidClose(VXSlidingSheetController *s, qint64 r) override {
        calls.emplace_back(s, r);
    }
};

struct SheetRun : testing::Test {
    QMainWindow window;
    QWidget *content = new QWidget;
    QPushButton *below = new QPushButton("Below", content);
    std::unique_ptr<QWidget> view = std::make_unique<QWidget>();
    VXSlidingSheetController sheet;
    RecordingDelegate delegate;
    SheetRun() {
        window.setCentralWidget(content);
        window.resize(500, 360);
        view->setGeometry(20, 0, 300, 120);
        sheet.setCloseDelegate(&delegate);
        window.show();
        QApplication::processEvents();
    }
    // Runs the sheet modally; during the run, during() is called once.
    qint64 run(bool animate, std::function<void()> during) {
        QTimer::singleShot(0, [&] { during(); });
        return sheet.runModalForWindow(&window, view.get(), animate);
    }
};

TEST_F(SheetRun, CloseEndsTheRunWithOneAndTellsTheDelegate) {
    EXPECT_EQ(run(false,
                  [&] {
                      EXPECT_TRUE(sheet.isOpen());
                      EXPECT_TRUE(sheet.isModal());
                      sheet.close();
                  }),
              1);
    ASSERT_EQ(delegate.calls.size(), 1u);
    EXPECT_EQ(delegate.calls[0].first, &sheet);
    EXPECT_EQ(delegate.calls[0].second, 1);
    EXPECT_FALSE(sheet.isOpen());
    EXPECT_EQ(sheet.window()->parentWidget(), nullptr);
    EXPECT_EQ(view->parentWidget(), nullptr);  // the caller's view is not kept
}

TEST_F(SheetRun, TheButtonNumberIsTheResultAndASecondCloseDoesNothing) {
    EXPECT_EQ(run(false,
                  [&] {
                      sheet.closeWithButton(2);
                      sheet.closeWithButton(0);
                  }),
              2);
    EXPECT_EQ(delegate.calls.size(), 1u);
}

TEST_F(SheetRun, TheSheetCoversTheContentWithTheViewAtItsPlace) {
    run(true, [&] {
        VXHSlidingSheetWindow *s = sheet.window();
        EXPECT_EQ(s->parentWidget(), content);
        EXPECT_EQ(s->geometry(), content->rect());
        EXPECT_EQ(s->contentView()->geometry(), s->rect());
        // The blurred copy lies below the view, which has slid into place.
        EXPECT_TRUE(qobject_cast<VXAccessibleImageView *>(s->contentView()));
        EXPECT_EQ(view->parentWidget(), s->contentView());
        EXPECT_EQ(view->geometry(), QRect(20, 0, 300, 120));
        EXPECT_TRUE(view->isVisible());
        sheet.close();
    });
}

TEST_F(SheetRun, WithoutBlurTheContentViewIsPlain) {
    sheet.setBlursBackground(false);
    run(false, [&] {
        EXPECT_FALSE(qobject_cast<VXAccessibleImageView *>(sheet.window()->contentView()));
        sheet.close();
    });
}

TEST_F(SheetRun, AnAnimatedSheetSlidesOutAnUnanimatedOneDoesNot) {
    QRect after;
    QPointer<QWidget> v = view.get();
    // The slide out applies at once: the view ends one height above its place.
    sheet.setCloseDelegate(nullptr);
    run(true, [&] {
        EXPECT_TRUE(sheet.wasAnimated());
        sheet.close();
        after = view->geometry();
    });
    EXPECT_EQ(after, QRect(20, -120, 300, 120));
    view->setGeometry(20, 0, 300, 120);
    run(false, [&] {
        EXPECT_FALSE(sheet.wasAnimated());
        sheet.close();
        after = view->geometry();
    });
    EXPECT_EQ(after, QRect(20, 0, 300, 120));
}

TEST_F(SheetRun, QuittingEndsTheRunAndLeavesTheWindowsAsTheyAre) {
    QRect before;
    EXPECT_EQ(run(true,
                  [&] {
                      before = view->geometry();
                      sheet.closeWithButton(0, true);
                  }),
              0);
    ASSERT_EQ(delegate.calls.size(), 1u);
    EXPECT_EQ(delegate.calls[0].second, 0);
    EXPECT_EQ(sheet.window()->parentWidget(), content);
    EXPECT_TRUE(sheet.window()->isVisible());
    EXPECT_EQ(view->parentWidget(), sheet.window()->contentView());
    EXPECT_EQ(view->geometry(), before);  // no slide
}

TEST_F(SheetRun, ResizingTheParentKeepsTheSheetOverTheContent) {
    run(false, [&] {
        window.resize(700, 520);
        QApplication::processEvents();
        EXPECT_EQ(sheet.window()->geometry(), content->rect());
        EXPECT_EQ(content->width(), 700);
        EXPECT_EQ(sheet.window()->contentView()->size(), content->size());
        sheet.close();
    });
    // Closed: a later resize no longer touches the sheet.
    window.resize(400, 300);
    QApplication::processEvents();
    EXPECT_EQ(sheet.window()->parentWidget(), nullptr);
}

TEST_F(SheetRun, InputForTheWindowBelowIsDroppedDuringTheRun) {
    int belowClicks = 0;
    QObject::connect(below, &QPushButton::clicked, [&] { ++belowClicks; });
    auto *inside = new QPushButton("Inside", view.get());
    QObject::connect(inside, &QPushButton::clicked, [&] { sheet.closeWithButton(3); });
    const qint64 r = run(false, [&] {
        const QPointF at(5, 5);
        for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent ev(t, at, below->mapToGlobal(at), Qt::LeftButton,
                           t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                           Qt::NoModifier);
            QApplication::sendEvent(below, &ev);
        }
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
        QApplication::sendEvent(below, &space);
        EXPECT_EQ(belowClicks, 0);
        for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent ev(t, at, inside->mapToGlobal(at), Qt::LeftButton,
                           t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                           Qt::NoModifier);
            QApplication::sendEvent(inside, &ev);
        }
    });
    EXPECT_EQ(r, 3);
    EXPECT_EQ(belowClicks, 0);
    // After the run the window takes input again.
    below->click();
    EXPECT_EQ(belowClicks, 1);
}

TEST_F(SheetRun, ASheetThatCannotRunAnswersMinusOne) {
    std::vector<std::string> lines;
    VXSetLogSink([&](const char *l) { lines.emplace_back(l); });
    EXPECT_EQ(sheet.runModalForWindow(nullptr, view.get(), false), -1);
    qint64 nested = 0;
    run(false, [&] {
        nested = sheet.runModalForWindow(&window, view.get(), false);
        sheet.close();
    });
    VXSetLogSink({});
    EXPECT_EQ(nested, -1);
    EXPECT_EQ(lines, (std::vector<std::string>{"The sheet has no window to show over.",
                                               "The sheet is already running."}));
    EXPECT_TRUE(delegate.calls.size() == 1);
}

TEST(SlidingSheet, AParentDeletedDuringTheRunGivesNoButton) {
    auto *window = new QWidget;
    window->resize(300, 200);
    window->show();
    VXSlidingSheetController sheet;
    QWidget view;
    view.resize(100, 50);
    QTimer::singleShot(0, [&] { delete window; });
    VXSetLogSink([](const char *) {});
    EXPECT_EQ(sheet.runModalForWindow(window, &view, false), -1);
    VXSetLogSink({});
    EXPECT_FALSE(sheet.isOpen());
}

TEST(SlidingSheet, ShownModelessTheCallerGoesOn) {
    QWidget window;
    window.resize(300, 200);
    window.show();
    VXSlidingSheetController sheet;
    auto view = std::make_unique<QWidget>();
    view->resize(100, 50);
    sheet.showForWindow(&window, view.get(), false);
    EXPECT_TRUE(sheet.isOpen());
    EXPECT_FALSE(sheet.isModal());
    EXPECT_EQ(sheet.window()->geometry(), window.rect());
    sheet.closeWithButton(2);
    EXPECT_FALSE(sheet.isOpen());
}

}  // namespace
