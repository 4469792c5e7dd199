// What the link refuses: each refusal is one log line, and the server goes on
// serving the next client.
#include "link_test_support.h"

#include <grp.h>

using namespace linktest;
using sklink::Array;
using sklink::Status;
namespace wire = sklink::wire;

namespace {

// The raw side allows frames up to 512 MiB and signs nothing, so its own encoder does not stop a
// frame that the server is meant to refuse. The server keeps its lower cap.
const wire::Limits kPlain{512u << 20, nullptr};

std::string pid_text() { return "pid " + std::to_string(getpid()); }

// A server in this thread, raw clients on the side.
struct InlineServer {
    // Declared before the server and therefore destroyed after it, so the servant's owner outlives
    // the server that calls into it.
    Toy toy;
    std::shared_ptr<sklink::Server> server;
    explicit InlineServer(const TempRegistry &reg, sklink::Options options = tokenless()) {
        std::string why;
        server = sklink::Server::register_name("toy", toy.servant, options, &why, reg.registry());
        EXPECT_TRUE(server) << why;
    }
    // Connections make progress only while this runs, since the server has no thread of its own.
    // It returns when the condition holds or after three seconds, whichever comes first, and the
    // result tells which.
    bool serve_until(const std::function<bool()> &done) { return server->run_until(done, 3s); }
    // A whole exchange done by hand: hello, one echo call, its reply.
    bool still_serves() {
        // The client connects and writes before the server has accepted it. That works in one
        // thread because the listening socket queues the connection and the socket buffer holds
        // these two small frames.
        RawClient c(server->path());
        NoRefs refs;
        wire::Buffer b;
        wire::encode_hello(b, kPlain, "");
        c.write(b);
        std::string why;
        // Encoding replaces what the buffer held, so the hello must be written out before this
        // call is encoded into the same buffer.
        wire::encode_call(b, kPlain, false, 1, 0, "echo:", {"still here"}, refs, &why);
        c.write(b);
        ::shutdown(c.fd, SHUT_WR);
        int ended = 0;
        // Counts ended connections. The client has shut down its writing side, so the server reads
        // the call, then the end of the stream, and drops the connection; by then the reply has
        // been written. The observer refers to a local variable and must be removed before this
        // method returns.
        const auto id = server->add_observer([&](sklink::Connection &, sklink::Event e, const std::string &) {
            ended += e == sklink::Event::died;
        });
        serve_until([&] { return ended > 0; });
        server->remove_observer(id);
        std::vector<uint8_t> got;
        c.closed_by_peer(1s, &got);
        // The welcome, then the reply.
        size_t welcome = 0;
        // The size found here includes the four-byte length field, so it is also the offset of the
        // next frame. If nothing follows the welcome, or nothing came at all, there is no reply to
        // decode.
        if (!wire::frame_size(got.data(), got.size(), kPlain.max_frame, &welcome, &why) || welcome >= got.size())
            return false;
        wire::Frame f;
        std::span<const uint8_t> reply(got.data() + welcome, got.size() - welcome);
        return wire::decode(reply, kPlain, f, refs, &why) == wire::Decoded::ok && f.value == Value("still here");
    }
};

}  // namespace

// The server takes its token from the options it was registered with, and each client below
// presents a different one over a fresh connection.
TEST(LinkRefusals, TheTokenIsPresentedFirstAndChecked) {
    LogCapture log;
    TempRegistry reg;
    sklink::Options server_options;
    server_options.token = sklink::make_token();
    ASSERT_EQ(server_options.token.size(), 64u);
    ToyThread toy(reg.dir, "toy", server_options);
    ASSERT_TRUE(toy.registered);

    struct Case {
        std::string token;
        const char *refusal;  // nullptr: accepted
    };
    // Besides a different token of the right length, the cases try the first 63 of the 64
    // characters and the whole token with one more added, so neither a matching prefix nor a
    // matching start is enough.
    const Case cases[] = {
        {server_options.token, nullptr},
        {sklink::make_token(), "wrong token"},
        {server_options.token.substr(0, 63), "wrong token"},
        {server_options.token + "0", "wrong token"},
        {"", "no token presented"},
    };
    for (const Case &c : cases) {
        sklink::Options options;
        options.token = c.token;
        std::string why;
        auto conn = sklink::Connection::connect("toy", kTestRetry, options, &why, reg.registry());
        if (!c.refusal) {
            ASSERT_TRUE(conn) << why;
            EXPECT_TRUE(conn->root_proxy()->call("echo:", {int32_t(1)}).ok());
            conn->close();
            continue;
        }
        EXPECT_FALSE(conn);
        // The client learns the same reason that the server logs, so a user sees why the
        // connection failed without reading the server's log.
        EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
        EXPECT_TRUE(log.has("refused a connection from " + pid_text() + ": " + c.refusal)) << log.all();
    }
}

