// SKAirPortMenu's delegate: hosts the network menu in the system tray, or
// answers no when there is no tray, no nmcli or no running NetworkManager.
#pragma once

#include <QString>

#include <memory>

class AirPortStatusItemManager;
class QSystemTrayIcon;

class AppDelegate {
  public:
    AppDelegate();
    ~AppDelegate();

    bool loadAirPortMenu();

    AirPortStatusItemManager *airportStatus() const { return airportStatus_.get(); }
    QSystemTrayIcon *airportStatusItem() const { return airportStatusItem_.get(); }

  private:
    std::unique_ptr<AirPortStatusItemManager> airportStatus_;
    std::unique_ptr<QSystemTrayIcon> airportStatusItem_;
};
