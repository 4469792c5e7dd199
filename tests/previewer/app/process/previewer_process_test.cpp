// SKFilePreview as a process against a stand-in application: when it finds
// the name, whom it talks to, what it answers over the link and when it
// ends.
#include "engine/include/new_file_selection.h"
#include "engine/include/preview_result.h"
#include "tests/support/fake_preview_app.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <chrono>
#include <cstring>
#include <fstream>

namespace {

using Clock = std::chrono::steady_clock;
using sktest::pump_until;

// Both programs are taken from the build tree, so they must be built, and the previewer staged,
// before these tests run.
const QString kPreviewer = SKARVEL_BINARY_DIR "/stage/lib/skarvel/Helpers/SKFilePreview";
const QString kFakeApp = SKARVEL_BINARY_DIR "/tests/sktest_fake_preview_app";

// A test that starts the previewer stores it in process, which finished() and errors() use without
// a null check. TearDown accepts null, for tests that leave it unset.
class PreviewerProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        QDir().mkpath(tmp.path() + "/link");
        // mkpath leaves the mode to the umask, so access is cut down to the owner here.
        chmod(QFile::encodeName(tmp.path() + "/link").constData(), 0700);
        dir = (tmp.path() + "/link").toStdString();
        // For the previewer under the sanitizer: what its media libraries keep.
        qputenv("LSAN_OPTIONS", "suppressions=" SKARVEL_SOURCE_DIR "/tests/support/lsan_media.supp");
    }
    void TearDown() override {
        // A failed ASSERT leaves the test early with the previewer still running, so it is ended
        // here.
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
        delete process;
    }
    bool finished(int ms) {
        return pump_until([this] { return process->state() == QProcess::NotRunning; }, ms);
    }
    // Reading empties the buffer: a second call returns only what has arrived since the first.
    QString errors() { return QString::fromUtf8(process->readAllStandardError()); }

    // Members are destroyed after TearDown, so the directory is removed once the previewer has
    // ended.
    QTemporaryDir tmp;
    std::string dir;
    QProcess *process = nullptr;
};

// A 2 x 2 PNG.
const char kPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00"
    "\x00\x00\x02\x08\x02\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x11\x49\x44\x41\x54\x78"
    "\x9c\x63\xf8\xcf\xc0\x00\x44\x0c\x60\xf2\x3f\x00\x1b\xf2\x03\xfd\xf3\xe7\x4b\xb1\x00"
    "\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

// The record travels as the raw bytes of the struct, so both programs must agree on its layout and
// size.
sklink::Value record_of(const NewFileSelection &r) {
    const auto *b = reinterpret_cast<const uint8_t *>(&r);
    return sklink::Value(sklink::Bytes(b, b + sizeof r));
}

