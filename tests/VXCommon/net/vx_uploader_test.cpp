#include "VXCommon/net/vx_uploader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/VXCommon/net/loopback_server.h"
#include "tests/support/temp_files.h"

namespace {

namespace fs = std::filesystem;

const std::string kType = "multipart/form-data; boundary=0xKhTmLbOuNdArY\n";
const std::string kOpen = "--0xKhTmLbOuNdArY\r\n";
const std::string kClose = "\r\n--0xKhTmLbOuNdArY--\r\n";

// What the server received: its Content-Type line, then the body.
std::string upload(const VXUploadDictionary &fields, const std::string &url, bool *ended = nullptr) {
    VXReply reply;
    bool done = false;
    VXUploader::uploadPostData(fields, url, [&](const VXReply &r) {
        reply = r;
        done = true;
    });
    EXPECT_TRUE(sktest::serveUntil([&] { return done; }));
    if (ended) *ended = done;
    return reply ? *reply : "<nil>";
}

TEST(VXUploader, TheBodyIsSentByteForByte) {
    sktest::LoopbackServer server;
    sktest::TempDir dir("vxup");
    const fs::path report = dir.path() / "report.txt";
    std::ofstream(report) << "line one\nline two\n";
    struct Case {
        const char *what;
        VXUploadDictionary fields;
        std::string body;
    } cases[] = {
        {"one string field",
         {{"name", VXUploadValue::text("caf\xc3\xa9")}},
         kOpen + "Content-Disposition: form-data; name=\"name\"\r\n\r\ncaf\xc3\xa9" + kClose},
        {"a web URL makes no part",
         {{"a", VXUploadValue::text("1")}, {"site", VXUploadValue::web("http://example.invalid/")}},
         kOpen + "Content-Disposition: form-data; name=\"a\"\r\n\r\n1" + kClose},
        {"the empty dictionary", {}, kOpen},
        {"a file part with its file name",
         {{"log", VXUploadValue::file(report.string())}},
         kOpen + "Content-Disposition: form-data; name=\"log\"; filename=\"report.txt\"\r\n\r\n"
                 "line one\nline two\n" +
             kClose},
        {"parts in order, numbers, raw and named data",
         {{"n", VXUploadValue::integer(42)},
          {"x", VXUploadValue::real(1.5)},
          {"raw", VXUploadValue::data(std::string("\0\1\2", 3))},
          {"other", {}},
          {"f", VXUploadValue::named("Info.xml", "<a/>")}},
         kOpen + "Content-Disposition: form-data; name=\"n\"\r\n\r\n42\r\n--0xKhTmLbOuNdArY\r\n" +
             "Content-Disposition: form-data; name=\"x\"\r\n\r\n1.5\r\n--0xKhTmLbOuNdArY\r\n" +
             "Content-Disposition: form-data; name=\"raw\"\r\n\r\n" + std::string("\0\1\2", 3) +
             "\r\n--0xKhTmLbOuNdArY\r\n" +
             "Content-Disposition: form-data; name=\"f\"; filename=\"Info.xml\"\r\n\r\n<a/>" +
             kClose},
    };
    for (const Case &c : cases) {
        std::string body;
        ASSERT_TRUE(VXUploaderBody::bodyForPostData(c.fields, &body, nullptr)) << c.what;
        EXPECT_EQ(body, c.body) << c.what;
        EXPECT_EQ(upload(c.fields, server.url("/echo")), kType + c.body) << c.what;
    }
}

TEST(VXUploader, NamesAndPartsThatWouldForgeTheFormAreRefused) {
    sktest::LoopbackServer server;
    struct Case {
        const char *what;
        VXUploadDictionary fields;
    } cases[] = {
        {"a quote in a field name", {{"a\"; filename=\"x", VXUploadValue::text("v")}}},
        {"CR LF in a field name", {{"a\r\nX-Forged: 1", VXUploadValue::text("v")}}},
        {"CR LF in a file name", {{"f", VXUploadValue::named("x\r\n\r\nforged", "v")}}},
        {"the delimiter inside a part",
         {{"a", VXUploadValue::text("x\r\n--0xKhTmLbOuNdArY--\r\n")}, {"b", VXUploadValue::text("")}}},
        {"an unreadable file", {{"f", VXUploadValue::file("/nonexistent/report.txt")}}},
    };
    for (const Case &c : cases) {
        std::string body, error;
        EXPECT_FALSE(VXUploaderBody::bodyForPostData(c.fields, &body, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        bool ended = false;
        EXPECT_EQ(upload(c.fields, server.url("/echo"), &ended), "<nil>") << c.what;
        EXPECT_TRUE(ended) << c.what << ": the completion is still called";
    }
}

TEST(VXUploader, WithoutAConnectionTheCompletionGetsNil) {
    const std::string closed = "http://127.0.0.1:" + std::to_string(sktest::closedPort()) + "/";
    for (const std::string &url : {closed, std::string("ftp://127.0.0.1/x"), std::string("")}) {
        bool ended = false;
        EXPECT_EQ(upload({{"a", VXUploadValue::text("b")}}, url, &ended), "<nil>") << url;
        EXPECT_TRUE(ended) << url;
    }
}

struct Recorder : VXUploaderDelegate {
    bool progress = false;
    int ends = 0;
    VXReply reply;
    std::vector<double> fractions;
    void uploaderDidFinishWithReply(VXUploader *, const VXReply &r) override {
        ++ends;
        reply = r;
    }
    bool respondsToProgress() const override { return progress; }
    void uploaderProgress(VXUploader *, double f) override { fractions.push_back(f); }
};

TEST(VXUploader, OneEndPerUploadAndProgressOnlyWhenAsked) {
    sktest::LoopbackServer server;
    const VXUploadDictionary big = {{"blob", VXUploadValue::data(std::string(8 << 20, 'x'))}};
    {
        Recorder r;
        auto up = VXUploader::initWithURL(server.url("/echo"), {{"a", VXUploadValue::text("b")}}, &r);
        ASSERT_TRUE(up);
        ASSERT_TRUE(sktest::serveUntil([&] { return r.ends > 0; }));
        ASSERT_TRUE(r.reply);
        up->cancel();
        sktest::serveUntil([] { return false; }, 0.3);
        EXPECT_EQ(r.ends, 1) << "cancelling after the end gives no second callback";
    }
    {
        Recorder r;
        auto up = VXUploader::initWithURL(server.url("/slow"), {{"a", VXUploadValue::text("b")}}, &r);
        ASSERT_TRUE(up);
        sktest::serveUntil([] { return false; }, 0.2);
        up->cancel();
        ASSERT_TRUE(sktest::serveUntil([&] { return r.ends > 0; }, 2));
        EXPECT_FALSE(r.reply) << "a cancelled upload ends with no reply";
        sktest::serveUntil([] { return false; }, 3.5);
        EXPECT_EQ(r.ends, 1);
    }
    for (bool asks : {false, true}) {
        Recorder r;
        r.progress = asks;
        auto up = VXUploader::initWithURL(server.url("/echo"), big, &r);
        ASSERT_TRUE(up);
        ASSERT_TRUE(sktest::serveUntil([&] { return r.ends > 0; }, 30));
        ASSERT_TRUE(r.reply);
        if (!asks) {
            EXPECT_TRUE(r.fractions.empty());
            continue;
        }
        ASSERT_FALSE(r.fractions.empty());
        for (size_t i = 0; i < r.fractions.size(); ++i) {
            EXPECT_GE(r.fractions[i], 0.0);
            EXPECT_LE(r.fractions[i], 1.0);
            if (i) {
                EXPECT_GE(r.fractions[i], r.fractions[i - 1]);
            }
        }
        EXPECT_EQ(r.fractions.back(), 1.0);
    }
    // The class method's blocks: progress only with a handler.
    std::vector<double> fractions;
    bool done = false;
    VXUploader::uploadPostData(
        big, server.url("/echo"), [&](double f) { fractions.push_back(f); },
        [&](const VXReply &reply) { done = bool(reply); });
    ASSERT_TRUE(sktest::serveUntil([&] { return done; }, 30));
    EXPECT_FALSE(fractions.empty());
}

struct Fetcher : VXDownloaderDelegate {
    int ends = 0;
    VXReply data;
    void *info = nullptr;
    void downloaderDidFinish(VXDownloader *, const VXReply &d, void *userInfo) override {
        ++ends;
        data = d;
        info = userInfo;
    }
};

TEST(VXDownloader, FetchesIntoMemoryOrTellsNil) {
    sktest::LoopbackServer server;
    int tag = 0;
    struct Case {
        std::string url;
        const char *data;  // null: nil
    } cases[] = {
        {server.url("/ok"), "hello"},
        {server.url("/status/404"), "status 404"},
        {"http://127.0.0.1:" + std::to_string(sktest::closedPort()) + "/", nullptr},
    };
    for (const Case &c : cases) {
        Fetcher f;
        auto d = VXDownloader::initWithURL(c.url, &f, &tag);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->url(), c.url);
        ASSERT_TRUE(sktest::serveUntil([&] { return f.ends > 0; })) << c.url;
        EXPECT_EQ(f.info, &tag);
        if (c.data) {
            ASSERT_TRUE(f.data) << c.url;
            EXPECT_EQ(*f.data, c.data);
        } else {
            EXPECT_FALSE(f.data) << c.url;
        }
    }
    Fetcher f;
    auto d = VXDownloader::initWithURL(server.url("/slow"), &f, nullptr);
    ASSERT_TRUE(d);
    d->cancel();
    sktest::serveUntil([] { return false; }, 3.5);
    EXPECT_EQ(f.ends, 0) << "a cancelled download tells nothing";
    EXPECT_FALSE(VXDownloader::initWithURL("file:///etc/passwd", &f, nullptr));
}

}  // namespace
