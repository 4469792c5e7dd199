// SKAirPortMenu: puts the network menu into the system tray and stays
// running while it is there; exits 1, silently, where it cannot.
#include "airportmenu/app_delegate.h"
#include "platform/cli/standard_options.h"
#include "platform/crash/crash_handler.h"

#include <QApplication>

int main(int argc, char **argv) {
    const CliProgram program{"SKAirPortMenu", "SKAirPortMenu\n\nPuts a network menu into the system tray (used from a recovery drive).\n\n  --help     this text\n  --version  the version"};
    if (const int rc = cli_standard_options(argc, argv, program); rc >= 0) return rc;
    if (const int rc = cli_require_display(program); rc >= 0) return rc;
    crash_handler_install_for_user("SKAirPortMenu");
    QApplication app(argc, argv);
    app.setApplicationName("SKAirPortMenu");
    app.setDesktopFileName("com.quorbitlabs.SKAirPortMenu");
    app.setQuitOnLastWindowClosed(false);
    AppDelegate delegate;
    if (!delegate.loadAirPortMenu()) return 1;
    return app.exec();
}
