// A stand-in application for the previewer's tests that are to kill it:
// starts the previewer with a token, serves it "SkarvelPreviewer" in the
// given folder, writes the previewer's pid to a file once it has given its
// root object, and serves until it is killed.
//   sktest_fake_preview_app LINKDIR PREVIEWER PIDFILE
#include "engine/include/helper_protocol_table.h"
#include "platform/link/protocol.h"
#include "platform/link/registry.h"
#include "platform/link/server.h"

#include <spawn.h>
#include <unistd.h>
#include <cstdio>
#include <string>
#include <vector>

extern char **environ;

int main(int argc, char **argv) {
    if (argc != 4) return 2;
    int in[2];
    if (pipe(in) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    char *child_argv[] = {argv[2], const_cast<char *>("-linkdir"), argv[1], nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[2], &actions, nullptr, child_argv, environ) != 0) return 1;
    ::close(in[0]);
    const std::string token = sklink::make_token();
    sklink::write_token(in[1], token);
    ::close(in[1]);

    std::vector<sklink::Method> methods;
    for (const ScMethod &m : kUiProtocolForPreviewer)
        methods.push_back(
            {m.selector, m.args, m.oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
    auto servant = std::make_shared<sklink::Servant>(
        sklink::Protocol("UiProtocolForPreviewer", std::move(methods)));
    bool given = false;
    servant->on("set_previewer_proxy:", [&given](sklink::Invocation &) {
        given = true;
        return sklink::Value();
    });
    sklink::Options options;
    options.token = token;
    options.peer_pid = pid;
    std::string why;
    auto server = sklink::Server::register_name("SkarvelPreviewer", servant, options, &why,
                                                sklink::Registry(argv[1]));
    if (!server) {
        fprintf(stderr, "fake application: %s\n", why.c_str());
        return 1;
    }
    server->run_until([&given] { return given; }, std::chrono::seconds(30));
    if (!given) return 1;
    FILE *f = fopen(argv[3], "w");
    if (!f) return 1;
    fprintf(f, "%d\n", int(pid));
    fclose(f);
    for (;;) server->run_until([] { return false; }, std::chrono::seconds(60));
}
