// Power and sleep over a private message bus that stands in for the system
// and session buses, with the services played by objects of this test.
#include "VXCommon/foundation/vx_misc.h"
#include "VXCommon/foundation/vx_power.h"

#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace {

// Runs VXPower against a dbus-daemon started by the suite, whose one address serves as both system
// and session bus. The fixture starts the daemon and points the environment at it before the test
// first touches VXPower. The test first asks with no services present, then registers the fake
// ones, changes their answers through shared state and reads back what VXPower did to them. That
// state is atomic because the services answer on their own thread while the test body reads and
// writes it.
struct FakeState {
    std::atomic<bool> onBattery{false};
    std::atomic<bool> batteryPresent{true};
    std::atomic<int> inhibitorReadEnd{-1};
    std::atomic<int> inhibitCalls{0};
    std::atomic<int> unInhibitCalls{0};
};

// Answers the calls of UPower, logind and the screen saver.
class FakeServices : public QDBusVirtualObject {
  public:
    explicit FakeServices(FakeState *state) : state_(state) {}
    QString introspect(const QString &) const override { return QString(); }
    // Runs in the thread the object was moved to. Returning false tells QtDBus that the message
    // was not handled, and the caller then gets an error reply.
    bool handleMessage(const QDBusMessage &m, const QDBusConnection &bus) override {
        const QString member = m.member();
        if (member == "Get") {
            const QString name = m.arguments().value(1).toString();
            QVariant v;
            if (name == "OnBattery") v = bool(state_->onBattery);
            if (name == "Type") v = uint(2);
            if (name == "IsPresent") v = bool(state_->batteryPresent);
            // Properties.Get replies with a D-Bus variant, so the value is wrapped in
            // QDBusVariant; a bare bool or uint would go out with a different signature.
            bus.send(m.createReply(QVariant::fromValue(QDBusVariant(v))));
            return true;
        }
        if (member == "EnumerateDevices") {
            QList<QDBusObjectPath> devices{QDBusObjectPath("/org/freedesktop/UPower/devices/battery_BAT0")};
            bus.send(m.createReply(QVariant::fromValue(devices)));
            return true;
        }
        // The interface has to be checked here, before the plain "Inhibit" branch below, because
        // logind and the screen saver use the same member name but expect different replies: a
        // file descriptor here, a number there.
        if (member == "Inhibit" && m.interface() == "org.freedesktop.login1.Manager") {
            int p[2];
            if (pipe(p) != 0) return false;
            // The read end stays with the test, which later watches it for end of file to learn
            // that the client let go of the write end.
            state_->inhibitorReadEnd = p[0];
            bus.send(m.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(p[1]))));
            // QDBusUnixFileDescriptor holds its own duplicate, so this copy must go. Left open, it
            // would keep the pipe alive and the read end would never see end of file.
            close(p[1]);
            return true;
        }
        if (member == "Inhibit") {
            state_->inhibitCalls++;
            bus.send(m.createReply(uint(42)));
            return true;
        }
        if (member == "UnInhibit") {
            // Only the number handed out by Inhibit counts. A call with another value is still
            // answered but leaves the counter alone, so a count of 1 also proves that the right
            // number came back.
            if (m.arguments().value(0).toUInt() == 42) state_->unInhibitCalls++;
            bus.send(m.createReply());
            return true;
        }
        return false;
    }

  private:
    FakeState *state_;
};

class PowerBus : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new sktest::TempDir("skpower");
        const std::string sock = dir_->path().string() + "/bus";
        const std::string conf = dir_->path().string() + "/bus.conf";
        // The stream is a temporary, so the configuration is flushed and closed at the end of this
        // statement, before the daemon is forked to read it.
        std::ofstream(conf) << "<busconfig><type>session</type><listen>unix:path=" << sock
                            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                               "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        daemon_ = fork();
        if (daemon_ == 0) {
            // With --nofork the daemon stays the direct child, so daemon_ is the process that
            // teardown has to signal and reap.
            execlp("dbus-daemon", "dbus-daemon", "--nofork", ("--config-file=" + conf).c_str(),
                   nullptr);
            // Reached only if exec fails. _exit skips the exit handlers and buffered output that
            // the child inherited from the test program.
            _exit(127);
        }
        // Waits at most 500 × 10 ms, about 5 seconds, for the socket. Running out of time is not
        // reported here; the test's first assertion looks for the socket.
        for (int i = 0; i < 500 && !std::filesystem::exists(sock); i++) usleep(10000);
        address_ = "unix:path=" + sock;
        // QtDBus keeps its system and session connections once made, so both variables must be set
        // before anything in this process opens either bus.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", QByteArray::fromStdString(address_));
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(address_));
    }
    static void TearDownTestSuite() {
        // A failed fork leaves -1 here, and kill(-1) would signal every process the user may
        // signal.
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            waitpid(daemon_, nullptr, 0);
        }
        delete dir_;
    }
    static sktest::TempDir *dir_;
    static pid_t daemon_;
    static std::string address_;
};

sktest::TempDir *PowerBus::dir_ = nullptr;
pid_t PowerBus::daemon_ = -1;
std::string PowerBus::address_;