// The steps build on each other over one connection. send() does not wait for an answer, so a
// later call() is used to make sure that the messages before it were taken in.
TEST_F(PreviewerProcessTest, ConnectsToANameRegisteredLateAndServesIt) {
    sktest::FakePreviewApp app(dir);
    process = sktest::start_previewer(kPreviewer, dir, app.token);
    ASSERT_EQ(QProcess::Running, process->state());
    // Registered three seconds after the start, for that process alone.
    pump_until([] { return false; }, 3000);
    // After three seconds without the name the previewer must still be waiting.
    ASSERT_EQ(QProcess::Running, process->state());
    ASSERT_TRUE(app.registerName(pid_t(process->processId())));
    ASSERT_TRUE(pump_until([&] { return app.previewer != nullptr; }));
    EXPECT_EQ(std::vector<std::string>{"set_previewer_proxy:"}, app.calls);

    // The reference belongs to the application's proxy, so p is not used after app.close().
    sklink::Proxy &p = *app.previewer;
    // The first preferences apply: expert layout with the switch to hex.
    sklink::Dict prefs{{"SKFPAlwaysOnTop", sklink::Value(true)},
                       {"SKFPOpaque", sklink::Value(false)},
                       {"SKFPAutoplay", sklink::Value(true)},
                       {"SKFPExpertMode", sklink::Value(true)},
                       {"SKFPAutoSwitchToHex", sklink::Value(true)},
                       {"SKFPMaxFileSize", sklink::Value(int64_t(10485760))}};
    ASSERT_TRUE(p.call("updatePreferences:", {sklink::Value(prefs)}).ok());
    EXPECT_FALSE(p.call("isPreviewerVisible").value.as_bool());

    NewFileSelection r{};
    r.keyref = 5;
    r.size = 1000;
    nfs_copy_text(r.name, sizeof r.name, "odd.bin");
    // Hidden: the selection is not taken.
    ASSERT_TRUE(p.send("newFileSelection:data:", {int32_t(7), record_of(r)}).ok());
    ASSERT_TRUE(p.call("showPreviewWindow:", {sklink::Value(true)}).ok());
    EXPECT_TRUE(p.call("isPreviewerVisible").value.as_bool());
    // Two calls were answered after the selection was sent, so a request for its data would have
    // had time to show. The same record is sent again below with the window visible, and then the
    // request must come.
    EXPECT_FALSE(app.has("file_data 5 0 512 0"));

    // The data is in place before the selection goes out, since the request may come at any moment
    // after that.
    app.data = QByteArray(1000, 'x');
    ASSERT_TRUE(p.send("newFileSelection:data:", {int32_t(7), record_of(r)}).ok());
    EXPECT_TRUE(pump_until([&] { return app.has("file_data 5 0 512 0"); }));

    const sklink::Result yes = p.call("canPreviewFileType:", {sklink::Value("jpg")});
    const sklink::Result no = p.call("canPreviewFileType:", {sklink::Value("nosuchtype")});
    // ok() is tested with the value, so that a failed call cannot pass for a "no".
    EXPECT_TRUE(yes.ok() && yes.value.as_bool());
    EXPECT_TRUE(no.ok() && !no.value.as_bool());
    EXPECT_TRUE(p.call("clearPreviewerFailedPaths").ok());

    // Out of preview mode without a path: the application is asked.
    r.keyref = 6;
    // The key reference is now 6, so the entry awaited below cannot be one left by the earlier
    // selection with 5.
    ASSERT_TRUE(p.call("updatePreferences:", {sklink::Value(sklink::Dict{})}).ok());
    ASSERT_TRUE(p.send("newFileSelection:data:", {int32_t(1), record_of(r)}).ok());
    EXPECT_TRUE(pump_until([&] { return app.has("recoverFileForPreviewAsync: 6"); }));

    // Results: a PNG's path is previewed; short data and a relative path
    // change nothing; a path with no file fails over to the data page.
    ASSERT_TRUE(p.call("updatePreferences:", {sklink::Value(prefs)}).ok());
    const QString png = tmp.path() + "/copy.png";
    {
        // The inner block closes the file, and so flushes it, before its path is sent. The size
        // minus 1 drops the literal's closing zero; strlen would stop at the first zero byte
        // inside the image.
        QFile f(png);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(kPng, sizeof kPng - 1));
    }
    // size sets how many bytes of the record are sent and must not exceed the struct. The path
    // must be shorter than pr.path: the zeroed rest of the field then ends it.
    const auto result = [](const QString &path, size_t size) {
        PreviewResult pr{};
        pr.keyref = 6;
        const QByteArray b = QFile::encodeName(path);
        memcpy(pr.path, b.constData(), size_t(b.size()));
        const auto *bytes = reinterpret_cast<const uint8_t *>(&pr);
        return sklink::Value(sklink::Bytes(bytes, bytes + size));
    };
    // None of the next three results may make the previewer call the application, so the count has
    // to stay the same through the 300 ms of waiting.
    const size_t before = app.calls.size();
    ASSERT_TRUE(p.send("previewFileAvailable:", {result(png, 1040)}).ok());
    // One byte short of 1040. The same missing path is sent below at full length and does lead to
    // a request, so the length alone makes the difference.
    ASSERT_TRUE(p.send("previewFileAvailable:", {result(tmp.path() + "/gone.png", 1039)}).ok());
    ASSERT_TRUE(p.send("previewFileAvailable:", {result("copy.png", 1040)}).ok());
    ASSERT_TRUE(p.call("isPreviewerVisible").ok());
    pump_until([] { return false; }, 300);
    EXPECT_EQ(before, app.calls.size());
    ASSERT_TRUE(p.send("previewFileAvailable:", {result(tmp.path() + "/gone.png", 1040)}).ok());
    EXPECT_TRUE(pump_until([&] { return app.has("file_data 6 0 512 0"); }));

    ASSERT_TRUE(p.call("hidePreviewWindow").ok());
    EXPECT_FALSE(p.call("isPreviewerVisible").value.as_bool());

    // The application's end ends the previewer.
    app.close();
    EXPECT_TRUE(finished(10000));
    // Losing the application after a session is a normal end with code 0; the failed starts in the
    // tests below end with 1.
    EXPECT_EQ(0, process->exitCode()) << errors().toStdString();
}

