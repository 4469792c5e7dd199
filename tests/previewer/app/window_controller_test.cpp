// The preview window's controller offscreen, with a delegate that records
// what it asks of the application: the page and texts of each selection
// code, previews of recovered copies, the hex pages and the keys.
#include "VXCommon/foundation/vx_cfuncs.h"
#include "previewer/app/skfp_window.h"
#include "previewer/app/skfp_window_controller.h"
#include "previewer/link/skfp_app_controller.h"
#include "previewer/views/skfp_hex_view.h"
#include "tests/support/fake_preview_app.h"
#include "ui_PreviewerWindow.h"

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <string>
#include <thread>
#include <vector>

// The media and PDF libraries under the preview views keep what they load
// for the process.
extern "C" const char *__lsan_default_suppressions() {
    // LeakSanitizer looks this hook up by its exact name, hence the C linkage. Each newline-ended
    // entry drops the leaks whose stack has a function, source file or module matching the text
    // after the colon.
    return "leak:libQt6Pdf.so\nleak:libQt6PdfWidgets.so\nleak:libQt6Multimedia.so\n"
           "leak:QScroller::grabGesture\nleak:libpulse.so\nleak:libgstreamer-1.0.so\n"
           "leak:libglib-2.0.so\nleak:libfontconfig.so\n";
}

namespace {

// Turns each delegate call into one line of text, so a test can compare order and arguments with a
// plain list of strings. Lines pile up across selections; a test that measures a single step
// clears the list first.
struct Recorder : SKFPWindowDelegate {
    std::vector<std::string> calls;
    // Both forks hold 4096 bytes whatever sizes a selection claims, so the paging limits the tests
    // see come from the selection's size and rsize, not from running out of bytes here.
    QByteArray data = QByteArray(4096, 'd'), rsrc = QByteArray(4096, 'r');
    void beginRecovery(int64_t k) override { calls.push_back("recover " + std::to_string(k)); }
    void beginPreview(int64_t k) override { calls.push_back("begin " + std::to_string(k)); }
    QByteArray file_data(int64_t k, int64_t offset, int32_t length, int32_t fork) override {
        calls.push_back("file_data " + std::to_string(k) + " " + std::to_string(offset) + " " +
                        std::to_string(length) + " " + std::to_string(fork));
        // A nonzero fork picks the resource bytes. mid() clips at the end and gives an empty array
        // for an offset past it.
        return (fork ? rsrc : data).mid(offset, length);
    }
    void updateMode(int m) override { calls.push_back("mode " + std::to_string(m)); }
    void quit() override { calls.push_back("quit"); }
    void hidePreviewWindow() override { calls.push_back("hide"); }
};

// By default a 1000-byte data fork and no resource fork. Fields not set here, such as suspect,
// state and cache_path, keep the defaults of Selection; tests that need them set them afterwards.
skfp::Selection selection(const std::string &name = "photo.jpg", int64_t size = 1000,
                          int64_t rsize = 0) {
    skfp::Selection s;
    s.keyref = 77;
    s.name = name;
    s.kind = "JPEG image";
    s.type = "JPEG";
    s.size = size;
    s.rsize = rsize;
    // Any nonzero date would do: zero is the value shown as "Unknown", see PropertyFields.
    s.modified_date = 1700000000;
    return s;
}

// Members are destroyed in reverse order, so the controller goes before the recorder it points to,
// and the directory with the images goes last.
class WindowControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The whole set-up must leave the record empty: KeysOfTheWindow and others compare calls
        // without clearing it first.
        wc.setDelegate(&rec);
        wc.updateLayout(false);
        wc.orderFront();
    }
    QString staticText() const { return wc.ui().staticMsg->text(); }
    QString buttonText() const { return wc.ui().staticMsgWithButton->text(); }
    // Saves a plain red 40x30 picture in the test's directory. A failed save marks the test as
    // failed but still returns the path.
    QString writeImage(const char *name, const char *format) {
        QImage img(40, 30, QImage::Format_RGB32);
        img.fill(Qt::red);
        const QString path = tmp.path() + "/" + name;
        EXPECT_TRUE(img.save(path, format));
        return path;
    }
    QTemporaryDir tmp;
    Recorder rec;
    SKFPWindowController wc;
};

