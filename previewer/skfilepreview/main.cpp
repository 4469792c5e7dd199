// SKFilePreview: reads the launcher's token, connects to the application's
// "SkarvelPreviewer" and shows the selected file until that link ends.
#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/foundation/globals/be_globals.h"
#include "platform/crash/crash_handler.h"
#include "platform/link/log.h"
#include "platform/link/registry.h"
#include "previewer/app/skfp_window_controller.h"
#include "previewer/link/skfp_app_controller.h"

#include <QApplication>

#include <syslog.h>
#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    be_init_real_user();
    crash_handler_install_for_user("SKFilePreview");
    openlog("SKFilePreview", LOG_PID | LOG_PERROR, LOG_USER);

    // The token comes first: the launcher writes it before anything else.
    std::string token, why;
    // Descriptor 0 is standard input. Without a token the process ends here, before any Qt object
    // exists.
    if (!sklink::read_token(0, &token, &why)) {
        VXLog("SKFilePreview: no token on standard input: %s", why.c_str());
        return 1;
    }

    QApplication app(argc, argv);
    app.setOrganizationName("quorbitlabs");
    app.setApplicationName("SKFilePreview");
    // The process lives as long as its link, not its window, so closing the window must not end
    // the event loop.
    app.setQuitOnLastWindowClosed(false);

    sklink::Registry registry = sklink::Registry::user();
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); i++) {
        // A -linkdir without a directory after it fails this test and ends in the usage message,
        // like an unknown argument.
        if (args[i] == "-linkdir" && i + 1 < args.size()) {
            registry = sklink::Registry(args[++i].toStdString());
        } else {
            fprintf(stderr, "usage: SKFilePreview [-linkdir DIR] < token\n");
            return 2;
        }
    }
    // A string_view need not end in NUL, so the length is passed along with the pointer.
    sklink::set_log_sink(
        [](std::string_view line) { VXLog("%.*s", int(line.size()), line.data()); });

    // Declared before the controller and so destroyed after it, as the controller keeps a plain
    // pointer to the window.
    SKFPWindowController window;
    SKFPAppController controller(&window, token, registry);
    window.setDelegate(&controller);
    // Connected before the launch, so a link that dies during it still ends the loop.
    QObject::connect(&controller, &SKFPAppController::terminate, &app, &QCoreApplication::quit);
    if (!controller.applicationDidFinishLaunching()) return 1;
    return app.exec();
}