// A refusal has two strengths. A selector the protocol lacks ends the connection, while a known
// selector with the wrong kind or arguments costs only that call.
TEST(LinkRefusals, UndeclaredSelectorsAndIllTypedCallsAreRefused) {
    LogCapture log;
    TempRegistry reg;
    ToyThread toy(reg.dir, "toy");
    ASSERT_TRUE(toy.registered);

    struct Case {
        const char *selector;
        Args args;
        // How the call is sent, which may differ from how the method is declared; the note: and
        // notes cases send each kind the wrong way round.
        Kind kind;
        // A format with exactly one %s, filled with the pid text below.
        const char *logged;
        bool closes;  // a peer trying undeclared selectors is dropped; a mistyped call is only refused
    };
    const Case cases[] = {
        {"rm_rf:", {"/"}, Kind::two_way, "refused rm_rf: from %s: undeclared selector", true},
        {"launch:", {"/bin/sh"}, Kind::oneway, "refused launch: from %s: undeclared selector", true},
        {"note:", {int32_t(1)}, Kind::two_way, "refused note: from %s: a oneway method sent two-way", false},
        {"notes", {}, Kind::oneway, "refused notes from %s: a two-way method sent oneway", false},
        {"sleep:", {"forever"}, Kind::two_way, "refused sleep: from %s: sleep: argument 1 must be 'i', got string", false},
        {"echo:", {}, Kind::two_way, "refused echo: from %s: echo: takes 1 arguments, got 0", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selector);
        std::string why;
        auto conn = sklink::Connection::connect("toy", kTestRetry, {}, &why, reg.registry());
        ASSERT_TRUE(conn) << why;
        auto root = conn->root_proxy();  // no protocol set here: the server must check
        sklink::Result r = c.kind == Kind::two_way ? root->call(c.selector, c.args) : root->send(c.selector, c.args);
        if (c.kind == Kind::two_way) EXPECT_EQ(r.status, Status::refused) << r.message;
        else EXPECT_TRUE(r.ok());  // oneway: nothing comes back
        char line[200];
        snprintf(line, sizeof line, c.logged, pid_text().c_str());
        // A oneway call returns before the server has looked at it, so the line may not be there
        // yet and has to be waited for.
        EXPECT_TRUE(eventually([&] { return log.has(line); })) << line << "\n" << log.all();
        if (c.closes) {
            // Running the client's side is what lets it notice that the server hung up; the open
            // flag would not change by itself.
            EXPECT_TRUE(conn->run_until([&] { return !conn->is_open(); }, 5s));
            EXPECT_TRUE(log.has("connection with " + pid_text() + " ended: undeclared selector " + c.selector))
                << log.all();
            continue;
        }
        // The same connection is used again, which shows that a refused call left the stream in
        // step and the server still willing to answer.
        r = root->call("echo:", {"after all that"});
        EXPECT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.value, Value("after all that"));
        conn->close();
    }
}

