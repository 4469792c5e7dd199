// The help window in process, driven over the real link by a client that
// holds the token: pages, anchors, titles, refusals, Ctrl+W, printing and a
// screenshot on the X server.
#include "VXCommon/foundation/vx_cfuncs.h"
#include "helpviewer/help_text_browser.h"
#include "helpviewer/sk_help_viewer_main.h"
#include "helpviewer/vx_display_help_controller.h"
#include "helpviewer/vx_display_help_window.h"
#include "platform/link/registry.h"
#include "tests/helpviewer/help_fixture.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QImage>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <mutex>

namespace {

using sktest::wait_until;

// Runs the viewer's main object and a token-holding client in one process, so a test sends a URL
// over the link and then reads the window, the browser widget and the log directly. SetUp starts
// the viewer before the client connects, because both must meet in the book's link folder with the
// same token. From then on sourceChanged fills sources, and showAndWait takes its growth as the
// sign that a page arrived. TearDown drops the client, the viewer and the log sink in that order,
// since the callbacks write into the fixture.
class HelpWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sink goes in before the viewer is made, so that lines logged during its start are
        // kept too.
        VXSetLogSink([this](const char *line) {
            std::lock_guard<std::mutex> lock(log_mutex);
            log.push_back(line);
        });
        token = sklink::make_token();
        viewer = std::make_unique<SKHelpViewerMain>(book.root(), token,
                                                    sklink::Registry(book.linkDir().toStdString()));
        ASSERT_TRUE(viewer->applicationDidFinishLaunching());
        // The lambda has no context object and lasts as long as the viewer, which TearDown
        // destroys while terminated still exists.
        QObject::connect(viewer.get(), &SKHelpViewerMain::terminate, [this] { terminated = true; });
        ASSERT_TRUE(client.connect(book.linkDir(), token)) << client.why;
        QObject::connect(web(), &QTextBrowser::sourceChanged,
                         [this](const QUrl &u) { sources.push_back(u.toString().toStdString()); });
    }
    void TearDown() override {
        client = {};
        viewer.reset();
        VXSetLogSink({});
    }
    VXDisplayHelpController *controller() { return viewer->helpController(); }
    VXDisplayHelpWindow *window() { return controller()->window(); }
    HelpTextBrowser *web() { return controller()->webView(); }
    // The count is taken before sending, so a page shown at once still counts. A failed send
    // returns false without waiting, and the window must be visible as well, which matters after
    // it was closed.
    bool showAndWait(const std::string &url) {
        const size_t before = sources.size();
        return client.show(sklink::Value(url)) &&
               wait_until([&] { return sources.size() > before && window()->isVisible(); });
    }
    bool logged(const std::string &part) {
        std::lock_guard<std::mutex> lock(log_mutex);
        for (const auto &l : log)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    // The anchor's block lies inside the visible part of the page.
    bool anchorInViewport(const QString &name) {
        QTextDocument *doc = web()->document();
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().anchorNames().contains(name)) {
                    // Block positions and the scroll bar's value are both in document pixels. With
                    // a value of 300 and a viewport 400 high, a block top at 300 or 699 passes and
                    // one at 700 does not; only the top edge counts.
                    const QRectF r = doc->documentLayout()->blockBoundingRect(b);
                    const int top = web()->verticalScrollBar()->value();
                    return r.top() >= top && r.top() < top + web()->viewport()->height();
                }
        return false;
    }

    // Declared first, so it is destroyed last and the book's folder outlives the viewer and client
    // that use it.
    sktest::HelpBook book;
    std::string token;
    std::unique_ptr<SKHelpViewerMain> viewer;
    sktest::HelpClient client;
    std::vector<std::string> sources;
    std::mutex log_mutex;
    std::vector<std::string> log;
    bool terminated = false;
};

