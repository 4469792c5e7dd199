// SKHelpViewer: reads the launcher's token, registers "SKHelpViewer" and
// shows help pages until the application that started it ends.
#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/foundation/globals/be_globals.h"
#include "helpviewer/help_pages.h"
#include "helpviewer/sk_help_viewer_main.h"
#include "platform/crash/crash_handler.h"
#include "platform/link/log.h"

#include <QApplication>

#include <syslog.h>
#include <cstdio>
#include <cstring>
#include <string>

// Exit codes: 1 when the token can't be read or the name can't be registered, 2 for wrong
// arguments, otherwise what the event loop returns.
int main(int argc, char **argv) {
    be_init_real_user();
    crash_handler_install_for_user("SKHelpViewer");
    openlog("SKHelpViewer", LOG_PID | LOG_PERROR, LOG_USER);

    // The token comes first: the launcher writes it before anything else.
    std::string token, why;
    if (!sklink::read_token(0, &token, &why)) {
        fprintf(stderr, "No token on standard input: %s\n", why.c_str());
        return 1;
    }

    QApplication app(argc, argv);
    app.setOrganizationName("quorbitlabs");
    app.setApplicationName("SKHelpViewer");
    // Closing the help window only hides it; with Qt's default the program would quit at that
    // point.
    app.setQuitOnLastWindowClosed(false);

    sklink::Registry registry = sklink::Registry::user();
    // QApplication has already taken out the options it knows, such as -platform, so those don't
    // end in the usage line.
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); i++) {
        // The folder is consumed by ++i. A lone "-linkdir" as the last argument fails the second
        // test and gives the usage line; when it is repeated, the last folder counts.
        if (args[i] == "-linkdir" && i + 1 < args.size()) {
            registry = sklink::Registry(args[++i].toStdString());
        } else {
            fprintf(stderr, "usage: SKHelpViewer [-linkdir DIR] < token\n");
            return 2;
        }
    }
    sklink::set_log_sink(
        [](std::string_view line) { VXLog("%.*s", int(line.size()), line.data()); });

    SKHelpViewerMain viewer(skhelp::shareRootForExecutableDir(app.applicationDirPath()), token,
                            registry);
    // Connected before launching, so that a terminate queued early still reaches quit once exec
    // runs.
    QObject::connect(&viewer, &SKHelpViewerMain::terminate, &app, &QCoreApplication::quit);
    if (!viewer.applicationDidFinishLaunching()) return 1;
    return app.exec();
}