TEST_F(WindowControllerTest, PagesAndTextsOfEachCode) {
    // Each row runs twice. Code 2, for example, gives the button page and its text both times, but
    // the name field reads "photo.jpg" for the whole record and is empty for the zeros.
    struct Case {
        int code;
        int page;
        const char *text;  // of the page shown; nullptr: not a message page
        bool fields;       // the property fields are filled
        bool popUp;        // the pop-up is enabled
    } cases[] = {
        {0, SKFPWindowController::kStat, "No file selected", false, false},
        {2, SKFPWindowController::kMsg, "Click on the Show Preview button below to view the file",
         true, true},
        {3, SKFPWindowController::kStat, "Multiple files are selected", false, false},
        {4, SKFPWindowController::kStat, "Directory was selected", true, false},
        {5, SKFPWindowController::kStat, "File inaccessible", false, false},
        {6, SKFPWindowController::kStat, "", true, false},
        {7, SKFPWindowController::kStat, "No preview available for type \"JPEG image\"", true, true},
        {8, SKFPWindowController::kStat, "Preview unavailable", true, false},
        {1, SKFPWindowController::kProgress, "Loading preview…", true, false},
    };
    // The whole record, then the same code with a record of the wrong
    // length (the link reads it as zeros): empty fields.
    for (const Case &c : cases) {
        for (bool whole : {true, false}) {
            rec.calls.clear();
            const skfp::Selection s = whole ? selection() : skfp::Selection();
            wc.newFileSelection(&s, c.code);
            EXPECT_EQ(c.page, wc.currentPage()) << c.code;
            // Each kind of page has its own text widget; reading the wrong one would compare a
            // text left by an earlier row.
            const QString shown = c.page == SKFPWindowController::kStat ? staticText()
                                  : c.page == SKFPWindowController::kMsg
                                      ? buttonText()
                                      : wc.ui().messageProgressField->text();
            // Code 7 quotes the kind, which a record of zeros lacks, so that one combination is
            // checked after the loop.
            if (whole || c.code != 7) EXPECT_EQ(QString::fromUtf8(c.text), shown) << c.code;
            const bool filled = whole && c.fields;
            EXPECT_EQ(filled ? QString("photo.jpg") : QString(), wc.ui().name->text()) << c.code;
            // A record of zeros has sizes too: "None".
            EXPECT_EQ(c.fields, !wc.ui().dataForkSize->text().isEmpty()) << c.code;
            // The pop-up follows the code alone, so the same value is expected for both records.
            EXPECT_EQ(c.popUp, wc.ui().popUp->isEnabled()) << c.code << " " << whole;
        }
    }
    // A record of zeros with code 7 has no kind: the plain message.
    const skfp::Selection zeros;
    wc.newFileSelection(&zeros, 7);
    EXPECT_EQ("No preview available", staticText());
    // Code 0 may come with no record at all, so the controller must not read through the pointer
    // here.
    wc.newFileSelection(nullptr, 0);
    EXPECT_EQ("No file selected", staticText());
}

TEST_F(WindowControllerTest, CodeSevenKinds) {
    // Neither a generic "Document" nor an empty kind is quoted in the message, unlike "JPEG image"
    // in the table above.
    for (const char *kind : {"Document", ""}) {
        skfp::Selection s = selection();
        s.kind = kind;
        wc.newFileSelection(&s, 7);
        EXPECT_EQ("No preview available", staticText()) << kind;
    }
}

TEST_F(WindowControllerTest, CodeOneAsksForARecoveredCopyOrWarnsOfASuspect) {
    skfp::Selection s = selection();
    wc.newFileSelection(&s, 1);
    EXPECT_EQ(SKFPWindowController::kProgress, wc.currentPage());
    EXPECT_EQ("Loading preview…", wc.ui().messageProgressField->text());
    EXPECT_TRUE(wc.ui().messageProgressBar->isAnimating());
    // The whole list is compared, so showing the progress page must ask for the copy exactly once.
    EXPECT_EQ(std::vector<std::string>{"recover 77"}, rec.calls);

    rec.calls.clear();
    // The suspect mark turns the same code into a question: nothing is asked of the application
    // until the user clicks.
    s.suspect = 1;
    wc.newFileSelection(&s, 1);
    EXPECT_EQ(SKFPWindowController::kMsg, wc.currentPage());
    // The spinner's own thread stops at its next turn.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !wc.ui().messageProgressBar->isAnimating(); }));
    EXPECT_EQ("The file that you have selected may only be partially viewable. Click on the Show "
              "Preview button to try to view the file.",
              buttonText());
    // Checked before the click, so the request found afterwards can only be the button's.
    EXPECT_TRUE(rec.calls.empty());
    // The button asks after all.
    wc.ui().showPreviewMsgButton->click();
    EXPECT_EQ(std::vector<std::string>{"recover 77"}, rec.calls);
}