// The clock starts before the process does, so the measured time includes its start-up. The lower
// bound leaves 100 ms of slack, and the wait of 8 s is the upper bound.
TEST_F(PreviewerProcessTest, GivesUpWhenTheNameComesAfterFiveSeconds) {
    sktest::FakePreviewApp app(dir);
    const auto start = Clock::now();
    process = sktest::start_previewer(kPreviewer, dir, app.token);
    ASSERT_TRUE(finished(8000));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    EXPECT_EQ(1, process->exitCode());
    // The text has to match what the previewer prints, letter for letter.
    EXPECT_TRUE(errors().contains("Couldn't not find connection SkarvelPreviewer"));
    // At six seconds there is nobody left to connect.
    pump_until([] { return false; }, 6000 - int(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    // If the previewer took 5100 ms, the pump above waited another 900 ms, so the name appears
    // about six seconds after the start.
    ASSERT_TRUE(app.registerName());
    pump_until([] { return false; }, 300);
    EXPECT_TRUE(app.calls.empty());
}

// The name is registered before the start, so a missing name cannot be the cause of the failure.
TEST_F(PreviewerProcessTest, RefusedByAServerThatWantsAnotherToken) {
    sktest::FakePreviewApp app(dir);
    ASSERT_TRUE(app.registerName());
    // A freshly made token differs from app.token, which the server expects.
    process = sktest::start_previewer(kPreviewer, dir, sklink::make_token());
    ASSERT_TRUE(finished(8000));
    EXPECT_EQ(1, process->exitCode());
    // Not even "set_previewer_proxy:" got through, the first call of a session that succeeds.
    EXPECT_TRUE(app.calls.empty());
}

TEST_F(PreviewerProcessTest, EndsWithoutAToken) {
    process = sktest::start_previewer(kPreviewer, dir, "");
    ASSERT_TRUE(finished(8000));
    EXPECT_EQ(1, process->exitCode());
    // Running out of time also ends with code 1 and within 8 s, so the message is what tells the
    // two apart.
    EXPECT_TRUE(errors().contains("no token"));
}

TEST_F(PreviewerProcessTest, KillingTheApplicationEndsThePreviewer) {
    const QString pidFile = tmp.path() + "/pid";
    QProcess fake;
    fake.start(kFakeApp, {QString::fromStdString(dir), kPreviewer, pidFile});
    ASSERT_TRUE(fake.waitForStarted(10000));
    // The file can exist before the number is written, so its size is checked too.
    ASSERT_TRUE(pump_until([&] { return QFile::exists(pidFile) && QFile(pidFile).size() > 0; }));
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(f.readAll().trimmed().toInt());
    // toInt() gives 0 for unreadable text, and kill() with 0 would signal the test's own process
    // group.
    ASSERT_GT(pid, 0);
    // Gone or left unreaped by whoever took it in.
    auto ended = [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        // The name in brackets may itself contain brackets or spaces, so the last one is searched
        // for. In "812 (SKFilePreview) Z 1" it is at index 18, and the state letter is at 20.
        const size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
    };
    // Without this check a previewer that had ended too early would pass the wait below.
    EXPECT_FALSE(ended());
    fake.kill();
    fake.waitForFinished(5000);
    EXPECT_TRUE(pump_until(ended, 10000));
    // If the test fails, the previewer is not left running after it.
    if (!ended()) kill(pid, SIGKILL);
}

}  // namespace
