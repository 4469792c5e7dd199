// The previewer's window on a real X server: a JPEG preview, the expert
// data page and the empty selection as the screen shows them, the level and
// opacity as the server holds them; then SKFilePreview itself, started and
// driven by the application's previewer link.
#include "gui/core/helpers/previewer.h"
#include "gui/core/helpers/sk_fp_cache.h"
#include "gui/core/store/sk_user_defaults.h"
#include "platform/link/connection.h"
#include "previewer/app/skfp_window.h"
#include "previewer/app/skfp_window_controller.h"
#include "previewer/views/skfp_hex_view.h"
#include "tests/support/window_shots.h"
#include "ui_PreviewerWindow.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <fstream>

namespace {

// Serves hex pages from bytes the test sets, whatever the key and fork, and ignores every other
// request. A preview shown with this delegate therefore has to come from a path in the selection.
struct Pages : SKFPWindowDelegate {
    QByteArray data;
    void beginRecovery(int64_t) override {}
    void beginPreview(int64_t) override {}
    QByteArray file_data(int64_t, int64_t offset, int32_t length, int32_t) override {
        return data.mid(offset, length);
    }
    void updateMode(int) override {}
    void quit() override {}
    void hidePreviewWindow() override {}
};

// A picture of red above and blue below.
QString writeJpeg(const QString &path) {
    QImage img(240, 160, QImage::Format_RGB32);
    img.fill(Qt::blue);
    // The painter is a temporary that ends with this statement, so painting is finished before the
    // save below. The upper half makes 240 x 80 = 19200 red pixels.
    QPainter(&img).fillRect(0, 0, 240, 80, Qt::red);
    EXPECT_TRUE(img.save(path, "JPEG", 95));
    return path;
}

// Visits every pixel; the predicate's bool adds 0 or 1. A null image has no pixels and gives 0.
int count(const QImage &img, const std::function<bool(QRgb)> &pred) {
    int n = 0;
    for (int y = 0; y < img.height(); y++)
        for (int x = 0; x < img.width(); x++) n += pred(img.pixel(x, y));
    return n;
}

// The limits leave room for JPEG loss and smoothing: a pixel of (250, 10, 5) counts, one of (5,
// 10, 250) does not.
bool reddish(QRgb c) {
    return qRed(c) > 180 && qGreen(c) < 90 && qBlue(c) < 90;
}

// A property of the window as the X server holds it.
QString xprop(WId id, const char *property) {
    // Asks the xprop tool, so the answer comes from the server and not from Qt's own copy of the
    // state. If the tool cannot be started the result is empty.
    QProcess p;
    p.start("xprop", {"-id", QString::number(id), property});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

class PreviewerWindowXvfb : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        wc.setDelegate(&pages);
        wc.updateLayout(false);
        wc.orderFront();
        // The grabs and properties need a window that is really mapped, which takes some turns of
        // the event loop.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(wc.window()));
    }
    QImage shot(const char *name) {
        // Runs the event loop for a while so that pending painting reaches the screen before the
        // grab.
        QTest::qWait(300);
        return sktest::grab_window(wc.window(), name);
    }
    QTemporaryDir tmp;
    Pages pages;
    SKFPWindowController wc;
};

TEST_F(PreviewerWindowXvfb, JpegPreview) {
    skfp::Selection s;
    s.keyref = 3;
    s.name = "photo.jpg";
    s.size = 4000;
    s.cache_path = writeJpeg(tmp.path() + "/photo.jpg").toStdString();
    wc.newFileSelection(&s, 1);
    ASSERT_EQ(SKFPWindowController::kPreview, wc.currentPage());
    const QImage img = shot("previewer_jpeg_preview");
    ASSERT_FALSE(img.isNull());
    // Well below the 19200 red pixels of the picture at full size, so it may be scaled down to
    // about a third each way and still pass.
    EXPECT_GT(count(img, reddish), 2000);
}

TEST_F(PreviewerWindowXvfb, ExpertDataPage) {
    wc.updateLayout(true);
    // 27 characters 40 times make 1080 bytes, more than one page of the hex view.
    pages.data = QByteArray("Skarvel previewer hex page ") .repeated(40);
    skfp::Selection s;
    s.keyref = 3;
    s.name = "notes.bin";
    s.size = pages.data.size();
    wc.newFileSelection(&s, 4);
    wc.popUpAction(1);
    ASSERT_EQ(SKFPWindowController::kData, wc.currentPage());
    EXPECT_FALSE(wc.dataHexView()->toPlainText().isEmpty());
    EXPECT_TRUE(wc.ui().popUp->isVisible());
    EXPECT_TRUE(wc.ui().lrHexView->isVisible());
    const QImage img = shot("previewer_expert_data_page");
    ASSERT_FALSE(img.isNull());
    // Text on the page: many light pixels on the dark panel.
    EXPECT_GT(count(img, [](QRgb c) { return sktest::lightness(c) > 160; }), 300);
}

TEST_F(PreviewerWindowXvfb, NoFileSelected) {
    wc.newFileSelection(nullptr, 0);
    EXPECT_EQ("No file selected", wc.ui().staticMsg->text());
    EXPECT_TRUE(wc.ui().staticMsg->isVisible());
    const QImage img = shot("previewer_no_file_selected");
    ASSERT_FALSE(img.isNull());
    // The message is drawn light on the dark panel.
    QLabel *msg = wc.ui().staticMsg;
    // Cuts the grab down to the label, so light pixels elsewhere in the window cannot stand in for
    // the text.
    const QRect where(msg->mapTo(wc.window(), QPoint(0, 0)), msg->size());
    EXPECT_GT(count(img.copy(where), [](QRgb c) { return sktest::lightness(c) > 160; }), 30);
}

