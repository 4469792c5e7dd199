// A stand-in for SKFilePreview that the previewer link's tests start: it
// reads the token, connects to "SkarvelPreviewer", gives the application its
// root object and records its start and every call it is sent, one line
// each, in a file. It ends with the application's connection.
// It previews every extension and type but "nopreview" and "NONE"; with
// --mode N it reports display mode N after connecting, with --begin K,...
// it then asks for the preview of each keyref in turn; with --recover it
// asks for a recovered copy of a file it is to preview without one.
//   sktest_stub_previewer --record FILE [-linkdir DIR] [--wrong-token]
//                         [--mode N] [--begin K,...] [--recover] < token
#include "engine/include/helper_protocol_table.h"
#include "engine/include/new_file_selection.h"
#include "engine/include/preview_result.h"
#include "platform/link/connection.h"
#include "platform/link/protocol.h"
#include "platform/link/registry.h"

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string record_path;

void record(const std::string &line) {
    FILE *f = fopen(record_path.c_str(), "a");
    if (!f) return;
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
}

}  // namespace

int main(int argc, char **argv) {
    std::string linkdir;
    bool wrong_token = false, recover = false;
    int mode = -1;
    std::vector<int64_t> begin;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--record") && i + 1 < argc)
            record_path = argv[++i];
        else if (!strcmp(argv[i], "-linkdir") && i + 1 < argc)
            linkdir = argv[++i];
        else if (!strcmp(argv[i], "--wrong-token"))
            wrong_token = true;
        else if (!strcmp(argv[i], "--recover"))
            recover = true;
        else if (!strcmp(argv[i], "--mode") && i + 1 < argc)
            mode = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--begin") && i + 1 < argc)
            for (char *k = strtok(argv[++i], ","); k; k = strtok(nullptr, ","))
                begin.push_back(strtoll(k, nullptr, 10));
        else
            return 2;
    }
    std::string token, why;
    if (!sklink::read_token(0, &token, &why)) {
        record("no token: " + why);
        return 1;
    }
    record("launch " + std::to_string(getpid()));

    std::vector<sklink::Method> methods;
    for (const ScMethod &m : kPreviewerProtocol)
        methods.push_back(
            {m.selector, m.args, m.oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
    auto servant = std::make_shared<sklink::Servant>(
        sklink::Protocol("PreviewerProtocol", std::move(methods)));
    for (const ScMethod &m : kPreviewerProtocol) {
        const std::string sel = m.selector;
        if (sel == "canPreviewFileType:" || sel == "newFileSelection:data:" ||
            sel == "previewFileAvailable:" || sel == "updatePreferences:")
            continue;
        servant->on(sel, [sel](sklink::Invocation &) {
            record("call " + sel);
            return sklink::Value();
        });
    }
    // "prefs KEY=VALUE ..." in key order; a flag as 0 or 1.
    servant->on("updatePreferences:", [](sklink::Invocation &call) {
        std::string line = "prefs";
        for (const auto &[key, value] : call.arg(0).as_dict()) {
            line += " " + key + "=";
            if (value.type() == sklink::Value::Type::boolean)
                line += value.as_bool() ? "1" : "0";
            else
                line += std::to_string(value.as_i64());
        }
        record(line);
        return sklink::Value();
    });
    servant->on("canPreviewFileType:", [](sklink::Invocation &call) {
        const std::string &what = call.arg(0).as_string();
        return sklink::Value(what != "nopreview" && what != "NONE");
    });
    // "call previewFileAvailable:", then "avail KEYREF STATUS PATH"
    servant->on("previewFileAvailable:", [](sklink::Invocation &call) {
        record("call previewFileAvailable:");
        const sklink::Bytes &b = call.arg(0).as_bytes();
        if (b.size() != sizeof(PreviewResult)) {
            record("avail " + std::to_string(b.size()) + " bytes");
            return sklink::Value();
        }
        PreviewResult r;
        memcpy(&r, b.data(), sizeof r);
        record("avail " + std::to_string(r.keyref) + " " + std::to_string(r.status) + " " +
               std::string(r.path, strnlen(r.path, sizeof r.path)));
        return sklink::Value();
    });
    std::shared_ptr<sklink::Connection> conn;
    // "sel CODE LENGTH NAME|CACHE_PATH[ suspect]"
    servant->on("newFileSelection:data:", [&conn, recover](sklink::Invocation &call) {
        const sklink::Bytes &b = call.arg(1).as_bytes();
        std::string line =
            "sel " + std::to_string(call.arg(0).as_i32()) + " " + std::to_string(b.size());
        if (b.size() == sizeof(NewFileSelection)) {
            NewFileSelection r;
            memcpy(&r, b.data(), sizeof r);
            line += " " + std::string(r.name, strnlen(r.name, sizeof r.name)) + "|" +
                    std::string(r.cache_path, strnlen(r.cache_path, sizeof r.cache_path));
            if (r.suspect) line += " suspect";
            if (recover && call.arg(0).as_i32() == 1 && r.cache_path[0] == 0 && conn) {
                record("ask " + std::to_string(r.keyref));
                conn->root_proxy()->send("recoverFileForPreviewAsync:", {sklink::Value(r.keyref)});
            }
        }
        record(line);
        return sklink::Value();
    });

    sklink::Options o;
    o.token = wrong_token ? sklink::make_token() : token;
    const sklink::Registry registry =
        linkdir.empty() ? sklink::Registry::user() : sklink::Registry(linkdir);
    conn =
        sklink::Connection::connect("SkarvelPreviewer", sklink::kPreviewerRetry, o, &why, registry);
    if (!conn) {
        record("refused: " + why);
        return 1;
    }
    const sklink::Result r =
        conn->root_proxy()->call("set_previewer_proxy:", {sklink::Value(servant)});
    record(std::string("set_previewer_proxy: ") + (r.ok() ? "ok" : r.message));
    if (mode >= 0) conn->root_proxy()->call("previewModeChanged:", {sklink::Value(int32_t(mode))});
    for (int64_t k : begin) {
        const sklink::Result b =
            conn->root_proxy()->call("begin_preview_for_keyref:", {sklink::Value(k)});
        record("begin " + std::to_string(k) + " " + (b.ok() ? "ok" : b.message));
    }
    while (conn->is_open())
        conn->run_until([&] { return !conn->is_open(); }, std::chrono::seconds(1));
    record("ended");
    return 0;
}