// Each case gets its own raw connection, sends bytes no proper client would send, and must lead to
// its log line and a closed connection. One server takes them all, and a normal exchange at the
// end shows that it survived.
TEST(LinkRefusals, MalformedTruncatedAndOversizeFramesCloseTheConnection) {
    LogCapture log;
    TempRegistry reg;
    InlineServer srv(reg);
    NoRefs refs;
    std::string why;

    wire::Buffer hello;
    wire::encode_hello(hello, kPlain, "");
    // Copies the bytes out, because the buffer is reused for the next frame while these vectors
    // are patched afterwards.
    auto bytes = [](const wire::Buffer &b) { return std::vector<uint8_t>(b.data(), b.data() + b.size()); };
    wire::Buffer b;
    wire::encode_call(b, kPlain, false, 1, 0, "echo:", {"abcdef"}, refs, &why);
    const std::vector<uint8_t> call = bytes(b);
    std::vector<uint8_t> cut_string = call;
    // The offset is 16 bytes of header, 1 of selector length, 5 of echo:, 4 of argument count and
    // 1 of value tag, which makes 27. The length is little-endian, so e8 03 reads as 0x03e8.
    cut_string[27] = 0xe8;  // the string claims 1,000 bytes; the frame holds 6
    cut_string[28] = 0x03;
    const std::vector<uint8_t> oversize = {0xf0, 0xff, 0xff, 0xff, 1, 0, 0, 0};
    // The length says 5, but 12 bytes of header must follow the length field, so the frame is
    // refused on its length alone.
    const std::vector<uint8_t> runt = {5, 0, 0, 0, 1, 0, 0, 0, 0};
    std::vector<uint8_t> bad_kind = call;
    // Byte 4, the first after the length field, is the frame kind; 0x42 is the 66 in the expected
    // message.
    bad_kind[4] = 0x42;
    // A large byte value then fewer arguments than counted: its payload is
    // read apart, yet the frame is refused as it would be in one piece.
    wire::encode_call(b, kPlain, false, 1, 0, "put::::::", {Value(sklink::Bytes(300u << 10, 0x70))},
                      refs, &why);
    std::vector<uint8_t> short_of_args = bytes(b);
    // The count's low byte lies behind the header, the selector's length byte and the nine
    // characters of put::::::. Raising it from 1 to 6 still agrees with the six colons, so the
    // refusal can come only once the values run out.
    short_of_args[16 + 1 + 9] = 6;

    struct Case {
        const char *name;
        bool hello_first;
        std::vector<uint8_t> bytes;
        bool stop_writing;  // the client ends its side after the bytes
        const char *logged;
    };
    // The cap depends on the state of the connection: 1,024 bytes until a hello has arrived, so
    // 0x0401 is one too many, and 130 MiB afterwards. The frame cut short sends 20 of its 37
    // bytes, and the client must then end its side, or the server would go on waiting for the
    // rest.
    const Case cases[] = {
        {"oversize", true, oversize, false, "oversize frame of 4294967280 bytes (cap 136314880)"},
        {"a hello over a hello's size", false, {0x01, 0x04, 0, 0, 5, 0, 0, 0}, false,
         "oversize frame of 1025 bytes (cap 1024)"},
        {"string cut short", true, cut_string, false, "malformed frame: string cut short"},
        {"frame cut short", true, std::vector<uint8_t>(call.begin(), call.begin() + 20), true,
         "peer closed the connection inside a frame"},
        {"length below a header", true, runt, false, "is shorter than a header"},
        {"unknown kind", true, bad_kind, false, "malformed frame: unknown frame kind 66"},
        {"a call before the hello", false, call, false, "the first frame is not a hello"},
        {"two hellos", true, bytes(hello), false, "a second hello"},
        {"arguments short after a large value", true, short_of_args, false, "malformed frame: value cut short"},
    };
    for (const Case &c : cases) {
        RawClient raw(srv.server->path());
        ASSERT_GE(raw.fd, 0);
        // Written beside the serving: a large frame does not fit the socket.
        std::thread writer([&] {
            if (c.hello_first) raw.write(hello);
            raw.write(c.bytes.data(), c.bytes.size());
            if (c.stop_writing) ::shutdown(raw.fd, SHUT_WR);
        });
        EXPECT_TRUE(srv.serve_until([&] { return log.has(c.logged); })) << c.name << "\n" << log.all();
        // Waits for the connection to be gone before the next case starts, so that an empty list
        // stands for this client and not for a later one.
        EXPECT_TRUE(srv.serve_until([&] { return srv.server->connections().empty(); })) << c.name;
        // Joined only after serving, since a writer with a large frame may be blocked until the
        // server reads or closes.
        writer.join();
        EXPECT_TRUE(raw.closed_by_peer()) << c.name;
    }
    EXPECT_TRUE(srv.still_serves());
}

