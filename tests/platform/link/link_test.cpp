// The toy protocol between two processes: the toy server runs in a forked
// child, the test is its client.
#include "link_test_support.h"

#include <cmath>

using namespace linktest;
using sklink::Array;
using sklink::Bytes;
using sklink::Dict;
using sklink::Status;

namespace {

// The client's own object, which the server calls back.
struct ToyClient {
    std::shared_ptr<sklink::Servant> servant = std::make_shared<sklink::Servant>(toy_client_protocol());
    std::shared_ptr<sklink::Proxy> server_root;
    std::vector<int32_t> poked;

    ToyClient() {
        servant->on("answer:", [](sklink::Invocation &c) { return Value(c.arg(0).as_i32() * 2); });
        servant->on("pong:", [this](sklink::Invocation &c) {
            const int32_t n = c.arg(0).as_i32();
            if (n == 0) return Value(int32_t(0));
            sklink::Result r = server_root->call("ping:depth:", {servant, int32_t(n - 1)});
            if (!r.ok()) {
                c.fail(r.message);
                return Value();
            }
            return Value(r.value.as_i32() + 1);
        });
        servant->on("poked:", [this](sklink::Invocation &c) {
            poked.push_back(c.arg(0).as_i32());
            return Value();
        });
    }
};

class LinkTwoProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(toy.start(reg)) << toy.why;
        server = toy.pid;
        conn = toy.conn;
        root = toy.root;
        client.server_root = root;
    }
    void TearDown() override {
        client.server_root.reset();
        root.reset();
        conn.reset();
        EXPECT_EQ(toy.finish(), 0);
    }

    LogCapture log;
    TempRegistry reg;
    ToyChild toy;
    pid_t server = -1;
    std::shared_ptr<sklink::Connection> conn;
    std::shared_ptr<sklink::Proxy> root;
    ToyClient client;
};

Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 131 + (i >> 8));
    return b;
}

}  // namespace

TEST_F(LinkTwoProcesses, EveryValueTypeCrossesAndComesBack) {
    Dict nested;
    nested["keyrefs"] = Bytes{1, 2, 3, 4, 5, 6, 7, 8};
    nested["name"] = "Fotos \xc3\xa9t\xc3\xa9 2023";
    nested["list"] = Array{int32_t(-1), uint32_t(2), int64_t(1) << 40, 0.25, Value(), Array{Dict{}}};
    const Value cases[] = {
        Value(),
        true,
        false,
        INT32_MIN,
        UINT32_MAX,
        int64_t(INT64_MAX),
        int64_t(-2),
        3.5,
        -1e-300,
        "",
        "ScanEngineLog.txt",
        Bytes{},
        pattern(1u << 20),
        // Around the sizes sent by reference and received apart, and past
        // the largest received apart.
        pattern((64u << 10) - 1),
        pattern(64u << 10),
        pattern((256u << 10) - 1),
        pattern(256u << 10),
        pattern((4u << 20) + 1),
        Array{},
        Array{"a", int32_t(1), Array{true}},
        Dict{},
        nested,
    };
    for (const Value &v : cases) {
        sklink::Result r = root->call("echo:", {v});
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r.value.type(), v.type());
        EXPECT_EQ(r.value, v) << v.describe() << " came back as " << r.value.describe();
    }

    // Objects come home as themselves: our object as our object, the
    // server's root as the same proxy.
    sklink::Result mine = root->call("echo:", {client.servant});
    ASSERT_TRUE(mine.ok()) << mine.message;
    EXPECT_EQ(mine.value.as_receiver(), client.servant);
    sklink::Result theirs = root->call("echo:", {root});
    ASSERT_TRUE(theirs.ok()) << theirs.message;
    EXPECT_EQ(theirs.value.as_proxy(), root);

    // A method declared with every type receives them as declared.
    const Args typed{true, INT32_MIN, UINT32_MAX, int64_t(INT64_MIN), 1.0 / 3, "text", Bytes{0, 255},
                     Array{int32_t(1)}, nested, client.servant};
    sklink::Result r = root->call("every:int:uint:long:real:text:data:list:dict:obj:", typed);
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.value, Value(Array(typed)));
}