TEST_F(PreviewerWindowXvfb, LevelAndOpacityOnTheServer) {
    // The property is a 32-bit number: 4294967295 x 0.9 = 3865470565.5, rounded to 3865470566.
    wc.setOpaque(false);
    wc.setAlwaysOnTop(true);
    // Changing the level can unmap the window or replace it, so the test waits for it again and
    // asks for winId() afresh in each query.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wc.window()));
    QTest::qWait(200);
    // 0.9 of the full value.
    EXPECT_TRUE(xprop(wc.window()->winId(), "_NET_WM_WINDOW_OPACITY").contains("3865470566"))
        << xprop(wc.window()->winId(), "_NET_WM_WINDOW_OPACITY").toStdString();
    // This property is kept by the window manager, so one must be running on the test's display.
    EXPECT_TRUE(xprop(wc.window()->winId(), "_NET_WM_STATE").contains("_NET_WM_STATE_ABOVE"));

    wc.setOpaque(true);
    wc.setAlwaysOnTop(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wc.window()));
    QTest::qWait(200);
    EXPECT_FALSE(xprop(wc.window()->winId(), "_NET_WM_STATE").contains("_NET_WM_STATE_ABOVE"));
    EXPECT_TRUE(wc.isWindowVisible());
    EXPECT_DOUBLE_EQ(1.0, wc.window()->windowOpacity());
}

// ---- SKFilePreview started by the application's side of the link

struct Node : PreviewNode {
    // The key ties this node to the file put into the cache under 21 in the test below.
    int64_t keyref() const override { return 21; }
    bool isFolder() const override { return false; }
    bool markedBad() const override { return false; }
    bool markedGood() const override { return true; }
    int64_t dataSize() const override { return 4000; }
    int32_t resourceSize() const override { return 0; }
    int64_t modifiedDate() const override { return 1700000000; }
    QString name() const override { return "photo.jpg"; }
    QString fileType() const override { return "JPEG"; }
    uint32_t typeCode() const override { return 0x4a504547; }
    uint32_t creatorCode() const override { return 0; }
};

struct Ready : PreviewerDelegate {
    bool isItemReady(const PreviewNode &) override { return true; }
};

// A child that has exited but was not yet waited for keeps its /proc entry, so state Z counts as
// gone, like a missing entry. The name stands in parentheses and may itself contain one, so the
// search is from the right: in "4321 (SKFilePreview) S 1" the state is two characters after the
// last one.
bool gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(PreviewerProgramXvfb, StartedAndDrivenByTheApplication) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString link = tmp.path() + "/link";
    QDir().mkpath(link);
    chmod(QFile::encodeName(link).constData(), 0700);
    SKUserDefaults::Setup setup;
    setup.systemFile = tmp.path() + "/Skarvel.conf";
    SKUserDefaults store(setup);
    SKFPCache cache;
    Ready ready;
    Previewer::Setup s;
    s.program = SKARVEL_BINARY_DIR "/stage/lib/skarvel/Helpers/SKFilePreview";
    // The program gets the same directory as the registry below, which is how the two processes
    // find each other.
    s.arguments = {"-linkdir", link};
    s.registry = sklink::Registry(link.toStdString());
    // The previewer is given pointers to the settings, cache and delegate, so these are declared
    // first and outlive it.
    s.settings = &store;
    s.cache = &cache;
    s.delegate = &ready;
    auto previewer = std::make_unique<Previewer>(s);
    ASSERT_EQ(0, previewer->launch_and_connect());
    // Kept in a local because it is still needed after the previewer has been destroyed.
    const pid_t pid = pid_t(previewer->previewerPid());
    ASSERT_GT(pid, 0);

    // The copy is in the cache before the selection is made, so code 1 finds it there without any
    // recovery.
    cache.addFile(21, SKFPFile(writeJpeg(tmp.path() + "/21.jpg")));
    ASSERT_TRUE(previewer->remote()->call("showPreviewWindow:", {sklink::Value(true)}).ok());
    previewer->change_node_selection(std::make_shared<Node>(), 1);
    QImage screen;
    // The cached copy is sent after its delay and shown by the program.
    const bool shown = QTest::qWaitFor(
        [&] {
            // The window belongs to another process, so the whole screen is grabbed. Waiting with
            // qWaitFor also keeps this process's timers and link running between the tries.
            screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            return count(screen, reddish) > 2000;
        },
        15000);
    const QString dir = QStringLiteral(SKARVEL_BINARY_DIR "/tests/screenshots");
    QDir().mkpath(dir);
    // Saved before the check, so a failed run leaves its picture too.
    screen.save(dir + "/previewer_program_jpeg_preview.png");
    EXPECT_TRUE(shown);
    const sklink::Result visible = previewer->remote()->call("isPreviewerVisible");
    EXPECT_TRUE(visible.ok() && visible.value.as_bool());

    // The program goes with the application's link.
    previewer.reset();
    EXPECT_TRUE(QTest::qWaitFor([pid] { return gone(pid); }, 10000));
    // A program that outstays the ten seconds is killed, so it does not run on after the test.
    if (!gone(pid)) kill(pid, SIGKILL);
}

}  // namespace