TEST_F(WindowControllerTest, RecoveredCopiesArePreviewed) {
    const QString png = writeImage("copy.png", "PNG");
    skfp::Selection s = selection("copy.png");
    // With a path already in the record, code 1 skips the progress page and goes straight to the
    // picture.
    s.cache_path = png.toStdString();
    wc.newFileSelection(&s, 1);
    EXPECT_EQ(SKFPWindowController::kPreview, wc.currentPage());
    EXPECT_NE(nullptr, wc.preview()->visibleView());
    // Neither a recovery nor a preview request is sent when the copy is already there.
    EXPECT_TRUE(rec.calls.empty());

    // The copy the application sends later.
    s.cache_path.clear();
    // Without the path the same selection has to wait again, even though its picture was on screen
    // a moment ago.
    wc.newFileSelection(&s, 1);
    EXPECT_EQ(SKFPWindowController::kProgress, wc.currentPage());
    wc.startPreviewForPath(png);
    EXPECT_EQ(SKFPWindowController::kPreview, wc.currentPage());
    EXPECT_EQ(png, wc.preview()->previewPath());

    // A path with no file behind it fails.
    wc.startPreviewForPath(tmp.path() + "/gone.png");
    EXPECT_EQ(SKFPWindowController::kStat, wc.currentPage());
    EXPECT_EQ("Preview failed", staticText());
}

TEST_F(WindowControllerTest, CodeOneInADataModeLoadsTheHexPage) {
    wc.updateLayout(true);
    skfp::Selection s = selection();
    wc.newFileSelection(&s, 0);
    // The chosen mode outlives the selection: the next one, though it has code 1, is read as hex
    // instead of being recovered.
    wc.popUpAction(1);
    rec.calls.clear();
    wc.newFileSelection(&s, 1);
    EXPECT_EQ(SKFPWindowController::kData, wc.currentPage());
    // The exact list also shows that no "recover 77" was sent along with the read.
    EXPECT_EQ(std::vector<std::string>{"file_data 77 0 512 0"}, rec.calls);
}

TEST_F(WindowControllerTest, HexPagesStepThroughAFork) {
    wc.updateLayout(true);
    // A page is 512 bytes. A fork of 1000 opens at 0 with only forward enabled; segment 1 moves to
    // 512, where the last 488 bytes leave only back; segment 0 returns to 0. A fork of exactly 512
    // has one page and neither direction.
    struct Step {
        int segment;  // -1: the page the mode opens with
        int64_t offset;
        bool back, forward;
    };
    struct Fork {
        int mode;
        int64_t size, rsize;
        std::vector<Step> steps;
    } forks[] = {
        {2, 10, 1000, {{-1, 0, false, true}, {1, 512, true, false}, {0, 0, false, true}}},
        {1, 1000, 0, {{-1, 0, false, true}, {1, 512, true, false}, {0, 0, false, true}}},
        {1, 512, 0, {{-1, 0, false, false}}},
    };
    // The first fork pairs 10 data bytes with 1000 resource bytes: paging by the wrong size would
    // leave forward disabled.
    for (const Fork &f : forks) {
        skfp::Selection s = selection("photo.jpg", f.size, f.rsize);
        wc.newFileSelection(&s, 4);
        EXPECT_TRUE(wc.popUpItemEnabled(f.mode));
        for (const Step &step : f.steps) {
            rec.calls.clear();
            if (step.segment < 0) wc.popUpAction(f.mode);
            else wc.lrHexViewSegmentControl(step.segment);
            // Stops the test here, since front() and back() below need a non-empty list.
            ASSERT_FALSE(rec.calls.empty());
            // The fork number is the mode less one: mode 1 reads fork 0, the data, and mode 2
            // reads fork 1, the resources. The length asked for stays 512 even on a short last
            // page.
            EXPECT_EQ("file_data 77 " + std::to_string(step.offset) + " 512 " +
                          std::to_string(f.mode - 1),
                      rec.calls.front());
            // The comparison relies on the page numbers of the two hex pages being equal to their
            // modes.
            EXPECT_EQ(f.mode, wc.currentPage());
            EXPECT_EQ(step.back, wc.segmentEnabled(0)) << f.mode << " " << step.offset;
            EXPECT_EQ(step.forward, wc.segmentEnabled(1)) << f.mode << " " << step.offset;
            SKFPHexView *view = f.mode == 2 ? wc.rsrcHexView() : wc.dataHexView();
            EXPECT_EQ(step.offset, view->offset());
            // Opening a mode reads the page and then reports the mode last; a step inside the fork
            // sends the read and nothing else.
            if (step.segment < 0) EXPECT_EQ("mode " + std::to_string(f.mode), rec.calls.back());
            else EXPECT_EQ(1u, rec.calls.size());
        }
    }
    // An empty fork's item cannot be chosen.
    skfp::Selection s = selection("photo.jpg", 10, 0);
    wc.newFileSelection(&s, 4);
    EXPECT_FALSE(wc.popUpItemEnabled(2));
    EXPECT_TRUE(wc.popUpItemEnabled(0));
}

