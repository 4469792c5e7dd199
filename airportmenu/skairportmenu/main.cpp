// SKAirPortMenu: puts the network menu into the system tray and stays
// running while it is there; exits 1, silently, where it cannot.
#include "airportmenu/app_delegate.h"
#include "platform/crash/crash_handler.h"

#include <QApplication>

int main(int argc, char **argv) {
    crash_handler_install_for_user("SKAirPortMenu");
    QApplication app(argc, argv);
    app.setApplicationName("SKAirPortMenu");
    app.setDesktopFileName("com.quorbitlabs.SKAirPortMenu");
    app.setQuitOnLastWindowClosed(false);
    AppDelegate delegate;
    if (!delegate.loadAirPortMenu()) return 1;
    return app.exec();
}
