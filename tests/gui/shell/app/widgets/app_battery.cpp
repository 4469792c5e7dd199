// The battery warning at start-up, with UPower played by this test on a
// private message bus that stands in for the system bus.
#include "tests/gui/shell/app/widgets/app_fixture.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

namespace {

// Answers UPower's "OnBattery" with yes.
class OnBattery : public QDBusVirtualObject {
  public:
    QString introspect(const QString &) const override { return QString(); }
    // Get takes the interface and then the property name, hence argument 1. Its reply is declared
    // as a variant, so the boolean is wrapped in QDBusVariant; a bare boolean would have the wrong
    // signature. Returning false leaves other calls unhandled.
    bool handleMessage(const QDBusMessage &m, const QDBusConnection &bus) override {
        if (m.member() != "Get") return false;
        const QString name = m.arguments().value(1).toString();
        QVariant v = name == "OnBattery" ? QVariant(true) : QVariant();
        bus.send(m.createReply(QVariant::fromValue(QDBusVariant(v))));
        return true;
    }
};

class AppBattery : public sktest::AppFixture {
  protected:
    // Runs once for the suite, so the daemon, its directory and its address are static and shared
    // by its tests.
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        const std::string sock = dir_->path().toStdString() + "/bus";
        const std::string conf = dir_->path().toStdString() + "/bus.conf";
        // The temporary stream closes at the end of this statement, so the configuration is
        // complete before the daemon starts.
        std::ofstream(conf) << "<busconfig><type>session</type><listen>unix:path=" << sock
                            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                               "<allow own=\"*\"/></policy></busconfig>\n";
        daemon_ = fork();
        if (daemon_ == 0) {
            // With --nofork the daemon stays this direct child, so the stored process id is the
            // one to signal and wait for.
            execlp("dbus-daemon", "dbus-daemon", "--nofork", ("--config-file=" + conf).c_str(), nullptr);
            // Reached only if the program could not be started; _exit skips the exit handlers and
            // stream buffers copied from the parent.
            _exit(127);
        }
        // Waits up to 500 times 10 ms, about 5 s, for the socket. Running out of time is reported
        // by the test's first assertion.
        for (int i = 0; i < 500 && !std::filesystem::exists(sock); i++) usleep(10000);
        address_ = "unix:path=" + sock;
        // Before the first use of the system bus in this program.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", QByteArray::fromStdString(address_));
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(address_));
    }
    static void TearDownTestSuite() {
        // The check matters because kill with -1, the initial value and also fork's failure
        // result, would signal every process it may reach.
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            waitpid(daemon_, nullptr, 0);
        }
        delete dir_;
    }
    static QTemporaryDir *dir_;
    static pid_t daemon_;
    static std::string address_;
};

QTemporaryDir *AppBattery::dir_ = nullptr;
pid_t AppBattery::daemon_ = -1;
std::string AppBattery::address_;

TEST_F(AppBattery, OnBatteryTheUserIsWarnedAndTheStartGoesOn) {
    ASSERT_TRUE(std::filesystem::exists(dir_->path().toStdString() + "/bus")) << "dbus-daemon did not start";
    // The fake service answers from a thread with its own event loop, so a reply does not depend
    // on the main thread, which is busy starting the application.
    QThread thread;
    thread.start();
    OnBattery upower;
    upower.moveToThread(&thread);
    QDBusConnection fake = QDBusConnection::connectToBus(QString::fromStdString(address_), "fake");
    ASSERT_TRUE(fake.isConnected());
    ASSERT_TRUE(fake.registerService("org.freedesktop.UPower"));
    // SubPath makes the object answer for paths below this one as well, such as
    // /org/freedesktop/UPower.
    ASSERT_TRUE(fake.registerVirtualObject("/org/freedesktop", &upower, QDBusConnection::SubPath));
    SKApplication::pause(0.3);
    make(settings());
    ASSERT_TRUE(launchAndWaitReady());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].style, 2);
    EXPECT_EQ(alerts[0].message, "Disk Corruption Possibility");
    EXPECT_TRUE(alerts[0].info.startsWith("Your computer is currently on battery power."));
    EXPECT_TRUE(alerts[0].buttons.isEmpty());
    EXPECT_TRUE(app->backend()->is_running());
    // The application goes first, while its service still answers. The object is then unregistered
    // before its thread stops, and wait() is needed because destroying a running QThread aborts
    // the program.
    app.reset();
    fake.unregisterObject("/org/freedesktop", QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus("fake");
    thread.quit();
    thread.wait();
}

}  // namespace
