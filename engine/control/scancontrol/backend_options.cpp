#include "engine/control/scancontrol/backend_options.h"

#include <cstring>

namespace {

std::string cut(const std::string &s, size_t max) {
    return s.size() > max ? s.substr(0, max) : s;
}

}  // namespace

std::string backend_usage(const std::string &program) {
    return "Usage: " + program +
           " [options]\n"
           "Options:\n"
           "   -appname           Name of application\n"
           "   -workspacename     Name of workspace (e.g. SkarvelWorkspace)\n"
           "   -ui name           Connect to UI server connection 'name'\n"
           "   -l  language       Use 'language' as localization\n"
           "   -tables dir        Generate strings tables to directory dir\n"
           "   -strings file      Generate English localization strings for FMs/GFMs and append to "
           "file\n"
           "   -uhome dir         User's home directory is 'dir'\n";
}

int backend_parse_args(const std::vector<std::string> &argv, BackendOptions *out,
                       std::string *err) {
    BackendOptions o;
    std::string app, ui, wsname;
    size_t n = argv.size();
    auto missing = [&](const std::string &opt) {
        *err = "Missing " + opt + " argument\n";
        return 1;
    };
    // First pass: the names, anywhere on the line.
    for (size_t i = 1; i < n; i++) {
        const std::string &a = argv[i];
        if (a == "-appname" || a == "-ui" || a == "-workspacename" || a == "-workspace") {
            if (i + 1 >= n) return missing(a);
            const std::string &v = argv[++i];
            if (a == "-appname")
                app = cut(v, 99);
            else if (a == "-ui")
                ui = cut(v, 255);
            else if (a == "-workspacename")
                wsname = cut(v, 99);
            else
                o.workspace = cut(v, 1023);
        }
    }
    // One name without the other would pair a foreign workspace with our
    // settings folder: both fall back together.
    if (app.empty() || wsname.empty()) {
        app = "Skarvel 3";
        wsname = "SkarvelWorkspace";
    }
    o.app_name = app;
    o.workspace_name = wsname;
    if (!ui.empty()) o.ui = ui;
    // Second pass: flags, up to the first argument that is not an option.
    for (size_t i = 1; i < n && !argv[i].empty() && argv[i][0] == '-'; i++) {
        const std::string &a = argv[i];
        if (a == "-ctrl")
            o.ctrl = true;
        else if (a == "-ide")
            o.ide = true;
        else if (a == "-appstore")
            o.appstore = true;
        else if (a == "-uhome" || a == "-strings" || a == "-l") {
            if (i + 1 >= n) return missing(a);
            const std::string &v = argv[++i];
            if (a == "-uhome")
                o.user_home = cut(v, 1023);
            else if (a == "-strings")
                o.strings_file = v;
            else
                o.language = cut(v, 31);
        } else if (a == "-ui") {
            if (i + 1 < n) o.ui = cut(argv[++i], 255);
        } else if (a == "-appname" || a == "-workspacename" || a == "-workspace") {
            i++;
        } else {
            *err = "Unknown option \"" + a + "\"\n" + backend_usage(argv.empty() ? "" : argv[0]);
            return 1;
        }
    }
    *out = std::move(o);
    return 0;
}

std::string backend_bundle_dir(const std::string &exec_dir) {
    static const char kHelpers[] = "/lib/skarvel/Helpers";
    std::string d = exec_dir;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    size_t k = strlen(kHelpers);
    if (d.size() >= k && d.compare(d.size() - k, k, kHelpers) == 0) {
        d.resize(d.size() - k);
        if (d.empty()) d = "/";
    }
    return d;
}
