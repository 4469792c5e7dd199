#include "VXCommon/net/vx_http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/VXCommon/net/loopback_server.h"

namespace {

namespace net = VX::net;
namespace http = VX::net::http;

TEST(VXHttp, StatusCodesAreRepliesNotErrors) {
    sktest::LoopbackServer server;
    ASSERT_NE(server.port(), 0);
    struct Case {
        std::string path;
        int status;
        bool ok;
        std::string body;
    } cases[] = {
        {"/ok", 200, true, "hello"},
        {"/status/500", 500, false, "status 500"},
        {"/status/404", 404, false, "status 404"},
        {"/status/201", 201, false, "status 201"},
    };
    for (const Case &c : cases) {
        std::error_code ec = net::make_nsurl_error(-1);
        http::response r = http::get({server.url(c.path), 10, 0}, ec);
        EXPECT_FALSE(ec) << c.path << ": " << ec.message();
        EXPECT_EQ(r.status(), c.status) << c.path;
        EXPECT_EQ(r.ok(), c.ok) << c.path;
        ASSERT_TRUE(r.body()) << c.path;
        EXPECT_EQ(*r.body(), c.body) << c.path;
        http::response thrown;
        EXPECT_NO_THROW(thrown = http::get({server.url(c.path), 10, 0})) << c.path;
        EXPECT_EQ(thrown.status(), c.status);
    }
    // A form goes out as the uploader's multipart body.
    http::response r = http::post({server.url("/echo"), 10, 0}, {{"field", "value"}});
    ASSERT_TRUE(r.body());
    EXPECT_EQ(*r.body(),
              "multipart/form-data; boundary=0xKhTmLbOuNdArY\n"
              "--0xKhTmLbOuNdArY\r\nContent-Disposition: form-data; name=\"field\"\r\n\r\n"
              "value\r\n--0xKhTmLbOuNdArY--\r\n");
}

TEST(VXHttp, TransportFailuresAreNSURLErrors) {
    const std::string uri = "http://127.0.0.1:" + std::to_string(sktest::closedPort()) + "/ok";
    try {
        http::get({uri, 10, 0});
        ADD_FAILURE() << "no throw";
    } catch (const net::uri_error &e) {
        EXPECT_EQ(e.uri(), uri);
        EXPECT_EQ(&e.code().category(), &net::NSURL_error_category());
        EXPECT_STREQ(e.code().category().name(), "NSURL");
        EXPECT_EQ(e.code().value(), -1004);
        EXPECT_EQ(std::string(e.what()), "Could not connect to the server.");
    }
    std::error_code ec;
    http::response r = http::post({uri, 10, 0}, {{"a", "b"}}, ec);
    EXPECT_EQ(ec, net::make_nsurl_error(-1004));
    EXPECT_EQ(r.status(), 0);
    EXPECT_FALSE(r.body());
    EXPECT_THROW(http::get({"ftp://127.0.0.1/x", 10, 0}), net::uri_error)
        << "only http and https are spoken";
    EXPECT_THROW(http::post({uri, 10, 0}, {{"a\"b", "c"}}), net::uri_error)
        << "a name that would forge a header is refused";

    // Time-outs: the server answers /slow after 3 s.
    sktest::LoopbackServer server;
    r = http::get({server.url("/slow"), 1, 0}, ec);
    EXPECT_EQ(ec, net::make_nsurl_error(-1001));
}

TEST(VXHttp, ErrorCategoriesByDomain) {
    struct Case {
        const char *domain;
        const char *name;
    } cases[] = {
        {"NSCocoaErrorDomain", "Cocoa"},
        {"NSURLErrorDomain", "NSURL"},
        {"NSOSStatusErrorDomain", "OSStatus"},
        {"NSPOSIXErrorDomain", std::system_category().name()},
        {"", std::system_category().name()},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(net::error_category_for(c.domain, 1).name(), c.name) << c.domain;
    EXPECT_EQ(&net::error_category_for("NSPOSIXErrorDomain", 2), &std::system_category());
    EXPECT_EQ(&net::error_category_for("NSURLErrorDomain", -1), &net::NSURL_error_category());
    EXPECT_NE(net::make_nsurl_error(-1001).message(), "");
    EXPECT_NE(net::make_nsurl_error(-1001), std::error_code(-1001, std::system_category()));
}

TEST(VXHttp, AThrowingCompletionIsReportedAndTheClientGoesOn) {
    sktest::LoopbackServer server;
    std::atomic<int> ran{0};
    testing::internal::CaptureStdout();
    for (int i = 0; i < 2; ++i)
        http::get_async({server.url("/ok"), 10, 0},
                        [&](const net::completion_response &r, const std::error_code &ec) {
                            EXPECT_FALSE(ec);
                            EXPECT_EQ(r.status(), 200);
                            EXPECT_TRUE(r.ok());
                            EXPECT_EQ(r.url(), server.url("/ok"));
                            ++ran;
                            throw std::runtime_error("boom");
                        });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (ran < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Exception @ 74: boom\nException @ 74: boom\n");
    // Still serving, also an asynchronous POST.
    std::atomic<bool> done{false};
    http::post_async({server.url("/echo"), 10, 0}, {},
                     [&](const net::completion_response &r, const std::error_code &ec) {
                         EXPECT_FALSE(ec);
                         EXPECT_EQ(r.status(), 200);
                         done = true;
                     });
    EXPECT_EQ(http::get({server.url("/status/500"), 10, 0}).status(), 500);
    while (!done && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(done);
}

}  // namespace
