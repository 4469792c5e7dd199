// A stand-in for SKHelpViewer that the help link's tests start: it reads the
// token, registers "SKHelpViewer" (after a delay, or never) and records its
// start and every showURL: it is sent, one line each, in a file.
//   sktest_stub_help_viewer --record FILE [--delay MS] [--never-register]
//                           [-linkdir DIR] < token
#include "engine/include/helper_protocol_table.h"
#include "platform/link/protocol.h"
#include "platform/link/registry.h"
#include "platform/link/server.h"

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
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
    int delay_ms = 0;
    bool never = false;
    std::string linkdir;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--record") && i + 1 < argc)
            record_path = argv[++i];
        else if (!strcmp(argv[i], "--delay") && i + 1 < argc)
            delay_ms = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--never-register"))
            never = true;
        else if (!strcmp(argv[i], "-linkdir") && i + 1 < argc)
            linkdir = argv[++i];
        else
            return 2;
    }
    std::string token, why;
    if (!sklink::read_token(0, &token, &why)) {
        record("no token: " + why);
        return 1;
    }
    record("launch " + std::to_string(getpid()));
    if (never) {
        for (;;) pause();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));

    std::vector<sklink::Method> methods;
    for (const ScMethod &m : kSKHelpViewerProtocol)
        methods.push_back(
            {m.selector, m.args, m.oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
    auto servant = std::make_shared<sklink::Servant>(
        sklink::Protocol("SKHelpViewerProtocol", std::move(methods)));
    servant->on("showURL:", [](sklink::Invocation &call) {
        const sklink::Value &v = call.arg(0);
        record("url " + (v.is(sklink::Value::Type::string) ? v.as_string() : std::string("?")));
        return sklink::Value();
    });
    sklink::Options o;
    o.token = token;
    const sklink::Registry registry =
        linkdir.empty() ? sklink::Registry::user() : sklink::Registry(linkdir);
    auto server = sklink::Server::register_name("SKHelpViewer", servant, o, &why, registry);
    if (!server) {
        record("can't register: " + why);
        return 1;
    }
    // Like the viewer, it ends with the application's connection.
    bool done = false;
    int clients = 0;
    server->add_observer([&](sklink::Connection &, sklink::Event e, const std::string &) {
        if (e == sklink::Event::connected) clients++;
        if (e == sklink::Event::died && clients > 0 && --clients == 0) done = true;
    });
    while (!done) server->run_until([&] { return done; }, std::chrono::milliseconds(20));
    record("ended");
    server->close();
    return 0;
}
