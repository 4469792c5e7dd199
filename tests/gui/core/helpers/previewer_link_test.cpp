// The previewer link against a stand-in previewer that records its calls:
// the launch, the token and pid it requires, and the restart after a crash.
#include "gui/core/helpers/previewer.h"
#include "gui/core/store/sk_user_defaults.h"
#include "platform/link/connection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <chrono>
#include <functional>
#include <future>

namespace {

using Clock = std::chrono::steady_clock;

bool wait_until(const std::function<bool()> &pred, int ms = 15000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (Clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

const QString kStub = SKARVEL_BINARY_DIR "/tests/sktest_stub_previewer";

class PreviewerLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        QDir().mkpath(linkDir());
        chmod(QFile::encodeName(linkDir()).constData(), 0700);
    }
    QString linkDir() const { return tmp.path() + "/link"; }
    QStringList records() const {
        QFile f(tmp.path() + "/record");
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    QList<pid_t> launches() const {
        QList<pid_t> pids;
        for (const QString &l : records())
            if (l.startsWith("launch ")) pids << pid_t(l.mid(7).toInt());
        return pids;
    }
    Previewer::Setup stub(QStringList extra = {}) const {
        Previewer::Setup s;
        s.program = kStub;
        s.arguments =
            QStringList{"--record", tmp.path() + "/record", "-linkdir", linkDir()} + extra;
        s.registry = sklink::Registry(linkDir().toStdString());
        return s;
    }
    // A client from this process (another pid than the previewer's); it
    // connects on a worker thread while this one serves the name.
    bool strangerConnects(const std::string &token, std::string *why) {
        sklink::Options o;
        o.token = token;
        o.reply_timeout = std::chrono::seconds(5);
        const std::string dir = linkDir().toStdString();
        auto f = std::async(std::launch::async, [&] {
            return sklink::Connection::connect("SkarvelPreviewer", sklink::Retry{}, o, why,
                                               sklink::Registry(dir));
        });
        wait_until(
            [&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return f.get() != nullptr;
    }

    QTemporaryDir tmp;
};

TEST_F(PreviewerLinkTest, TheStartedPreviewerGivesItsProxyInTime) {
    Previewer previewer(stub());
    const auto start = Clock::now();
    ASSERT_EQ(previewer.launch_and_connect(), 0) << records().join('|').toStdString();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(previewer.launching());
    ASSERT_TRUE(previewer.remote());
    EXPECT_EQ(previewer.previewerPid(), launches().value(0));
    // The proxy speaks the previewer's protocol, and nothing else.
    EXPECT_TRUE(previewer.remote()->invoke("bring_windows_forward").ok());
    EXPECT_FALSE(previewer.remote()->invoke("recover_scan:proxy:").ok());
    ASSERT_TRUE(wait_until([&] { return records().contains("call bring_windows_forward"); }));
    EXPECT_TRUE(records().contains("set_previewer_proxy: ok"));
}

TEST_F(PreviewerLinkTest, OnlyThePreviewerWithItsTokenIsServed) {
    {
        // The process started, presenting another token, is refused.
        Previewer::Setup s = stub({"--wrong-token"});
        s.launchTimeout = 2.0;
        Previewer previewer(s);
        EXPECT_EQ(previewer.launch_and_connect(), 1);
        EXPECT_FALSE(previewer.remote());
        EXPECT_TRUE(wait_until([&] { return records().filter("refused").size() == 1; }));
    }
    // Another process of this user is refused, with any token.
    Previewer previewer(stub());
    ASSERT_EQ(previewer.launch_and_connect(), 0);
    std::string why;
    EXPECT_FALSE(strangerConnects(sklink::make_token(), &why));
    EXPECT_FALSE(strangerConnects("", &why));
    EXPECT_TRUE(previewer.remote());
}

// Another user's process is refused even with the token and the pid the link
// requires: setpriv starts the stand-in as nobody in the previewer's place
// (it runs the program in its own process).
TEST_F(PreviewerLinkTest, ANobodyProcessInThePreviewersPlaceIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process as nobody";
    const QString setpriv = "/usr/bin/setpriv";
    const passwd *nobody = getpwnam("nobody");
    if (!QFileInfo(setpriv).isExecutable() || !nobody || nobody->pw_uid == 0)
        GTEST_SKIP() << "no setpriv or no user nobody";
    // nobody may run the stand-in and write its record; the link folder stays
    // the user's own.
    const QString program = tmp.path() + "/stub";
    ASSERT_TRUE(QFile::copy(kStub, program));
    chmod(QFile::encodeName(program).constData(), 0755);
    chmod(QFile::encodeName(tmp.path()).constData(), 0711);
    const QString recordPath = tmp.path() + "/record";
    QFile(recordPath).open(QIODevice::WriteOnly);
    chmod(QFile::encodeName(recordPath).constData(), 0666);

    Previewer::Setup s = stub();
    s.program = setpriv;
    s.arguments =
        QStringList{QString("--reuid=%1").arg(nobody->pw_uid),
                    QString("--regid=%1").arg(nobody->pw_gid), "--clear-groups", "--", program} +
        stub().arguments;
    s.launchTimeout = 7.0;  // the stand-in tries for 5 s
    Previewer previewer(s);
    EXPECT_EQ(previewer.launch_and_connect(), 1);
    EXPECT_FALSE(previewer.remote());
    ASSERT_TRUE(wait_until([&] { return !records().filter("refused").isEmpty(); }))
        << records().join('|').toStdString();
    // The started process ran, read its token, and got no further.
    EXPECT_EQ(launches().size(), 1);
    EXPECT_FALSE(records().contains("set_previewer_proxy: ok"));
}

TEST_F(PreviewerLinkTest, ACrashedPreviewerIsStartedAgain) {
    Previewer previewer(stub());
    ASSERT_EQ(previewer.launch_and_connect(), 0);
    const pid_t first = pid_t(previewer.previewerPid());
    int relaunched = -2;
    QObject::connect(&previewer, &Previewer::relaunched, [&](int s) { relaunched = s; });
    kill(first, SIGKILL);
    ASSERT_TRUE(wait_until([&] { return relaunched != -2; }));
    EXPECT_EQ(relaunched, 0);
    ASSERT_EQ(launches().size(), 2);
    EXPECT_NE(launches()[1], first);
    EXPECT_EQ(previewer.previewerPid(), launches()[1]);
    ASSERT_TRUE(previewer.remote());
    EXPECT_TRUE(previewer.remote()->invoke("isPreviewerVisible").ok());
}

TEST_F(PreviewerLinkTest, WithoutAPreviewerThereIsNoLink) {
    Previewer::Setup s = stub();
    s.program = tmp.path() + "/missing/SKFilePreview";
    Previewer previewer(s);
    EXPECT_EQ(previewer.launch_and_connect(), -1);
    EXPECT_FALSE(previewer.launching());
    EXPECT_FALSE(QFile::exists(linkDir() + "/SkarvelPreviewer"));
}

}  // namespace

// The previewer gets its six settings when it connects and again after each
// change; a new size limit also asks for the preview to be made again.
TEST_F(PreviewerLinkTest, SettingsReachThePreviewerAndFollowChanges) {
    SKUserDefaults::Setup s;
    s.systemFile = tmp.path() + "/Skarvel.conf";
    SKUserDefaults store(s);
    Previewer::Setup setup = stub();
    setup.settings = &store;
    Previewer previewer(setup);
    int refreshes = 0;
    QObject::connect(&previewer, &Previewer::SKRefreshPreviewNotification,
                     [&] { refreshes++; });
    auto prefs = [&] { return records().filter(QRegularExpression("^prefs ")); };
    ASSERT_EQ(previewer.launch_and_connect(), 0);
    // Nothing stored: the defaults.
    ASSERT_TRUE(wait_until([&] { return prefs().size() == 1; }));
    EXPECT_EQ(prefs()[0].toStdString(),
              "prefs SKFPAlwaysOnTop=1 SKFPAutoSwitchToHex=0 SKFPAutoplay=1 SKFPExpertMode=0 "
              "SKFPMaxFileSize=10485760 SKFPOpaque=0");

    struct Change {
        const char *key;
        QVariant value;
        const char *sent;  // the line then sent
        int refreshes;
        uint64_t limit;
    } changes[] = {
        {"SKFPOpaque", true,
         "prefs SKFPAlwaysOnTop=1 SKFPAutoSwitchToHex=0 SKFPAutoplay=1 SKFPExpertMode=0 "
         "SKFPMaxFileSize=10485760 SKFPOpaque=1",
         0, 10485760},
        {"SKEnableExpertFeatures", true,
         "prefs SKFPAlwaysOnTop=1 SKFPAutoSwitchToHex=0 SKFPAutoplay=1 SKFPExpertMode=1 "
         "SKFPMaxFileSize=10485760 SKFPOpaque=1",
         0, 10485760},
        {"SKFPMaxFileSize", qlonglong(5000000000),
         "prefs SKFPAlwaysOnTop=1 SKFPAutoSwitchToHex=0 SKFPAutoplay=1 SKFPExpertMode=1 "
         "SKFPMaxFileSize=5000000000 SKFPOpaque=1",
         1, 5000000000ull},
        // A limit that is no size keeps the default, never "no limit".
        {"SKFPMaxFileSize", QString("lots"),
         "prefs SKFPAlwaysOnTop=1 SKFPAutoSwitchToHex=0 SKFPAutoplay=1 SKFPExpertMode=1 "
         "SKFPMaxFileSize=10485760 SKFPOpaque=1",
         2, 10485760},
        {"SKFPAlwaysOnTop", false,
         "prefs SKFPAlwaysOnTop=0 SKFPAutoSwitchToHex=0 SKFPAutoplay=1 SKFPExpertMode=1 "
         "SKFPMaxFileSize=10485760 SKFPOpaque=1",
         2, 10485760},
    };
    int sent = 1;
    for (const Change &c : changes) {
        SCOPED_TRACE(c.key);
        store.setObject(c.value, c.key);
        sent++;
        ASSERT_TRUE(wait_until([&] { return prefs().size() == sent; }));
        EXPECT_EQ(prefs().last().toStdString(), c.sent);
        EXPECT_EQ(refreshes, c.refreshes);
        EXPECT_EQ(previewer.maxFileSize(), c.limit);
    }
    // A setting the previewer does not use sends nothing.
    store.setBool(true, "ShowWelcome");
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_TRUE(previewer.remote()->invoke("bring_windows_forward").ok());
    ASSERT_TRUE(wait_until([&] { return records().contains("call bring_windows_forward"); }));
    EXPECT_EQ(prefs().size(), sent);
}
