// The power source and sleep: on battery or mains (UPower), keeping the
// system or the display awake (logind and the session's screen saver), and
// the system's sleep and wake turned into signals. Without the services every
// question answers false and no token is given.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

// Keeps sleep away until handed to allowSleep (or dropped).
class VXSleepToken;

class VXPower : public QObject {
    Q_OBJECT
  public:
    static VXPower &power();

    bool isMachineOnBatteryPower() const;
    bool machineHasBattery() const;
    std::shared_ptr<VXSleepToken> preventSystemIdleSleep(const QString &reason,
                                                         bool userInitiated = true);
    std::shared_ptr<VXSleepToken> preventDisplaySleep(const QString &reason);
    void allowSleep(const std::shared_ptr<VXSleepToken> &token);

  signals:
    void VXPowerWillSleepNotification();
    void VXPowerWillWakeNotification();
    void VXPowerDidWakeNotification();
    // "VXPowerSourceBattery" or "VXPowerSourceAC".
    void VXPowerSourceDidChangeNotification(const QString &source);

  private slots:
    void prepareForSleep(bool sleeping);
    void upowerChanged();

  private:
    VXPower();
    void registerForPowerEvents();
};
