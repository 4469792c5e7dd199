// The help link against a stand-in viewer that records what it is sent, and
// against the real SKHelpViewer run from an install tree of the test's own.
#include "gui/core/helpers/sk_help_viewer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <chrono>
#include <functional>

namespace {

using Clock = std::chrono::steady_clock;

// Checks pred first, then runs this thread's Qt events between checks, so that timers, process
// signals and queued work can make it true. A plain sleep would hold them up.
bool wait_until(const std::function<bool()> &pred, int ms = 10000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (Clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A file that is not there yet reads as an empty list, so a test can poll it before the viewer has
// written anything.
QStringList read_lines(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

void write_file(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

const QString kStub = SKARVEL_BINARY_DIR "/tests/sktest_stub_help_viewer";
const QString kStagedViewer = SKARVEL_BINARY_DIR "/stage/lib/skarvel/Helpers/SKHelpViewer";

class HelpLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        QDir().mkpath(linkDir());
        // mkpath leaves the mode to the umask; this makes it exactly owner-only.
        chmod(QFile::encodeName(linkDir()).constData(), 0700);
    }
    QString linkDir() const { return tmp.path() + "/link"; }
    QString recordPath() const { return tmp.path() + "/record"; }
    QStringList records() const { return read_lines(recordPath()); }
    QStringList urls() const { return records().filter(QRegularExpression("^url ")); }
    // The pids in the order the viewers started: "launch 1234" gives 1234, the text after the
    // first 7 characters.
    QList<pid_t> launches() const {
        QList<pid_t> pids;
        for (const QString &l : records())
            if (l.startsWith("launch ")) pids << pid_t(l.mid(7).toInt());
        return pids;
    }
    // The same folder goes to the viewer as -linkdir and to the link as its registry; that is how
    // the two meet, apart from any viewer outside the test. withinMs bounds how long the link
    // waits for the viewer to register.
    SKHelpViewer::Setup stub(QStringList extra = {}, int withinMs = 30000) const {
        SKHelpViewer::Setup s;
        s.program = kStub;
        s.arguments = QStringList{"--record", recordPath(), "-linkdir", linkDir()} + extra;
        s.registry = sklink::Registry(linkDir().toStdString());
        s.retry.within = std::chrono::milliseconds(withinMs);
        return s;
    }
    static QUrl page(const char *name) { return QUrl(QString("file:///help/") + name); }

    QTemporaryDir tmp;
};

TEST_F(HelpLinkTest, AViewerThatRegistersLateStillShowsTheFirstPageOnly) {
    // The delay keeps the viewer unregistered while both requests below are made. loadURL answers
    // false for both, yet the first page is kept and shown once the viewer registers.
    SKHelpViewer link(stub({"--delay", "1000"}));
    EXPECT_FALSE(link.loadURL(page("first.html")));
    EXPECT_TRUE(link.waitingForLaunch());
    // A second request while it starts answers NO and is dropped.
    EXPECT_FALSE(link.loadURL(page("second.html")));
    ASSERT_TRUE(wait_until([&] { return !urls().isEmpty(); })) << records().join('|').toStdString();
    EXPECT_TRUE(link.helpViewerRunning());
    EXPECT_FALSE(link.waitingForLaunch());
    // Later pages go to the running viewer, in the order asked.
    for (const char *p : {"a.html", "b.html", "c.html"}) EXPECT_TRUE(link.loadURL(page(p)));
    // Four lines are first, a, b and c; second.html would make a fifth.
    ASSERT_TRUE(wait_until([&] { return urls().size() == 4; }));
    EXPECT_EQ(urls(), (QStringList{"url file:///help/first.html", "url file:///help/a.html",
                                   "url file:///help/b.html", "url file:///help/c.html"}));
    EXPECT_EQ(launches().size(), 1);
}

TEST_F(HelpLinkTest, AfterTheViewerQuitsTheNextRequestStartsItAgain) {
    SKHelpViewer link(stub());
    EXPECT_FALSE(link.loadURL(page("first.html")));
    // The url line is written by the viewer and the running state is kept in this process, so
    // either can show up before the other; wait for both.
    ASSERT_TRUE(wait_until([&] { return urls().size() == 1 && link.helpViewerRunning(); }));
    const pid_t first = launches().value(0);
    // value(0) gives 0 for an empty list, and kill() with pid 0 signals the test's whole process
    // group, so this must stop the test first.
    ASSERT_GT(first, 0);
    kill(first, SIGTERM);
    // The link has to notice the exit before the next request, which is then expected to start a
    // viewer and not to use the old connection.
    ASSERT_TRUE(wait_until([&] { return !link.helpViewerRunning(); }));

    EXPECT_FALSE(link.loadURL(page("second.html")));
    ASSERT_TRUE(wait_until([&] { return urls().size() == 2; }));
    EXPECT_EQ(urls().last(), "url file:///help/second.html");
    ASSERT_EQ(launches().size(), 2);
    EXPECT_NE(launches()[1], first);
}

TEST_F(HelpLinkTest, AViewerThatNeverRegistersIsGivenUpAndStartedAgain) {
    SKHelpViewer link(stub({"--never-register"}, 1500));
    const auto start = Clock::now();
    EXPECT_FALSE(link.loadURL(page("first.html")));
    ASSERT_TRUE(wait_until([&] { return !link.waitingForLaunch(); }));
    // The limit is 1500 ms; 100 ms of slack allows for timing. Giving up much sooner would mean
    // that the limit was not what ended the wait.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1400));
    EXPECT_FALSE(link.helpViewerRunning());
    ASSERT_EQ(launches().size(), 1);
    const pid_t first = launches()[0];

    // The next request starts a new one; the silent one is ended.
    EXPECT_FALSE(link.loadURL(page("second.html")));
    EXPECT_TRUE(link.waitingForLaunch());
    ASSERT_TRUE(wait_until([&] { return launches().size() == 2; }));
    // Signal 0 is not delivered, it only asks whether the pid exists. A process that ended but was
    // not reaped still exists, so this also needs the link to have collected it.
    EXPECT_NE(kill(first, 0), 0);
    EXPECT_TRUE(urls().isEmpty());
}

TEST_F(HelpLinkTest, AViewerThatCannotStartAnswersNo) {
    SKHelpViewer::Setup s = stub();
    // Only the program path is wrong, so the start itself fails and there is no wait for a
    // registration.
    s.program = tmp.path() + "/missing/SKHelpViewer";
    SKHelpViewer link(s);
    EXPECT_FALSE(link.loadURL(page("first.html")));
    EXPECT_FALSE(link.waitingForLaunch());
    EXPECT_FALSE(link.helpViewerRunning());
    // Nothing is left waiting: the next request tries again at once.
    EXPECT_FALSE(link.loadURL(page("first.html")));
    EXPECT_FALSE(link.waitingForLaunch());
}

TEST_F(HelpLinkTest, QuitEndsTheViewerItStartedAndNoOther) {
    // Another viewer of the same name runs for this user (not ours).
    QProcess other;
    // This viewer writes to a record of its own and never registers, so launches() and the link's
    // running state tell only of the viewer started by the link.
    other.start(kStub, {"--record", tmp.path() + "/other", "--never-register"});
    ASSERT_TRUE(other.waitForStarted());
    other.write("abc\n");
    // The first line in its record shows that the other viewer is up before the link starts one.
    ASSERT_TRUE(wait_until([&] { return !read_lines(tmp.path() + "/other").isEmpty(); }));

    SKHelpViewer link(stub());
    link.loadURL(page("first.html"));
    ASSERT_TRUE(wait_until([&] { return link.helpViewerRunning(); }));
    const pid_t ours = launches().value(0);
    link.quit();
    EXPECT_FALSE(link.helpViewerRunning());
    // Had no launch been recorded, ours would be 0 and kill(0, 0) would succeed, so the check
    // fails then instead of passing by accident.
    EXPECT_NE(kill(ours, 0), 0);
    EXPECT_EQ(other.state(), QProcess::Running);
    other.kill();
    other.waitForFinished();
}

// The real viewer, from <tmp>/lib/skarvel/Helpers with its book in
// <tmp>/share/skarvel; what it logs goes to a file.
TEST_F(HelpLinkTest, TheRealViewerIsStartedWithItsTokenAndShownEachPage) {
    const QString helpers = tmp.path() + "/lib/skarvel/Helpers";
    QDir().mkpath(helpers);
    ASSERT_TRUE(QFile::copy(kStagedViewer, helpers + "/SKHelpViewer"));
    write_file(tmp.path() + "/share/skarvel/help/first.html",
               "<html><head><title>First</title></head><body>Help.</body></html>");
    write_file(tmp.path() + "/outside.html", "<html><body>Not help.</body></html>");
    const QString err = tmp.path() + "/viewer.err";
    // exec lets the viewer take over the shell's process, so the pid the link started, and later
    // ends, is the viewer's own, with the same standard input. Only the error output is
    // redirected, and it is appended.
    write_file(
        helpers + "/run.sh",
        "#!/bin/sh\nexec \"$(dirname \"$0\")/SKHelpViewer\" \"$@\" 2>>\"" + err.toUtf8() + "\"\n");
    QFile::setPermissions(helpers + "/run.sh",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    SKHelpViewer::Setup s;
    s.program = helpers + "/run.sh";
    s.arguments = {"-linkdir", linkDir()};
    s.registry = sklink::Registry(linkDir().toStdString());
    SKHelpViewer link(s);
    auto refusals = [&] { return read_lines(err).filter("refused to show").size(); };

    // The viewer refuses a page outside its book and says so: that is how
    // the test sees what arrived.
    const QUrl outside = QUrl::fromLocalFile(tmp.path() + "/outside.html");
    // No viewer runs yet, so the answer is false; the page is delivered after the launch, and its
    // refusal is the first one counted.
    EXPECT_FALSE(link.loadURL(outside));
    ASSERT_TRUE(wait_until([&] { return refusals() == 1; }, 20000))
        << read_lines(err).join('\n').toStdString();
    ASSERT_TRUE(link.helpViewerRunning());
    EXPECT_TRUE(link.loadURL(QUrl::fromLocalFile(tmp.path() + "/share/skarvel/help/first.html")));
    EXPECT_TRUE(link.loadURL(outside));
    ASSERT_TRUE(wait_until([&] { return refusals() == 2; }));
    // The page from the book went between the two outside ones. Were it refused as well, the count
    // would go on to 3.
    EXPECT_EQ(read_lines(err).filter("refused to show").size(), 2)
        << read_lines(err).join('\n').toStdString();

    link.quit();
    EXPECT_FALSE(link.helpViewerRunning());
}

}  // namespace