TEST_F(LinkTwoProcesses, AThousandCallsArriveInOrder) {
    for (int32_t i = 0; i < 1000; ++i) ASSERT_TRUE(root->send("note:", {i}).ok());
    sklink::Result notes = root->call("notes");
    ASSERT_TRUE(notes.ok()) << notes.message;
    const Array &a = notes.value.as_array();
    ASSERT_EQ(a.size(), 1000u);
    for (int32_t i = 0; i < 1000; ++i) ASSERT_EQ(a[size_t(i)], Value(i));

    for (int32_t i = 0; i < 1000; ++i) {
        sklink::Result r = root->call("echo:", {int64_t(i) << 33});
        ASSERT_TRUE(r.ok()) << r.message;
        ASSERT_EQ(r.value.as_i64(), int64_t(i) << 33);
    }
}

TEST_F(LinkTwoProcesses, AnObjectPassedAsArgumentIsCalledBack) {
    // Two-way: the server calls our object while our call waits.
    sklink::Result r = root->call("call_back:with:", {client.servant, int32_t(20)});
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.value, Value(int32_t(41)));

    // Kept and called later, oneway: served here between calls.
    root->send("keep:", {client.servant});
    root->send("poke:", {int32_t(7)});
    root->send("poke:", {int32_t(8)});
    EXPECT_TRUE(conn->run_until([&] { return client.poked.size() == 2; }, 5s));
    EXPECT_EQ(client.poked, (std::vector<int32_t>{7, 8}));

    // The link does not keep our object alive: once we drop it, the server's
    // later calls to it are refused here, not crashed on.
    client.servant.reset();
    root->send("poke:", {int32_t(9)});
    EXPECT_TRUE(conn->run_until([&] { return log.has("has gone"); }, 5s)) << log.all();
    EXPECT_TRUE(root->call("echo:", {int32_t(1)}).ok());
}

TEST_F(LinkTwoProcesses, NestedTwoWayCallsBothWays) {
    // Each side's handler calls the other side two-way, 20 levels deep.
    sklink::Result r = root->call("ping:depth:", {client.servant, int32_t(20)});
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.value, Value(int32_t(20)));

    // Endless recursion is cut off with an error, and the link lives on.
    r = root->call("ping:depth:", {client.servant, int32_t(1000)});
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.message.find("nested too deeply"), std::string::npos) << r.message;
    EXPECT_TRUE(root->call("echo:", {int32_t(5)}).ok());
}

TEST_F(LinkTwoProcesses, FailuresAndPeerIdentityReachTheCaller) {
    sklink::Result r = root->call("fail:", {"disk went away"});
    EXPECT_EQ(r.status, Status::failed);
    EXPECT_EQ(r.message, "disk went away");

    r = root->call("peer_pid");
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.value, Value(int32_t(getpid())));
    EXPECT_EQ(conn->peer_pid(), server);
    EXPECT_EQ(conn->peer_uid(), geteuid());

    // With the protocol set on the proxy, mistakes stay on this side.
    root->set_protocol(std::shared_ptr<const sklink::Protocol>(&toy_protocol(), [](const sklink::Protocol *) {}));
    EXPECT_EQ(root->call("rm_rf:", {"/"}).status, Status::refused);
    EXPECT_EQ(root->call("note:", {int32_t(1)}).status, Status::refused);  // oneway, not two-way
    EXPECT_EQ(root->call("sleep:", {"long"}).status, Status::refused);
    EXPECT_TRUE(log.has("not sent: rm_rf: is not in protocol Toy"));
    EXPECT_TRUE(root->invoke("note:", {int32_t(1)}).ok());  // sent oneway as declared
    r = root->invoke("notes");
    EXPECT_EQ(r.value, Value(Array{int32_t(1)}));
}
