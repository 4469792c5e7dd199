// The preview view with samples made by real tools at test time, and crafted
// files that must end in a failed preview or an in-view error.
#include "previewer/views/skfp_hex_view.h"
#include "previewer/views/skfp_movie_view.h"
#include "previewer/views/skfp_preview_view.h"

#include "engine/foundation/misc/finder_info.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaPlayer>
#include <QPainter>
#include <QPdfView>
#include <QPdfWriter>
#include <QPointer>
#include <QScrollArea>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

// Under ASan: what Qt's PDF reader and its page renderer, and the sound
// server's client under Qt's player, keep for the life of the process.
extern "C" const char *__lsan_default_suppressions() {
    // The leak checker looks this function up by its C name. Each line names a library or
    // function, and a leak is left out of the report when its stack has a matching frame.
    return "leak:libQt6Pdf.so\nleak:libQt6PdfWidgets.so\nleak:libQt6Multimedia.so\n"
           "leak:QScroller::grabGesture\nleak:libpulse.so\nleak:libgstreamer-1.0.so\n"
           "leak:libglib-2.0.so\nleak:libfontconfig.so\n";
}

namespace {

// GStreamer's registry and the players' state go to folders of the run's own.
class FreshHome : public ::testing::Environment {
  public:
    // Runs once, before the first test, so the variables are set before a player is created. The
    // last argument replaces values already in the environment. The folder goes when this object
    // is deleted.
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        const QByteArray h = home_.path().toUtf8();
        setenv("HOME", h.constData(), 1);
        setenv("XDG_CACHE_HOME", (h + "/.cache").constData(), 1);
        setenv("XDG_DATA_HOME", (h + "/.local/share").constData(), 1);
    }

  private:
    QTemporaryDir home_;
};
// The variable exists to make the registration run before main. GoogleTest takes ownership of the
// object and deletes it.
const auto *const kFreshHome = ::testing::AddGlobalTestEnvironment(new FreshHome);

struct Recorder : SKFPPreviewDelegate {
    // The widgets are not owned, and an entry may dangle once the next preview replaces its view.
    // The fixture clears the list before each preview.
    std::vector<QWidget *> succeeded;
    int failed = 0;
    void previewSucceeded(QWidget *v) override { succeeded.push_back(v); }
    void previewFailed(QWidget *) override { ++failed; }
};