TEST_F(HelpWindowTest, ShowsThePageAtItsAnchorWithItsTitle) {
    EXPECT_FALSE(window()->isVisible());  // hidden until the first page
    ASSERT_TRUE(showAndWait(book.url("first.html", "results")));
    EXPECT_EQ(window()->windowTitle(), "Recovering deleted files");
    // Without this check, an anchor near the top would be visible even if the page had never
    // scrolled to it.
    EXPECT_GT(web()->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(anchorInViewport("results"));

    ASSERT_TRUE(showAndWait(book.url("second.html")));
    EXPECT_EQ(window()->windowTitle(), "Making a disk image");
    EXPECT_TRUE(web()->toPlainText().contains("every readable block"));

    ASSERT_TRUE(showAndWait(book.url("untitled.html")));
    // The page before had a title, so an empty one shows that the old title does not linger.
    EXPECT_EQ(window()->windowTitle(), "");
    EXPECT_FALSE(terminated);
}

TEST_F(HelpWindowTest, IgnoresWhatIsNotAHelpPage) {
    struct Case {
        const char *name;
        sklink::Value argument;
        bool logged;  // refused with a line, as opposed to ignored silently
    };
    const std::string outside = "file://" + book.tmp.path().toStdString() + "/outside.html";
    // The first .. only undoes help, and the other two climb two folders above the root. The
    // string therefore starts with the book's root although it points outside, which a plain
    // prefix comparison would accept.
    const std::string dotdot =
        "file://" + book.root().toStdString() + "/help/../../../outside.html";
    const Case cases[] = {
        {"a number", sklink::Value(int32_t(7)), false},
        {"nil", sklink::Value(), false},
        {"an array", sklink::Value(sklink::Array{sklink::Value(book.url("second.html"))}), false},
        {"not a URL", sklink::Value("http://[::1"), false},
        {"a web address", sklink::Value("https://help.invalid/recover.html"), true},
        {"a file outside the book", sklink::Value(outside), true},
        {"a path climbing out with ..", sklink::Value(dotdot), true},
        {"a symbolic link leading out", sklink::Value(book.url("leave.html")), true},
        {"a missing page", sklink::Value(book.url("missing.html")), true},
        {"the book's folder", sklink::Value("file://" + book.root().toStdString() + "/help/"),
         true},
        {"another host's file",
         sklink::Value("file://elsewhere" + book.page("second.html").toStdString()), true},
    };
    ASSERT_TRUE(showAndWait(book.url("untitled.html")));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(log_mutex);
            // Cleared for each case, so that logged() cannot find the refusal of an earlier one.
            log.clear();
        }
        sources.clear();
        ASSERT_TRUE(client.show(c.argument));
        // Calls are served in order: once the next page shows, the case was handled.
        ASSERT_TRUE(showAndWait(book.url("second.html")));
        // Had the case's own argument been shown, its source would stand here too and the count
        // would be 2.
        ASSERT_EQ(sources.size(), 1u);
        EXPECT_EQ(sources[0], book.url("second.html"));
        EXPECT_EQ(logged("refused to show"), c.logged);
        // Going back to a different page makes second.html a real change of source in the next
        // round.
        ASSERT_TRUE(showAndWait(book.url("untitled.html")));
    }
    EXPECT_FALSE(terminated);
}

// Links are followed only within the book; web addresses go to the desktop's
// browser; images load only from the book.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    std::vector<QUrl> urls;
  public slots:
    // QDesktopServices calls the handler by its name through the meta-object, so this must stay a
    // slot named open.
    void open(const QUrl &u) { urls.push_back(u); }
};

