// SKBackend's command line, read in two passes: the names first, then the
// flags up to the first argument that is not an option.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct BackendOptions {
    std::string app_name = "Skarvel 3";
    std::string ui = "com.quorbitlabs.skarvel";
    std::string workspace_name = "SkarvelWorkspace";
    std::string workspace;  // empty: readers take /var/tmp
    std::string user_home;
    std::string language = "English";
    std::optional<std::string> strings_file;
    bool ctrl = false, ide = false, appstore = false;
};

// 0, or 1 with the message (and the usage) in *err for standard error.
int backend_parse_args(const std::vector<std::string> &argv, BackendOptions *out, std::string *err);

// The usage text for the program path.
std::string backend_usage(const std::string &program);

// The bundle (install tree) that holds the exec directory: the directory
// without its trailing lib/skarvel/Helpers; the directory itself otherwise.
std::string backend_bundle_dir(const std::string &exec_dir);