class PreviewView : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        view_.resize(400, 300);
        view_.setDelegate(&rec_);
    }
    QString path(const QString &name) const { return dir_.filePath(name); }
    void write(const QString &name, const QByteArray &bytes) {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray read(const QString &name) {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A failed assertion leaves this helper but not the test that called it, which goes on and
    // reports what followed from the missing sample.
    void run(const QString &cmd) {
        ASSERT_EQ(std::system(cmd.toUtf8().constData()), 0) << cmd.toStdString();
    }
    // Previews path and says whether it made a view.
    bool preview(const QString &name) {
        // Earlier results are dropped so that the count below belongs to this path alone.
        rec_.succeeded.clear();
        rec_.failed = 0;
        view_.setPreviewPath(path(name));
        view_.startPreview();
        // Exactly one of the two calls must have come by the time startPreview returns. A movie
        // therefore reports success before its player has loaded anything, and the tests wait for
        // that separately.
        EXPECT_EQ(int(rec_.succeeded.size()) + rec_.failed, 1) << name.toStdString();
        // The widget reported must be the one on show. After a failure nothing may remain of the
        // previous preview.
        if (!rec_.succeeded.empty()) EXPECT_EQ(view_.visibleView(), rec_.succeeded[0]);
        else EXPECT_EQ(view_.visibleView(), nullptr);
        return !rec_.succeeded.empty();
    }
    // Text views sit inside a scroll area. If another kind of view is shown, or none, the result
    // is empty, so a contains() check fails instead of following a null pointer.
    QString shownText() {
        auto *scroll = qobject_cast<QScrollArea *>(view_.visibleView());
        auto *edit = scroll ? qobject_cast<QTextEdit *>(scroll->widget()) : nullptr;
        return edit ? edit->toPlainText() : QString();
    }

    QTemporaryDir dir_;
    // Declared before view_, and so destroyed after it: the view does not outlive its delegate or
    // the folder it reads from.
    Recorder rec_;
    SKFPPreView view_;
};

// The CRC-32 that PNG chunks use, taken bit by bit from the low end. 0u - (c & 1) is all ones when
// the low bit is set and zero otherwise, so the polynomial is mixed in without a branch. The bytes
// "123456789" give 0xCBF43926.
uint32_t crc32(const QByteArray &b) {
    uint32_t c = 0xFFFFFFFFu;
    for (char ch : b) {
        c ^= uint8_t(ch);
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// Writes the top byte first, as PNG stores numbers: 100000 becomes 00 01 86 A0. The four bytes
// must already exist in the array.
void put_be32(QByteArray &b, int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (24 - 8 * i));
}

// Runs the event loop while waiting, since the player and the sockets report through it. The
// condition is tested once more at the end, so a change in the last round still counts. A
// condition that is never true makes this a pause of ms milliseconds.
bool wait_for(const std::function<bool()> &done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

TEST_F(PreviewView, KindTableWithTheToolkitsTypes) {
    const struct {
        const char *type;
        int kind;
    } cases[] = {{"pdf", 4}, {"jpg", 2}, {"'JPEG'", 2}, {"png", 2}, {"tiff", 2}, {"webp", 2},
                 {"'PNGf'", 2}, {"mp4", 3}, {"wav", 3}, {"doc", 5}, {"docx", 5}, {"rtf", 1},
                 {"scpt", 1}, {"SCPT", 1}, {"xyz", 0}, {"svg", 0}};
    // Asks the view itself, so its own image and movie types are used and not a small table made
    // for the test.
    for (const auto &c : cases) EXPECT_EQ(SKFPPreView::determineFileType(c.type), c.kind) << c.type;
}

TEST_F(PreviewView, SamplesFromRealToolsGiveViews) {
    const QString d = dir_.path();
    run("convert -size 64x48 gradient:red-blue " + d + "/a.png");
    run("convert -size 64x48 gradient:green-yellow " + d + "/a.jpg");
    run("convert -size 64x48 gradient:red-blue " + d + "/a.tiff");
    run("convert -size 64x48 gradient:red-blue " + d + "/a.webp");
    // The copy has no extension. The type set on it below, 0x4A504547, is the letters JPEG.
    run("cp " + d + "/a.jpg " + d + "/noext");
    {
        // The painter is declared after the writer and so ends first. The file is complete when
        // this block closes, which is why the block is there.
        QPdfWriter pdf(path("a.pdf"));
        QPainter p(&pdf);
        p.drawText(100, 100, "Papa quebec");
    }
    write("bin.xml", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Lima</key>"
                     "<string>Mike november</string></dict></plist>");
    run("plistutil -i " + d + "/bin.xml -o " + d + "/b.plist -f bin");
    write("a.txt", "Oscar papa\n");
    write("a.html", "<p>Romeo <b>sierra</b></p>");
    // No extension: the companion's type tells the kind.
    ASSERT_EQ(path_set_finder_info(path("noext").toUtf8().constData(), 0x4A504547u, 0x3842494Du), 0);
    for (const char *name : {"a.png", "a.jpg", "a.tiff", "a.webp", "noext", "a.pdf", "b.plist", "a.txt", "a.html"})
        EXPECT_TRUE(preview(name)) << name;
    // Shown again because each preview replaces the view before it, and the loop above ended on
    // another file.
    ASSERT_TRUE(preview("b.plist"));
    EXPECT_TRUE(shownText().contains("<string>Mike november</string>")) << shownText().toStdString();
    ASSERT_TRUE(preview("a.html"));
    // The words are matched across the bold tag, so the markup must have been interpreted and not
    // shown as text.
    EXPECT_TRUE(shownText().contains("Romeo sierra"));
    ASSERT_TRUE(preview("a.pdf"));
    EXPECT_NE(qobject_cast<QPdfView *>(view_.visibleView()), nullptr);
    ASSERT_TRUE(preview("a.png"));
    EXPECT_FALSE(qobject_cast<SKFPImageView *>(view_.visibleView())->pixmap().isNull());
}

TEST_F(PreviewView, ImageSizesAreCheckedBeforeDecoding) {
    const QString d = dir_.path();
    // Qt's own writer: the converter's policy stops at 16,000 pixels a side.
    const struct {
        // A side may be 16384 but not 16385. The 8192 by 8193 picture is refused though both sides
        // are far below that, so the area counts too: it has 67,117,056 pixels, one row more than
        // 8192 by 8192.
        int w, h;
        bool view;
    } cases[] = {{16384, 1, true}, {16385, 1, false}, {1, 16385, false}, {8192, 8193, false},
                 {3000, 1000, true}};
    for (const auto &c : cases) {
        const QString name = QString("i%1x%2.png").arg(c.w).arg(c.h);
        QImage img(c.w, c.h, QImage::Format_RGB32);
        img.fill(Qt::red);
        ASSERT_TRUE(img.save(path(name)));
        EXPECT_EQ(preview(name), c.view) << c.w << "x" << c.h;
    }
    // Large pictures are decoded at the view's size.
    ASSERT_TRUE(preview("i3000x1000.png"));
    // SetUp makes the view 400 by 300, so a 3000 by 1000 picture fits as about 400 by 133. One
    // pixel is allowed for rounding.
    const QPixmap shown = qobject_cast<SKFPImageView *>(view_.visibleView())->pixmap();
    EXPECT_LE(shown.width(), view_.width());
    EXPECT_GE(shown.width(), view_.width() - 1);
    EXPECT_NEAR(shown.height(), shown.width() / 3, 1);
}

TEST_F(PreviewView, MoviesAndSoundsLoad) {
    const QString d = dir_.path();
    run("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -pix_fmt yuv420p " + d + "/a.mp4");
    run("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 " + d + "/a.wav");
    for (const char *name : {"a.mp4", "a.wav"}) {
        ASSERT_TRUE(preview(name)) << name;
        auto *movie = qobject_cast<SKFPMovieView *>(view_.visibleView());
        ASSERT_NE(movie, nullptr);
        // Ends on an error as well as on success, so a file that cannot be played does not use up
        // the 20 seconds. The next line then prints the player's reason.
        EXPECT_TRUE(wait_for([&] { return movie->loaded() || !movie->errorText().isEmpty(); }, 20000));
        EXPECT_TRUE(movie->loaded()) << name << ": " << movie->errorText().toStdString();
        // Nothing plays until asked.
        EXPECT_NE(movie->player()->playbackState(), QMediaPlayer::PlayingState);
        view_.stopAnyPreview();
    }
    // With autoplay, a loaded movie starts by itself.
    view_.setAutoplay(true);
    ASSERT_TRUE(preview("a.mp4"));
    auto *movie = qobject_cast<SKFPMovieView *>(view_.visibleView());
    ASSERT_NE(movie, nullptr);
    EXPECT_TRUE(wait_for([&] { return movie->player()->playbackState() == QMediaPlayer::PlayingState; }, 20000));
    view_.stopAnyPreview();
    // Stopping pauses the player and leaves the movie's widget alive, so the pointer taken above
    // may still be used here.
    EXPECT_EQ(movie->player()->playbackState(), QMediaPlayer::PausedState);
}

TEST_F(PreviewView, CraftedFilesFailOrShowAnError) {
    const QString d = dir_.path();
    run("convert -size 64x48 gradient:red-blue " + d + "/a.png");
    const QByteArray png = read("a.png");
    // The header is whole and gives a normal size, so the failure has to come from the pixel data
    // that runs out.
    write("cut.png", png.left(png.size() / 2));
    // IHDR's width and height, with its checksum made good again.
    QByteArray huge = png;
    // The signature takes 8 bytes, then come the chunk's length and its name at 12, so the width
    // is at 16 and the height at 20. The checksum at 29 covers 17 bytes from 12: the name and 13
    // bytes of data. If it were left stale, the file could be refused for that and the size would
    // go untested.
    put_be32(huge, 16, 100000);
    put_be32(huge, 20, 100000);
    put_be32(huge, 29, crc32(huge.mid(12, 17)));
    write("huge.png", huge);
    write("huge", huge);  // found by content under no extension: still refused
    {
        QPdfWriter pdf(path("a.pdf"));
        QPainter p(&pdf);
        p.drawText(100, 100, "Papa quebec");
    }
    QByteArray pdf = read("a.pdf");
    const int xref = pdf.lastIndexOf("xref");
    ASSERT_GT(xref, 0);
    QByteArray broken = pdf.left(xref) + "xref\n0 9\nzz garbage\ntrailer\n<< /Size 99 /Root 77 0 R >>\nstartxref\n5\n%%EOF\n";
    write("broken.pdf", broken);
    write("junk.pdf", "%PDF-1.4\nnot really\n");
    write("empty.txt", "");
    // An empty text counts as a failed preview, not as an empty view.
    const struct {
        const char *name;
        bool view;
    } cases[] = {{"cut.png", false}, {"huge.png", false}, {"junk.pdf", false}, {"empty.txt", false}};
    for (const auto &c : cases) EXPECT_EQ(preview(c.name), c.view) << c.name;
    // A repairable table may be mended by the reader: a page or a failure, never a crash.
    preview("broken.pdf");

    run("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 2 -pix_fmt yuv420p " + d + "/a.mp4");
    const QByteArray mp4 = read("a.mp4");
    write("cut.mp4", mp4.left(mp4.size() / 3));
    // The view is made even for a cut movie, because the player finds out about the damage later.
    ASSERT_TRUE(preview("cut.mp4"));
    auto *movie = qobject_cast<SKFPMovieView *>(view_.visibleView());
    ASSERT_NE(movie, nullptr);
    // The result is not checked, as loading and failing are both allowed. Doing neither within 20
    // seconds is not: the error text would still be empty below.
    wait_for([&] { return movie->loaded() || !movie->errorText().isEmpty(); }, 20000);
    // The player may load what is left; if it does not, it says why in the view.
    if (!movie->loaded()) {
        EXPECT_FALSE(movie->errorText().isEmpty());
    }
}

TEST_F(PreviewView, LongTextIsCutAndSaysSo) {
    // 20 MiB of plain ASCII with a line end at every hundredth byte, so one byte is one character
    // in the counts below.
    QByteArray big(20 << 20, 'x');
    for (int i = 99; i < big.size(); i += 100) big[i] = '\n';
    write("big.txt", big);
    ASSERT_TRUE(preview("big.txt"));
    const QString text = shownText();
    // The text kept is 8 MiB, or 8,388,608 characters; the 200 more leave room for the notice
    // after it.
    EXPECT_LT(text.size(), (8 << 20) + 200);
    EXPECT_GE(text.size(), 8 << 20);
    EXPECT_TRUE(text.endsWith(QString::fromStdString(skfp::cut_notice(skfp::kTextPreviewMax)).mid(1)));
}

TEST_F(PreviewView, HtmlLoadsNothingItNames) {
    // Listens on this machine at a port the system picks. Any fetch the page causes shows up as a
    // connection, which is counted and dropped.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        ++connections;
        delete server.nextPendingConnection();
    });
    write("secret.txt", "top secret words");
    const QString port = QString::number(server.serverPort());
    write("page.html", ("<p>Tango</p><img src=\"file://" + path("secret.txt") + "\">"
                        "<img src=\"http://127.0.0.1:" + port + "/pixel.png\">"
                        "<link rel=\"stylesheet\" href=\"http://127.0.0.1:" + port + "/s.css\">")
                           .toUtf8());
    ASSERT_TRUE(preview("page.html"));
    // A pause with the event loop running: the server lives in this thread and would not notice a
    // connection otherwise.
    wait_for([] { return false; }, 300);
    auto *edit = qobject_cast<SKFPTextView *>(qobject_cast<QScrollArea *>(view_.visibleView())->widget());
    ASSERT_NE(edit, nullptr);
    // Images may be asked for during layout and painting, not just while the page is parsed. So
    // the view is given a size and drawn, and the loop runs again before the count is checked.
    edit->resize(300, 200);
    QImage img(300, 200, QImage::Format_ARGB32);
    edit->render(&img);
    wait_for([] { return false; }, 300);
    EXPECT_EQ(connections, 0);
    EXPECT_FALSE(edit->toPlainText().contains("top secret"));
    EXPECT_TRUE(edit->toPlainText().contains("Tango"));
}

TEST_F(PreviewView, DocumentsAndThumbnailsShowTheirText) {
    // The word stands in a bold group, so it has to come through nested RTF markup.
    write("a.rtf", "{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}\\f0 Yankee {\\b zulu} alpha\\par}");
    ASSERT_TRUE(preview("a.rtf"));
    EXPECT_TRUE(shownText().contains("zulu")) << shownText().toStdString();
    // Not a workbook: the thumbnail path fails.
    write("junk.xlsx", "not a zip");
    EXPECT_FALSE(preview("junk.xlsx"));
}

TEST_F(PreviewView, PlainTextPlistShowsByTheDocumentPath) {
    // The name says property list, but the bytes are neither the binary nor the XML form. The
    // words must still be shown, while an empty file of the same type fails.
    write("notes.plist", "Victor whiskey, not a list\n");
    ASSERT_TRUE(preview("notes.plist"));
    EXPECT_TRUE(shownText().contains("Victor whiskey"));
    write("empty.plist", "");
    EXPECT_FALSE(preview("empty.plist"));
    // The table gives this type the same kind as plain text, yet these bytes must end in a failure
    // and not be shown as they are.
    write("x.scpt", "FasdUAS 1.101.10");
    EXPECT_FALSE(preview("x.scpt"));
}

TEST_F(PreviewView, AFailedPathIsNotReadAgainUntilCleared) {
    write("empty.txt", "");
    // Taken as a base because the count covers the whole process.
    const uint64_t reads = skfp::bounded_read_count();
    EXPECT_FALSE(preview("empty.txt"));
    EXPECT_EQ(skfp::bounded_read_count(), reads + 1);
    EXPECT_TRUE(view_.isFailedPath(path("empty.txt")));
    // The path is remembered as failed, so the file is not opened and the count stays at one more
    // than the base. The delegate is still told, as preview() checks. After the list is cleared
    // the file is read a second time.
    EXPECT_FALSE(preview("empty.txt"));
    EXPECT_EQ(skfp::bounded_read_count(), reads + 1);
    view_.clearFailedPaths();
    EXPECT_FALSE(preview("empty.txt"));
    EXPECT_EQ(skfp::bounded_read_count(), reads + 2);
}

TEST_F(PreviewView, OneViewAtATime) {
    auto *a = new QWidget;
    view_.setVisibleView(a);
    EXPECT_EQ(a->geometry(), view_.rect());
    // Setting the same widget again must keep it. Were the old view deleted first, the pointer
    // would dangle here.
    view_.setVisibleView(a);
    EXPECT_EQ(view_.visibleView(), a);
    // Becomes null when the widget is deleted. No event loop runs before the check, so the
    // deletion must happen inside setVisibleView and not be put off. The view thus owns what it is
    // given, which must come from new.
    QPointer<QWidget> guard(a);
    view_.setVisibleView(nullptr);
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(view_.visibleView(), nullptr);
}

TEST(HexView, PagesReplaceTheText) {
    SKFPScrollHexView scroll;
    SKFPHexView *hex = scroll.hexView();
    EXPECT_TRUE(hex->isReadOnly());
    // Set before the text, because the row addresses are built from it: 512 is 0x200, and the
    // second row of the 20 bytes starts at 0x210.
    hex->setOffset(512);
    EXPECT_EQ(hex->offset(), 512);
    scroll.updateText(QByteArray(20, 'A'));
    EXPECT_TRUE(hex->toPlainText().startsWith("00000200: 41"));
    EXPECT_TRUE(hex->toPlainText().contains("\n00000210: 41 41 41 41 "));
    // An empty page must clear the view and not leave the previous page standing.
    scroll.updateText(QByteArray());
    EXPECT_TRUE(hex->toPlainText().isEmpty());
    EXPECT_EQ(hex->palette().color(QPalette::Text), QColor(Qt::white));
}

}  // namespace