TEST_F(HelpWindowTest, LinksAndImagesStayInTheBook) {
    ASSERT_TRUE(showAndWait(book.url("links.html")));
    const QUrl base = web()->source();
    QTextDocument *doc = web()->document();
    // The document passes the request on to the browser that owns it, so a null resource means
    // that the browser did not hand the image out.
    EXPECT_FALSE(
        doc->resource(QTextDocument::ImageResource, base.resolved(QUrl("inside.png"))).isNull());
    EXPECT_TRUE(
        doc->resource(QTextDocument::ImageResource, base.resolved(QUrl("../../../outside.png")))
            .isNull());

    UrlCatcher browser;
    QDesktopServices::setUrlHandler("https", &browser, "open");
    sources.clear();
    // Emitting the signal stands for a click. The effects are checked straight after it, without
    // waiting for the event loop.
    emit web()->anchorClicked(QUrl("../../../outside.html"));
    EXPECT_TRUE(sources.empty());
    EXPECT_TRUE(logged("Help link not followed"));
    emit web()->anchorClicked(QUrl("https://help.invalid/more"));
    EXPECT_TRUE(sources.empty());
    ASSERT_EQ(browser.urls.size(), 1u);
    EXPECT_EQ(browser.urls[0], QUrl("https://help.invalid/more"));
    emit web()->anchorClicked(QUrl("second.html"));
    EXPECT_EQ(sources, std::vector<std::string>{book.url("second.html")});
    EXPECT_EQ(window()->windowTitle(), "Making a disk image");
    // The handler table belongs to the whole process, while browser is a local of this test.
    QDesktopServices::unsetUrlHandler("https");
}

TEST_F(HelpWindowTest, CtrlWClosesTheWindowAndTheNextPageShowsItAgain) {
    ASSERT_TRUE(showAndWait(book.url("first.html")));
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    QTest::keyClick(web(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(wait_until([&] { return !window()->isVisible(); }));
    // Keeps the event loop running for a moment, so that a late terminate would be seen by the
    // next check.
    QTest::qWait(100);
    EXPECT_FALSE(terminated);  // closing the window does not end the program

    ASSERT_TRUE(showAndWait(book.url("second.html")));
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(window()->windowTitle(), "Making a disk image");
}

TEST_F(HelpWindowTest, PrintsThePageToAPdf) {
    ASSERT_TRUE(showAndWait(book.url("second.html")));
    const QString pdf = book.tmp.path() + "/page.pdf";
    controller()->setPrinterHook([&](QPrinter &p) {
        p.setOutputFormat(QPrinter::PdfFormat);
        p.setOutputFileName(pdf);
        return true;
    });
    // The button is found by its object name, and the PDF must exist as soon as the click returns.
    QTest::mouseClick(window()->findChild<QPushButton *>("printButton"), Qt::LeftButton);
    ASSERT_TRUE(QFile::exists(pdf));

    QProcess text;
    text.start("pdftotext", {pdf, "-"});
    ASSERT_TRUE(text.waitForFinished(20000)) << "pdftotext (poppler-utils) did not run";
    ASSERT_EQ(text.exitCode(), 0);
    // simplified() turns each run of white space into one space, so a sentence that the PDF breaks
    // over two lines still matches.
    const QString out = QString::fromUtf8(text.readAllStandardOutput()).simplified();
    EXPECT_TRUE(out.contains("An image copies every readable block of the drive."))
        << out.toStdString();
}

TEST_F(HelpWindowTest, AScreenshotShowsThePage) {
    ASSERT_TRUE(showAndWait(book.url("first.html")));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    QTest::qWait(200);
    // Reads the pixels from the screen, not from a fresh rendering of the widget, hence the waits
    // for exposure and painting above.
    const QImage shot = window()->screen()->grabWindow(window()->winId()).toImage();
    ASSERT_FALSE(shot.isNull());
    QDir().mkpath(SKARVEL_BINARY_DIR "/screenshots");
    shot.save(SKARVEL_BINARY_DIR "/screenshots/help-viewer.png");
    // Text was drawn: the page is neither blank nor one colour.
    QSet<QRgb> colours;
    int dark = 0;
    // Every second pixel in both directions is a quarter of them: an 800 by 600 window gives
    // 120,000 samples.
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2) {
            const QRgb p = shot.pixel(x, y);
            colours.insert(p);
            if (qGray(p) < 100) dark++;
        }
    EXPECT_GT(colours.size(), 10);
    EXPECT_GT(dark, 50);
}

}  // namespace

#include "window_test.moc"
