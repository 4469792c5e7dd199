// The preview views in a real window on the X server: every region of the
// screenshot shows something, and the segment control looks different when
// pressed and when disabled.
#include "previewer/views/skfp_hex_view.h"
#include "previewer/views/skfp_movie_view.h"
#include "previewer/views/skfp_preview_view.h"
#include "previewer/views/skfp_seg_cell.h"
#include "tests/support/window_shots.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace {

// Only successes are counted. A view that reports a failure adds nothing, so it shows up later as
// a total below the number of files.
struct Recorder : SKFPPreviewDelegate {
    int succeeded = 0;
    void previewSucceeded(QWidget *) override { ++succeeded; }
    void previewFailed(QWidget *) override {}
};

// Distinct colours in r: a blank region has one.
size_t colours(const QImage &img, const QRect &r) {
    // Every second pixel in both directions is sampled. Points outside the image are skipped, so a
    // region that lies wholly off the screenshot counts 0 colours and fails the checks below.
    std::set<QRgb> seen;
    for (int y = r.top(); y <= r.bottom(); y += 2)
        for (int x = r.left(); x <= r.right(); x += 2)
            if (img.rect().contains(x, y)) seen.insert(img.pixel(x, y));
    return seen.size();
}

TEST(PreviewViewsWindow, EachViewDrawsOnTheServer) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString d = dir.path();
    ASSERT_EQ(std::system(("convert -size 200x150 plasma:fractal -seed 7 " + d + "/a.png").toUtf8().constData()), 0);
    // One second at ten frames a second gives a clip of about ten frames, short enough to load
    // quickly.
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=10 -t 1 "
                           "-pix_fmt yuv420p " + d + "/a.mp4").toUtf8().constData()), 0);
    {
        // The block ends the painter first and the writer after it, in reverse order of
        // declaration, so the PDF is complete on disk before a view opens it.
        QPdfWriter pdf(d + "/a.pdf");
        QPainter p(&pdf);
        QFont f = p.font();
        f.setPointSize(40);
        p.setFont(f);
        p.drawText(200, 800, "Papa quebec romeo");
        p.fillRect(200, 1200, 3000, 2000, Qt::darkBlue);
    }
    {
        // Leaving the block closes the file, which flushes the forty lines before the text preview
        // reads them.
        QFile t(d + "/a.txt");
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        for (int i = 0; i < 40; ++i) t.write("Sierra tango uniform victor whiskey xray\n");
    }

    QWidget window;
    window.setWindowTitle("Preview views");
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor(40, 40, 40));
    window.setPalette(pal);
    window.setAutoFillBackground(true);
    auto *grid = new QGridLayout(&window);
    Recorder rec;
    const QStringList files{"a.png", "a.pdf", "a.txt", "a.mp4"};
    QList<SKFPPreView *> views;
    // The grid is three columns wide: files 0 to 2 fill row 0 and file 3 lands at row 1, column 0.
    // That leaves columns 1 and 2 of row 1 for the hex view and the segment controls.
    for (int i = 0; i < files.size(); ++i) {
        auto *v = new SKFPPreView;
        v->setMinimumSize(260, 200);
        v->setDelegate(&rec);
        grid->addWidget(v, i / 3, i % 3);
        views << v;
    }
    auto *hex = new SKFPScrollHexView;
    hex->setMinimumSize(260, 200);
    grid->addWidget(hex, 1, 1);
    auto *seg_on = new SKFPSegControl;
    auto *seg_off = new SKFPSegControl;
    // Both controls get the same size and labels, so a difference between their pictures comes
    // from the enabled state alone.
    for (SKFPSegControl *s : {seg_on, seg_off}) {
        s->setFixedSize(81, 17);
        s->cell().setLabel(0, "<");
        s->cell().setLabel(1, ">");
    }
    seg_off->setEnabled(false);
    auto *segs = new QWidget;
    auto *segs_box = new QVBoxLayout(segs);
    segs_box->addWidget(seg_on);
    segs_box->addWidget(seg_off);
    grid->addWidget(segs, 1, 2);
    window.resize(820, 460);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (int i = 0; i < files.size(); ++i) {
        views[i]->setPreviewPath(d + "/" + files[i]);
        views[i]->startPreview();
    }
    // Nothing waits between the calls and this check, so each view has to report its success
    // before startPreview() returns. For the movie that is separate from having loaded, which is
    // awaited below.
    EXPECT_EQ(rec.succeeded, 4);
    QByteArray page(512, '\0');
    // The cast keeps the low eight bits, so the 512 bytes run through all 256 values twice: byte
    // 255 is 0xff and byte 256 is 0 again.
    for (int i = 0; i < page.size(); ++i) page[i] = char(i);
    hex->hexView()->setOffset(512);
    hex->updateText(page);
    auto *movie = qobject_cast<SKFPMovieView *>(views[3]->visibleView());
    ASSERT_NE(movie, nullptr);
    // The wait ends when the movie has loaded, when it has an error text, or after 20 seconds.
    // QTest::qWait() keeps the event loop turning meanwhile; a plain sleep would stop it.
    QElapsedTimer t;
    t.start();
    while (!movie->loaded() && movie->errorText().isEmpty() && t.elapsed() < 20000) QTest::qWait(50);
    QTest::qWait(500);

    const QImage shot = sktest::grab_window(&window, "preview_views");
    ASSERT_FALSE(shot.isNull());
    // The screenshot may hold more pixels than the window has logical units. A shot 1640 wide of a
    // window 820 wide gives 2.0, and a widget at (10, 10) is then looked up at (20, 20).
    const qreal dpr = shot.width() / qreal(window.width());
    auto region = [&](QWidget *w) {
        const QRect r(w->mapTo(&window, QPoint(0, 0)), w->size());
        return QRect((r.topLeft() * dpr), r.size() * dpr);
    };
    for (int i = 0; i < files.size(); ++i) EXPECT_GT(colours(shot, region(views[i])), 4u) << files[i].toStdString();
    EXPECT_GT(colours(shot, region(hex)), 2u);

    // The pressed look of the first segment differs from its resting look.
    const QImage resting = shot.copy(region(seg_on));
    // The point is in the left half of the 81 by 17 control, so it falls on the first segment. The
    // button has to stay down until the second screenshot is taken, which is why the release comes
    // after it.
    QTest::mousePress(seg_on, Qt::LeftButton, {}, QPoint(10, 8));
    QTest::qWait(200);
    const QImage pressed = sktest::grab_window(&window, "preview_views_segment_pressed").copy(region(seg_on));
    QTest::mouseRelease(seg_on, Qt::LeftButton, {}, QPoint(10, 8));
    EXPECT_GT(colours(shot, region(seg_on)), 2u);
    EXPECT_GT(colours(shot, region(seg_off)), 2u);
    EXPECT_NE(resting, pressed);
    EXPECT_NE(shot.copy(region(seg_on)), shot.copy(region(seg_off)));
}

}  // namespace