TEST_F(WindowControllerTest, LeavingTheExpertLayoutReturnsToThePreview) {
    wc.updateLayout(true);
    skfp::Selection s = selection("photo.jpg", 10, 1000);
    wc.newFileSelection(&s, 4);
    wc.popUpAction(2);
    ASSERT_EQ(SKFPWindowController::kRsrc, wc.currentPage());
    // isHidden() tells the widget's own state, whereas isVisible() would also depend on its
    // parents.
    EXPECT_FALSE(wc.ui().lrHexView->isHidden());
    rec.calls.clear();
    wc.updateLayout(false);
    // The mode and the user's choice in the pop-up are both reset; a choice left at 2 would
    // outlast the pop-up that is hidden below.
    EXPECT_EQ(0, wc.currentMode());
    EXPECT_EQ(0, wc.userSelection());
    EXPECT_EQ(SKFPWindowController::kPreview, wc.currentPage());
    ASSERT_FALSE(rec.calls.empty());
    EXPECT_EQ("mode 0", rec.calls.back());
    EXPECT_TRUE(wc.ui().popUp->isHidden());
    EXPECT_TRUE(wc.ui().lrHexView->isHidden());
}

TEST_F(WindowControllerTest, NoPreviewSwitchesToHexWhenAsked) {
    wc.updateLayout(true);
    wc.setAutoSwitchToHex(true);
    skfp::Selection s = selection();
    wc.newFileSelection(&s, 7);
    EXPECT_EQ(SKFPWindowController::kData, wc.currentPage());
    // Unlike a choice in the pop-up, the automatic switch reads the page without reporting a mode.
    EXPECT_EQ(std::vector<std::string>{"file_data 77 0 512 0"}, rec.calls);
}

TEST_F(WindowControllerTest, PropertyFields) {
    // 1572864 is 1.5 times 1048576, and a whole number of units drops its decimals. 1023 is still
    // counted in bytes, and zero and negative sizes both read "None". The cast before the shift is
    // needed because 1 << 40 does not fit an int.
    struct Case {
        int64_t size;
        const char *text;
    } sizes[] = {{1572864, "1.5 MB"}, {1048576, "1 MB"},     {1023, "1023 bytes"},
                 {0, "None"},         {int64_t(1) << 40, "1 TB"}, {-2, "None"}};
    for (const Case &c : sizes)
        EXPECT_EQ(c.text, SKFPWindowController::stringWithFormattedSize(c.size)) << c.size;

    skfp::Selection s = selection();
    s.modified_date = 0;
    wc.newFileSelection(&s, 4);
    EXPECT_EQ("Unknown", wc.ui().date->text());
    // With the state left at its default there is no tip, yet the icon is still drawn.
    EXPECT_EQ("", wc.iconToolTip());
    EXPECT_FALSE(wc.ui().iconView->pixmap().isNull());
    s.state = 1;
    wc.newFileSelection(&s, 4);
    EXPECT_EQ("File appears to be recoverable.", wc.iconToolTip());
    s.state = 2;
    s.modified_date = 1700000000;
    wc.newFileSelection(&s, 4);
    EXPECT_EQ("File may be unrecoverable.", wc.iconToolTip());
    EXPECT_NE("Unknown", wc.ui().date->text());
}