// True if the last write end of the pipe is closed within 2 seconds. poll reports a hang-up even
// though only POLLIN is asked for, and read then returns 0; a byte of data would make it return 1
// and give false.
bool closedAtOtherEnd(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return false;
    char c;
    return read(fd, &c, 1) == 0;
}

TEST_F(PowerBus, BatterySleepAndWake) {
    ASSERT_TRUE(std::filesystem::exists(dir_->path() / "bus")) << "dbus-daemon did not start";
    VXPower &power = VXPower::power();
    // No services on the bus yet: every question answers no, no tokens.
    EXPECT_FALSE(power.isMachineOnBatteryPower());
    EXPECT_FALSE(power.machineHasBattery());
    EXPECT_EQ(power.preventSystemIdleSleep("work"), nullptr);
    EXPECT_EQ(power.preventDisplaySleep("work"), nullptr);
    // A null token, as the failed requests above returned, must be accepted; the check is simply
    // that the call comes back.
    power.allowSleep(nullptr);

    // The services, on a thread and a connection of their own.
    FakeState state;
    QThread thread;
    thread.start();
    FakeServices services(&state);
    // The answers come from another thread, so a query that blocks the test's thread until its
    // reply arrives can still be served.
    services.moveToThread(&thread);
    // A separately named connection makes the services a second peer on the bus, so calls and
    // signals pass through the daemon as they would between two programs.
    QDBusConnection fake = QDBusConnection::connectToBus(QString::fromStdString(address_), "fake");
    ASSERT_TRUE(fake.isConnected());
    for (const char *name : {"org.freedesktop.UPower", "org.freedesktop.login1", "org.freedesktop.ScreenSaver"})
        ASSERT_TRUE(fake.registerService(name)) << name;
    // SubPath lets one object answer for the whole tree, including the device path
    // /org/freedesktop/UPower/devices/battery_BAT0 that EnumerateDevices returns.
    ASSERT_TRUE(fake.registerVirtualObject("/org/freedesktop", &services, QDBusConnection::SubPath));
    // The client hears of the new owners through the event loop.
    VXApplication::waitFor(0.3);

    EXPECT_FALSE(power.isMachineOnBatteryPower());
    // Only the state changes and no signal is sent, so the next answer can be true only if the
    // property is asked for again.
    state.onBattery = true;
    EXPECT_TRUE(power.isMachineOnBatteryPower());
    EXPECT_TRUE(power.machineHasBattery());
    state.batteryPresent = false;
    EXPECT_FALSE(power.machineHasBattery());

    auto token = power.preventSystemIdleSleep("");
    ASSERT_NE(token, nullptr);
    const int readEnd = state.inhibitorReadEnd;
    ASSERT_GE(readEnd, 0);
    power.allowSleep(token);  // closing our descriptor ends the inhibitor
    EXPECT_TRUE(closedAtOtherEnd(readEnd));
    close(readEnd);

    auto display = power.preventDisplaySleep("copy");
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(state.inhibitCalls.load(), 1);
    power.allowSleep(display);
    EXPECT_EQ(state.unInhibitCalls.load(), 1);
    power.allowSleep(display);  // once only
    EXPECT_EQ(state.unInhibitCalls.load(), 1);

    QStringList events;
    QObject::connect(&power, &VXPower::VXPowerWillSleepNotification, [&] { events << "will sleep"; });
    QObject::connect(&power, &VXPower::VXPowerWillWakeNotification, [&] { events << "will wake"; });
    QObject::connect(&power, &VXPower::VXPowerDidWakeNotification, [&] { events << "did wake"; });
    QObject::connect(&power, &VXPower::VXPowerSourceDidChangeNotification,
                     [&](const QString &s) { events << s; });
    // The value true yields "will sleep", while false yields both "will wake" and "did wake". With
    // the power source change below, three D-Bus signals make four events.
    for (bool sleeping : {true, false}) {
        QDBusMessage s = QDBusMessage::createSignal("/org/freedesktop/login1",
                                                    "org.freedesktop.login1.Manager", "PrepareForSleep");
        s << sleeping;
        fake.send(s);
    }
    QDBusMessage changed = QDBusMessage::createSignal("/org/freedesktop/UPower",
                                                      "org.freedesktop.DBus.Properties", "PropertiesChanged");
    // The arguments follow the standard order: interface, changed values, names of invalidated
    // properties. OnBattery true is what should arrive as "VXPowerSourceBattery".
    changed << QString("org.freedesktop.UPower") << QVariantMap{{"OnBattery", true}} << QStringList();
    fake.send(changed);
    // Ends as soon as four events are in, or after 300 waits of 0.01 s, about 3 seconds. The
    // comparison below then shows which event is absent or out of order.
    for (int i = 0; i < 300 && events.size() < 4; i++) VXApplication::waitFor(0.01);
    EXPECT_EQ(events, (QStringList{"will sleep", "will wake", "did wake", "VXPowerSourceBattery"}));

    // The object leaves the bus first and the thread is joined last, so no handler can still be
    // running when the locals services and state are destroyed.
    fake.unregisterObject("/org/freedesktop", QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus("fake");
    thread.quit();
    thread.wait();
}

}  // namespace
