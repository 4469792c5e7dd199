/*
 * Looks for nmcli, a running NetworkManager and a system tray, in that order, and creates the menu
 * manager and tray item only when all three are there; a load that fails leaves both members null.
 */
#include "airportmenu/app_delegate.h"

#include "airportmenu/network_menu.h"

#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>

namespace {

// NetworkManager answers `general` only while it runs.
bool networkManagerRunning(const QString &nmcli) {
    QProcess p;
    p.start(nmcli, {"-t", "-f", "RUNNING", "general"});
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed() == "running";
}

}  // namespace

// Defined here, where both member types are complete, as unique_ptr needs to delete them.
AppDelegate::AppDelegate() = default;
AppDelegate::~AppDelegate() = default;

bool AppDelegate::loadAirPortMenu() {
    const QString nmcli = QStandardPaths::findExecutable("nmcli");
    if (nmcli.isEmpty() || !networkManagerRunning(nmcli)) return false;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    airportStatus_ = std::make_unique<AirPortStatusItemManager>();
    airportStatusItem_ = std::make_unique<QSystemTrayIcon>();
    airportStatus_->setBundle(nmcli);
    // The manager gets a plain pointer. As the later member, the tray item is destroyed first, and
    // the manager's destructor does not touch it.
    airportStatus_->setStatusItem(airportStatusItem_.get());
    airportStatus_->finishInitialization();
    return true;
}
