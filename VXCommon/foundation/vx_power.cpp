#include "VXCommon/foundation/vx_power.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include <unistd.h>

namespace {

constexpr int kTimeoutMs = 2000;
const char *const kUPower = "org.freedesktop.UPower";
const char *const kUPowerPath = "/org/freedesktop/UPower";
const char *const kLogin = "org.freedesktop.login1";
const char *const kLoginPath = "/org/freedesktop/login1";
const char *const kScreenSaver = "org.freedesktop.ScreenSaver";
const char *const kScreenSaverPath = "/org/freedesktop/ScreenSaver";

QVariant busProperty(const QDBusConnection &bus, const QString &service, const QString &path,
                  const QString &interface, const QString &name) {
    if (!bus.isConnected()) return QVariant();
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties",
                                                    "Get");
    m << interface << name;
    const QDBusMessage r = bus.call(m, QDBus::Block, kTimeoutMs);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return QVariant();
    return r.arguments().first().value<QDBusVariant>().variant();
}

QString processName() {
    const QString n = QCoreApplication::applicationName();
    return n.isEmpty() ? QString("Skarvel") : n;
}

}  // namespace

class VXSleepToken {
  public:
    enum class Kind { Inhibitor, ScreenSaver };
    VXSleepToken(int fd) : kind_(Kind::Inhibitor), fd_(fd) {}
    VXSleepToken(uint32_t cookie) : kind_(Kind::ScreenSaver), cookie_(cookie) {}
    ~VXSleepToken() { release(); }
    void release() {
        if (kind_ == Kind::Inhibitor && fd_ >= 0) {
            // Closing the inhibitor's descriptor ends it.
            close(fd_);
            fd_ = -1;
        } else if (kind_ == Kind::ScreenSaver && cookie_) {
            QDBusMessage m = QDBusMessage::createMethodCall(kScreenSaver, kScreenSaverPath,
                                                            kScreenSaver, "UnInhibit");
            m << cookie_;
            QDBusConnection::sessionBus().call(m, QDBus::Block, kTimeoutMs);
            cookie_ = 0;
        }
    }

  private:
    Kind kind_;
    int fd_ = -1;
    uint32_t cookie_ = 0;
};

VXPower &VXPower::power() {
    static VXPower *p = new VXPower();  // lives for the process, as its registrations do
    return *p;
}

VXPower::VXPower() { registerForPowerEvents(); }

void VXPower::registerForPowerEvents() {
    QDBusConnection system = QDBusConnection::systemBus();
    if (!system.isConnected()) return;
    system.connect(kLogin, kLoginPath, "org.freedesktop.login1.Manager", "PrepareForSleep", this,
                   SLOT(prepareForSleep(bool)));
    system.connect(kUPower, kUPowerPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                   this, SLOT(upowerChanged()));
}

bool VXPower::isMachineOnBatteryPower() const {
    return busProperty(QDBusConnection::systemBus(), kUPower, kUPowerPath, kUPower, "OnBattery")
        .toBool();
}

bool VXPower::machineHasBattery() const {
    QDBusConnection system = QDBusConnection::systemBus();
    if (!system.isConnected()) return false;
    QDBusMessage m = QDBusMessage::createMethodCall(kUPower, kUPowerPath, kUPower, "EnumerateDevices");
    const QDBusMessage r = system.call(m, QDBus::Block, kTimeoutMs);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return false;
    const QList<QDBusObjectPath> devices =
        qdbus_cast<QList<QDBusObjectPath>>(r.arguments().first());
    for (const QDBusObjectPath &d : devices) {
        const QString iface = "org.freedesktop.UPower.Device";
        // Type 2 is a battery; a laptop's own battery also powers the system.
        if (busProperty(system, kUPower, d.path(), iface, "Type").toUInt() == 2 &&
            busProperty(system, kUPower, d.path(), iface, "IsPresent").toBool())
            return true;
    }
    return false;
}

std::shared_ptr<VXSleepToken> VXPower::preventSystemIdleSleep(const QString &reason, bool userInitiated) {
    QDBusConnection system = QDBusConnection::systemBus();
    if (!system.isConnected()) return nullptr;
    QDBusMessage m = QDBusMessage::createMethodCall(kLogin, kLoginPath,
                                                    "org.freedesktop.login1.Manager", "Inhibit");
    m << QString(userInitiated ? "sleep:idle" : "idle") << processName()
      << (reason.isEmpty() ? processName() : reason) << QString("block");
    const QDBusMessage r = system.call(m, QDBus::Block, kTimeoutMs);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return nullptr;
    const QDBusUnixFileDescriptor fd = r.arguments().first().value<QDBusUnixFileDescriptor>();
    if (!fd.isValid()) return nullptr;
    const int own = dup(fd.fileDescriptor());
    if (own < 0) return nullptr;
    return std::make_shared<VXSleepToken>(own);
}

std::shared_ptr<VXSleepToken> VXPower::preventDisplaySleep(const QString &reason) {
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected()) return nullptr;
    QDBusMessage m = QDBusMessage::createMethodCall(kScreenSaver, kScreenSaverPath, kScreenSaver,
                                                    "Inhibit");
    m << processName() << (reason.isEmpty() ? processName() : reason);
    const QDBusMessage r = session.call(m, QDBus::Block, kTimeoutMs);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return nullptr;
    const uint32_t cookie = r.arguments().first().toUInt();
    if (!cookie) return nullptr;
    return std::make_shared<VXSleepToken>(cookie);
}

void VXPower::allowSleep(const std::shared_ptr<VXSleepToken> &token) {
    if (token) token->release();
}

void VXPower::prepareForSleep(bool sleeping) {
    if (sleeping) {
        emit VXPowerWillSleepNotification();
    } else {
        emit VXPowerWillWakeNotification();
        emit VXPowerDidWakeNotification();
    }
}

void VXPower::upowerChanged() {
    emit VXPowerSourceDidChangeNotification(isMachineOnBatteryPower() ? "VXPowerSourceBattery"
                                                                      : "VXPowerSourceAC");
}