// The credentials of the connecting process decide here, not the permissions of the folder or the
// socket file, which the test opens up on purpose.
TEST(LinkRefusals, OnlyTheUsersAndRootsProcessesMayConnect) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    // Picks a uid that differs from the real user's even when that user is 65534, or the client
    // would be let in.
    const uid_t other = real_user_uid() == 65534 ? 65533 : 65534;
    LogCapture log;
    TempRegistry reg;
    InlineServer srv(reg);
    // Open the way through the folder, as a careless set-up would: the
    // peer check must still hold.
    ASSERT_EQ(chmod(reg.dir.c_str(), 0711), 0);
    // Connecting needs write permission on the socket file, and the 0711 above grants passage
    // through the folder. Without both the child would fail to connect and never reach the peer
    // check.
    ASSERT_EQ(chmod(srv.server->path().c_str(), 0777), 0);
    const std::string path = srv.server->path();
    const pid_t child = spawn([path, other] {
        // The order matters: once setuid has given up root, setgroups and setgid would fail. Exit
        // codes tell the failures apart: 2 for the change of user, 3 for the connect, 4 for a
        // welcome or a connection left open.
        if (setgroups(0, nullptr) != 0 || setgid(other) != 0 || setuid(other) != 0 || getuid() != other) return 2;
        RawClient raw(path);
        if (raw.fd < 0) return 3;
        wire::Buffer hello;
        wire::encode_hello(hello, kPlain, "");
        raw.write(hello);
        std::vector<uint8_t> got;
        return raw.closed_by_peer(5s, &got) && got.empty() ? 0 : 4;  // closed without a welcome
    });
    const std::string logged = "refused a connection to toy from uid " + std::to_string(other);
    // The child waits for the close while this process serves, so the serving must come before the
    // reaping; the other way round both would wait for each other.
    EXPECT_TRUE(srv.serve_until([&] { return log.has(logged); })) << log.all();
    EXPECT_EQ(reap(child), 0);
    EXPECT_TRUE(srv.server->connections().empty());
    EXPECT_TRUE(srv.still_serves());
}

// The server and its clients share one process here, so a server that wants this pid accepts them
// and one that wants pid 1 turns them away.
TEST(LinkRefusals, OnlyTheRequiredPidMayConnect) {
    LogCapture log;
    TempRegistry reg;
    sklink::Options only_us, only_init;
    only_us.peer_pid = getpid();
    only_init.peer_pid = 1;
    std::string why;
    {
        // Uses another name than the second server and ends with the block, so the two do not meet
        // in the registry.
        ToyThread toy(reg.dir, "us", tokenless(only_us));
        auto conn = sklink::Connection::connect("us", kTestRetry, {}, &why, reg.registry());
        ASSERT_TRUE(conn) << why;
        EXPECT_TRUE(conn->root_proxy()->call("peer_pid").ok());
        conn->close();
    }
    ToyThread toy(reg.dir, "init", tokenless(only_init));
    EXPECT_FALSE(sklink::Connection::connect("init", kTestRetry, {}, &why, reg.registry()));
    EXPECT_TRUE(eventually([&] { return log.has("refused a connection to init from " + pid_text() + ": only pid 1 may connect"); }))
        << log.all();
}

TEST(LinkRefusals, FramesFailingTheAuthenticatorAreRefused) {
    // Both ends compute the same sum; a peer without it is refused.
    LogCapture log;
    TempRegistry reg;
    sklink::Options signing;
    signing.authenticator = std::make_shared<SumAuth>();
    ToyThread toy(reg.dir, "toy", tokenless(signing));
    std::string why;

    // The client is given the same options, so both ends sign what they send and check what they
    // receive. The connect itself already depends on it, because the hello and the welcome are
    // frames too.
    auto conn = sklink::Connection::connect("toy", kTestRetry, signing, &why, reg.registry());
    ASSERT_TRUE(conn) << why;
    sklink::Result r = conn->root_proxy()->call("echo:", {Array{"signed", int32_t(2)}});
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.value, Value(Array{"signed", int32_t(2)}));
    // Large byte values are sent from where they are and received apart:
    // the signature still covers the whole frame.
    for (size_t n : {size_t(300) << 10, size_t(3) << 20}) {
        sklink::Bytes big(n);
        // The low byte of i * 7 repeats every 256 bytes; adding i >> 10 shifts the pattern by one
        // each KiB. Byte 0 is 0 and byte 1024 is 1, so a block of 1 KiB put in the wrong place
        // shows up in the comparison.
        for (size_t i = 0; i < n; ++i) big[i] = uint8_t(i * 7 + (i >> 10));
        r = conn->root_proxy()->call("echo:", {Value(big)});
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.value, Value(big)) << n;
    }
    conn->close();

    // With default options the client's hello goes out unsigned, and the server drops it before
    // any call can be made.
    EXPECT_FALSE(sklink::Connection::connect("toy", kTestRetry, {}, &why, reg.registry()));
    EXPECT_TRUE(eventually([&] { return log.has("dropped a frame from " + pid_text() + ": frame carries no authentication data"); }))
        << log.all();
}
