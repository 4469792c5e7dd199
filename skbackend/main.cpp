// SKBackend: reads its command line and the launcher's token, opens the log
// and the status block, fills the engine's hook tables, serves ScanControl
// on the link from a Qt event loop and ends through quit:.
#include "engine/control/engine/scan_engine.h"
#include "engine/control/fshelp/fs_helpers.h"
#include "engine/control/scancontrol/backend_options.h"
#include "engine/control/scancontrol/scan_control.h"
#include "engine/filesystems/startup/engine_startup.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/include/be_status.h"
#include "platform/cli/standard_options.h"
#include "platform/crash/crash_handler.h"
#include "platform/link/byte_sum.h"
#include "platform/link/log.h"
#include "platform/link/qt/qt_link.h"
#include "platform/link/server.h"
#include "skarvel_version.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <sys/mman.h>
#include <unistd.h>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_alarms = 0;
void count_alarm(int) {
    g_alarms = g_alarms + 1;
}

#define SK_STR2(x) #x
#define SK_STR(x) SK_STR2(x)

std::string exec_dir_of(const char *argv0) {
    char real[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", real, sizeof real - 1);
    std::string path;
    if (n > 0) {
        real[n] = 0;
        path = real;
    } else if (realpath(argv0, real)) {
        path = real;
    } else {
        path = argv0;
    }
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

}  // namespace

int main(int argc, char **argv) {
    const CliProgram program{"SKBackend", "SKBackend -appname NAME -ui NAME [-workspace DIR] [-workspacename NAME] [-uhome DIR] ...\n\nThe scan engine. Skarvel starts it (through pkexec when a source needs root)\nand hands it a token on standard input; it is not meant to be run by hand.\n\n  --help     this text\n  --version  the version"};
    if (const int rc = cli_standard_options(argc, argv, program); rc >= 0) return rc;
    signal(SIGALRM, count_alarm);
    signal(SIGPIPE, SIG_IGN);
    be_init_real_user();

    std::vector<std::string> args(argv, argv + argc);
    BackendOptions opt;
    std::string err;
    if (backend_parse_args(args, &opt, &err) != 0) {
        fputs(err.c_str(), stderr);
        return 1;
    }

    // Reports of a crash go to the home the application named, else the
    // real user's.
    if (!opt.user_home.empty())
        crash_handler_install("SKBackend", opt.user_home, be_real_uid(), be_real_gid());
    else
        crash_handler_install_for_user("SKBackend");

    be_set_app_name(opt.app_name.c_str());
    be_set_workspace_name(opt.workspace_name.c_str());
    be_set_workspace_location(opt.workspace.c_str());
    std::string exec_dir = exec_dir_of(argv[0]);
    std::string bundle = backend_bundle_dir(exec_dir);
    if (be_set_version(SKARVEL_VERSION_STRING, SK_STR(SKARVEL_BUILD_NUMBER)) != 0)
        fprintf(stderr, "Bad product version %d for version string %s\n", be_major_version(),
                be_version_string());

    // The launcher's token comes first on standard input; without it no
    // client could be told from any other local process.
    std::string token;
    if (!opt.strings_file) {
        std::string why;
        if (!sklink::read_token(0, &token, &why)) {
            fprintf(stderr, "No token on standard input: %s\n", why.c_str());
            return 1;
        }
    }

    // The command line names the workspace: as root nothing is made, rotated
    // or given away there before the real user has made or checked it.
    std::string workspace;
    if (engine_accept_workspace(&workspace) != 0) {
        fputs("No workspace the user can write\n", stderr);
        return 1;
    }
    std::string log_path = workspace + "/ScanEngineLog.txt";
    if (path_set_add(be_workspace_location()) == 1) log_rotate(log_path.c_str(), 1);
    log_set_program(argv[0]);
    log_set_path(log_path.c_str());
    log_push_prefix("I");
    for (int i = 1; i < argc; i++) log_printf("argv[%d] = \"%s\"", i - 1, argv[i]);

    be_set_flags(opt.ide, opt.ctrl, opt.appstore);
    if (!opt.user_home.empty()) be_set_user_home(opt.user_home.c_str());
    if (opt.strings_file) {
        loc_set_enabled(0);
        be_set_strings_file(opt.strings_file->c_str());
    }
    std::string resources = opt.strings_file ? std::string(".") : bundle + "/share/skarvel";
    be_set_localized_dir(resources.c_str(), opt.language.c_str());

    log_printf("exec directory: %s", exec_dir.c_str());
    log_printf("bundle directory: %s", bundle.c_str());
    log_printf("resource directory = %s", resources.c_str());
    log_printf("localized resource directory = %s", be_localized_dir());

    engine_install_hooks(ui_report_text);
    ScanControl control;

    if (opt.strings_file) {
        if (!control.init_engine()) return 1;
        int st = control.engine().call(
            [&](ScanEngine &e) { return e.generate_strings(opt.strings_file->c_str()); });
        control.engine().quit();
        log_flush();
        return st < 0 ? 1 : 0;
    }

    QCoreApplication app(argc, argv);
    // Refusals and deaths on the link belong in the engine log.
    sklink::set_log_sink(
        [](std::string_view line) { log_printf("%.*s", (int)line.size(), line.data()); });
    sklink::Options lopt;
    lopt.token = token;
    lopt.authenticator = std::make_shared<Authenticator>();
    lopt.reply_timeout = std::chrono::seconds(120);
    std::string why;
    log_printf("Connection name: %s", opt.ui.c_str());
    auto server = sklink::Server::register_name(opt.ui, control.make_servant(), lopt, &why);
    if (!server) {
        fprintf(stderr, "Can't register connection %s\n", opt.ui.c_str());
        log_printf("Can't register connection %s: %s", opt.ui.c_str(), why.c_str());
        return 0;
    }
    // The block is named after the link name and made only once that name is
    // ours: a backend that could not take the name never touches the block
    // of the one that holds it.
    char shm_name[kBeStatusNameSize];
    bestatus_shm_name(be_real_uid(), opt.ui.c_str(), shm_name, sizeof shm_name);
    if (void *block = shm_map(shm_name, kBeStatusSize)) {
        log_printf("BeStatus size %lu attached at %p", (unsigned long)kBeStatusSize, block);
        bestatus_install(static_cast<BeStatus *>(block));
    } else {
        log_printf_errno("BeStatus size %lu failed to attach; using dummy buffer",
                         (unsigned long)kBeStatusSize);
    }
    bestatus_clear();
    bestatus()->pid = getpid();
    bestatus()->started = time(nullptr);

    if (!control.init_engine()) {
        log_printf("Fatal: the engine did not start");
        server->close();
        if (!opt.ide) shm_unlink(shm_name);
        return 1;
    }
    log_pop_prefix();
    control.register_for_device_notifications();
    // The support log's stack sample of this process, answered on this
    // thread so that it comes also while the engine is busy or hung.
    task_allow_program_with_arguments("/usr/bin/eu-stack", {"-p", std::to_string(getpid())}, true);

    // The engine's reports and completions reach the main thread here.
    QSocketNotifier inbox(control.engine().inbox_fd(), QSocketNotifier::Read);
    QObject::connect(&inbox, &QSocketNotifier::activated,
                     [&] { control.engine().inbox().drain(); });

    // The application's connection is the one that installed the report
    // receiver, or until then the first client that passed the checks (only
    // the launcher knows the token). Refused peers and other clients leaving
    // end nothing.
    sklink::Connection *first_client = nullptr;
    server->add_observer([&](sklink::Connection &c, sklink::Event e, const std::string &) {
        if (e == sklink::Event::connected && !first_client) first_client = &c;
        if (e != sklink::Event::died) return;
        sklink::Connection *app_conn =
            control.ui_connection() ? control.ui_connection() : first_client;
        if (&c == app_conn) control.connection_died();
    });
    sklink::QtLink qt_link(server);
    app.exec();

    server->close();
    if (!opt.ide) shm_unlink(shm_name);
    return 0;
}