TEST_F(WindowControllerTest, KeysOfTheWindow) {
    QWidget *w = wc.window();
    QTest::keyClick(w, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(std::vector<std::string>{"quit"}, rec.calls);
    // Quitting is left to the delegate: the window itself stays up.
    EXPECT_TRUE(w->isVisible());
    rec.calls.clear();
    // A key with no meaning here must neither reach the delegate nor close the window.
    QTest::keyClick(w, Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_TRUE(w->isVisible());
    // Hiding on Space is the delegate's work, and the recorder only notes it, so the window is
    // still up for the next key.
    QTest::keyClick(w, Qt::Key_Space);
    EXPECT_EQ(std::vector<std::string>{"hide"}, rec.calls);
    // Nothing behind this delegate hides the window, so Ctrl+W must close it by itself.
    QTest::keyClick(w, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(WindowControllerTest, SpaceHidesAndClearsThePreview) {
    // The link's controller, not connected, does the hiding.
    SKFPAppController app(&wc, "token", sklink::Registry(tmp.path().toStdString()));
    wc.setDelegate(&app);
    const QString png = writeImage("shown.png", "PNG");
    wc.startPreviewForPath(png);
    ASSERT_NE(nullptr, wc.preview()->visibleView());
    // Sent to a label inside the window: Space has to work from a child widget too.
    QTest::keyClick(wc.ui().staticMsg, Qt::Key_Space);
    EXPECT_FALSE(wc.isWindowVisible());
    EXPECT_EQ(nullptr, wc.preview()->visibleView());
    EXPECT_TRUE(wc.preview()->previewPath().isEmpty());
    // The local controller is destroyed before the fixture's window, which must not be left
    // pointing at it.
    wc.setDelegate(&rec);
}

TEST_F(WindowControllerTest, WindowSettings) {
    wc.setOpaque(true);
    EXPECT_DOUBLE_EQ(1.0, wc.window()->windowOpacity());
    wc.setOpaque(false);
    // The tolerance is there because QWidget keeps the opacity in coarse steps, not as the exact
    // 0.9.
    EXPECT_NEAR(0.9, wc.window()->windowOpacity(), 0.01);
    wc.setAlwaysOnTop(false);
    EXPECT_FALSE(wc.window()->windowFlags() & Qt::WindowStaysOnTopHint);
    // Changing the flags of a shown QWidget hides it, so the controller has to show it again.
    EXPECT_TRUE(wc.isWindowVisible());
    wc.setAlwaysOnTop(true);
    EXPECT_TRUE(wc.window()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(wc.canPreviewFileType("jpg"));
    EXPECT_FALSE(wc.canPreviewFileType("nosuchtype"));
    wc.switchToView(7);  // logged and ignored
    EXPECT_EQ(0, wc.currentMode());
}

}  // namespace

namespace {

// The window with its link controller, connected to a stand-in application
// served on a thread of its own: the keys and pages reach the application.
TEST(PreviewerControllerLink, KeysAndPagesReachTheApplication) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string dir = (tmp.path() + "/link").toStdString();
    QDir().mkpath(tmp.path() + "/link");
    chmod((dir).c_str(), 0700);
    sktest::FakePreviewApp app(dir);
    // The data and the failing key are set before the server thread starts, since that thread
    // answers from them afterwards.
    app.data = QByteArray(700, 'a');
    app.failing_keyref = 13;
    ASSERT_TRUE(app.registerName(0, false));
    // Served until the application is asked to quit.
    std::thread server([&] { app.serve([&] { return app.has("quit"); }, 15000); });

    SKFPWindowController wc;
    SKFPAppController controller(&wc, app.token, sklink::Registry(dir));
    wc.setDelegate(&controller);
    ASSERT_TRUE(controller.applicationDidFinishLaunching());
    wc.updateLayout(true);
    wc.orderFront();
    skfp::Selection s = selection("notes.txt", 700, 0);
    wc.newFileSelection(&s, 4);
    wc.popUpAction(1);
    EXPECT_EQ(SKFPWindowController::kData, wc.currentPage());
    EXPECT_FALSE(wc.dataHexView()->toPlainText().isEmpty());
    // A page the application cannot read is empty, and said in the log.
    QStringList log;
    // The sink holds a reference to the local list, so it is taken off again right after the
    // selection.
    VXSetLogSink([&log](const char *line) { log << QString::fromUtf8(line); });
    s.keyref = 13;
    // Mode 1 is still in force, so the new selection reads its page at once, with no second mode
    // report in the list below.
    wc.newFileSelection(&s, 4);
    VXSetLogSink({});
    EXPECT_TRUE(wc.dataHexView()->toPlainText().isEmpty());
    EXPECT_EQ(1, log.filter("file_data").size()) << log.join('\n').toStdString();
    QTest::keyClick(wc.window(), Qt::Key_Q, Qt::ControlModifier);
    // The window hides even though the application may already have stopped serving after the
    // quit, and the expected calls hold nothing for this key.
    QTest::keyClick(wc.window(), Qt::Key_Space);
    EXPECT_FALSE(wc.isWindowVisible());

    // The calls are read only after the join, when the server thread can no longer add to them.
    server.join();
    const std::vector<std::string> want = {"set_previewer_proxy:", "file_data 77 0 512 0",
                                           "previewModeChanged: 1", "file_data 13 0 512 0",
                                           "quit"};
    EXPECT_EQ(want, app.calls);
}

}  // namespace
