// Feeds a running server the bytes of one client: each input is written to
// a real connection, hello and token included, and the server serves it
// until the connection ends.
#include "link_frame_common.h"
#include "platform/link/log.h"
#include "platform/link/server.h"
#include "platform/link/wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstdlib>

using namespace std::chrono_literals;

namespace {

struct Target {
    std::shared_ptr<sklink::Servant> servant =
        std::make_shared<sklink::Servant>(linkfuzz::protocol());
    std::shared_ptr<sklink::Proxy> kept;
    std::shared_ptr<sklink::Server> server;
    sklink::wire::Buffer hello, wrong_hello;
    uint64_t ended = 0;  // connections the server has seen end

    Target() {
        sklink::set_log_sink([](std::string_view) {});
        servant->on("echo:", [](sklink::Invocation &c) { return c.take(0); });
        servant->on("every:int:uint:long:real:text:data:list:dict:obj:", [](sklink::Invocation &c) {
            return sklink::Value(sklink::Array(c.args().begin(), c.args().end()));
        });
        servant->on("note:", [](sklink::Invocation &) { return sklink::Value(); });
        servant->on("keep:", [this](sklink::Invocation &c) {
            kept = c.arg(0).as_proxy();  // a proxy back to the client, dropped with the connection
            return sklink::Value();
        });
        char dir[] = "/tmp/skfz-XXXXXX";
        if (!mkdtemp(dir)) abort();
        sklink::Options options;
        options.token = linkfuzz::kToken;
        options.hello_timeout = 200ms;
        options.send_timeout = 200ms;
        std::string why;
        server =
            sklink::Server::register_name("fuzz", servant, options, &why, sklink::Registry(dir));
        if (!server) abort();
        server->add_observer([this](sklink::Connection &, sklink::Event e, const std::string &) {
            ended += e == sklink::Event::died;
        });
        const sklink::wire::Limits lim{sklink::kDefaultMaxFrame, nullptr};
        sklink::wire::encode_hello(hello, lim, linkfuzz::kToken);
        sklink::wire::encode_hello(wrong_hello, lim, "not0the0token");
    }
};

void write_all(int fd, const uint8_t *p, size_t n, Target &t) {
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k > 0) {
            p += k;
            n -= size_t(k);
        } else if (k < 0 && errno == EAGAIN) {
            t.server->run_until([] { return false; }, 5ms);  // let the server take some
        } else {
            return;  // closed by the server
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Target t;
    if (size == 0) return 0;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", t.server->path().c_str());
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) abort();
    if (data[0] == linkfuzz::with_hello) write_all(fd, t.hello.data(), t.hello.size(), t);
    if (data[0] == linkfuzz::with_wrong_hello)
        write_all(fd, t.wrong_hello.data(), t.wrong_hello.size(), t);
    write_all(fd, data + 1, size - 1, t);
    ::shutdown(fd, SHUT_WR);
    const uint64_t before = t.ended;
    // The input's connection always ends: at the end of its bytes, or at
    // its hello's deadline.
    if (!t.server->run_until([&] { return t.ended > before; }, 5s)) abort();
    ::close(fd);
    t.kept.reset();
    return 0;
}
